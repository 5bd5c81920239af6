#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "MarlowCore/account/FileTokenStore.hpp"
#include "MarlowCore/ui/SettingsKey.hpp"
#include "devtools/devbackend/DevBackend.hpp"
#include "platform/desktop/TextRecognition.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/desktop/DesktopServices.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/XTestDriver.hpp"
#include "tests/support/XvfbDisplay.hpp"

// The built app as the user runs it on this machine: the simulated desktop in a real window of a
// private X server, typed into and clicked through XTest, read back from the window's pixels, with
// the development stand-in as the makers' services. Everything runs on the real clock in other
// processes, so each step waits for what it needs under a generous deadline.

namespace desktopviewerprocesstest {

using namespace std::chrono_literals;

constexpr auto kDeadline = 120s;
const std::string kWindowTitle = "Marlow — simulated desktop";
// Typed into the composer: the address is one the development masking model flags (its names
// are not among the kinds the app asks the model for; a number in a suggestion that the
// conversation does not hold is dropped).
const std::string kAddress = "ops@example.org";
const std::string kTyped = "Thanks for the mail from " + kAddress + " and the ";
// What the stand-in continues a draft ending in "the" with, before its placeholder.
const std::string kContinuation = "update on the project";

// Polls `condition` until it holds or `limit` passes.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = kDeadline) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return condition();
}

// The processes running with `home` as their MARLOW_HOME: the app, its crash supervisor and any
// copy the supervisor started again. Supervisors come first, so that stopping them in this order
// leaves nothing to start another copy.
std::vector<pid_t> processesInHome(const std::filesystem::path& home) {
    const std::string nul(1, '\0');
    const std::string entry = nul + "MARLOW_HOME=" + home.string() + nul;
    std::vector<pid_t> supervisors, others;
    std::error_code ec;
    for (const auto& process : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = process.path().filename().string();
        if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) continue;
        const auto environment = platform::Files::read(process.path() / "environ");
        if (!environment || (nul + *environment).find(entry) == std::string::npos) continue;
        const auto arguments = platform::Files::read(process.path() / "cmdline").value_or("");
        (arguments.find("--supervise-crash") != std::string::npos ? supervisors : others).push_back(std::stoi(name));
    }
    supervisors.insert(supervisors.end(), others.begin(), others.end());
    return supervisors;
}

// The child's exit status once it ends within `limit`; one still running then is killed.
std::optional<int> exitStatusWithin(pid_t pid, std::chrono::seconds limit = kDeadline) {
    std::optional<int> status;
    eventually(
        [&] {
            int raw = 0;
            if (::waitpid(pid, &raw, WNOHANG) != pid) return false;
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return true;
        },
        limit);
    if (!status) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return status;
}

// Spaces and line breaks folded to one space, so recognised lines compare as one text.
std::string folded(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t';
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : c;
    }
    return out;
}

platform::Image cropped(const platform::Image& image, int x, int y, int width, int height) {
    platform::Image out = platform::Image::filled(width, height, platform::Color{1, 1, 1, 1});
    for (int row = 0; row < height; ++row)
        std::copy_n(image.pixel(x, y + row), static_cast<std::size_t>(width) * 4, out.pixel(0, row));
    return out;
}

struct Recognised {
    std::string text;  // every line, top to bottom, folded
    std::vector<platform::TextObservation> lines;
};

Recognised recognise(const platform::Image& image) {
    platform::TextRecognitionRequest request;
    request.recognitionLevel = platform::RecognitionLevel::accurate;
    request.usesLanguageCorrection = false;
    Recognised out;
    auto lines = platform::LinuxDesktop::textRecognizer().recognize(image, request);
    if (!lines) return out;
    out.lines = std::move(*lines);
    for (const auto& line : out.lines)
        if (!line.candidates.empty()) out.text += line.candidates.front().string + "\n";
    out.text = folded(out.text);
    return out;
}

// The status item's middle in window pixels: the rightmost mark in the menu bar (the top 25
// pixels; the main menu's titles are at its left).
std::optional<std::pair<int, int>> statusItemCentre(const platform::Image& image) {
    constexpr int bar = 25;
    const std::uint8_t* background = image.pixel(image.width - 2, bar / 2);  // the bar's right margin
    const auto marked = [&](int x) {
        for (int y = 3; y < bar - 3; ++y) {
            const auto* p = image.pixel(x, y);
            if (std::abs(p[0] - background[0]) + std::abs(p[1] - background[1]) + std::abs(p[2] - background[2]) > 90) return true;
        }
        return false;
    };
    int right = image.width - 1;
    while (right >= image.width / 2 && !marked(right)) --right;
    if (right < image.width / 2) return std::nullopt;
    int left = right;
    for (int x = right - 1, gap = 0; x >= image.width / 2 && gap < 6; --x) {
        if (marked(x)) {
            left = x;
            gap = 0;
        } else {
            ++gap;
        }
    }
    return std::pair{(left + right) / 2, bar / 2};
}

// The middle of the recognised line that reads `text`, in the pixels of the image it was read from.
std::optional<std::pair<int, int>> lineCentre(const Recognised& read, const std::string& text, int width, int height) {
    for (const auto& line : read.lines) {
        if (line.candidates.empty() || line.candidates.front().string.find(text) == std::string::npos) continue;
        const auto& box = line.boundingBox;  // normalised, origin bottom left
        return std::pair{static_cast<int>((box.minX() + box.size.width / 2) * width),
                         static_cast<int>((1 - (box.minY() + box.size.height / 2)) * height)};
    }
    return std::nullopt;
}

class DesktopViewerProcess : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(MARLOW_DEV_MODEL_ARCHIVE).empty())
            GTEST_SKIP() << "this build pins a release masking model: the development stand-in cannot serve it";
        marlow::devtools::DevBackend::Options options;
        options.modelArchive = std::filesystem::path(MARLOW_DEV_MODEL_ARCHIVE);
        backend = std::make_unique<marlow::devtools::DevBackend>(options);
        ASSERT_TRUE(backend->start());
        seedHome();
    }

    void TearDown() override {
        // Whatever a failed step left running in this test's home, a copy the crash supervisor
        // started again included, must not meet the tests that follow.
        for (const pid_t pid : processesInHome(home.path())) ::kill(pid, SIGKILL);
        if (app > 0) ::waitpid(app, nullptr, 0);
        if (backend) backend->stop();
    }

    // Onboarding done and a session to restore, as after an earlier run.
    void seedHome() {
        auto defaults = platform::UserDefaults::atPath(home.path() / "Library/Preferences/com.marlow.Marlow.json");
        defaults->set(marlow::ui::SettingsKey::Onboarding::completed, platform::PropertyValue(true));
        defaults->synchronize();
        const auto accountFolder = home.path() / "Library/Application Support/Marlow";
        ASSERT_TRUE(platform::Files::createDirectories(accountFolder, 0700));
        ASSERT_TRUE(marlow::account::FileTokenStore(accountFolder / "refresh-token").save("dev-refresh-token"));
    }

    // The built app in the temporary home, pointed at the stand-in unless told otherwise;
    // `display` empty: none.
    void launch(const std::string& display, bool withStandIn = true) {
        platform::Process::SpawnOptions options;
        options.outputFile = logs / "app.txt";
        options.workingDirectory = home.path();
        options.environment["MARLOW_HOME"] = home.path().string();
        options.environment["DISPLAY"] = display.empty() ? std::nullopt : std::optional<std::string>(display);
        options.environment["ENV"] = "test";
        for (const auto& [key, value] : {std::pair{"REST_API_BASE_URL", backend->restAPIBaseURL()},
                                         std::pair{"WEB_APP_BASE_URL", backend->webAppBaseURL()},
                                         std::pair{"MACOS_MANIFEST_URL", backend->manifestURL()}})
            options.environment[key] = withStandIn ? std::optional<std::string>(value) : std::nullopt;
        options.environment["PRIVACY_FILTER"] = std::nullopt;
        // A copy of the user's own, or of another test, must not make this one stand down.
        options.environment["MARLOW_ALLOW_MULTIPLE_INSTANCES"] = "";
        // This test quits the app while a network or hashing worker may still be inside OpenSSL,
        // whose per-thread state the leak checker then reports now and then; the app's own exit
        // is checked for leaks by the plain process tests, this one checks the road.
        const auto suppressions = logs / "lsan.supp";
        ASSERT_TRUE(platform::Files::writeAtomically(
            suppressions, platform::Files::read(std::filesystem::path(MARLOW_SOURCE_DIR) / "tests/lsan.supp").value_or("") +
                              "leak:libcrypto.so\n"));
        options.environment["LSAN_OPTIONS"] = "suppressions=" + suppressions.string();
        auto pid = platform::Process::spawn(MARLOW_APP_EXECUTABLE, {MARLOW_APP_EXECUTABLE}, options);
        ASSERT_TRUE(pid);
        app = *pid;
    }

    std::string output() { return platform::Files::read(logs / "app.txt").value_or(""); }
    bool outputShows(const std::string& text) {
        return eventually([&] { return output().find(text) != std::string::npos; });
    }

    // The development model, once the app has fetched it and made it the current one (the
    // "current" link is set last).
    bool modelInstalled() {
        std::error_code ec;
        return std::filesystem::exists(home.path() / "Library/Application Support/Marlow/models/gliner/current/model.onnx", ec);
    }

    std::optional<platform::Image> capture(const std::string& name) {
        auto image = driver->capture(window);
        if (image) {
            const auto folder = std::filesystem::path(MARLOW_TEST_OUTPUT_DIR) / "desktop-viewer";
            std::filesystem::create_directories(folder);
            platform::PNG::write(*image, folder / (name + ".png"));
        }
        return image;
    }

    testsupport::TempDir home;
    testsupport::TempDir logs;
    std::unique_ptr<marlow::devtools::DevBackend> backend;
    // The display outlives the connection to it: Xlib ends a process whose server went away.
    std::unique_ptr<testsupport::XvfbDisplay> xvfb;
    std::unique_ptr<testsupport::XTestDriver> driver;
    unsigned long window = 0;
    pid_t app = 0;
};

// The composer of the start scene and its first line, in window pixels (the screen is shown one to
// one): the suggestion's capsule shows below that line, inside the composer.
constexpr int kComposerX = 400, kComposerY = 740, kComposerWidth = 920, kComposerHeight = 100;
constexpr int kFirstLineY = 764, kFirstLineHeight = 26;

// The composer's first line alone, on a white margin the recogniser reads best with.
platform::Image firstLine(const platform::Image& window) {
    const auto line = cropped(window, kComposerX, kFirstLineY, kComposerWidth, kFirstLineHeight);
    platform::Image out = platform::Image::filled(kComposerWidth + 40, kFirstLineHeight + 40, platform::Color{1, 1, 1, 1});
    for (int row = 0; row < line.height; ++row)
        std::copy_n(line.pixel(0, row), static_cast<std::size_t>(line.width) * 4, out.pixel(20, row + 20));
    return out;
}

TEST_F(DesktopViewerProcess, TypedTextGetsTheStandInsContinuationMaskedOnTheWayTabAcceptsItAndTheStatusMenuQuits) {
    xvfb = std::make_unique<testsupport::XvfbDisplay>();
    ASSERT_TRUE(xvfb->running()) << xvfb->error();
    driver = std::make_unique<testsupport::XTestDriver>(xvfb->name());
    ASSERT_TRUE(driver->connected());
    launch(xvfb->name());
    ASSERT_TRUE(outputShows("app: launched")) << output();
    ASSERT_TRUE(eventually([&] {
        if (auto found = driver->findWindow(kWindowTitle)) window = *found;
        return window != 0;
    })) << output();
    // The model comes from the stand-in; until it is in place nothing is sent anywhere.
    ASSERT_TRUE(eventually([&] { return modelInstalled(); })) << output();

    driver->focus(window);
    ASSERT_TRUE(driver->type(kTyped));
    // The capsule shows the continuation after the typed text, the address in it restored.
    Recognised shown, line;
    const bool continued = eventually([&] {
        auto image = capture("1-suggestion");
        if (!image) return false;
        shown = recognise(cropped(*image, kComposerX, kComposerY, kComposerWidth, kComposerHeight));
        line = recognise(firstLine(*image));
        const auto typed = shown.text.find("and the");
        return typed != std::string::npos && shown.text.find(kContinuation, typed) != std::string::npos;
    });
    ASSERT_TRUE(continued) << "read: " << shown.text << "\n" << output();
    EXPECT_NE(shown.text.find(kContinuation + ", " + kAddress), std::string::npos) << shown.text;
    // The composer itself still holds only what was typed.
    EXPECT_NE(line.text.find("Thanks for the mail"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find(kContinuation), std::string::npos) << line.text;

    // The stand-in was sent a placeholder, never the address.
    const auto requests = backend->suggestionRequests();
    ASSERT_FALSE(requests.empty());
    for (const auto& body : requests) EXPECT_EQ(body.find(kAddress), std::string::npos) << body;
    EXPECT_TRUE(std::ranges::any_of(requests, [](const std::string& body) {
        return marlow::devtools::DevBackend::firstPlaceholder(body).has_value();
    }));

    // Tab writes the continuation into the composer.
    ASSERT_TRUE(driver->pressKey("Tab"));
    // (The recogniser may misread the restored address at the line's end, by the caret.)
    const std::string whole = folded(kTyped + kContinuation + ", ops@");
    const bool accepted = eventually([&] {
        auto image = capture("2-accepted");
        if (!image) return false;
        line = recognise(firstLine(*image));
        return line.text.find(whole) != std::string::npos;
    });
    EXPECT_TRUE(accepted) << "read: " << line.text << "\n" << output();

    // The status item opens its menu; "Quit Marlow" ends the app the orderly way.
    auto screen = capture("3-before-menu");
    ASSERT_TRUE(screen);
    auto item = statusItemCentre(*screen);
    ASSERT_TRUE(item);
    driver->click(window, item->first, item->second);
    constexpr int kMenuWidth = 560, kMenuHeight = 560;
    std::optional<std::pair<int, int>> quit;
    Recognised menu;
    ASSERT_TRUE(eventually([&] {
        auto image = capture("4-menu");
        if (!image) return false;
        const int left = image->width - kMenuWidth;
        menu = recognise(cropped(*image, left, 0, kMenuWidth, kMenuHeight));
        quit = lineCentre(menu, "Quit Marlow", kMenuWidth, kMenuHeight);
        if (quit) quit->first += left;
        return quit.has_value();
    })) << "read: " << menu.text;
    driver->click(window, quit->first, quit->second);
    const auto status = exitStatusWithin(app);
    app = 0;
    ASSERT_TRUE(status) << output();
    EXPECT_EQ(*status, 0) << output();
}

TEST_F(DesktopViewerProcess, WithoutADisplayTheAppRunsHeadlessAndEndsWithStatusZeroOnSigterm) {
    // No services either: nothing is fetched or checked while the app is told to end.
    launch("", false);
    ASSERT_TRUE(outputShows("app: launched")) << output();
    EXPECT_NE(output().find("headless: the simulated desktop is not shown"), std::string::npos) << output();
    ASSERT_EQ(::kill(app, SIGTERM), 0);
    const auto status = exitStatusWithin(app);
    app = 0;
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << output();
}

}  // namespace desktopviewerprocesstest
