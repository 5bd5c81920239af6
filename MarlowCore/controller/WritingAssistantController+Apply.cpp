// Applying a completion result: the focus and draft checks, the typed-ahead reconciliation and
// the ghost filters, then the result becomes the pending suggestion.
#include <algorithm>

#include "MarlowCore/controller/ControllerLog.hpp"
#include "MarlowCore/controller/WritingAssistantController.hpp"
#include "MarlowCore/insertion/EditPlanning.hpp"
#include "Veilo/AX.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Workspace.hpp"
#include "platform/foundation/Text.hpp"

namespace marlow::controller {

namespace Text = platform::Text;

namespace {

// Used by sameFolded to compare typed characters with the ghost, so a typed "E" still counts as
// following a ghost that begins with "é".
constexpr auto foldOptions = Text::CompareOptions::caseInsensitive | Text::CompareOptions::diacriticInsensitive;

bool sameFolded(std::string_view a, std::string_view b) { return Text::folded(a, foldOptions) == Text::folded(b, foldOptions); }

// Works scalar by scalar inside each grapheme, so an unwanted scalar joined to a visible character
// goes while the rest of that character stays.
std::string removeScalars(std::string_view text, std::initializer_list<char32_t> drop) {
    std::string out;
    Text::forEachGrapheme(text, [&](std::string_view g, std::size_t) {
        std::u32string scalars = Text::scalars(g);
        for (char32_t c : scalars) {
            if (std::find(drop.begin(), drop.end(), c) == drop.end()) out += Text::toUTF8(c);
        }
        return true;
    });
    return out;
}

// Runs of "\n" folded to one.
std::string foldNewlineRuns(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Looking back at the output keeps the first newline of a run and drops the rest:
        // "a\n\n\nb" becomes "a\nb". Going byte by byte is sound in UTF-8, where the newline byte
        // never occurs inside a longer sequence.
        if (c == '\n' && !out.empty() && out.back() == '\n') continue;
        out += c;
    }
    return out;
}

// For the skip reason only: at most 80 graphemes, with line breaks, tabs and the two invisible
// scalars spelled out, so that two drafts which look alike can be told apart in a log.
std::string debugQuote(std::string_view text) {
    std::string out;
    for (char32_t c : Text::scalars(Text::prefixGraphemes(text, 80))) {
        switch (c) {
            case U'\n': out += "\\n"; break;
            case U'\t': out += "\\t"; break;
            case 0xFEFF: out += "[BOM]"; break;
            case 0xFFFC: out += "[OBJ]"; break;
            default: out += Text::toUTF8(c);
        }
    }
    return out;
}

// A default profile with the one flag that reconciliation reads turned on; it serves the overload
// that takes no profile.
profiles::AppBehaviorProfile normalisingProfile() {
    profiles::AppBehaviorProfile profile;
    profile.draftReconcile.normalizeDraftForTypedAhead = true;
    return profile;
}

}  // namespace

// Brings line endings to "\n", allows at most one blank line in a row and trims the ends. The
// squeeze has to loop because one pass may leave a run behind: four newlines become three, and
// only the second pass makes them two.
std::string WritingAssistantController::cleanup(std::string_view text) {
    std::string s = removeScalars(text, {0xFEFF, 0xFFFC});
    // Must come before the lone "\r" is replaced, or each "\r\n" would turn into two newlines.
    s = Text::replacingOccurrences(s, "\r\n", "\n");
    s = Text::replacingOccurrences(s, "\r", "\n");
    s = Text::replacingOccurrences(s, "\u2028", "\n");
    s = Text::replacingOccurrences(s, "\u2029", "\n");
    while (s.find("\n\n\n") != std::string::npos) s = Text::replacingOccurrences(s, "\n\n\n", "\n\n");
    return std::string(Text::trimmed(s));
}

// A key for loose comparison: cleanup, then single newlines, then no spaces at all, so "Hi  there"
// and "Hi there" both give "Hithere". Case and accents still count.
std::string WritingAssistantController::matchKey(std::string_view text) {
    const std::string folded = foldNewlineRuns(cleanup(text));
    std::string out;
    for (char32_t c : Text::scalars(folded)) {
        if (!Text::isMember(Text::CharacterSet::whitespaces, c)) out += Text::toUTF8(c);
    }
    return out;
}

// Ignores outer whitespace, the style of line ending and the number of blank lines. Spaces inside
// a line still count, unlike in matchKey.
bool WritingAssistantController::beforeCaretDraftMatches(std::string_view a, std::string_view b) {
    return foldNewlineRuns(cleanup(a)) == foldNewlineRuns(cleanup(b));
}

// Without the profile's normalising flag the two drafts must be equal byte for byte.
bool WritingAssistantController::beforeCaretDraftMatches(std::string_view a, std::string_view b,
                                                         const profiles::AppBehaviorProfile& profile) {
    if (profile.draftReconcile.normalizeDraftForTypedAhead) return beforeCaretDraftMatches(a, b);
    return a == b;
}

// Decides whether a ghost computed for the analysed draft still fits the live one. The cases run
// from strict to loose: equal drafts, equal or longer live key, live read slightly behind, and
// text typed along the ghost. The first that fits sets the result, a draft to anchor on plus the
// ghost still to show. If none fits, the result stays unset and the caller must treat the drafts
// as diverged.
TypedAheadReconcileDebug WritingAssistantController::reconcileTypedAheadDetailed(const std::string& analyzedText,
                                                                                 const std::string& liveText, const std::string& ghost,
                                                                                 const profiles::AppBehaviorProfile& profile) {
    const bool normalise = profile.draftReconcile.normalizeDraftForTypedAhead;
    // Does not trim as cleanup does, because a trailing space matters to the prefix test and to
    // the typed part further down. A draft of whitespace alone becomes empty.
    auto normalised = [&](const std::string& text) {
        if (!normalise) return text;
        std::string s = foldNewlineRuns(removeScalars(text, {0xFEFF, 0xFFFC}));
        return Text::trimmed(s).empty() ? std::string() : s;
    };
    TypedAheadReconcileDebug debug;
    debug.analyzed = normalised(analyzedText);
    debug.live = normalised(liveText);
    // The keys are filled in even when the profile does not normalise, since applyCompletion reads
    // them for its lag test and its skip message.
    debug.analyzedKey = matchKey(debug.analyzed);
    debug.liveKey = matchKey(debug.live);
    const std::string& A = debug.analyzed;
    const std::string& L = debug.live;
    const std::string& AK = debug.analyzedKey;
    const std::string& LK = debug.liveKey;

    if (beforeCaretDraftMatches(L, A, profile)) {
        debug.result = TypedAheadReconcileDebug::Result{A, ghost};
        return debug;
    }
    if (normalise) {
        // Accepts a live read that carries extra text in front, such as key "Hi.howareyou" against
        // "howareyou". The check for an empty analysed key is needed because every string ends
        // with the empty one, so any live text would pass.
        if (LK == AK || (!AK.empty() && LK.ends_with(AK))) {
            debug.result = TypedAheadReconcileDebug::Result{L, ghost};
            return debug;
        }
        // The live read may trail the analysed draft by up to two graphemes of the key. With
        // "hello" analysed, a live "hel" passes (5 <= 3 + 2) and "he" does not (5 <= 2 + 2 fails).
        // The analysed draft stays the anchor, as it is the fuller one.
        if (!LK.empty() && AK.starts_with(LK) && Text::graphemeCount(AK) <= Text::graphemeCount(LK) + 2) {
            debug.result = TypedAheadReconcileDebug::Result{A, ghost};
            return debug;
        }
    }
    if (L.size() > A.size() && L.starts_with(A)) {
        const std::string_view typed = Text::dropFirstGraphemes(L, Text::graphemeCount(A));
        std::string_view rest = ghost;
        bool diverged = false;
        Text::forEachGrapheme(typed, [&](std::string_view g, std::size_t) {
            // Once the ghost is used up the walk stops without marking a divergence, so typing
            // past its end gives an empty ghost rather than no result.
            if (rest.empty()) return false;
            const std::string_view first = Text::prefixGraphemes(rest, 1);
            if (!sameFolded(g, first)) {
                diverged = true;
                return false;
            }
            // Advances by the length of the ghost's own grapheme, not the typed one: a typed "e"
            // is one byte, while the "é" it matches may be two.
            rest.remove_prefix(first.size());
            return true;
        });
        if (!diverged) debug.result = TypedAheadReconcileDebug::Result{L, std::string(rest)};
    }
    return debug;
}

// The same decision with normalising switched on, for callers without a field profile.
TypedAheadReconcileDebug WritingAssistantController::reconcileTypedAheadDetailed(const std::string& analyzedText,
                                                                                 const std::string& liveText, const std::string& ghost) {
    return reconcileTypedAheadDetailed(analyzedText, liveText, ghost, normalisingProfile());
}

std::optional<TypedAheadReconcileDebug::Result> WritingAssistantController::reconcileTypedAhead(const std::string& analyzedText,
                                                                                                const std::string& liveText,
                                                                                                const std::string& ghost) {
    return reconcileTypedAheadDetailed(analyzedText, liveText, ghost).result;
}

// Applies to a plain typed completion only. A ghost without whitespace needs two letters: "a." is
// trivial, "ok" is not, and " a" passes because of its space. An empty ghost counts as trivial
// too, so applyCompletion deals with that case first.
bool WritingAssistantController::isTrivialGhost(std::string_view ghost, std::int64_t replaceSuffixLen, bool isProactive) {
    if (isProactive || replaceSuffixLen != 0) return false;
    int letters = 0;
    bool whitespace = false;
    Text::forEachGrapheme(ghost, [&](std::string_view g, std::size_t) {
        if (Text::isWhitespace(g)) whitespace = true;
        if (Text::isLetter(g)) ++letters;
        return true;
    });
    if (whitespace) return false;
    return letters < 2;
}

// Returns ok only after the pending fields are filled and the overlay is drawn. Each skip gives a
// reason, but not each one clears what was pending: handleCompletionResult looks at the outcome
// and removes a leftover loading placeholder.
CompletionApplyOutcome WritingAssistantController::applyCompletion(const Element& focused, const std::string& text,
                                                                   const CompletionResult& completion, bool isProactive) {
    auto& reader = *deps_.reader;
    const auto live = veilo::AX::systemWideFocusedElement();
    // The request took time, and the user may have moved on. Without this test the result would be
    // tied to a field that no longer has focus.
    if (!live || *live != focused) return CompletionApplyOutcome::skipped("focused element changed before result delivery");

    const bool canvas = reader.isCanvasDocument(focused);
    if (!completion.corrections.empty()) {
        const std::string anchor = canvas ? text : reader.paragraphDraft(focused, true).beforeCaret;
        // Only the paragraph at the caret has to match, so edits elsewhere do not discard the
        // corrections. On a mismatch control falls through and the ghost is still tried by itself.
        const bool matches = canvas || beforeCaretDraftMatches(insertion::caretParagraph(anchor), insertion::caretParagraph(text), profile());
        if (matches) {
            pendingFocused = focused;
            pendingAnchorText = anchor;
            pendingOriginalText = text;
            pendingIssues = completion.corrections;
            if (!completion.ghost.empty()) {
                // Copies only the ghost, so the pending completion does not repeat the corrections
                // that pendingIssues already holds.
                CompletionResult ghostOnly = CompletionResult::empty();
                ghostOnly.ghost = completion.ghost;
                ghostOnly.modelQueried = true;
                pendingCompletion = ghostOnly;
            } else {
                // Needed even without a ghost: fireCompletion left the loading placeholder here,
                // and it would otherwise stay pending beside the corrections.
                pendingCompletion = CompletionResult::empty();
            }
            pendingFinalText = completion.finalText;
            controllerLog().log("completion restatement shown (%ld fixes, ghost=%ld chars)",
                                static_cast<std::int64_t>(completion.corrections.size()),
                                static_cast<std::int64_t>(Text::graphemeCount(completion.ghost)));
            renderOverlay();
            return CompletionApplyOutcome::ok();
        }
    }

    const auto front = deps_.desktop->workspace().frontmostApplication();
    const std::optional<std::string> bundleID = front ? front->bundleIdentifier : std::nullopt;
    const std::optional<std::string> host = deps_.gate->isBrowser(bundleID) ? reader.browserHostForRouting(focused) : std::nullopt;

    std::string ghost = completion.ghost;
    std::string anchor;
    // These surfaces get no live comparison: the analysed text is the anchor and the ghost is kept
    // whole.
    if (canvas || reader.isDocumentCompositionApp(bundleID, host)) {
        anchor = text;
    } else {
        const ParagraphDraft snapshot = reader.paragraphDraft(focused, true);
        const bool placeholder = reader.isShowingPlaceholder(focused);
        // Placeholder text is not the user's draft, so the live text before the caret counts as
        // empty.
        std::string liveBefore = placeholder ? std::string() : snapshot.beforeCaret;
        std::string liveAfter = snapshot.afterCaret;
        if (!placeholder && reader.profile(bundleID, focused).caret.snapCaretToWhitespaceTail) {
            auto split = reader.caretSplit(focused);
            liveBefore = std::move(split.first);
            liveAfter = std::move(split.second);
        }
        // An empty read that the field's reader must confirm: the composer may still hold text.
        if (Text::trimmed(liveBefore).empty() && Text::trimmed(liveAfter).empty()) {
            const auto monitorHost = monitor_ ? monitor_->currentBrowserHost : std::nullopt;
            const auto confirmation = reader.emptyDraftConfirmationText(focused, bundleID, monitorHost);
            // The confirmation only proves that the field is not empty. The analysed text then
            // stands in for the failed read, so the live side of the comparison starts from the
            // same text.
            if (confirmation && !Text::trimmed(*confirmation).empty()) liveBefore = text;
        }
        const auto fieldProfile = reader.profile(bundleID, focused);
        // Both sides go through completionParagraph, so that like is compared with like.
        const std::string analysed = reader.completionParagraph(text, "", bundleID);
        const std::string liveParagraph = reader.completionParagraph(liveBefore, liveAfter, bundleID);
        const TypedAheadReconcileDebug debug = reconcileTypedAheadDetailed(analysed, liveParagraph, ghost, fieldProfile);
        if (!debug.result) {
            return CompletionApplyOutcome::skipped("live draft diverged from analyzed draft and ghost (analyzed=\"" + debugQuote(debug.analyzed) +
                                                   "\" live=\"" + debugQuote(debug.live) + "\" analyzedKey=\"" +
                                                   debugQuote(debug.analyzedKey) + "\" liveKey=\"" + debugQuote(debug.liveKey) + "\")");
        }
        ghost = debug.result->ghost;
        // The same two-grapheme allowance as in the reconciliation, and equal keys meet it as
        // well. In these cases the request's text is the anchor; otherwise it is the live text,
        // which includes what was typed ahead and so fits the shortened ghost.
        const bool lagging = !debug.liveKey.empty() && debug.analyzedKey.starts_with(debug.liveKey) &&
                             Text::graphemeCount(debug.analyzedKey) <= Text::graphemeCount(debug.liveKey) + 2;
        anchor = lagging ? text : liveBefore;
    }

    // A blank ghost is still useful when the result replaces text before it, so only a blank one
    // with nothing to replace stops here.
    if (Text::trimmed(ghost).empty() && completion.replaceSuffixLen <= 0) {
        return CompletionApplyOutcome::skipped("empty completion after cleanup/type-ahead reconcile");
    }
    if (isTrivialGhost(ghost, completion.replaceSuffixLen, isProactive)) {
        controllerLog().log("completion dropped — ghost too trivial (\"%{public}s\")", ghost);
        dropPendingCompletion();
        return CompletionApplyOutcome::skipped("ghost too trivial (" + ghost + ")");
    }
    // A last word of three or more letters without a vowel is most likely a typo the model would
    // continue from.
    {
        std::vector<std::string_view> letters;
        const auto graphemes = Text::graphemes(anchor);
        // Collects the letters that touch the end of the anchor. A trailing space or full stop
        // leaves none, so the typo test applies only to a word the caret still touches: "the brwn"
        // is dropped, "the brwn " is not.
        for (auto it = graphemes.rbegin(); it != graphemes.rend() && Text::isLetter(*it); ++it) letters.insert(letters.begin(), *it);
        if (letters.size() >= 3) {
            std::string word;
            for (auto g : letters) word += g;
            // Folding first lets "É" count as "e". With "y" among the vowels, words like "why"
            // pass.
            const std::string folded = Text::lowercased(Text::folded(word, Text::CompareOptions::diacriticInsensitive));
            if (folded.find_first_of("aeiouy") == std::string::npos) {
                controllerLog().log("completion dropped — last word \"%{public}s\" has no vowels (likely typo)", folded);
                pendingCompletion = CompletionResult::empty();
                hideOverlay();
                return CompletionApplyOutcome::skipped("last word " + folded + " has no vowels; likely typo");
            }
        }
    }
    // From here on nothing can refuse the result. The request type and the proactive flag are not
    // set here; handleCompletionResult sets them once it sees an applied outcome.
    pendingFocused = focused;
    pendingAnchorText = anchor;
    pendingOriginalText = anchor;
    pendingCompletion = completion;
    // Replaces the raw ghost with the reconciled one, or letters the user has already typed would
    // be offered again.
    pendingCompletion.ghost = ghost;
    pendingFinalText = completion.finalText;
    pendingIssues.clear();
    scheduleCorrectionIdle(std::nullopt, false);
    controllerLog().log("completion shown — ghost=%ld chars", static_cast<std::int64_t>(Text::graphemeCount(ghost)));
    renderOverlay();
    return CompletionApplyOutcome::ok();
}

}  // namespace marlow::controller
