#include "MarlowCore/overlay/VisibilityTracker.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/context/ConversationKey.hpp"
#include "MarlowCore/engine/ParagraphDraftSnapshot.hpp"
#include "MarlowCore/engine/ParagraphSuggestionPolicy.hpp"
#include "MarlowCore/profiles/AppBehaviorProfile.hpp"
#include "MarlowCore/richtext/BlockNewlineRepair.hpp"
#include "MarlowCore/richtext/InlineEmojiRepair.hpp"
#include "Veilo/AX.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "platform/desktop/Accessibility.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/WindowServer.hpp"
#include "platform/desktop/Workspace.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::overlay {

namespace AX = veilo::AX;
namespace Attr = platform::AXAttribute;
namespace Text = platform::Text;
namespace AccessibilityReader = accessibility::AccessibilityReader;
using platform::MonoTime;
using platform::Rect;

namespace {

// Lines of this category name what is in the user's field: development environments only.
const platform::Log& visibilityLog() {
    static const platform::Log log("visibility", /*carriesUserText=*/true);
    return log;
}

// A scroll this recent counts as motion.
constexpr double recentScrollSeconds = 0.25;
// A field lower than this is not drawn against, so it is never restored.
constexpr double minRestorableHeight = 4;
// A rebuilt field keeps its frame within this many points.
constexpr double churnTolerance = 1.0;

template <class T>
T ask(const std::function<T()>& input, T fallback) {
    return input ? input() : std::move(fallback);
}

std::string withoutCharacter(std::string text, std::string_view character) {
    if (text.find(character) == std::string::npos) return text;
    return Text::replacingOccurrences(text, character, "");
}

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";           // U+FEFF
constexpr std::string_view objectReplacement = "\xEF\xBF\xBC";      // U+FFFC

std::optional<Rect> frameOf(const AX::Element& element) {
    const auto position = AX::position(element);
    const auto size = AX::size(element);
    if (!position || !size) return std::nullopt;
    return Rect{*position, *size};
}

bool isMinimizedWindow(const std::optional<AX::Element>& window) {
    return window && AX::copyAttribute<bool>(*window, "AXMinimized").value_or(false);
}

std::optional<std::int32_t> pidOf(const AX::Element& element) {
    auto pid = platform::Accessibility::api()->processIdentifier(element);
    if (!pid) return std::nullopt;
    return *pid;
}

std::int64_t clampTo(std::int64_t value, std::int64_t length) { return std::clamp<std::int64_t>(value, 0, std::max<std::int64_t>(length, 0)); }

// The context reader that judges an empty-draft field: by page host first, then by application.
const context::AppContextProvider* emptyDraftReader(const std::optional<std::string>& host, const std::optional<std::string>& bundleID) {
    const auto providers = context::AppContextRegistry::providers();
    if (host && !host->empty()) {
        for (const auto& provider : providers)
            if (provider.matchesHost(*host)) return &provider;
    }
    std::optional<std::string_view> bundle;
    if (bundleID) bundle = *bundleID;
    for (const auto& provider : providers)
        if (provider.supports(bundle)) return &provider;
    return nullptr;
}

struct CaretSplit {
    std::string before;
    std::string after;
};

}  // namespace

VisibilityTracker::VisibilityTracker(std::shared_ptr<platform::TaskRunner> mainRunner)
    : runner_(std::move(mainRunner)), self_(std::make_shared<VisibilityTracker*>(this)) {}

VisibilityTracker::~VisibilityTracker() {
    timer_.reset();
    self_.reset();
}

// ---------------------------------------------------------------------------------------------
// Timer

void VisibilityTracker::start() {
    if (timer_) return;
    schedule();
}

void VisibilityTracker::stop() {
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
    restoreAttempted = false;
    hiddenByMotion = false;
}

bool VisibilityTracker::isRunning() const { return timer_.has_value(); }

void VisibilityTracker::schedule() {
    std::weak_ptr<VisibilityTracker*> weak = self_;
    timer_ = runner_->postDelayed(platform::Seconds(pollInterval), [weak] {
        if (auto self = weak.lock()) (*self)->tick();
    });
}

void VisibilityTracker::tick() {
    assert(runner_->runsTasksInCurrentSequence());
    // The next tick is booked first, so that a stop() during this one cancels it.
    schedule();
    check();
}

MonoTime VisibilityTracker::now() const { return runner_->clock().monotonicNow(); }

double VisibilityTracker::secondsSince(MonoTime then) const { return platform::Seconds(now() - then).count(); }

// ---------------------------------------------------------------------------------------------
// Reports

void VisibilityTracker::hide(const Inputs& in, Reports& reports, std::string_view line) {
    if (!in.isPopupVisible) return;
    report(reports, &VisibilityTracker::onHide, line);
}

void VisibilityTracker::report(Reports& reports, std::function<void()> VisibilityTracker::* callback, std::string_view line) {
    reports.push_back([this, callback, line = std::string(line)] {
        visibilityLog().log(line);
        if (this->*callback) (this->*callback)();
    });
}

VisibilityTracker::Inputs VisibilityTracker::readInputs() const {
    Inputs in;
    in.pendingFocused = ask(pendingFocused, std::optional<Element>{});
    in.pendingOriginalText = ask(pendingOriginalText, std::string());
    in.hasPendingCompletion = ask(hasPendingCompletion, false);
    in.pendingAnchorIsBeforeCaret = ask(pendingAnchorIsBeforeCaret, false);
    in.hasPendingIssues = ask(hasPendingIssues, false);
    in.pendingIsRephrase = ask(pendingIsRephrase, false);
    in.pendingWindowTitle = ask(pendingWindowTitle, std::string());
    in.lastRenderedInputFrame = ask(lastRenderedInputFrame, Rect{});
    in.lastKeystrokeAt = ask(lastKeystrokeAt, MonoTime{});
    in.lastScrollAt = ask(lastScrollAt, MonoTime{});
    in.lastPopupShownAt = ask(lastPopupShownAt, MonoTime{});
    in.isPopupVisible = ask(isPopupVisible, false);
    in.isPendingProactive = ask(isPendingProactive, false);
    in.pendingIsLoadingIndicator = ask(pendingIsLoadingIndicator, false);
    in.pendingSuppressesContentCheck = ask(pendingSuppressesContentCheck, false);
    in.browserHost = ask(browserHost, std::optional<std::string>{});
    return in;
}

// ---------------------------------------------------------------------------------------------
// One poll

void VisibilityTracker::check() {
    // 1. Nothing pending: the poll has no reason to run.
    if (!ask(hasPendingCompletion, false) && !ask(hasPendingIssues, false)) {
        stop();
        return;
    }
    // 2. The user is typing: no accessibility traffic at keystroke rate.
    const double quiet = ask(typingQuietSeconds, profiles::AppBehaviorProfile().timing.typingQuietSeconds);
    if (secondsSince(ask(lastKeystrokeAt, MonoTime{})) < quiet) return;

    // The poll's reads go to the guard's worker in one hand-off; what it reports is done here, on
    // the owner's thread, once they are over.
    const Inputs in = readInputs();
    Reports reports;
    AX::batch([this, &in, &reports] {
        reports.clear();
        poll(in, reports);
    });
    for (auto& report : reports) report();
}

void VisibilityTracker::poll(const Inputs& in, Reports& reports) {
    auto desktop = platform::Desktop::current();
    std::optional<Element> pending = in.pendingFocused;
    // 3. The pending field's application and window.
    std::optional<std::int32_t> pendingPid;
    std::optional<AX::Element> pendingWindow;
    if (pending) {
        pendingPid = pidOf(*pending);
        const auto front = desktop->workspace().frontmostApplication();
        const auto window = pendingWindow = AX::copyElement(*pending, Attr::window);
        const bool frontmostOwnsField = pendingPid && front && *pendingPid == front->processIdentifier;
        const bool cannotTell = !pendingPid && !front;
        if (window) {
            if (isMinimizedWindow(window)) return report(reports, &VisibilityTracker::onHideAndClear, "visibility: owning window minimized — clearing");
            if (!frontmostOwnsField && !cannotTell) return hide(in, reports, "visibility: pending app not frontmost — hiding (preserved)");
        } else if (frontmostOwnsField) {
            if (!appHasOnScreenWindow(*pendingPid))
                return report(reports, &VisibilityTracker::onHideAndClear, "visibility: owning window gone (no on-screen window) — clearing");
        } else if (!cannotTell) {
            return report(reports, &VisibilityTracker::onHideAndClear, "visibility: owning window gone (no window, not frontmost) — clearing");
        }
    }

    // 4. What has the focus now.
    const auto focused = AX::systemWideFocusedElement();
    if (!focused) return hide(in, reports, "visibility: no focused element — hiding (preserved)");

    // The pending field itself still has the focus (the usual case): what step 3 read of it holds
    // for the focused element too, and is not read again.
    const bool focusIsPending = pending && *pending == *focused;

    // 5. Another process took the focus.
    if (pending && pendingPid && !focusIsPending) {
        if (const auto focusedPid = pidOf(*focused); focusedPid && *focusedPid != *pendingPid)
            return hide(in, reports, "visibility: focused process changed — hiding (preserved)");
    }

    // 6. The focused field's window went to the Dock (step 3 already asked for the pending field).
    const auto focusedWindow = focusIsPending ? pendingWindow : AX::copyElement(*focused, Attr::window);
    if (!focusIsPending && isMinimizedWindow(focusedWindow))
        return report(reports, &VisibilityTracker::onHideAndClear, "visibility: owning window minimized — clearing");

    // 7. The same field, or one the host rebuilt in its place (same role, same frame).
    bool changed = true;
    if (pending) {
        if (focusIsPending) {
            changed = false;
        } else {
            const auto pendingRole = AX::copyAttribute<std::string>(*pending, Attr::role);
            const auto focusedRole = AX::copyAttribute<std::string>(*focused, Attr::role);
            const auto pendingFrame = frameOf(*pending);
            const auto focusedFrame = frameOf(*focused);
            auto near = [](double a, double b) { return std::abs(a - b) < churnTolerance; };
            if (pendingRole && focusedRole && *pendingRole == *focusedRole && pendingFrame && focusedFrame &&
                near(pendingFrame->minX(), focusedFrame->minX()) && near(pendingFrame->minY(), focusedFrame->minY()) &&
                near(pendingFrame->size.width, focusedFrame->size.width) && near(pendingFrame->size.height, focusedFrame->size.height)) {
                const Element rebuilt = *focused;
                reports.push_back([this, rebuilt] {
                    visibilityLog().log("visibility: focused element churned (same role+frame) — retargeting");
                    if (onUpdatePendingFocused) onUpdatePendingFocused(rebuilt);
                });
                pending = rebuilt;
                changed = false;
            }
        }
    }

    // 8, 9. A continuation waits for its field to come back; a proactive reply is done for.
    const bool proactive = in.isPendingProactive;
    if (changed && !proactive) return hide(in, reports, "visibility: focused element changed (continuation) — hiding (preserved)");
    if (changed) return report(reports, &VisibilityTracker::onProactiveStale, "visibility: focused element changed (proactive) — clearing stale ghost");

    // 10. A proactive reply belongs to the conversation the window showed.
    if (proactive) {
        const std::string& pendingTitle = in.pendingWindowTitle;
        std::string liveTitle;
        if (focusedWindow) liveTitle = AX::copyAttribute<std::string>(*focusedWindow, Attr::title).value_or(std::string());
        const std::string before = context::ConversationKey::of(pendingTitle);
        const std::string after = context::ConversationKey::of(liveTitle);
        if (context::ConversationKey::changed(before, after)) {
            reports.push_back([this, pendingTitle, liveTitle] {
                visibilityLog().log("visibility: window title changed (%{public}s → %{public}s) — clearing stale proactive", pendingTitle,
                                    liveTitle);
                if (onProactiveStale) onProactiveStale();
            });
            return;
        }
    }

    // 11. The field's text against the text the suggestion was made for.
    FieldFacts facts;
    const ContentCheck content = contentCheck(*focused, in, facts);
    const bool suppressesContent = in.pendingSuppressesContentCheck;
    const bool loadingOnly = in.pendingIsLoadingIndicator;
    if (content.verdict == ContentCheck::Verdict::diverged && !loadingOnly && !suppressesContent) {
        if (in.isPopupVisible) {
            const MonoTime shownAt = in.lastPopupShownAt;
            const double sinceShown = secondsSince(shownAt);
            const bool alarm = sinceShown < flickerAlarmWindow && in.lastKeystrokeAt <= shownAt;
            reports.push_back([this, alarm, sinceShown, liveKey = content.liveKey, origKey = content.origKey] {
                if (alarm) {
                    visibilityLog().error(
                        "visibility: REGRESSION-ALARM poll hid a just-shown popup on divergence — paint gate missed it "
                        "(sinceShown=%{public}fs) live=%{public}s orig=%{public}s",
                        sinceShown, liveKey, origKey);
                }
                visibilityLog().log("visibility: live text diverged — hiding (preserved) live=%{public}s orig=%{public}s", liveKey, origKey);
                if (onHide) onHide();
            });
        }
        return;
    }
    if (content.verdict == ContentCheck::Verdict::draftCleared && !suppressesContent)
        return report(reports, &VisibilityTracker::onHideAndClear, "visibility: correction draft cleared (message sent) — clearing");

    // 12. The field is the same one; make sure the owner holds this handle of it.
    if (pending && !(*pending == *focused)) {
        const Element current = *focused;
        reports.push_back([this, current] {
            if (onUpdatePendingFocused) onUpdatePendingFocused(current);
        });
    }

    // 13. The caret still sits at the end of the text the ghost continues.
    if (in.hasPendingCompletion && in.pendingAnchorIsBeforeCaret && !content.origKey.empty() && !loadingOnly &&
        !facts.canvasDocument) {
        // The split at the caret, from the check's own reading where the diff tracker found it.
        std::optional<CaretSplit> split;
        if (content.usesDiffTracker) {
            const Text::UTF16Index index(content.liveText);
            const auto caret = std::size_t(clampTo(content.liveCaret, std::int64_t(index.utf16Length())));
            split = CaretSplit{std::string(index.slice16(0, caret)), std::string(index.slice16(caret, index.utf16Length()))};
        } else if (facts.caret.axOffsetExcludesNewlines || facts.caret.anchorNeedsCaretSplitRead) {
            auto read = AccessibilityReader::caretSplit();
            split = CaretSplit{std::move(read.before), std::move(read.after)};
        } else if (const auto range = AX::selectedTextRange(*focused)) {
            const Text::UTF16Index index(content.liveText);
            const std::int64_t location = std::max<std::int64_t>(range->location, 0);
            std::string before = AX::stringForRange(platform::Range{0, location}, *focused).value_or(content.liveText);
            const auto from = std::size_t(clampTo(location, std::int64_t(index.utf16Length())));
            split = CaretSplit{std::move(before), std::string(index.slice16(from, index.utf16Length()))};
        }
        if (split) {
            std::string before = std::move(split->before);
            if (content.scopeToParagraph) {
                const auto bundleID = AccessibilityReader::activeBundleID();
                std::optional<std::string_view> bundle;
                if (bundleID) bundle = *bundleID;
                before = engine::ParagraphSuggestionPolicy::completionParagraphForElectronOvershoot(before, split->after, bundle);
            }
            if (content.liveKey.starts_with(content.origKey) && matchKey(before) != content.origKey)
                return report(reports, &VisibilityTracker::onHideAndClear, "visibility: caret moved off anchor — clearing");
        }
    }

    // 14. Motion hides; a settled field brings the overlay back once.
    const Rect frame = frameOf(*focused).value_or(Rect{});
    const bool frameMoved =
        !suppressesContent && inputFrameMoved(frame, in.lastRenderedInputFrame);
    const bool scrolled = secondsSince(in.lastScrollAt) < recentScrollSeconds;
    // The motion bookkeeping changes only once the reads are over, so that a batch replayed after
    // an overrun read decides from the same state.
    if (frameMoved || scrolled) {
        const bool visible = in.isPopupVisible;
        reports.push_back([this, frame, frameMoved, scrolled, visible] {
            lastMotionAt = now();
            restoreAttempted = false;
            if (onUpdateLastRenderedInputFrame) onUpdateLastRenderedInputFrame(frame);
            if (visible) {
                hiddenByMotion = true;
                visibilityLog().log("visibility: motion (frameMoved=%{bool}d scroll=%{bool}d) — hiding", frameMoved, scrolled);
                if (onHide) onHide();
            }
        });
        return;
    }
    if (secondsSince(lastMotionAt) >= motionSettleSeconds && frame.size.height >= minRestorableHeight && !in.isPopupVisible &&
        !restoreAttempted) {
        reports.push_back([this] {
            restoreAttempted = true;
            const bool wasHiddenByMotion = std::exchange(hiddenByMotion, false);
            // Asked only here: whether the conversation is scrolled away is a read of its own.
            if (wasHiddenByMotion && ask(isPendingProactive, false) &&
                (ask(isScrolledAwayFromLatest, false) || ask(pendingWindowTitle, std::string()).empty())) {
                visibilityLog().log("visibility: proactive ghost cleared instead of restored after motion");
                if (onProactiveStale) onProactiveStale();
                return;
            }
            visibilityLog().log("visibility: motion settled — restoring overlay");
            if (onRestore) onRestore();
        });
    }
}

// ---------------------------------------------------------------------------------------------
// The content check

VisibilityTracker::ContentCheck VisibilityTracker::contentCheck(const Element& focused) {
    FieldFacts facts;
    return contentCheck(focused, readInputs(), facts);
}

VisibilityTracker::ContentCheck VisibilityTracker::contentCheck(const Element& focused, const Inputs& in, FieldFacts& facts) {
    ContentCheck result;
    // 1. The live text.
    const auto rawValue = AX::stringValue(focused);
    std::string text = withoutCharacter(rawValue.value_or(std::string()), byteOrderMark);

    // 2. The application and its profile for this field.
    const auto front = platform::Desktop::current()->workspace().frontmostApplication();
    result.activeApp = front && front->localizedName ? *front->localizedName : std::string();
    const std::optional<std::string> bundleID = front ? front->bundleIdentifier : std::nullopt;
    std::optional<std::string_view> bundle;
    if (bundleID) bundle = *bundleID;
    const auto element = veilo::liveAXElement(focused);
    const auto profile = AccessibilityReader::profile(bundle, std::nullopt, element);
    const auto& caret = profile.caret;
    // The focused field's profile is the active one: the caret split of the poll reads it too.
    facts.caret = caret;

    // 3, 4. A field that shows only its placeholder is empty; inline emoji images are put back.
    const auto placeholder = AX::copyAttribute<std::string>(focused, Attr::placeholderValue);
    const auto description = AX::copyAttribute<std::string>(focused, Attr::description);
    std::optional<std::string_view> placeholderView, descriptionView;
    if (placeholder) placeholderView = *placeholder;
    if (description) descriptionView = *description;
    if (AccessibilityReader::isPlaceholderValue(text, placeholderView, descriptionView, profile.placeholder.placeholderRules,
                                                [&] { return AccessibilityReader::hasBlankTrailingBlock(element); })) {
        text.clear();
    } else if (caret.axValueSplitsInlineEmoji && !text.empty()) {
        const auto runs = richtext::InlineEmojiRepair::runs(element, 0);
        const auto repaired = in.pendingIsRephrase ? richtext::InlineEmojiRepair::repairPreservingParagraphScope(text, runs)
                                                            : richtext::InlineEmojiRepair::repair(text, runs);
        if (repaired) text = *repaired;
    }

    // 5, 6. Corrections and rephrases compare the caret's paragraph only.
    const bool canvas = facts.canvasDocument = AccessibilityReader::isCanvasDocument(focused);
    const bool hasIssues = in.hasPendingIssues;
    result.scopeToParagraph = (hasIssues || in.pendingIsRephrase) && !canvas;
    if (caret.usesDiffTracker) {
        text = withoutCharacter(std::move(text), objectReplacement);
        result.usesDiffTracker = true;
    }

    // 7. The live caret.
    const auto range = AX::selectedTextRange(focused);
    const auto length = std::int64_t(Text::utf16Length(text));
    if (!caret.usesDiffTracker) {
        const std::int64_t raw = clampTo(range ? range->location : length, length);
        result.liveCaret = AccessibilityReader::caretBlockStartSnap(raw, text, caret.snapCaretBackFromBlockStart);
    } else {
        const std::int64_t raw = range ? std::max<std::int64_t>(range->location, 0) : length;
        const auto fallback = AccessibilityReader::diffTrackerAXFallback(
            raw, text, caret, [&](platform::Range r) { return AX::stringForRange(r, focused); });
        // The poll only looks: the shared tracker's baseline stays where typing left it.
        std::int64_t live = context::CodaCaretTracker::shared().caret(text, fallback, /*updateBaseline=*/false,
                                                                      caret.followsAXCaretAcrossParagraphs);
        if (caret.axCaretInRawValueSpace)
            live = AccessibilityReader::caretForwardAcrossPadWhitespace(live, std::min(raw, length), text, true);
        result.liveCaret = live;
    }

    // 8. Block breaks the value lost are put back, the caret moved along.
    if (caret.axValueDropsBlockNewlines && !text.empty()) {
        if (auto repaired = richtext::BlockNewlineRepair::repair(text, result.liveCaret, richtext::BlockNewlineRepair::blockTexts(element))) {
            text = std::move(repaired->text);
            result.liveCaret = repaired->caret;
        }
    }

    // 9. The keys.
    const std::string& original = in.pendingOriginalText;
    if (result.scopeToParagraph) {
        result.liveKey = matchKey(scopedParagraph(text, result.liveCaret, bundleID));
        result.origKey =
            matchKey(scopedParagraph(original, std::int64_t(Text::utf16Length(original)), bundleID));
    } else {
        result.liveKey = matchKey(text);
        result.origKey = matchKey(original);
    }
    result.liveText = std::move(text);

    // 10. The verdict.
    if (hasIssues && !canvas && draftClearedUnderAnchor(result.origKey, result.liveKey)) {
        result.verdict = ContentCheck::Verdict::draftCleared;
        return result;
    }
    bool matches = false;
    if (canvas) {
        matches = true;  // a scroll area with no value and no selection: nothing to compare
    } else if (!result.origKey.empty()) {
        // Typed on, or deleted at the end.
        matches = result.liveKey.starts_with(result.origKey) || result.origKey.starts_with(result.liveKey);
    } else {
        // The field was empty when the suggestion was made: it still counts as empty while it holds
        // no draft of the user's (a reader may see history above the draft, or only chrome).
        std::string_view judged = result.liveText;
        std::string beforeCaret;
        bool decided = false;
        if (const auto* reader = emptyDraftReader(in.browserHost, bundleID)) {
            if (const auto draft = reader->hasDraftAboveHistory(result.liveText)) {
                decided = true;
                matches = *draft ? AccessibilityReader::isShowingPlaceholder(focused) : true;
            } else if (reader->formatsDocumentBody()) {
                const Text::UTF16Index index(result.liveText);
                beforeCaret = std::string(index.slice16(0, std::size_t(clampTo(result.liveCaret, std::int64_t(index.utf16Length())))));
                judged = beforeCaret;
            }
        }
        if (!decided) matches = Text::trimmed(judged).empty() || AccessibilityReader::isShowingPlaceholder(focused);
    }
    result.verdict = matches ? ContentCheck::Verdict::matches : ContentCheck::Verdict::diverged;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Statics

bool VisibilityTracker::appHasOnScreenWindow(std::int32_t pid) {
    namespace Option = platform::WindowListOption;
    const auto list =
        platform::Desktop::current()->windowServer().windowList(Option::onScreenOnly | Option::excludeDesktopElements, 0);
    // A window server that does not answer proves nothing: keep the suggestion.
    if (!list) return true;
    return std::ranges::any_of(*list, [pid](const platform::WindowInfo& window) {
        return window.ownerPID == pid && window.layer == 0 && window.bounds.size.width > 100 && window.bounds.size.height > 100;
    });
}

std::string VisibilityTracker::matchKey(std::string_view text) {
    static const platform::Regex newlineRuns = *platform::Regex::make("\\n+");
    static const platform::Regex whiteSpace = *platform::Regex::make("\\s");
    const std::string cleaned = AccessibilityReader::cleanup(text);
    return whiteSpace.replacingAll(newlineRuns.replacingAll(cleaned, "\n"), "");
}

bool VisibilityTracker::inputFrameMoved(const platform::Rect& a, const platform::Rect& b) {
    auto differs = [](double x, double y) { return std::abs(x - y) > 0.5; };
    return differs(a.origin.x, b.origin.x) || differs(a.origin.y, b.origin.y) || differs(a.size.width, b.size.width) ||
           differs(a.size.height, b.size.height);
}

bool VisibilityTracker::draftClearedUnderAnchor(std::string_view anchorKey, std::string_view liveKey) {
    return liveKey.empty() && !anchorKey.empty();
}

std::string VisibilityTracker::scopedParagraph(std::string_view text, std::int64_t caretUTF16, const std::optional<std::string>& bundleID) {
    // The snapshot clamps the caret and cuts the paragraph between the line breaks around it.
    const engine::ParagraphDraftSnapshot snapshot{std::string(text), caretUTF16};
    std::optional<std::string_view> bundle;
    if (bundleID) bundle = *bundleID;
    return engine::ParagraphSuggestionPolicy::rephraseParagraph(snapshot, bundle);
}

}  // namespace marlow::overlay
