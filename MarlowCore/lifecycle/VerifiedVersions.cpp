/*
 * Decides whether the running macOS major is one the app was verified on, and warns the user once
 * if it isn't. run gets the verified list from the manifest through fetchRemote, lets resolve fall
 * back to the configured text, and shows an alert only when a list exists and doesn't cover the
 * current major. Failures along the way yield no list rather than an error, so the warning never
 * holds up the app for lack of data. The warned major is kept in the user defaults. The remaining
 * functions parse the lists and word the messages.
 */
#include "MarlowCore/lifecycle/VerifiedVersions.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>

#include "MarlowCore/Env.hpp"
#include "MarlowCore/SharedInstance.hpp"
#include "MarlowCore/account/BackendConfig.hpp"
#include "MarlowCore/lifecycle/AppUpdater.hpp"
#include "MarlowCore/masking/DistAccess.hpp"
#include "platform/desktop/Application.hpp"
#include "platform/foundation/Http.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/TaskRunner.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace marlow::lifecycle {

namespace {

// The result is a view into the caller's text, which must outlive it. Only spaces and tabs go; a
// line break stays and makes decimalInteger reject the item.
std::string_view trimSpacesAndTabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The whole text must be one number with at most one sign: "+15" gives 15, while "15.1", "15 " and
// "+-15" give none. Values outside the signed 64-bit range also give none instead of wrapping.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The sign was taken off above, so another one here means a doubled sign, and an empty rest
    // means a sign alone or no text at all.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    // Read as unsigned so that the most negative value fits.
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative) {
        if (magnitude > std::uint64_t(INT64_MAX) + 1) return std::nullopt;
        // The magnitude 9223372036854775808 has no positive signed counterpart to negate, so it
        // maps to INT64_MIN directly.
        return magnitude == std::uint64_t(INT64_MAX) + 1 ? INT64_MIN : -std::int64_t(magnitude);
    }
    if (magnitude > std::uint64_t(INT64_MAX)) return std::nullopt;
    return std::int64_t(magnitude);
}

std::vector<std::string_view> splitDropEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> items;
    std::size_t start = 0;
    // The bound includes text.size() so that a trailing separator ends cleanly: for "14," the last
    // pass starts at 3, finds an empty item, skips it and moves start to 4. The items are views
    // into the text.
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// Two items are joined by "and" alone, three or more get a comma before it as well: "a, b, and c".
// The wording for an empty list keeps the sentence in unverifiedMessage readable.
std::string englishList(const std::vector<std::string>& items) {
    if (items.empty()) return "earlier versions";
    if (items.size() == 1) return items[0];
    if (items.size() == 2) return items[0] + " and " + items[1];
    std::string text;
    for (std::size_t i = 0; i + 1 < items.size(); ++i) text += (i ? ", " : "") + items[i];
    return text + ", and " + items.back();
}

const platform::Log& delegateLog() {
    static const platform::Log log("auth");
    return log;
}

}  // namespace

bool VerifiedSystems::covers(std::int64_t major) const {
    return std::find(verifiedMajors.begin(), verifiedMajors.end(), major) != verifiedMajors.end();
}

std::optional<VerifiedSystems> VerifiedSystems::parse(std::string_view text) {
    VerifiedSystems systems;
    // An item that isn't a number doesn't spoil the rest: "14, x, 15" yields 14 and 15, in the
    // order given. Repeated majors are kept.
    for (auto item : splitDropEmpty(text, ',')) {
        item = trimSpacesAndTabs(item);
        if (item.empty()) continue;
        if (auto major = decimalInteger(item)) systems.verifiedMajors.push_back(*major);
    }
    if (systems.verifiedMajors.empty()) return std::nullopt;
    return systems;
}

namespace SystemSupport {

std::optional<VerifiedSystems> override() {
    auto value = Env::value(configurationKey);
    return value ? VerifiedSystems::parse(*value) : std::nullopt;
}

// A usable remote list wins outright; the two lists are never merged. An empty remote list counts
// as no answer, not as "nothing is verified", and so falls through to the configured text.
std::optional<VerifiedSystems> resolve(const std::optional<VerifiedSystems>& remote,
                                       const std::optional<std::string>& configured) {
    if (remote && remote->isUsable()) return remote;
    if (!configured) return std::nullopt;
    auto parsed = VerifiedSystems::parse(*configured);
    if (parsed && parsed->isUsable()) return parsed;
    return std::nullopt;
}

std::optional<VerifiedSystems> resolve(const std::optional<VerifiedSystems>& remote) {
    return resolve(remote, Env::value(configurationKey));
}

std::optional<VerifiedSystems> decodeManifest(std::string_view document) {
    // The updater's own decoding: a document it refuses drives nothing here either.
    auto manifest = DistManifest::decode(document);
    if (!manifest || !manifest->verifiedMajors || manifest->verifiedMajors->empty()) return std::nullopt;
    return VerifiedSystems{*manifest->verifiedMajors};
}

// The completion is posted or called later in both branches, never from inside this call for a
// file URL. A file is read before returning and its reading isn't bound by the timeout.
void fetchRemote(const platform::URL& manifestURL, platform::Seconds timeout, std::shared_ptr<platform::TaskRunner> replyRunner,
                 std::function<void(std::optional<VerifiedSystems>)> completion, std::shared_ptr<platform::HttpSession> session) {
    if (manifestURL.isFileURL()) {
        std::ifstream in(manifestURL.filePath(), std::ios::binary);
        std::optional<VerifiedSystems> result;
        if (in) {
            std::stringstream data;
            data << in.rdbuf();
            result = decodeManifest(data.str());
        }
        replyRunner->post([completion = std::move(completion), result] { completion(result); });
        return;
    }
    // The distribution access setup applies only to a session made here; one passed in is used as
    // it is.
    if (!session) {
        platform::HttpSessionConfiguration configuration;
        configuration.resourceTimeout = timeout;
        session = std::make_shared<platform::HttpSession>(masking::DistAccess::configure(configuration));
    }
    // Whichever comes first, the answer or the deadline, completes; the other finds it done.
    struct Pending {
        std::function<void(std::optional<VerifiedSystems>)> completion;
        platform::TaskHandle deadline;
        platform::HttpTask task;
        std::shared_ptr<platform::HttpSession> session;
    };
    // Shared by the deadline and the reply, because either may run first and both outlive this
    // function's frame.
    auto pending = std::make_shared<Pending>();
    pending->completion = std::move(completion);
    pending->session = session;
    auto finish = [pending](std::optional<VerifiedSystems> result) {
        // An empty completion is the mark that the request is finished. No lock guards it, so
        // replyRunner has to run its tasks one at a time.
        if (!pending->completion) return;
        // Moved out and cleared before it is called, so a second call of finish, even one made
        // from within the completion, returns at once. The deadline and the task are cancelled
        // first, leaving nothing pending when the caller's code runs.
        auto completion = std::move(pending->completion);
        pending->completion = nullptr;
        pending->deadline.cancel();
        pending->task.cancel();
        completion(std::move(result));
    };
    platform::HttpRequest request(manifestURL);
    request.timeout = timeout;
    // This deadline bounds the whole wait on the runner's clock, separately from the request's own
    // timeout set above.
    pending->deadline = replyRunner->postDelayed(timeout, [finish] { finish(std::nullopt); });
    pending->task = session->start(std::move(request), replyRunner, [finish](platform::HttpResult result) {
        // Only a 2xx answer is decoded, so the body of an error page is never taken for a
        // manifest.
        if (!result || result->status < 200 || result->status > 299) return finish(std::nullopt);
        finish(decodeManifest(result->body));
    });
}

std::string label(std::int64_t major) {
    std::string text = "macOS " + std::to_string(major);
    // A major without a known name still gets a usable label: 15 gives "macOS 15 (Sequoia)", 16
    // just "macOS 16".
    switch (major) {
        case 14: return text + " (Sonoma)";
        case 15: return text + " (Sequoia)";
        case 26: return text + " (Tahoe)";
        default: return text;
    }
}

// Drops trailing zero parts but always keeps the first: "14.0" gives "macOS 14 or later", "13.5.0"
// gives "macOS 13.5 or later". An inner zero, as in "14.0.1", stays.
std::string floorRequirement(std::string_view minimumSystem) {
    auto items = splitDropEmpty(minimumSystem, '.');
    while (items.size() > 1 && items.back() == "0") items.pop_back();
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i) joined += (i ? "." : "") + std::string(items[i]);
    return "macOS " + joined + " or later";
}

// The minor part is shown even when zero and the patch only when it isn't: 15.0.0 gives "15.0",
// 14.4.1 gives "14.4.1".
std::string versionString(const platform::Desktop::SystemVersion& version) {
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor);
    if (version.patch != 0) text += "." + std::to_string(version.patch);
    return text;
}

std::string unverifiedMessage(const VerifiedSystems& verified, const platform::Desktop::SystemVersion& current) {
    // Sorts a copy so that the message lists systems in ascending order whatever the source's
    // order, leaving the caller's list untouched.
    auto majors = verified.verifiedMajors;
    std::sort(majors.begin(), majors.end());
    std::vector<std::string> labels;
    for (auto major : majors) labels.push_back(label(major));
    return "Marlow hasn\u2019t been tested on macOS " + versionString(current) + " yet \u2014 it\u2019s verified on " +
           englishList(labels) + ". You can keep going, but some things may not work correctly.";
}

}  // namespace SystemSupport

namespace UnverifiedSystemWarning {

// Leaves application null, and the caller has to set it before run, which requires it. The
// defaults pointer also stays null, which run takes as the standard defaults.
Dependencies live(std::shared_ptr<platform::Desktop> desktop, std::shared_ptr<platform::TaskRunner> main) {
    Dependencies dependencies;
    dependencies.desktop = std::move(desktop);
    dependencies.main = std::move(main);
    dependencies.manifestURL = account::BackendConfig::manifestURL();
    dependencies.configured = Env::value(SystemSupport::configurationKey);
    return dependencies;
}

void run(Dependencies deps, std::function<void()> done) {
    requireDependency(deps.application, "UnverifiedSystemWarning", "application");
    auto& defaults = deps.defaults ? *deps.defaults : platform::UserDefaults::standard();
    const auto current = deps.desktop->operatingSystemVersion();
    // A major already warned about ends here, before any manifest is fetched. A different major,
    // after a system upgrade, is judged anew.
    if (defaults.integerForKey(warnedMajorKey) == current.major) return done();

    // Holds deps by value because the reply can arrive after run has returned; this keeps the
    // desktop alive. The defaults and the application are held by plain pointer and must outlive
    // the reply and the alert.
    auto judge = [deps, current, done, defaults = &defaults](std::optional<VerifiedSystems> remote) {
        auto verified = SystemSupport::resolve(remote, deps.configured);
        // Neither outcome is remembered, so the next run asks again and can still warn if a list
        // turns up later or changes.
        if (!verified || verified->covers(current.major)) return done();
        // Stored before the alert is shown, so quitting while it is open doesn't bring it back on
        // the next start.
        defaults->set(warnedMajorKey, platform::PropertyValue(static_cast<long long>(current.major)));
        std::string list = "[";
        for (std::size_t i = 0; i < verified->verifiedMajors.size(); ++i) {
            list += (i ? ", " : "") + std::to_string(verified->verifiedMajors[i]);
        }
        list += "]";
        delegateLog().log("unverified macOS %{public}s; verified majors: %{public}s", SystemSupport::versionString(current), list);

        auto& desktop = *deps.desktop;
        auto* application = deps.application;
        // The alert needs the app in front as a regular one, so the policy in force is saved here
        // and put back once the user answers, before done continues the startup.
        const auto previousPolicy = application->activationPolicy();
        application->setActivationPolicy(platform::ActivationPolicy::regular);
        application->activate(true);
        platform::Desktop::Alert alert;
        alert.message = alertMessage;
        alert.informativeText = SystemSupport::unverifiedMessage(*verified, current);
        alert.buttons = {"Continue"};
        // The user can only go on; the answer is not used.
        desktop.runModalAlert(std::move(alert), [application, previousPolicy, done](int) {
            application->setActivationPolicy(previousPolicy);
            done();
        });
    };
    // Without a manifest the configured list alone decides, and done may then run before this
    // function returns.
    if (!deps.manifestURL) return judge(std::nullopt);
    SystemSupport::fetchRemote(*deps.manifestURL, SystemSupport::fetchTimeout, deps.main, judge, deps.session);
}

}  // namespace UnverifiedSystemWarning

}  // namespace marlow::lifecycle
