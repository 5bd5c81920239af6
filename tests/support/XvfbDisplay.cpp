/*
 * Runs an Xvfb child process for as long as the object lives. The constructor passes the server
 * the write end of a pipe and reads the chosen display number from the other end. A failed step
 * leaves name_ empty and a message in error_.
 */
#include "tests/support/XvfbDisplay.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

extern char** environ;

namespace testsupport {

XvfbDisplay::XvfbDisplay(int width, int height) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    // The write end must reach the server: a copy without close-on-exec.
    const int writeEnd = ::fcntl(fds[1], F_DUPFD, 10);
    ::close(fds[1]);
    const std::string fd = std::to_string(writeEnd);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-nolisten", "tcp", "-screen", "0", screen, "-noreset"};
    std::vector<char*> argv;
    // These pointers refer into the strings of args, which must stay unchanged until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(writeEnd);
    if (rc != 0) {
        pid_ = -1;
        ::close(fds[0]);
        error_ = "Xvfb could not start (is the xvfb package installed?)";
        return;
    }
    // The server writes its display number and a newline once it accepts connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // The 200 ms limit lets the loop recheck the deadline while the server is silent.
        if (::poll(&p, 1, 200) <= 0) continue;
        char c;
        // With the parent's write end closed, a server that exits early gives end of file here,
        // not a 30-second wait.
        if (::read(fds[0], &c, 1) != 1) break;
        if (c == '\n') {
            name_ = ":" + number;
            break;
        }
        number += c;
    }
    ::close(fds[0]);
    if (!name_) error_ = "Xvfb named no display";
}

XvfbDisplay::~XvfbDisplay() {
    // kill with -1 would signal every process this user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

}  // namespace testsupport
