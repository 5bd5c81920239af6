/*
 * Pins down the default values of AppBehaviorProfile, its equality, and the way an Overrides
 * record is laid over it. The otherThan overloads supply a value that differs from a field's
 * default, so the macro walk can override one field, read it back, and restore it to show that
 * nothing else moved. The field-list macros drive both that walk and the count of flags, so the
 * two totals of 71 have to follow the lists. Hand-written cases then cover renamed fields, whole
 * replacement of sets and lists, and records applied one after another.
 */
#include "MarlowCore/profiles/AppBehaviorProfile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

namespace app_behavior_profile_tests {
using namespace marlow;
using namespace marlow::profiles;

namespace {

// A value of the field's type that differs from `v`.
bool otherThan(bool v) { return !v; }
// The sum differs from v at the size of the defaults here, as when 0.7 becomes 1.95. An infinite
// or very large default would come back unchanged, and a NaN would fail the comparisons in the
// walk.
double otherThan(double v) { return v + 1.25; }
// A default of 50 becomes 57. A default above the int64 maximum minus 7 would overflow, which is
// undefined for signed integers.
std::int64_t otherThan(std::int64_t v) { return v + 7; }
// The default set holds three steps, so the walk overrides it with the empty set. That also proves
// that an empty set counts as a present value and is not mistaken for an absent one.
PostProcessSteps otherThan(const PostProcessSteps& v) { return v.empty() ? PostProcessSteps::all() : PostProcessSteps{}; }
// As with the steps, the two default rules lead to an empty list, so the walk tests clearing a
// list through an override.
PlaceholderRules otherThan(const PlaceholderRules& v) {
    return v.empty() ? PlaceholderRules{PlaceholderRule::trailingNewlineChrome} : PlaceholderRules{};
}
// Whatever is not jumpButton maps to jumpButton, so the result still differs from the input if the
// enum gains values.
LatestMessageVisibilityPolicy otherThan(LatestMessageVisibilityPolicy v) {
    return v == LatestMessageVisibilityPolicy::jumpButton ? LatestMessageVisibilityPolicy::jumpButtonOrVisibleRows
                                                          : LatestMessageVisibilityPolicy::jumpButton;
}
// CHECK_FIELD calls otherThan on the default of the field it checks, so a field of a new type
// needs an overload here before the walk compiles.
CorrectionWritePreference otherThan(CorrectionWritePreference v) {
    return v == CorrectionWritePreference::ranged ? CorrectionWritePreference::native : CorrectionWritePreference::ranged;
}
// The default, plain, becomes rtf; any other format falls back to plain.
ParagraphPasteFormat otherThan(ParagraphPasteFormat v) {
    return v == ParagraphPasteFormat::plain ? ParagraphPasteFormat::rtf : ParagraphPasteFormat::plain;
}
// Both kinds of fallback occur as defaults: the bundled font turns into a system font at scale
// 0.5, and the default system font at 0.8 turns into the bundled one. The results differ in kind,
// not just in scale.
GhostFontFallback otherThan(const GhostFontFallback& v) {
    return v.isBundledLato() ? GhostFontFallback::systemFromCaretHeight(0.5) : GhostFontFallback::bundledLato();
}

// Wins over the template for a bool argument, because a non-template function is preferred when
// both match equally well.
bool isTrueFlag(bool v) { return v; }
// Takes the fields of other types. For a number this is the exact match, while the bool overload
// would need a conversion, so a retry count of 3 is not listed as a flag that is on.
template <class T>
bool isTrueFlag(const T&) { return false; }

}  // namespace

// Spells out the defaults by value and then walks the field lists, so a flag that changes its
// default or a field that is added fails here even if no line names it.
TEST(AppBehaviorProfileTest, DefaultsAreThoseOfAnOrdinaryNativeField) {
    const AppBehaviorProfile p;
    // Two separately built profiles must agree. A NaN default in a compared field would already
    // fail at this point.
    EXPECT_EQ(p, AppBehaviorProfile());

    EXPECT_DOUBLE_EQ(p.timing.typingQuietSeconds, 0.7);
    EXPECT_DOUBLE_EQ(p.timing.correctionIdleDelay, 1.0);
    EXPECT_DOUBLE_EQ(p.timing.correctionHandoffDelay, 0.2);
    EXPECT_DOUBLE_EQ(p.timing.correctionPreemptDelay, 2.0);
    EXPECT_EQ(p.timing.maxStaleRenderRetries, 3);
    // The parentheses around the braced list are needed: without them the preprocessor would split
    // the macro arguments at its commas.
    EXPECT_EQ(p.llm.postProcessing, (PostProcessSteps{PostProcessStep::fences, PostProcessStep::reasoningTokens,
                                                      PostProcessStep::diacritics}));
    EXPECT_EQ(p.llm.maxContextChars, 1800);
    EXPECT_FALSE(p.llm.markdownSurface);
    EXPECT_EQ(p.placeholder.placeholderRules,
              (PlaceholderRules{PlaceholderRule::valueMirrorsPlaceholder, PlaceholderRule::valueMirrorsDescription}));
    EXPECT_EQ(p.context.minContextChars, 50);
    EXPECT_EQ(p.visibility.latestMessagePolicy, LatestMessageVisibilityPolicy::jumpButton);
    EXPECT_EQ(p.apply.correctionWritePreference, CorrectionWritePreference::native);
    EXPECT_EQ(p.apply.pasteFormat, ParagraphPasteFormat::plain);
    EXPECT_EQ(p.rendering.bogusCaretFontFallback, GhostFontFallback::bundledLato());
    EXPECT_EQ(p.rendering.missingAXFontFallback, GhostFontFallback::systemFromCaretHeight(0.8));

    // Exactly five flags are on by default.
    std::vector<std::string> trueFlags;
    // Goes up once per list entry, so the total below has to be changed whenever a field is added
    // or removed.
    int fieldCount = 0;
// Relies on a local named section, which COUNT_SECTION declares around the expansion. The field
// name is turned into a string, so the list of flags that are on reads like the declarations.
#define COUNT_FIELD(Type, name, overrideName, defaultValue)                                \
    ++fieldCount;                                                                          \
    if (isTrueFlag(section.name)) trueFlags.push_back(#name);
// The braces give each section its own scope, so the name section can be declared again for the
// next one. The first two parameters go unused but must be there to match the way the section list
// calls the macro.
#define COUNT_SECTION(Profile, OverridesType, member, FIELDS) \
    {                                                         \
        const auto& section = p.member;                       \
        FIELDS(COUNT_FIELD)                                   \
    }
    // The field macros are expanded at this line, so both helpers must still be defined here and
    // can be dropped right after it.
    MARLOW_PROFILE_SECTIONS(COUNT_SECTION)
#undef COUNT_SECTION
#undef COUNT_FIELD
    EXPECT_EQ(fieldCount, 71);
    // Vectors compare in order, so the names must stand in the order of the sections and of the
    // fields within them. Reordering a list changes this expectation even when no default changes.
    EXPECT_EQ(trueFlags, (std::vector<std::string>{"requireLatestMessageVisible", "requiresSettleConfirmation",
                                                   "appendSpaceAtNewlineEnd", "followsAXCaretAcrossParagraphs",
                                                   "moveToParagraphEndBeforeDelete"}));
}

// Here a stays at its defaults while b is altered, up to the NaN check at the end.
TEST(AppBehaviorProfileTest, EqualityRules) {
    AppBehaviorProfile a, b;
    // The steps compare as a set, whatever the insertion order.
    b.llm.postProcessing = {PostProcessStep::diacritics, PostProcessStep::fences, PostProcessStep::reasoningTokens};
    EXPECT_EQ(a, b);
    // Empty braces clear the set; they do not bring the three default steps back, as the two
    // checks below confirm.
    b.llm.postProcessing = {};
    EXPECT_NE(a, b);
    EXPECT_TRUE(b.llm.postProcessing.empty());

    // The rules compare as a list.
    b = AppBehaviorProfile();
    // These are the two default rules in reverse, so their order is the sole difference.
    b.placeholder.placeholderRules = {PlaceholderRule::valueMirrorsDescription, PlaceholderRule::valueMirrorsPlaceholder};
    EXPECT_NE(a, b);

    // Both the kind of fallback and its scale take part in equality.
    EXPECT_NE(GhostFontFallback::systemFromCaretHeight(0.8), GhostFontFallback::systemFromCaretHeight(0.9));
    EXPECT_NE(GhostFontFallback::systemFromCaretHeight(0.8), GhostFontFallback::bundledLato());
    EXPECT_EQ(GhostFontFallback::bundledLato(), GhostFontFallback::bundledLato());
    EXPECT_EQ(GhostFontFallback::systemFromCaretHeight(0.8).systemScale(), 0.8);
    // The bundled font has no scale, and this is reported as an empty optional instead of a number
    // such as zero.
    EXPECT_EQ(GhostFontFallback::bundledLato().systemScale(), std::nullopt);

    // Seconds compare as doubles: NaN never equals itself.
    a.timing.typingQuietSeconds = std::numeric_limits<double>::quiet_NaN();
    // The copy is taken after the NaN is set, so the NaN alone can make the two profiles unequal.
    AppBehaviorProfile c = a;
    EXPECT_NE(a, c);
}

TEST(AppBehaviorProfileTest, EmptyOverridesChangeNothingAndApplyingTwiceIsIdempotent) {
    AppBehaviorProfile p;
    // Both fields are moved off their defaults first. Otherwise an empty record that reset the
    // profile would go unnoticed.
    p.caret.usesDiffTracker = true;
    p.llm.maxContextChars = 99;
    const AppBehaviorProfile before = p;
    p.applyOverrides(AppBehaviorProfile::Overrides());
    EXPECT_EQ(p, before);

    AppBehaviorProfile::Overrides o;
    o.timing.typingQuietSeconds = 1.5;
    o.apply.pasteFormat = ParagraphPasteFormat::rtf;
    // Both start from the defaults and differ just in how often the same record is applied.
    AppBehaviorProfile once, twice;
    once.applyOverrides(o);
    twice.applyOverrides(o);
    twice.applyOverrides(o);
    EXPECT_EQ(once, twice);
    // Guards the comparison above, which would also hold if applying a record did nothing at all.
    EXPECT_NE(once, AppBehaviorProfile());
}

// Every override field sets its own profile field and nothing else, including those whose
// names differ from the profile's and those declared in another order.
TEST(AppBehaviorProfileTest, EveryOverrideSetsExactlyItsField) {
    // Counts the fields that were really visited, so a list left out of the expansions below shows
    // up as a total under 71.
    int checked = 0;
// Works on fresh records for each field. For typingQuietSeconds the override is 1.95; it is read
// back from the profile, then 0.7 is restored and the whole profile must equal the defaults again.
// The inequality check in between shows that the comparison does look at this field. SECTION is
// resolved where the macro is expanded, not here.
#define CHECK_FIELD(Type, name, overrideName, defaultValue)                                    \
    {                                                                                          \
        const AppBehaviorProfile defaults;                                                     \
        AppBehaviorProfile p;                                                                  \
        AppBehaviorProfile::Overrides o;                                                       \
        const Type value = otherThan(defaults.SECTION.name);                                   \
        o.SECTION.overrideName = value;                                                        \
        p.applyOverrides(o);                                                                   \
        EXPECT_EQ(p.SECTION.name, value) << #name;                                             \
        EXPECT_NE(p, defaults) << #name;                                                       \
        p.SECTION.name = defaults.SECTION.name;                                                \
        EXPECT_EQ(p, defaults) << #overrideName << " changed another field";                   \
        ++checked;                                                                             \
    }
    // Each list is expanded with SECTION bound to its member.
#define SECTION timing
    // The sections are named by hand here, unlike in the defaults test, so a new section needs its
    // own block with SECTION bound to the matching member.
    MARLOW_TIMING_FIELDS(CHECK_FIELD)
#undef SECTION
#define SECTION llm
    MARLOW_LLM_FIELDS(CHECK_FIELD)
#undef SECTION
#define SECTION placeholder
    MARLOW_PLACEHOLDER_FIELDS(CHECK_FIELD)
#undef SECTION
#define SECTION context
    MARLOW_CONTEXT_FIELDS(CHECK_FIELD)
#undef SECTION
#define SECTION proactive
    MARLOW_PROACTIVE_FIELDS(CHECK_FIELD)
#undef SECTION
#define SECTION textExtraction
    MARLOW_TEXT_EXTRACTION_FIELDS(CHECK_FIELD)
#undef SECTION
#define SECTION caret
    MARLOW_CARET_FIELDS(CHECK_FIELD)
#undef SECTION
#define SECTION paragraph
    MARLOW_PARAGRAPH_FIELDS(CHECK_FIELD)
#undef SECTION
#define SECTION draftReconcile
    MARLOW_DRAFT_RECONCILE_FIELDS(CHECK_FIELD)
#undef SECTION
#define SECTION visibility
    MARLOW_VISIBILITY_FIELDS(CHECK_FIELD)
#undef SECTION
#define SECTION apply
    MARLOW_APPLY_FIELDS(CHECK_FIELD)
#undef SECTION
#define SECTION rendering
    MARLOW_RENDERING_FIELDS(CHECK_FIELD)
#undef SECTION
#undef CHECK_FIELD
    EXPECT_EQ(checked, 71);
}

// Writes the name pairs out by hand. The macro walk takes both names from the list itself, so it
// could not tell if an entry paired an override with the wrong profile field; these cases can.
TEST(AppBehaviorProfileTest, RenamedAndReorderedOverrideFields) {
    // The lambdas below capture nothing, so they convert to these function pointers, and the
    // pointer types settle what their auto parameters stand for.
    struct Case {
        const char* label;
        void (*set)(AppBehaviorProfile::Overrides&);
        void (*expect)(AppBehaviorProfile&);
    };
    // Each case picks a value other than the default, since a default would pass even if the
    // override were ignored. That is why followsAXCaretAcrossParagraphs, which starts on, is set
    // to false while the other flags are set to true.
    const Case cases[] = {
        {"caret.snapToWhitespaceTail", [](auto& o) { o.caret.snapToWhitespaceTail = true; },
         [](auto& p) { p.caret.snapCaretToWhitespaceTail = true; }},
        {"caret.tolerateLagTail", [](auto& o) { o.caret.tolerateLagTail = true; },
         [](auto& p) { p.caret.tolerateCaretLagTail = true; }},
        {"placeholder.rules", [](auto& o) { o.placeholder.rules = PlaceholderRules{PlaceholderRule::trailingNewlineChrome}; },
         [](auto& p) { p.placeholder.placeholderRules = {PlaceholderRule::trailingNewlineChrome}; }},
        {"textExtraction.skipExpensiveFallbacks", [](auto& o) { o.textExtraction.skipExpensiveFallbacks = true; },
         [](auto& p) { p.textExtraction.skipExpensiveTextFallbacks = true; }},
        {"draftReconcile.normalizeForTypedAhead", [](auto& o) { o.draftReconcile.normalizeForTypedAhead = true; },
         [](auto& p) { p.draftReconcile.normalizeDraftForTypedAhead = true; }},
        {"caret.followsAXCaretAcrossParagraphs", [](auto& o) { o.caret.followsAXCaretAcrossParagraphs = false; },
         [](auto& p) { p.caret.followsAXCaretAcrossParagraphs = false; }},
        {"apply.listMarkerBodyOnlyReplace", [](auto& o) { o.apply.listMarkerBodyOnlyReplace = true; },
         [](auto& p) { p.apply.listMarkerBodyOnlyReplace = true; }},
        {"apply.richDocumentPasteReplace", [](auto& o) { o.apply.richDocumentPasteReplace = true; },
         [](auto& p) { p.apply.richDocumentPasteReplace = true; }},
        {"llm.postProcessing", [](auto& o) { o.llm.postProcessing = PostProcessSteps{PostProcessStep::fences}; },
         [](auto& p) { p.llm.postProcessing = {PostProcessStep::fences}; }},
        {"rendering.missingAXFontFallback",
         [](auto& o) { o.rendering.missingAXFontFallback = GhostFontFallback::systemFromCaretHeight(1.0); },
         [](auto& p) { p.rendering.missingAXFontFallback = GhostFontFallback::systemFromCaretHeight(1.0); }},
        {"rendering.bogusCaretFontFallback",
         [](auto& o) { o.rendering.bogusCaretFontFallback = GhostFontFallback::systemFromCaretHeight(0.9); },
         [](auto& p) { p.rendering.bogusCaretFontFallback = GhostFontFallback::systemFromCaretHeight(0.9); }},
    };
    // One profile goes through applyOverrides and the other is set directly. Comparing them whole
    // also catches a stray change to another field.
    for (const auto& c : cases) {
        AppBehaviorProfile actual, expected;
        AppBehaviorProfile::Overrides o;
        c.set(o);
        actual.applyOverrides(o);
        c.expect(expected);
        EXPECT_EQ(actual, expected) << c.label;
    }
}

// Applies two records in turn to one profile, the second of which sets a single field, to separate
// what is overwritten from what is kept.
TEST(AppBehaviorProfileTest, SetsAndListsAreReplacedWholeAndTheLastRecordWins) {
    AppBehaviorProfile p;
    AppBehaviorProfile::Overrides first, second;
    // An empty list is a present value, so it replaces the two default rules instead of being
    // merged with them.
    first.placeholder.rules = PlaceholderRules{};
    first.timing.typingQuietSeconds = 0.3;
    first.caret.usesDiffTracker = true;
    second.timing.typingQuietSeconds = 0.9;
    p.applyOverrides(first);
    EXPECT_TRUE(p.placeholder.placeholderRules.empty());
    p.applyOverrides(second);
    EXPECT_DOUBLE_EQ(p.timing.typingQuietSeconds, 0.9);
    EXPECT_TRUE(p.caret.usesDiffTracker);  // left alone by the second record
    EXPECT_TRUE(p.placeholder.placeholderRules.empty());

    // A present value equal to the default still replaces.
    AppBehaviorProfile q;
    // Moves the field off its default, so an apply that skipped values equal to the default would
    // leave the 5 in place and fail.
    q.timing.typingQuietSeconds = 5;
    AppBehaviorProfile::Overrides back;
    back.timing.typingQuietSeconds = 0.7;
    q.applyOverrides(back);
    EXPECT_EQ(q, AppBehaviorProfile());

    // Applying never changes the record.
    EXPECT_EQ(*first.timing.typingQuietSeconds, 0.3);
}

}  // namespace app_behavior_profile_tests
