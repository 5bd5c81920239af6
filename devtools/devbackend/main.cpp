// marlow-dev-backend: the development stand-in for the makers' services, on 127.0.0.1.
//   marlow-dev-backend [--port N] [--model-archive FILE] [--build N] [--version V]
// Prints the configuration the app reads (KEY=VALUE lines) once it listens, then serves until
// SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "devtools/devbackend/DevBackend.hpp"
#include "platform/foundation/Text.hpp"

int main(int argc, char** argv) {
    marlow::devtools::DevBackend::Options options;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--port" && hasValue) {
            port = platform::Text::decimalInt32(argv[++i]).value_or(-1);
        } else if (arg == "--model-archive" && hasValue) {
            options.modelArchive = argv[++i];
        } else if (arg == "--build" && hasValue) {
            options.offeredBuild = platform::Text::decimalInt64(argv[++i]).value_or(0);
        } else if (arg == "--version" && hasValue) {
            options.offeredVersion = argv[++i];
        } else {
            std::fprintf(stderr, "usage: marlow-dev-backend [--port N] [--model-archive FILE] [--build N] [--version V]\n");
            return 2;
        }
    }
    if (port < 0 || port > 65535) {
        std::fprintf(stderr, "marlow-dev-backend: bad port\n");
        return 2;
    }
    // Signals are taken by a waiting thread, not a handler.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    marlow::devtools::DevBackend backend(options);
    auto bound = backend.start(port);
    if (!bound) {
        std::fprintf(stderr, "marlow-dev-backend: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("REST_API_BASE_URL=%s\nWEB_APP_BASE_URL=%s\nMACOS_MANIFEST_URL=%s\n", backend.restAPIBaseURL().c_str(),
                backend.webAppBaseURL().c_str(), backend.manifestURL().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    backend.stop();
    return 0;
}
