/*
 * Sets up a simulated desktop from a scene file and mirrors it in an X11 window. Loading applies
 * the screen and the grants first, then adds the recorded application window. The display runs a
 * loop on the main queue: each frame compares a signature of the desktop with the last one shown,
 * presents an image if they differ, and schedules the next frame. Viewer input and closing go the
 * other way, posted to the main queue before they touch the desktop or the application. Display
 * owns the loop's state, and queued tasks hold it only weakly, so destroying Display ends the
 * loop.
 */
#include "Marlow/DesktopScene.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "Veilo/AXFixture+SimDesktop.hpp"
#include "platform/desktop/Application.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Runners.hpp"
#include "platform/linux/X11Viewer.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimWindowServer.hpp"

namespace DesktopScene {

namespace {

const platform::Log& sceneLog() {
    static const platform::Log log("desktop");
    return log;
}

constexpr double framesPerSecond = 60;

}  // namespace

bool load(platform::sim::SimDesktop& desktop, const std::filesystem::path& folder) {
    auto text = platform::Files::read(folder / "scene.json");
    if (!text) {
        sceneLog().error("no start scene in the bundle; the simulated desktop starts empty");
        return false;
    }
    // With exceptions switched off, malformed text yields a discarded value, which is_object()
    // below rejects along with arrays and plain values.
    auto scene = nlohmann::json::parse(*text, nullptr, false);
    if (!scene.is_object() || !scene["screen"].is_object()) {
        sceneLog().error("the start scene is not readable; the simulated desktop starts empty");
        return false;
    }
    const auto& screen = scene["screen"];
    const double width = screen.value("width", 1440.0), height = screen.value("height", 900.0);
    const double bar = screen.value("menuBarHeight", 25.0), scale = screen.value("scale", 1.0);
    // The second rectangle leaves out the menu bar: with the defaults it is 1440 by 875, from 900
    // - 25. From here on the desktop is changed, so a later false return still leaves the screen
    // set, and the grants too.
    desktop.simWindowServer().setScreens(
        {platform::Screen{platform::Rect::make(0, 0, width, height), platform::Rect::make(0, 0, width, height - bar), scale}});
    // Both grants default to false, so a scene has to name them to turn them on.
    desktop.world().setTrusted(scene.value("accessibilityTrusted", false));
    desktop.simWindowServer().setScreenCaptureAllowed(scene.value("screenRecording", false));

    const std::string fixtureName = scene.value("fixture", "");
    // The fixture is a file of the scene's own folder, never a path from elsewhere.
    if (fixtureName.empty() || fixtureName.find('/') != std::string::npos || fixtureName.starts_with(".")) {
        sceneLog().error("the start scene names no fixture of its folder");
        return false;
    }
    auto fixture = veilo::AXFixture::load(folder / fixtureName);
    if (!fixture) {
        sceneLog().error("the start scene's window did not load: %{public}s", fixture.error().describe());
        return false;
    }
    veilo::addFixtureToDesktop(*fixture, desktop.world(), scene.value("processIdentifier", 4101));
    // Logs the file name when the fixture carries no application name.
    sceneLog().log("start scene: %{public}s", fixture->app.empty() ? fixtureName : fixture->app);
    return true;
}

struct Display::State : std::enable_shared_from_this<State> {
    std::weak_ptr<platform::sim::SimDesktop> desktop;
    std::shared_ptr<platform::MainQueue> mainQueue;
    std::unique_ptr<platform::x11::Viewer> viewer;
    double scale = 1;
    platform::TaskHandle tick;
    // What the last frame showed: a new one is composed only when this moved.
    struct Signature {
        // Counters stand in for content: comparing two numbers and the window list is enough to
        // decide on a new image, without composing one first.
        std::uint64_t worldChanges = 0, panelDisplays = 0;
        std::vector<platform::WindowInfo> windows;
        long long blinkPhase = 0;
        bool operator==(const Signature&) const = default;
    };
    std::optional<Signature> shown;

    Signature signature(platform::sim::SimDesktop& d) const {
        Signature s;
        s.worldChanges = d.world().changeCount();
        s.panelDisplays = platform::Panel::displaysInProcess();
        // A window list that can't be read counts as an empty one, so the signature can still be
        // compared.
        s.windows = d.simWindowServer().windowList(platform::WindowListOption::onScreenOnly, 0).value_or(std::vector<platform::WindowInfo>{});
        // The caret blinks twice a second.
        s.blinkPhase = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count() / 500;
        return s;
    }

    void schedule() {
        std::weak_ptr<State> weak = weak_from_this();
        // Posts a single delayed task of about 16.7 ms instead of a repeating timer. The wait
        // starts after the frame's work, so slow frames lower the rate and don't pile up.
        tick = mainQueue->postDelayed(platform::Seconds(1.0 / framesPerSecond), [weak] {
            if (auto self = weak.lock()) self->frame();
        });
    }

    void frame() {
        auto d = desktop.lock();
        // Returning without schedule() ends the loop for good once the desktop or the viewer is
        // gone.
        if (!d || !viewer) return;
        // Taken before the image is composed and stored as it was then, so a change counted later
        // differs at the next tick. The first frame has nothing stored and always tries to draw.
        auto now = signature(*d);
        if (!shown || !(*shown == now)) {
            if (auto image = d->simWindowServer().displayImage(scale)) viewer->present(std::move(*image));
            shown = std::move(now);
        }
        schedule();
    }
};

std::unique_ptr<Display> Display::startIfWanted(std::shared_ptr<platform::sim::SimDesktop> desktop,
                                                std::shared_ptr<platform::MainQueue> mainQueue,
                                                const std::vector<std::string>& arguments) {
    const char* display = std::getenv("DISPLAY");
    // An unset DISPLAY and an empty one both mean headless, as does the argument.
    if (std::ranges::find(arguments, "--headless") != arguments.end() || !display || !*display) {
        sceneLog().log("headless: the simulated desktop is not shown");
        return nullptr;
    }
    const auto screens = desktop->simWindowServer().screens();
    if (screens.empty()) return nullptr;
    auto state = std::make_shared<State>();
    state->desktop = desktop;
    state->mainQueue = mainQueue;
    state->scale = screens.front().scale;
    std::weak_ptr<platform::sim::SimDesktop> weakDesktop = desktop;
    platform::x11::Viewer::Options options;
    options.title = "Marlow — simulated desktop";
    options.screenSize = screens.front().frame.size;
    options.scale = state->scale;
    // Events are handed to the main queue, where frames are composed too, so the world isn't
    // changed in the viewer's callback. The weak pointer keeps the viewer from extending the
    // desktop's life; events arriving after it is gone are dropped.
    options.input = [mainQueue, weakDesktop](platform::InputEvent event) {
        mainQueue->post([weakDesktop, event = std::move(event)]() mutable {
            if (auto d = weakDesktop.lock()) d->world().userEvent(std::move(event));
        });
    };
    options.closed = [mainQueue] { mainQueue->post([] { platform::Application::shared().terminate(); }); };
    state->viewer = platform::x11::Viewer::open(std::move(options));
    if (!state->viewer) {
        sceneLog().error("display %{public}s could not be opened: running headless", std::string(display));
        return nullptr;
    }
    sceneLog().log("showing the simulated desktop on display %{public}s", std::string(display));
    // Starts the loop, which then keeps itself going through schedule(). If Display is destroyed
    // before this task runs, the weak pointer is empty and nothing is drawn.
    mainQueue->post([weak = std::weak_ptr<State>(state)] {
        if (auto self = weak.lock()) self->frame();
    });
    // The constructor is private, so std::make_unique couldn't call it.
    return std::unique_ptr<Display>(new Display(std::move(state)));
}

Display::Display(std::shared_ptr<State> state) : state_(std::move(state)) {}

Display::~Display() {
    // Cancels the waiting frame before closing the viewer; a frame that still ran afterwards would
    // find no viewer and stop.
    state_->tick.cancel();
    state_->viewer.reset();
}

}  // namespace DesktopScene
