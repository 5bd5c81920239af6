#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <variant>
#include <vector>

namespace marlow::profiles {

// How the assistant treats the text fields of one application or web site. Every quirk is a
// named field with a default that fits an ordinary native text field; applications differ only
// by override records laid over the defaults (AppBehaviorProfile::applyOverrides).
//
// The sub-profiles, the override records, applyOverrides and equality are all generated from the
// field lists below, so adding a field in one place adds it everywhere.

// Steps of the reply clean-up of the suggestion engine.
enum class PostProcessStep : std::uint8_t { fences, reasoningTokens, diacritics };

// How the placeholder test tells a placeholder from real text.
enum class PlaceholderRule : std::uint8_t {
    valueMirrorsPlaceholder,
    valueMirrorsDescription,
    trailingNewlineChrome,
    trailingNewlineChromeUnlessBlankBlock,
};

// Which signs tell that the newest message of a conversation is scrolled out of view.
enum class LatestMessageVisibilityPolicy : std::uint8_t { jumpButton, jumpButtonOrCollapsedRows, jumpButtonOrVisibleRows };

// How a corrected paragraph is written back.
enum class CorrectionWritePreference : std::uint8_t { native, selectAllRetype, ranged };

// The clipboard format of a paragraph paste.
enum class ParagraphPasteFormat : std::uint8_t { plain, rtf };

// A set of clean-up steps. Kept as bits: profiles are composed and copied on hot paths.
class PostProcessSteps {
public:
    static constexpr PostProcessStep allCases[] = {PostProcessStep::fences, PostProcessStep::reasoningTokens,
                                                   PostProcessStep::diacritics};

    constexpr PostProcessSteps() = default;
    constexpr PostProcessSteps(std::initializer_list<PostProcessStep> steps) {
        for (auto s : steps) insert(s);
    }
    // Every step.
    static constexpr PostProcessSteps all() {
        return {PostProcessStep::fences, PostProcessStep::reasoningTokens, PostProcessStep::diacritics};
    }

    constexpr bool contains(PostProcessStep s) const { return (bits_ & bit(s)) != 0; }
    constexpr void insert(PostProcessStep s) { bits_ |= bit(s); }
    constexpr void erase(PostProcessStep s) { bits_ &= static_cast<std::uint8_t>(~bit(s)); }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr int size() const { return (bits_ & 1) + ((bits_ >> 1) & 1) + ((bits_ >> 2) & 1); }
    constexpr bool operator==(const PostProcessSteps&) const = default;

private:
    static constexpr std::uint8_t bit(PostProcessStep s) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(s)); }
    std::uint8_t bits_ = 0;
};

using PlaceholderRules = std::vector<PlaceholderRule>;

inline constexpr PlaceholderRule allPlaceholderRules[] = {
    PlaceholderRule::valueMirrorsPlaceholder,
    PlaceholderRule::valueMirrorsDescription,
    PlaceholderRule::trailingNewlineChrome,
    PlaceholderRule::trailingNewlineChromeUnlessBlankBlock,
};

// The standard rules: the value mirrors the placeholder, then the description.
inline PlaceholderRules standardPlaceholderRules() {
    return {PlaceholderRule::valueMirrorsPlaceholder, PlaceholderRule::valueMirrorsDescription};
}

// The ghost-text font when the field's own font cannot be used.
class GhostFontFallback {
public:
    // The system font sized caret height × scale.
    struct SystemFromCaretHeight {
        double scale;
        bool operator==(const SystemFromCaretHeight&) const = default;
    };
    // The Lato face shipped in the app's resources.
    struct BundledLato {
        bool operator==(const BundledLato&) const = default;
    };

    static GhostFontFallback systemFromCaretHeight(double scale) { return GhostFontFallback(SystemFromCaretHeight{scale}); }
    static GhostFontFallback bundledLato() { return GhostFontFallback(BundledLato{}); }

    bool isBundledLato() const { return std::holds_alternative<BundledLato>(value_); }
    // The scale of systemFromCaretHeight; nothing for bundledLato.
    std::optional<double> systemScale() const {
        if (auto* s = std::get_if<SystemFromCaretHeight>(&value_)) return s->scale;
        return std::nullopt;
    }
    const std::variant<SystemFromCaretHeight, BundledLato>& value() const { return value_; }

    // Equal when both are bundledLato, or both systemFromCaretHeight with equal scales.
    bool operator==(const GhostFontFallback&) const = default;

private:
    template <class T>
    explicit GhostFontFallback(T v) : value_(v) {}
    std::variant<SystemFromCaretHeight, BundledLato> value_;
};

// ---------------------------------------------------------------------------------------------
// The field lists. Each entry is X(type, profile field, override field, default). The override
// field has its own name where the override record names it differently.

#define MARLOW_TIMING_FIELDS(X)                                                   \
    X(double, typingQuietSeconds, typingQuietSeconds, 0.7)                        \
    X(double, correctionIdleDelay, correctionIdleDelay, 1.0)                      \
    X(double, correctionHandoffDelay, correctionHandoffDelay, 0.2)                \
    X(double, correctionPreemptDelay, correctionPreemptDelay, 2.0)                \
    X(std::int64_t, maxStaleRenderRetries, maxStaleRenderRetries, 3)

#define MARLOW_LLM_FIELDS(X)                                                      \
    X(PostProcessSteps, postProcessing, postProcessing, PostProcessSteps::all())  \
    X(std::int64_t, maxContextChars, maxContextChars, 1800)                       \
    X(bool, markdownSurface, markdownSurface, false)

#define MARLOW_PLACEHOLDER_FIELDS(X)                                              \
    X(PlaceholderRules, placeholderRules, rules, standardPlaceholderRules())

#define MARLOW_CONTEXT_FIELDS(X)                                                  \
    X(std::int64_t, minContextChars, minContextChars, 50)

#define MARLOW_PROACTIVE_FIELDS(X)                                                \
    X(bool, requireLatestMessageVisible, requireLatestMessageVisible, true)       \
    X(bool, requiresSettleConfirmation, requiresSettleConfirmation, true)

#define MARLOW_TEXT_EXTRACTION_FIELDS(X)                                          \
    X(bool, skipExpensiveTextFallbacks, skipExpensiveFallbacks, false)            \
    X(bool, enableEnhancedAX, enableEnhancedAX, false)                            \
    X(bool, stripsInlineHostSuggestion, stripsInlineHostSuggestion, false)

#define MARLOW_CARET_FIELDS(X)                                                    \
    X(bool, snapCaretToWhitespaceTail, snapToWhitespaceTail, false)               \
    X(bool, tolerateCaretLagTail, tolerateLagTail, false)                         \
    X(bool, appendSpaceAtNewlineEnd, appendSpaceAtNewlineEnd, true)               \
    X(bool, usesDiffTracker, usesDiffTracker, false)                              \
    X(bool, snapCaretBackFromBlockStart, snapCaretBackFromBlockStart, false)      \
    X(bool, axValueDropsBlockNewlines, axValueDropsBlockNewlines, false)          \
    X(bool, axValueSplitsInlineEmoji, axValueSplitsInlineEmoji, false)            \
    X(bool, axCaretInRawValueSpace, axCaretInRawValueSpace, false)                \
    X(bool, anchorsCaretByTextReadback, anchorsCaretByTextReadback, false)        \
    X(bool, followsAXCaretAcrossParagraphs, followsAXCaretAcrossParagraphs, true) \
    X(bool, axOffsetExcludesNewlines, axOffsetExcludesNewlines, false)            \
    X(bool, rangeReadDropsNewlines, rangeReadDropsNewlines, false)                \
    X(bool, anchorNeedsCaretSplitRead, anchorNeedsCaretSplitRead, false)          \
    X(bool, axOffsetCountsStrippedWidgets, axOffsetCountsStrippedWidgets, false)  \
    X(bool, webAreaCaretInTextSpace, webAreaCaretInTextSpace, false)

#define MARLOW_PARAGRAPH_FIELDS(X)                                                \
    X(bool, snapTrailingBlankLineOvershoot, snapTrailingBlankLineOvershoot, false)

#define MARLOW_DRAFT_RECONCILE_FIELDS(X)                                          \
    X(bool, normalizeDraftForTypedAhead, normalizeForTypedAhead, false)

#define MARLOW_VISIBILITY_FIELDS(X)                                               \
    X(LatestMessageVisibilityPolicy, latestMessagePolicy, latestMessagePolicy,    \
      LatestMessageVisibilityPolicy::jumpButton)

#define MARLOW_APPLY_FIELDS(X)                                                                          \
    X(CorrectionWritePreference, correctionWritePreference, correctionWritePreference,                 \
      CorrectionWritePreference::native)                                                               \
    X(bool, moveToParagraphEndBeforeDelete, moveToParagraphEndBeforeDelete, true)                       \
    X(bool, replaceViaSelectPaste, replaceViaSelectPaste, false)                                        \
    X(bool, selectParagraphViaOffsetRange, selectParagraphViaOffsetRange, false)                        \
    X(bool, selectParagraphViaLogicalLine, selectParagraphViaLogicalLine, false)                        \
    X(bool, selectParagraphViaOptionArrows, selectParagraphViaOptionArrows, false)                      \
    X(bool, selectParagraphViaOffsetRangeAsync, selectParagraphViaOffsetRangeAsync, false)              \
    X(ParagraphPasteFormat, pasteFormat, pasteFormat, ParagraphPasteFormat::plain)                      \
    X(bool, reconstructInlineFormat, reconstructInlineFormat, false)                                    \
    X(bool, reconstructWholeFieldReplace, reconstructWholeFieldReplace, false)                          \
    X(bool, surgicalAXReplace, surgicalAXReplace, false)                                                \
    X(bool, richReplaceViaClipboardDelta, richReplaceViaClipboardDelta, false)                          \
    X(bool, spanSelectOffsetExcludesNewlines, spanSelectOffsetExcludesNewlines, false)                  \
    X(bool, richReplaceViaSignalWebData, richReplaceViaSignalWebData, false)                            \
    X(bool, richReplaceViaUIKitAttributedString, richReplaceViaUIKitAttributedString, false)            \
    X(bool, plainInPlaceSpanReplace, plainInPlaceSpanReplace, false)                                    \
    X(bool, richReplaceViaNotionWebData, richReplaceViaNotionWebData, false)                            \
    X(bool, richReplaceViaHTMLClipboard, richReplaceViaHTMLClipboard, false)                            \
    X(bool, richReplaceHTMLPreservesFontFamily, richReplaceHTMLPreservesFontFamily, false)              \
    X(bool, richReplaceHTMLExplicitStyles, richReplaceHTMLExplicitStyles, false)                        \
    X(bool, nativePasteReplace, nativePasteReplace, false)                                              \
    X(bool, richDocumentPasteReplace, richDocumentPasteReplace, false)                                  \
    X(bool, listMarkerBodyOnlyReplace, listMarkerBodyOnlyReplace, false)                                \
    X(bool, blockChromeParagraphReplace, blockChromeParagraphReplace, false)                            \
    X(bool, markdownClipboardTransplant, markdownClipboardTransplant, false)                            \
    X(bool, richParagraphViaHTMLClipboard, richParagraphViaHTMLClipboard, false)                        \
    X(bool, richParagraphHTMLExplicitStyles, richParagraphHTMLExplicitStyles, false)                    \
    X(bool, copiedPlainIsHTML, copiedPlainIsHTML, false)                                                \
    X(bool, docsParagraphHTMLPaste, docsParagraphHTMLPaste, false)                                      \
    X(bool, yahooWholeParagraphPlainReplace, yahooWholeParagraphPlainReplace, false)                    \
    X(bool, protectMentionRunsFromPaste, protectMentionRunsFromPaste, false)                            \
    X(bool, emptyComposerPasteAtCaret, emptyComposerPasteAtCaret, false)

#define MARLOW_RENDERING_FIELDS(X)                                                                     \
    X(GhostFontFallback, bogusCaretFontFallback, bogusCaretFontFallback, GhostFontFallback::bundledLato()) \
    X(GhostFontFallback, missingAXFontFallback, missingAXFontFallback,                                 \
      GhostFontFallback::systemFromCaretHeight(0.8))                                                   \
    X(bool, readWebAreaFontViaMarkers, readWebAreaFontViaMarkers, false)                               \
    X(bool, correctionBarAnchorsAtCaret, correctionBarAnchorsAtCaret, false)                           \
    X(bool, deriveSynthLineHeightFromField, deriveSynthLineHeightFromField, false)                     \
    X(bool, paintLoadingLabelAtSynthCaret, paintLoadingLabelAtSynthCaret, false)

// The sub-profiles in profile order: S(profile type, override type, member, field list).
#define MARLOW_PROFILE_SECTIONS(S)                                                          \
    S(TimingProfile, TimingOverrides, timing, MARLOW_TIMING_FIELDS)                         \
    S(LLMProfile, LLMOverrides, llm, MARLOW_LLM_FIELDS)                                     \
    S(PlaceholderProfile, PlaceholderOverrides, placeholder, MARLOW_PLACEHOLDER_FIELDS)     \
    S(ContextProfile, ContextOverrides, context, MARLOW_CONTEXT_FIELDS)                     \
    S(ProactiveProfile, ProactiveOverrides, proactive, MARLOW_PROACTIVE_FIELDS)             \
    S(TextExtractionProfile, TextExtractionOverrides, textExtraction, MARLOW_TEXT_EXTRACTION_FIELDS) \
    S(CaretProfile, CaretOverrides, caret, MARLOW_CARET_FIELDS)                             \
    S(ParagraphProfile, ParagraphOverrides, paragraph, MARLOW_PARAGRAPH_FIELDS)             \
    S(DraftReconcileProfile, DraftReconcileOverrides, draftReconcile, MARLOW_DRAFT_RECONCILE_FIELDS) \
    S(VisibilityProfile, VisibilityOverrides, visibility, MARLOW_VISIBILITY_FIELDS)         \
    S(ApplyProfile, ApplyOverrides, apply, MARLOW_APPLY_FIELDS)                             \
    S(RenderingProfile, RenderingOverrides, rendering, MARLOW_RENDERING_FIELDS)

// ---------------------------------------------------------------------------------------------
// The sub-profiles: every field at its default; equality compares every field (seconds as
// doubles, so a NaN never equals itself; the rules list in order; the steps as a set).

#define MARLOW_PROFILE_FIELD(Type, name, overrideName, defaultValue) Type name = defaultValue;
#define MARLOW_PROFILE_STRUCT(Profile, Overrides, member, FIELDS) \
    struct Profile {                                              \
        FIELDS(MARLOW_PROFILE_FIELD)                              \
        bool operator==(const Profile&) const = default;          \
    };
MARLOW_PROFILE_SECTIONS(MARLOW_PROFILE_STRUCT)
#undef MARLOW_PROFILE_STRUCT
#undef MARLOW_PROFILE_FIELD

struct AppBehaviorProfile {
    // Override records: every field optional and absent by default; a present value replaces
    // the profile's field whole (sets and lists included).
#define MARLOW_OVERRIDE_FIELD(Type, name, overrideName, defaultValue) std::optional<Type> overrideName;
#define MARLOW_OVERRIDE_STRUCT(Profile, Overrides, member, FIELDS) \
    struct Overrides {                                             \
        FIELDS(MARLOW_OVERRIDE_FIELD)                              \
    };
    MARLOW_PROFILE_SECTIONS(MARLOW_OVERRIDE_STRUCT)
#undef MARLOW_OVERRIDE_STRUCT
#undef MARLOW_OVERRIDE_FIELD

    struct Overrides {
#define MARLOW_OVERRIDES_MEMBER(Profile, OverridesType, member, FIELDS) OverridesType member;
        MARLOW_PROFILE_SECTIONS(MARLOW_OVERRIDES_MEMBER)
#undef MARLOW_OVERRIDES_MEMBER
    };

#define MARLOW_PROFILE_MEMBER(Profile, OverridesType, member, FIELDS) Profile member;
    MARLOW_PROFILE_SECTIONS(MARLOW_PROFILE_MEMBER)
#undef MARLOW_PROFILE_MEMBER

    // Lays an override record over this profile: each present field replaces the profile's
    // value, absent fields leave it alone. (`apply` is the name of the apply sub-profile.)
    void applyOverrides(const Overrides& overrides);

    bool operator==(const AppBehaviorProfile&) const = default;
};

}  // namespace marlow::profiles
