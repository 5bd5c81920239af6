// A full redraw of each of the app's windows at scale 2, as the window server asks for one after
// a change: the onboarding window (welcome and install steps), the About window, an attention
// card and the settings window. Target: each well within a 60 Hz frame (16.7 ms).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <mutex>

#include "MarlowCore/gating/GatingPolicy.hpp"
#include "MarlowCore/gating/GatingStore.hpp"
#include "MarlowCore/masking/ModelInstall.hpp"
#include "MarlowCore/ui/AboutView.hpp"
#include "MarlowCore/ui/AttentionCardView.hpp"
#include "MarlowCore/ui/BrandFonts.hpp"
#include "MarlowCore/ui/OnboardingWindowController.hpp"
#include "MarlowCore/ui/SessionSource.hpp"
#include "MarlowCore/ui/SettingsModel.hpp"
#include "MarlowCore/ui/SettingsView.hpp"
#include "masking/ModelPin.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/sim/SimDesktop.hpp"
#include "platform/sim/SimWindowServer.hpp"
#include "platform/testing/MockTimeTaskRunner.hpp"
#include "platform/testing/TestEnvironment.hpp"

using namespace platform;
using namespace marlow::ui;

namespace {

// A session in one settled state: signed in, not expired, consent given, no failure. The answers
// are constants that agree with each other and the actions are empty, so nothing a window asks of
// it can change what is drawn between two redraws.
class BenchSession final : public SessionSource {
public:
    bool isSignedIn() const override { return true; }
    bool sessionExpired() const override { return false; }
    bool needsLegalConsent() const override { return false; }
    bool hasStoredSession() const override { return true; }
    std::optional<std::string> email() const override { return "ada@example.com"; }
    std::optional<marlow::account::SignInFailure> signInFailure() const override { return std::nullopt; }
    bool isAwaitingSignInCallback() const override { return false; }
    void signIn() override {}
    void signOut() override {}
    void loadEmailIfNeeded() override {}
    void openAccountSettings() override {}
    void openDashboard() override {}
};

// Reports the login item as on whatever happens: setEnabled ignores its argument and answers on as
// well, so a request to turn it off changes nothing.
class BenchLoginItem final : public LoginItem {
public:
    State status() override { return State::on; }
    State setEnabled(bool) override { return State::on; }
    void applyOptIn() override {}
    void openSystemSettingsLoginItems() override {}
};

// Neither method reads its arguments. run() drops the completion without calling it, so an
// uninstall started here would never report an end.
class BenchUninstaller final : public Uninstalling {
public:
    Environment environment(const std::filesystem::path&, const std::string&) override { return {}; }
    void run(std::optional<std::string>, std::function<void(std::expected<void, std::string>)>) override {}
};

// The brand's shipped faces, found as the app finds them: in the main bundle's resources (here a
// bundle whose resources are the source tree's font folder). Without them every text would be
// laid out and drawn in a fallback face.
void registerShippedFonts() {
    // Each Scene asks for the fonts, and the library may call a benchmark function several times
    // to settle its iteration count; the flag keeps the folder and the registration to one per
    // process.
    static std::once_flag once;
    std::call_once(once, [] {
        // Removed when the process ends: it holds only a link to the source tree's faces.
        static const platform::testkit::TempDir folder;
        const auto app = folder / "Fonts.app";
        // The link below needs its parent folder to exist. Only Contents is made here, since
        // Resources itself must be the link.
        std::filesystem::create_directories(app / "Contents");
        // With an error code the call does not throw: if the link cannot be made, the run goes on
        // with a bundle that has no resources.
        std::error_code ignored;
        std::filesystem::create_directory_symlink(std::filesystem::path(MARLOW_SOURCE_DIR) / "third_party/fonts",
                                                  app / "Contents/Resources", ignored);
        // The main bundle is replaced only around the registration. The override has to be in
        // place before ensureRegistered() looks for the faces, and is cleared right after so that
        // later code does not take the font folder for the app.
        Bundle::setMainForTesting(Bundle(app, {}));
        BrandFonts::shared().ensureRegistered();
        Bundle::setMainForTesting(std::nullopt);
    });
}

// The desktop, task runner and defaults that one benchmark run shares. The constructor installs
// the desktop for the whole process and the destructor removes it, so a benchmark declares its
// Scene first: locals die in reverse order, and windows, models and controllers are gone before
// the desktop is.
struct Scene {
    std::shared_ptr<sim::SimDesktop> desktop = sim::SimDesktop::make();
    std::shared_ptr<MockTimeTaskRunner> runner = std::make_shared<MockTimeTaskRunner>();
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    Scene() {
        Desktop::install(desktop);
        registerShippedFonts();
    }
    ~Scene() { Desktop::install(nullptr); }

    // The result holds a plain pointer to this scene's defaults, so it must not outlive the scene.
    marlow::masking::ModelInstall::Dependencies installDependencies() {
        marlow::masking::ModelInstall::Dependencies deps;
        deps.main = runner;
        deps.defaults = defaults.get();
        // No installer is ever made: the factory returns a null pointer.
        deps.makeInstaller = [](const std::filesystem::path&, const Hushmark::ModelPin&) {
            return std::shared_ptr<Hushmark::ModelInstaller>();
        };
        // The callback is dropped, so the question whether the network is expensive stays
        // unanswered.
        deps.isExpensive = [](Seconds, std::shared_ptr<TaskRunner>, std::function<void(bool)>) {};
        deps.distributionSession = std::make_shared<HttpSession>();
        return deps;
    }

    // A window hosting a view at its fitting size.
    std::shared_ptr<Window> host(const LayoutViewPtr& view) {
        // Measured once and used for both the window and the view, so the content fills the window
        // exactly.
        const Size size = view->fittingSize();
        auto window = Window::make(desktop->windowServer(), runner, Rect{{0, 0}, size},
                                   WindowStyleMask::titled | WindowStyleMask::closable | WindowStyleMask::fullSizeContentView);
        view->place(Rect{{0, 0}, size});
        window->setContentView(view);
        window->orderFront();
        return window;
    }
};

// The main screen is a scale-2 one: every redraw fills twice the window's size in pixels.
void redraw(benchmark::State& state, Window& window) {
    for (auto _ : state) {
        window.panel().display();
        benchmark::DoNotOptimize(window.panel().backingImage());
    }
    // Checked once, on the last image, outside the timing. A window 500 pt wide must give 1000
    // pixels; an image of 500 would mean a scale-1 redraw with a quarter of the pixels, and the
    // run is marked as failed instead of giving a flattering time.
    const auto image = window.panel().backingImage();
    if (!image || image->width != static_cast<int>(2 * window.frame().size.width)) state.SkipWithError("not drawn at scale 2");
}

// Argument 0 leaves the defaults empty and draws the welcome step; argument 1 stores a step to
// resume and draws the install step.
void BM_OnboardingWindow(benchmark::State& state) {
    Scene scene;
    const bool install = state.range(0) == 1;
    // Written before the controller is made, into the same defaults the model receives below.
    if (install) scene.defaults->set("com.marlow.onboarding.resumeStep", PropertyValue(std::string("install")));
    OnboardingWindowController::Dependencies deps;
    deps.model.session = std::make_shared<BenchSession>();
    deps.model.main = scene.runner;
    deps.model.loginItem = std::make_shared<BenchLoginItem>();
    // A preview held at one phase and one value, so that each redraw draws the same state.
    deps.model.install = marlow::masking::ModelInstall::preview(marlow::masking::ModelInstall::Phase::installing, 0.42,
                                                                std::nullopt, scene.installDependencies());
    deps.model.desktop = scene.desktop;
    deps.model.defaults = scene.defaults.get();
    deps.model.background = scene.runner;
    // Static, so the pointer handed to the controller stays valid past every run; both arguments
    // share the one object.
    static Application benchApplication;
    deps.application = &benchApplication;
    auto controller = OnboardingWindowController::make(deps, [](bool) {}, [] {});
    controller->present();
    redraw(state, controller->window());
}
BENCHMARK(BM_OnboardingWindow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AboutWindow(benchmark::State& state) {
    Scene scene;
    // The version texts are handed to the view directly; the bundle made below has no Info.plist.
    PropertyValue::Dictionary info{{"CFBundleShortVersionString", PropertyValue(std::string("2.4.1"))},
                                   {"CFBundleVersion", PropertyValue(std::string("812"))}};
    // A bundle with the icon resource, as the app has it, in a folder of this run's own.
    const platform::testkit::TempDir folder;
    const auto bundle = folder / "Marlow.app";
    std::filesystem::create_directories(bundle / "Contents/Resources");
    // This overload throws on failure, so a missing icon stops the program and the window is not
    // timed without it.
    std::filesystem::copy_file(std::filesystem::path(MARLOW_SOURCE_DIR) / "resources/bundle/AppIcon.svg",
                               bundle / "Contents/Resources/AppIcon.svg", std::filesystem::copy_options::overwrite_existing);
    // Declared after the folder, so the window is destroyed before the bundle it was given is
    // deleted.
    auto window = scene.host(AboutView::make(AboutView::Inputs{info, bundle, &Hushmark::ModelPin::current()}));
    redraw(state, *window);
}
BENCHMARK(BM_AboutWindow)->Unit(benchmark::kMillisecond);

void BM_AttentionWindow(benchmark::State& state) {
    Scene scene;
    // The card's action handler does nothing; only its drawing is measured.
    auto card = std::make_shared<AttentionCardView>(
        AttentionPresentation::wizardContent(RequiredPermission::accessibility, false, 1, 2, {}), [](AttentionActionKind) {}, false);
    auto window = scene.host(card);
    redraw(state, *window);
}
BENCHMARK(BM_AttentionWindow)->Unit(benchmark::kMillisecond);

void BM_SettingsWindow(benchmark::State& state) {
    Scene scene;
    // The center and the store are passed to the model by address, so they are declared before it
    // and outlive both the model and the view.
    NotificationCenter center;
    marlow::gating::GatingStore store{*scene.defaults, std::make_shared<marlow::gating::DefaultGatingPolicyProvider>(), scene.runner};
    SettingsModel::Dependencies deps;
    deps.main = scene.runner;
    deps.gating = &store;
    deps.session = std::make_shared<BenchSession>();
    deps.loginItem = std::make_shared<BenchLoginItem>();
    deps.uninstaller = std::make_shared<BenchUninstaller>();
    deps.notifications = &center;
    deps.background = scene.runner;
    deps.bundlePath = "/Applications/Marlow.app";
    deps.scopeID = "com.marlow.Marlow";
    auto model = SettingsModel::make(deps);
    // Chosen before the view is built, so the general tab is the one laid out, measured for the
    // window's size and drawn.
    model->tab = SettingsView::Tab::general;
    // Takes the time from the runner's mock clock and not from the system's.
    model->reload(scene.runner->clock().now());
    auto view = std::make_shared<SettingsView>(model, SettingsView::Environment{scene.runner, scene.defaults.get(),
                                                                                 std::optional<AppBuild>(AppBuild{"2.4.1", "812"})});
    auto window = scene.host(view);
    redraw(state, *window);
}
BENCHMARK(BM_SettingsWindow)->Unit(benchmark::kMillisecond);

}  // namespace

// Runs every benchmark registered above; a filter on the command line can pick one window alone,
// since each builds its own Scene and the fonts come with it.
BENCHMARK_MAIN();
