/*
 * Polls the focused text field and decides when the conversation around it calls for a suggested
 * reply. check() is the tick, run by the repeating timer and by a short re-check loop after a
 * change of surface or conversation: it goes through gates first, then the draft, then the
 * conversation text, and compares length, tail and reply target with what it remembers. That
 * memory belongs to the active surface; visitSurface() stores and restores it so that a
 * conversation already handled does not fire again. Results leave through the callbacks, and
 * markRetryResult() brings a failed attempt back as a dated retry.
 */
#include "MarlowCore/controller/ProactiveDetector.hpp"

#include <cstdio>

#include "MarlowCore/DebugLog.hpp"
#include "MarlowCore/accessibility/AXSource.hpp"
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/accessibility/InputFieldClassifier.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/context/ConversationKey.hpp"
#include "MarlowCore/context/GenericWebsiteObservation+Trim.hpp"
#include "MarlowCore/controller/ControllerSupport.hpp"
#include "MarlowCore/engine/SuggestionEngine.hpp"
#include "MarlowCore/gating/GatingStore.hpp"
#include "platform/foundation/Regex.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/URL.hpp"

namespace marlow::controller {

namespace Text = platform::Text;
using accessibility::AccessibilityReader::hasBlankTrailingBlock;
using accessibility::AccessibilityReader::isPlaceholderValue;
using context::AppContextRegistry::provider;
using engine::SuggestionEngine;

namespace {

// Removes the mark wherever it stands, so a field holding nothing else reads as an empty draft.
std::string withoutBOM(std::string_view text) { return Text::replacingOccurrences(text, "\xEF\xBB\xBF", ""); }

std::string trimmed(std::string_view text) { return std::string(Text::trimmed(text)); }

// The last line of a body that is not blank after trimming spaces and tabs, untrimmed.
std::string lastMessageLine(std::string_view body) {
    std::string_view rest = body;
    std::string last;
    while (true) {
        const auto nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        if (!line.empty() && !Text::trimmed(line, Text::CharacterSet::whitespaces).empty()) last = std::string(line);
        if (nl == std::string_view::npos) break;
        rest = rest.substr(nl + 1);
    }
    return last;
}

// The page URL of the outermost web area above (or at) the element, http(s) only.
std::string pageURL(const ProactiveDetector::ElementPtr& focused) {
    std::string found;
    int guard = 0;
    // The walk does not stop at the first match: each later one overwrites found, so a page wins
    // over a frame embedded in it. The guard bounds the climb at 200 elements if the parent chain
    // is very deep or loops.
    for (auto element = focused; element && guard < 200; element = element->parent(), ++guard) {
        if (element->role() != "AXWebArea") continue;
        const auto link = element->linkURL();
        if (!link) continue;
        const auto url = platform::URL::parse(*link);
        if (url && (url->scheme() == "https" || url->scheme() == "http")) found = *link;
    }
    return found;
}

}  // namespace

ProactiveDetector::ProactiveDetector(std::shared_ptr<platform::TaskRunner> mainRunner) : runner_(std::move(mainRunner)) {
    retryClock = [runner = runner_] { return runner->clock().now(); };
    gate = [] { return gating::FeatureGate::Gate(gating::GatingStore::shared(), gating::FeatureGate::soloApp()); };
}

ProactiveDetector::~ProactiveDetector() = default;

platform::WallTime ProactiveDetector::now() const { return runner_->clock().now(); }

gating::FeatureGate::Gate ProactiveDetector::currentGate() const { return gate(); }

// ---------------------------------------------------------------------------------------------
// Poll and re-check loop

void ProactiveDetector::start() {
    if (timer_) return;
    std::weak_ptr<ProactiveDetector> weak = weak_from_this();
    // A repeating timer: each firing arms the next before it ticks.
    auto fire = std::make_shared<std::function<void()>>();
    *fire = [weak, fire_weak = std::weak_ptr<std::function<void()>>(fire)] {
        auto self = weak.lock();
        // stop() resets timer_, so a firing that still arrives after it ends here.
        if (!self || !self->timer_) return;
        // This firing's own handle is spent; let it go without cancelling anything.
        self->timer_->detach();
        // Armed before check() so that a stop() called during the tick finds the new task and
        // cancels it.
        if (auto again = fire_weak.lock()) self->timer_ = self->runner_->postDelayed(platform::Seconds(pollSeconds), [again] { (*again)(); });
        self->check();
    };
    // The posted task keeps the repeating closure alive; the closure refers to itself weakly.
    timer_ = runner_->postDelayed(platform::Seconds(pollSeconds), [fire] { (*fire)(); });
}

void ProactiveDetector::stop() {
    if (timer_) timer_->cancel();
    timer_.reset();
    if (contextChangeRetryTask_) {
        contextChangeRetryTask_->cancel();
        contextChangeRetryTask_.reset();
        ++recheckGeneration_;
        // The loop ended.
        settleGuardActive_ = false;
    }
}

// Starts the re-check loop over, replacing one that still runs. The new generation makes older
// rounds stale, and the emptied settleAwaitTail_ means the first tail read afterwards cannot be
// confirmed by one from the previous conversation.
void ProactiveDetector::startContextChangeRetry() {
    if (contextChangeRetryTask_) contextChangeRetryTask_->cancel();
    const std::uint64_t generation = ++recheckGeneration_;
    settleGuardActive_ = true;
    settleAwaitTail_.reset();
    std::weak_ptr<ProactiveDetector> weak = weak_from_this();
    contextChangeRetryTask_ = runner_->postDelayed(platform::Seconds(recheckSeconds), [weak, generation] {
        if (auto self = weak.lock()) self->recheckRound(generation, 1);
    });
}

void ProactiveDetector::recheckRound(std::uint64_t generation, int round) {
    if (generation != recheckGeneration_) return;
    if (isCompletionInFlight() || isGhostVisible()) return endRecheck();
    check();
    // The tick may have replaced or stopped this loop.
    if (generation != recheckGeneration_) return;
    // Rounds count from 1, so check() runs at most recheckRounds times per loop.
    if (isCompletionInFlight() || round >= recheckRounds) return endRecheck();
    std::weak_ptr<ProactiveDetector> weak = weak_from_this();
    if (contextChangeRetryTask_) contextChangeRetryTask_->detach();
    contextChangeRetryTask_ = runner_->postDelayed(platform::Seconds(recheckSeconds), [weak, generation, round] {
        if (auto self = weak.lock()) self->recheckRound(generation, round + 1);
    });
}

// Besides ending the loop this lifts the settle guard: from here on a changed tail is acted on at
// its first read.
void ProactiveDetector::endRecheck() {
    contextChangeRetryTask_.reset();
    ++recheckGeneration_;
    settleGuardActive_ = false;
}

// ---------------------------------------------------------------------------------------------
// Surface memory

void ProactiveDetector::visitSurface(const std::string& key) {
    // The same surface returns at once, so the memory is swapped only on a real move. Order
    // matters: the old surface is saved before resetConversationMemory() clears the tail that the
    // save needs.
    if (key == activeSurfaceKey_) return;
    const bool hadSurface = !activeSurfaceKey_.empty();
    saveActiveSurface();
    resetConversationMemory();
    activeSurfaceKey_ = key;
    activeHandledAt_.reset();
    returnedHandledSurfaceKey_.reset();
    // Age runs from the time the conversation was last acted on, which a visit without action does
    // not renew.
    const platform::WallTime cutoff = retryClock() - wallSeconds(surfaceLifetimeSeconds);
    for (auto it = handledSurfaces_.begin(); it != handledSurfaces_.end();) {
        if (it->second.seen < cutoff) {
            handledInsertion_.erase(it->first);
            it = handledSurfaces_.erase(it);
        } else {
            ++it;
        }
    }
    // A surface handled before gets its tail, length and reply target back, so step 29 finds
    // nothing changed and the old message does not fire twice.
    if (auto it = handledSurfaces_.find(key); it != handledSurfaces_.end()) {
        const HandledSurface& entry = it->second;
        lastContextTail_ = entry.tail;
        lastReplyTarget_ = entry.replyTarget;
        lastContextLength_ = entry.contextLength;
        lastConversationKey_ = entry.conversationKey;
        lastAuthorDecision_ = entry.authorDecision;
        activeHandledAt_ = entry.seen;
        // Marks the return so that the first tick that finds the conversation unchanged reports it
        // once.
        returnedHandledSurfaceKey_ = key;
    } else {
        // resetConversationMemory() keeps this key. Left in place, the old surface's name could
        // make step 25 see a conversation change on the new one.
        lastConversationKey_.clear();
    }
    if (hadSurface) startContextChangeRetry();
}

void ProactiveDetector::saveActiveSurface() {
    // A surface is kept only if it has been acted on: activeHandledAt_ is set in step 31 or
    // restored from an earlier entry.
    if (activeSurfaceKey_.empty() || lastContextTail_.empty() || !activeHandledAt_) return;
    handledSurfaces_[activeSurfaceKey_] =
        HandledSurface{*activeHandledAt_, lastContextTail_, lastReplyTarget_, lastContextLength_, lastConversationKey_, lastAuthorDecision_};
    // A replaced entry keeps its place in the insertion order.
    if (!handledInsertion_.contains(activeSurfaceKey_)) handledInsertion_[activeSurfaceKey_] = insertionCounter_++;
    // One save adds at most one entry, so removing one restores the limit. The lowest seen time
    // goes, and between equal times the earlier insertion; that can be the entry just saved.
    if (handledSurfaces_.size() <= maxHandledSurfaces) return;
    auto oldest = handledSurfaces_.end();
    for (auto it = handledSurfaces_.begin(); it != handledSurfaces_.end(); ++it) {
        if (oldest == handledSurfaces_.end() || it->second.seen < oldest->second.seen ||
            (it->second.seen == oldest->second.seen && handledInsertion_[it->first] < handledInsertion_[oldest->first])) {
            oldest = it;
        }
    }
    handledInsertion_.erase(oldest->first);
    handledSurfaces_.erase(oldest);
}

// Forgets the conversation but not the place: the surface key, its handled time, the focused
// element and the conversation key stay for the caller to keep or replace.
void ProactiveDetector::resetConversationMemory() {
    returnedHandledSurfaceKey_.reset();
    lastContextTail_.clear();
    lastReplyTarget_.clear();
    lastContextLength_ = 0;
    resetRetries();
    lastCheckedValue_.clear();
    stableValueCount_ = 0;
    cachedDescription_.clear();
    lastDraftWasEmpty_ = true;
    mostRecentDraft_.clear();
    possiblySubmittedDraft_.clear();
    lastAuthorDecision_ = Author::unknown;
}

// Saves first, because the save reads the tail and key cleared below. With the surface key empty,
// coming back goes through visitSurface() again, which can restore the saved memory.
void ProactiveDetector::suspendForAppSwitch() {
    saveActiveSurface();
    activeSurfaceKey_.clear();
    activeHandledAt_.reset();
    returnedHandledSurfaceKey_.reset();
    lastContextTail_.clear();
    lastReplyTarget_.clear();
    lastContextLength_ = 0;
    lastConversationKey_.clear();
    lastFocused_.reset();
    lastCheckedValue_.clear();
    stableValueCount_ = 0;
    cachedDescription_.clear();
    lastDraftWasEmpty_ = true;
    mostRecentDraft_.clear();
    possiblySubmittedDraft_.clear();
    lastAuthorDecision_ = Author::unknown;
    resetRetries();
}

// Unlike suspendForAppSwitch() this erases the stored entry too, so the same conversation counts
// as new at the next tick and can fire again. It also lifts the settle guard.
void ProactiveDetector::resetContext() {
    if (!activeSurfaceKey_.empty()) {
        handledSurfaces_.erase(activeSurfaceKey_);
        handledInsertion_.erase(activeSurfaceKey_);
    }
    activeSurfaceKey_.clear();
    activeHandledAt_.reset();
    returnedHandledSurfaceKey_.reset();
    lastContextTail_.clear();
    lastReplyTarget_.clear();
    lastContextLength_ = 0;
    resetRetries();
    lastFocused_.reset();
    lastCheckedValue_.clear();
    stableValueCount_ = 0;
    cachedDescription_.clear();
    lastDraftWasEmpty_ = true;
    mostRecentDraft_.clear();
    possiblySubmittedDraft_.clear();
    lastAuthorDecision_ = Author::unknown;
    lastLoggedDecision_.clear();
    settleGuardActive_ = false;
    settleAwaitTail_.reset();
    lastConversationKey_.clear();
}

void ProactiveDetector::resetRetries() {
    retryCount_ = 0;
    retryAt_.reset();
}

void ProactiveDetector::refreshBrowserTabCacheIfDue() {
    if (!updateBrowserTabAllowed) return;
    const auto g = currentGate();
    bool reachable = false;
    for (auto feature : {AssistFeature::proactive, AssistFeature::correction, AssistFeature::completion}) {
        if (g.isReachableAnywhere(feature)) {
            reachable = true;
            break;
        }
    }
    if (!reachable) return;
    const auto current = now();
    if (secondsBetween(lastTabCacheRefreshAt_, current) < tabCacheRefreshSeconds) return;
    lastTabCacheRefreshAt_ = current;
    updateBrowserTabAllowed(axSource ? axSource->activeAppName() : std::string());
}

// Dates a retry for an empty result caused by a retryable local failure. The delay grows by one
// step per attempt: the first waits retryStepSeconds, the second twice that. check() fires again
// once retryAt_ has passed. Another result clears the date but leaves retryCount_ for
// resetRetries().
void ProactiveDetector::markRetryResult(bool isEmpty, bool retryableLocalFailure) {
    retryAt_.reset();
    if (!(isEmpty && retryableLocalFailure)) return;
    if (retryCount_ < maxRetries_) {
        ++retryCount_;
        const double delay = retryCount_ * retryStepSeconds;
        retryAt_ = retryClock() + wallSeconds(delay);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", delay);
        decide("local privacy failure: retry " + std::to_string(retryCount_) + "/" + std::to_string(maxRetries_) + " in " + seconds + "s",
               false);
    } else {
        // retryAt_ stays empty here, so the conversation counts as handled until something in it
        // changes.
        decide("local privacy failure: retry limit reached", false);
    }
}

// With once set, a message is held back only while it equals the last one logged, so A, A, B, A
// logs A, B, A. Returning void lets check() leave with a return of this call.
void ProactiveDetector::decide(std::string message, bool once) {
    if (once && message == lastLoggedDecision_) return;
    lastLoggedDecision_ = std::move(message);
    DebugLog::suggestions([&] { return "proactive: " + lastLoggedDecision_; });
}

// ---------------------------------------------------------------------------------------------
// Pure decisions

std::string ProactiveDetector::conversationKey(const std::optional<std::string>& windowTitle) {
    return context::ConversationKey::of(windowTitle);
}

bool ProactiveDetector::conversationChanged(std::string_view from, std::string_view to) {
    return context::ConversationKey::changed(from, to);
}

// Confirms a tail once two reads in a row agree on it and it is not blank. Tails A, B, B give
// awaitConfirm, awaitConfirm, confirmed, as step 29 stores each unconfirmed tail for the next
// read.
ProactiveDetector::SettleOutcome ProactiveDetector::settleOutcome(std::string_view currentTail,
                                                                  const std::optional<std::string>& awaitingTail) {
    if (!Text::trimmed(currentTail).empty() && awaitingTail && *awaitingTail == currentTail) return SettleOutcome::confirmed;
    return SettleOutcome::awaitConfirm;
}

bool ProactiveDetector::emptyDraftIsGenuine(std::string_view confirmationValue) { return Text::trimmed(confirmationValue).empty(); }

// Depth-first search for the first value that is not blank, starting with the element itself. The
// depth test comes after the value read, so nodes one level below confirmationMaxDepth are still
// read but their children are not.
std::string ProactiveDetector::confirmationText(const ElementPtr& element, int depth) {
    if (!element) return {};
    if (auto value = element->stringValue(); value && !Text::trimmed(*value).empty()) return *value;
    if (depth > confirmationMaxDepth) return {};
    for (const auto& child : element->children()) {
        std::string found = confirmationText(child, depth + 1);
        if (!found.empty()) return found;
    }
    return {};
}

// Flattens text to one line for the log. Length counts graphemes, so a cut does not split a
// visible character: with maxLength 5, "ab\ncdef" becomes "ab cd...".
std::string ProactiveDetector::preview(std::string_view text, std::size_t maxLength) {
    static const auto whitespaceRun = platform::Regex::make("\\s+");
    std::string flat = Text::replacingOccurrences(text, "\n", " ");
    if (whitespaceRun) flat = whitespaceRun->replacingAll(flat, " ");
    flat = trimmed(flat);
    if (Text::graphemeCount(flat) <= maxLength) return flat;
    return std::string(Text::prefixGraphemes(flat, maxLength)) + "...";
}

// ---------------------------------------------------------------------------------------------
// Reading the conversation

std::string ProactiveDetector::currentContext() {
    if (!axSource) return {};
    const auto bundleID = axSource->activeBundleID();
    if (onAssessWebsite && bundleID && !bundleID->empty() && context::AppContextRegistry::appIsBrowser(*bundleID)) {
        if (auto focused = axSource->systemWideFocusedElement()) {
            const auto host = accessibility::AccessibilityReader::browserHostForRouting(focused);
            std::optional<std::string> title;
            if (auto window = focused->window()) title = window->title();
            if (!provider(view(bundleID), std::nullopt, view(host), view(title))) {
                return axSource->getWebsiteObservation(focused, authorship().recentOwnTexts(view(host)));
            }
        }
    }
    return axSource->getVisibleWindowText();
}

// ---------------------------------------------------------------------------------------------
// The tick

void ProactiveDetector::check() {
    // 1-2. Tab cache and reachability.
    refreshBrowserTabCacheIfDue();
    const auto g = currentGate();
    if (!g.isReachableAnywhere(AssistFeature::proactive)) return decide("skip: proactive drafts turned off", true);

    // 3-4. Application gate and profile.
    const std::string appName = axSource ? axSource->activeAppName() : std::string();
    const std::optional<std::string> bundleID = axSource ? axSource->activeBundleID() : std::nullopt;
    const bool isBrowser = bundleID && !bundleID->empty() && context::AppContextRegistry::appIsBrowser(*bundleID);
    // A browser is let past here because its answer depends on the site; step 10 asks once the
    // host is known.
    if (!isBrowser && !g.isEnabled(AssistFeature::proactive, appName, view(bundleID), std::nullopt, true)) {
        return decide("skip: disabled app=" + appName, true);
    }
    profiles::AppBehaviorProfile profile = context::AppContextRegistry::profile(view(bundleID));

    // 5-7. Busy, scrolling, typing.
    if (isCompletionInFlight()) return decide("skip: completion request already running", true);
    const auto current = now();
    if (secondsBetween(lastScrollAt(), current) < scrollQuietSeconds) return decide("skip: recent scroll", true);
    if (secondsBetween(lastKeystrokeAt(), current) < profile.timing.typingQuietSeconds) {
        return decide("skip: waiting for typing pause", true);
    }

    // 8. The focused element.
    const ElementPtr focused = axSource ? axSource->systemWideFocusedElement() : nullptr;
    if (!focused) return decide("skip: no focused element", true);
    const auto role = focused->role();
    if (!isTextRole(role)) return decide("skip: focused element is not text role=" + role.value_or("nil"), true);
    if (*role == "AXWebArea" && !focused->isValueSettable()) return decide("skip: focused web area is read-only", true);

    // The window title and host; in a browser they also choose the reader.
    std::optional<std::string> windowTitle;
    if (auto window = focused->window()) windowTitle = window->title();
    const std::optional<std::string> host =
        isBrowser ? accessibility::AccessibilityReader::browserHostForRouting(focused) : std::nullopt;
    const std::optional<std::string> readerTitle = isBrowser ? std::optional<std::string>(windowTitle.value_or("")) : std::nullopt;
    const context::AppContextProvider* reader = provider(view(bundleID), std::nullopt, view(host), view(readerTitle));

    // 9. Field kind.
    const auto signals = accessibility::InputFieldClassifier::FieldSignals::read(focused);
    const bool websiteAssessment = onAssessWebsite && isBrowser && !reader;
    const bool qualifies = websiteAssessment
                               ? accessibility::InputFieldClassifier::permitsWebsiteAssessment(signals)
                               : accessibility::InputFieldClassifier::isSuggestible(signals,
                                                                                    accessibility::InputFieldClassifier::Rules::standard());
    if (!qualifies) return decide("skip: utility field", true);

    // 10. Site gate.
    if (isBrowser) {
        if (!g.isEnabled(AssistFeature::proactive, appName, view(bundleID), view(host), true)) {
            return decide("skip: disabled browser surface=" + host.value_or(windowTitle.value_or("")), true);
        }
        // Replaces the profile chosen from the bundle alone, so the placeholder, context and
        // settle rules below are the site's.
        profile = context::AppContextRegistry::profile(view(bundleID), view(host), view(readerTitle));
    }

    // 11. Documents.
    if (SuggestionEngine::isDocumentCompositionApp(view(bundleID), view(host))) {
        return decide("skip: document app uses completion instead", true);
    }

    // 12. Keys.
    const bool genericWebsite = isBrowser && !reader;
    const std::string page = pageURL(focused);
    // A site without a reader is named by its page URL if there is one; elsewhere the window title
    // names the conversation. So on one page with a reader a new title is a conversation change
    // without a surface change.
    const std::string conversation = genericWebsite && !page.empty() ? page : conversationKey(windowTitle);
    // With bundle "app", no host, no page and the title "general" this gives "app||general".
    const std::string surfaceKey = bundleID.value_or("") + "|" + host.value_or("") + "|" + (page.empty() ? conversation : page);
    // Taken before visitSurface() overwrites activeSurfaceKey_. Step 13 needs it, since a reset
    // after a surface change would wipe the memory just restored.
    const bool surfaceChanged = surfaceKey != activeSurfaceKey_;
    visitSurface(surfaceKey);

    // 13. Focus change.
    if (lastFocused_ && !lastFocused_->isSameElement(*focused) && !surfaceChanged) {
        decide("focus changed: reset conversation memory", true);
        resetConversationMemory();
    }
    lastFocused_ = focused;
    if (cachedDescription_.empty()) cachedDescription_ = focused->axDescription().value_or("");

    // 14. Stable draft shortcut.
    const auto documentBodyFor = [&](std::string_view text) {
        return reader && (reader->formatsDocumentBody() || reader->hasDraftAboveHistory(text).has_value());
    };
    // After three equal reads the field is left alone until a key arrives later than the last
    // read: the first read counts 1, the next two 2 and 3, and the fourth tick stops here. A field
    // that also holds the history is exempt, since its whole text can stay the same with no draft
    // in it.
    if (!documentBodyFor(lastCheckedValue_) && stableValueCount_ >= 3) {
        if (!(lastKeystrokeAt() > lastValueReadAt_)) {
            ++stableValueCount_;
            return decide("skip: draft unchanged and not empty", true);
        }
        stableValueCount_ = 0;
        lastCheckedValue_.clear();
    }

    // 15. The draft.
    const std::string draftRead = withoutBOM(focused->stringValue().value_or(""));
    lastValueReadAt_ = now();
    const auto placeholder = focused->placeholderValue();
    // A field may report its hint text as its value, which would look like a draft. The
    // blank-block test is passed as a closure so that the element is searched only if the rules
    // ask for it.
    bool placeholderShowing =
        isPlaceholderValue(draftRead, view(placeholder), std::string_view(cachedDescription_), profile.placeholder.placeholderRules,
                           [&] { return hasBlankTrailingBlock(focused); });
    if (!placeholderShowing && reader && reader->draftIsAutoMention(draftRead, focused)) placeholderShowing = true;
    const std::string draft = placeholderShowing ? std::string() : draftRead;
    const std::string trimmedDraft = trimmed(draft);

    // 16. Remembering the draft.
    const std::optional<bool> draftAboveHistory = reader ? reader->hasDraftAboveHistory(draft) : std::nullopt;
    const bool documentBody = reader && (reader->formatsDocumentBody() || draftAboveHistory.has_value());
    // These reads hold the count at 1 or below, so the equal-read skip and the shortcut of step 14
    // do not build up.
    if (documentBody || placeholderShowing) {
        lastCheckedValue_ = trimmedDraft;
        stableValueCount_ = trimmedDraft.empty() ? 0 : 1;
    } else if (!trimmedDraft.empty() && trimmedDraft == lastCheckedValue_) {
        ++stableValueCount_;
        // The second and any later equal read (the shortcut above takes over after the third).
        if (stableValueCount_ >= 2) return decide("skip: draft unchanged and not empty", true);
    } else {
        lastCheckedValue_ = trimmedDraft;
        stableValueCount_ = trimmedDraft.empty() ? 0 : 1;
    }

    // 17-18. A draft that is not empty.
    bool draftEmpty;
    // The order matters: a showing placeholder outranks the text, and in a document body the part
    // above the history decides, because the history itself would make the field look full.
    if (placeholderShowing) draftEmpty = true;
    else if (documentBody && draftAboveHistory) draftEmpty = !*draftAboveHistory;
    else draftEmpty = trimmedDraft.empty();
    if (!draftEmpty) {
        lastDraftWasEmpty_ = false;
        if (genericWebsite) mostRecentDraft_ = trimmedDraft;
        const std::size_t draftUnits = Text::utf16Length(draft);
        const auto selection = focused->selectedTextRange();
        // The caret is counted in UTF-16 units and clamped to the draft: with 5 units, location 9
        // gives 5 and -1 gives 0. Without a selection the whole draft counts as before the caret.
        const std::size_t caret = selection ? std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(selection->location, 0)),
                                                                    draftUnits)
                                            : draftUnits;
        std::string before;
        if (auto read = focused->string({0, static_cast<std::int64_t>(caret)})) before = withoutBOM(*read);
        else before = withoutBOM(Text::slice16(draft, 0, caret));
        return decide("skip: draft not empty chars=" + std::to_string(Text::graphemeCount(before)) + " preview=\"" +
                          preview(before, previewLength) + "\"",
                      true);
    }

    // 19. An empty read the composer's subtree contradicts.
    if (reader && reader->requiresConfirmedEmptyDraft() && !emptyDraftIsGenuine(confirmationText(focused, 0))) {
        return decide("skip: empty draft read contradicted by the composer's own subtree", true);
    }

    // 20. The draft was just cleared: it may have been sent.
    if (!lastDraftWasEmpty_) {
        lastDraftWasEmpty_ = true;
        possiblySubmittedDraft_ = mostRecentDraft_;
        mostRecentDraft_.clear();
        decide("draft cleared: will re-check same conversation", true);
        // With the tail gone, step 30 sees a new last message, so the conversation is judged again
        // even if its text has not changed.
        lastContextTail_.clear();
        resetRetries();
    }

    // 21. A composer that is not a reply.
    if (reader && reader->suppressesProactive(focused, std::string_view(draft))) return decide("skip: not a reply to a thread", true);

    // 22. The latest message must be in view.
    if (profile.proactive.requireLatestMessageVisible && !(reader && reader->isComposingReply(focused))) {
        // axSource is set here, as focused came from it. The comparison with true lets an unknown
        // position pass as in view.
        if (axSource->isScrolledAwayFromLatest() == true) {
            if (isGhostVisible()) {
                decide("drop: scrolled away from latest message", true);
                if (onConversationAdvanced) onConversationAdvanced();
            } else {
                decide("skip: scrolled away from latest message", true);
            }
            return;
        }
    }

    // 23. The conversation.
    const bool websiteMode = genericWebsite && onAssessWebsite;
    std::string contextText;
    if (websiteMode) {
        // Remembered before the observation is read, so the own texts handed to it can already
        // include the cleared draft.
        if (!possiblySubmittedDraft_.empty()) {
            authorship().rememberOwnText(possiblySubmittedDraft_, view(host));
            possiblySubmittedDraft_.clear();
        }
        contextText = axSource->getWebsiteObservation(focused, authorship().recentOwnTexts(view(host)));
    } else {
        contextText = axSource->getVisibleWindowText();
    }

    // 24. Body and markers.
    const auto publicSplit = SuggestionEngine::splitPublicCommentMarker(contextText);
    // Each split strips one marker and hands the rest on, so the length is measured on the bare
    // conversation. The callbacks get contextText with its markers.
    const auto groupSplit = SuggestionEngine::splitGroupMarker(publicSplit.context);
    const auto replySplit = SuggestionEngine::splitReplyTarget(groupSplit.context);
    const std::string trimmedBody = trimmed(replySplit.context);
    const std::string replyTarget = replySplit.replyTarget.value_or("");
    if (trimmedBody.empty()) return decide("skip: extracted context is empty", true);
    const auto count = static_cast<std::int64_t>(Text::graphemeCount(trimmedBody));
    if (count < profile.context.minContextChars) return decide("skip: context too short chars=" + std::to_string(count), true);

    // 25. Conversation change.
    if (conversationChanged(lastConversationKey_, conversation)) {
        decide("conversation changed: reset memory", false);
        resetConversationMemory();
        // The loop started here bumps the generation, which ends the loop whose round called this
        // tick.
        startContextChangeRetry();
    }
    // An empty name is not stored, so a title that is blank for a moment does not hide a later
    // change.
    if (!conversation.empty()) lastConversationKey_ = conversation;

    // 26. Tail.
    const std::string tail = websiteMode ? context::GenericWebsiteObservation::fingerprint(contextText) : lastMessageLine(trimmedBody);

    // 27. Author decision (generic websites only).
    std::optional<Author> decision;
    if (genericWebsite) {
        if (websiteMode) {
            decision = Author::unknown;
        } else {
            // A cleared draft may have been deleted, not sent. It counts as the user's own text
            // once it shows up in the page, compared without regard to case.
            if (!possiblySubmittedDraft_.empty() && Text::contains(trimmedBody, possiblySubmittedDraft_, Text::CompareOptions::caseInsensitive)) {
                authorship().rememberOwnText(possiblySubmittedDraft_, view(host));
                possiblySubmittedDraft_.clear();
            }
            decision = authorship().decide(focused, trimmedBody, view(host));
        }
    }

    // 28. Author withdrawn.
    bool authorConfirmed = false;
    // The withdrawn decision is stored before returning, so this drop happens once and later ticks
    // go on.
    if (decision && *decision != Author::other && lastAuthorDecision_ == Author::other) {
        lastAuthorDecision_ = *decision;
        if (isGhostVisible() && onConversationAdvanced) onConversationAdvanced();
        return decide("drop: website author is no longer confirmed as other", false);
    }
    // A fresh confirmation counts as a change of its own, so a conversation whose text is the same
    // can still fire.
    if (decision == Author::other && lastAuthorDecision_ != Author::other) authorConfirmed = true;

    // 29. Change test.
    const bool grown = count > lastContextLength_ + grownCharacters;
    // The remembered values date from the last action and not the last tick, so small additions
    // add up until they exceed grownCharacters.
    const bool sameTail = tail == lastContextTail_;
    const bool sameReply = replyTarget == lastReplyTarget_;
    // An outdated suggestion goes at once, before the settle test below can return early.
    if (!(sameTail && !grown && sameReply) && isGhostVisible()) {
        decide("drop: conversation changed while suggestion visible", true);
        if (onConversationAdvanced) onConversationAdvanced();
    }
    if (!sameTail || grown || !sameReply || authorConfirmed) {
        returnedHandledSurfaceKey_.reset();
        if (settleGuardActive_ && profile.proactive.requiresSettleConfirmation) {
            // Nothing but the awaited tail is remembered while waiting, so the next tick finds the
            // same change again and can confirm it.
            if (settleOutcome(tail, settleAwaitTail_) == SettleOutcome::awaitConfirm) {
                settleAwaitTail_ = tail;
                return decide("settling: awaiting stable context", true);
            }
            settleGuardActive_ = false;
            settleAwaitTail_.reset();
        }
    }
    // Stored after the settle test, so that a confirmation of the author is not used up by a tick
    // that returned early.
    if (decision) lastAuthorDecision_ = *decision;

    // 30. Reason.
    std::string reason;
    if (!sameTail) {
        lastContextTail_ = tail;
        lastReplyTarget_ = replyTarget;
        resetRetries();
        reason = "new last message";
    } else if (!sameReply) {
        lastReplyTarget_ = replyTarget;
        resetRetries();
        reason = replyTarget.empty() ? "reply target cleared" : "new reply target";
    } else if (!grown && authorConfirmed) {
        resetRetries();
        reason = "website author identified";
    } else if (!grown && !retryAt_) {
        decide("skip: same conversation already handled", true);
        if (returnedHandledSurfaceKey_ && *returnedHandledSurfaceKey_ == activeSurfaceKey_) {
            returnedHandledSurfaceKey_.reset();
            if (onHandledConversationReturn) onHandledConversationReturn(contextText);
        }
        return;
    } else if (!grown && retryClock() < *retryAt_) {
        return decide("skip: waiting for local privacy retry", true);
    } else if (!grown) {
        // retryCount_ stays, so another failure is dated as the next attempt and not the first.
        retryAt_.reset();
        reason = "local privacy retry " + std::to_string(retryCount_) + "/" + std::to_string(maxRetries_);
    } else {
        lastReplyTarget_ = replyTarget;
        resetRetries();
        reason = "context grew";
    }

    // 31. Acting.
    lastContextLength_ = count;
    // Makes the surface eligible for saving, also when the outcome below is a skip. Set before the
    // callbacks so that code they call back into finds the memory complete.
    activeHandledAt_ = retryClock();
    // No decision means a native application or a site with a reader, where the author is not
    // questioned and the change alone fires.
    if (!decision || *decision == Author::other) {
        decide("fire: " + reason + ", contextChars=" + std::to_string(count) + ", last=\"" + preview(tail, previewLength) + "\"", false);
        if (onFireCompletion) onFireCompletion(contextText);
    } else if (*decision == Author::user) {
        decide("skip: latest website post belongs to user", false);
    } else if (websiteMode) {
        decide("assess: website conversation and latest speaker", false);
        if (onAssessWebsite) onAssessWebsite(contextText);
    } else {
        decide("skip: latest website author is unknown; manual draft available", false);
    }
}

}  // namespace marlow::controller
