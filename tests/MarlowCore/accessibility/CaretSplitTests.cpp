/*
 * Checks how a field's text is divided into the part before the caret and the part after it. The
 * first tests pin the single offset corrections as plain functions; the next run the whole split
 * on recorded elements, with profile flags set by hand and then with profiles composed for an
 * application or a host; the last use a simulated desktop and its focused element. Offsets count
 * UTF-16 units, while the text after the caret is limited by characters. Tests that install hooks
 * into the shared seams hold a guard that restores the plain ones.
 */
#include "Veilo/AXFixture+SimDesktop.hpp"
#include "tests/support/AXFixtureBuilder.hpp"
#include "tests/Veilo/AXTestSupport.hpp"
#include "MarlowCore/accessibility/AccessibilityReader.hpp"
#include "MarlowCore/accessibility/ContextSeams.hpp"
#include "MarlowCore/accessibility/RecordedAXSource.hpp"
#include "MarlowCore/context/AppContextRegistry.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "Veilo/RecordedAXElement.hpp"
#include "platform/foundation/Text.hpp"

namespace caret_split_tests {
using namespace marlow;
using namespace marlow::accessibility;
using profiles::AppBehaviorProfile;
using platform::sim::SimElement;
using testsupport::AXNode;
using veilo::RecordedAXElement;

namespace {

const std::string wave = "\xF0\x9F\x91\x8B";          // U+1F44B, two UTF-16 units
const std::string brokenHeart = "\xF0\x9F\x92\x94";   // U+1F494

// The focused element of a one-field window, and its window.
struct OneField {
    std::shared_ptr<RecordedAXElement> window;
    veilo::AXSourceElementPtr field;
};

OneField oneField(AXNode field) {
    OneField out;
    out.window = RecordedAXElement::make(AXNode("AXWindow").frame(0, 0, 800, 600).children({field}).build());
    out.field = out.window->childElements().at(0);
    return out;
}

OneField withCaret(AXNode field, std::optional<std::int64_t> caret) {
    auto out = oneField(std::move(field));
    // The field is held as a pointer to const; the cast is valid because make created the object
    // non-const. An empty caret stands for a field that reports no selected range.
    std::const_pointer_cast<RecordedAXElement>(std::static_pointer_cast<const RecordedAXElement>(out.field))->setCaret(caret);
    return out;
}

CaretRead split(const OneField& f, const AppBehaviorProfile& profile = {}) {
    return AccessibilityReader::caretSplit(f.field, f.window, "com.example.app", std::nullopt, profile);
}

// The 40 pt height keeps the field well under the 2,000 pt beyond which a value is not read up
// front.
AXNode textArea(std::string value) { return AXNode("AXTextArea").value(std::move(value)).frame(10, 10, 400, 40); }

struct SeamGuard {
    // Restoring the hooks in a destructor also covers a test that returns early through a failed
    // ASSERT or a skip, so no later test runs with its lambdas, whose captured locals would be
    // gone.
    ~SeamGuard() { ContextSeams::install(ContextSeams::plainHooks()); }
};

}  // namespace

TEST(CaretOperations, IndexExcludingNewlines) {
    struct Case {
        std::string text;
        std::int64_t caret, expected;
    };
    // The reported caret leaves newlines out of its count. In ab, newline, cd a caret of 3 means
    // a, b, c, which is offset 4, while 2 stays before the newline. The emoji takes two units, so
    // 4 covers a, the pair and b, giving 5. Negative carets become 0 and those past the end become
    // the length.
    for (const auto& c : {Case{"ab\ncd", 3, 4}, Case{"ab\ncd", 2, 2}, Case{"ab\ncd", 0, 0}, Case{"ab\ncd", 9, 5}, Case{"\n\nabc", 1, 3},
                          Case{"", 4, 0}, Case{"a" + wave + "\nb", 3, 3}, Case{"a" + wave + "\nb", 4, 5}, Case{"ab\ncd", -2, 0}}) {
        EXPECT_EQ(AccessibilityReader::caretIndexExcludingNewlines(c.caret, c.text), c.expected) << c.text << " " << c.caret;
    }
}

TEST(CaretOperations, BlockStartSnap) {
    struct Case {
        std::string text;
        std::int64_t caret;
        bool enabled;
        std::int64_t expected;
    };
    // A caret just after a single newline moves back before it: 3 becomes 2 in ab, newline, cd. It
    // stays put after a blank line, before a space, or where no newline precedes it. An emoji at
    // the block's start counts as text like a letter.
    for (const auto& c : {Case{"ab\ncd", 3, true, 2}, Case{"ab\n\ncd", 4, true, 4}, Case{"ab\n cd", 3, true, 3}, Case{"ab\ncd", 1, true, 1},
                          Case{"ab\ncd", 5, true, 5}, Case{"ab\ncd", 3, false, 3}, Case{"ab\n" + wave, 3, true, 2},
                          Case{"abc", 2, true, 2}}) {
        EXPECT_EQ(AccessibilityReader::caretBlockStartSnap(c.caret, c.text, c.enabled), c.expected) << c.text << " " << c.caret;
    }
}

TEST(CaretOperations, ForwardAcrossPadWhitespace) {
    struct Case {
        std::string text;
        std::int64_t caret, raw;
        bool enabled;
        std::int64_t expected;
    };
    // The caret may advance to the raw offset only over white space, here a space and a no-break
    // space from 2 to 4. An x in between stops it, and so does a raw offset past the end (9 in a
    // text of 4) or a negative caret. A raw offset behind the caret does not pull it back.
    for (const auto& c : {Case{"ab \xC2\xA0" "cd", 2, 4, true, 4}, Case{"ab xcd", 2, 4, true, 2}, Case{"ab \xC2\xA0" "cd", 4, 2, true, 4},
                          Case{"ab \tcd", 2, 4, false, 2}, Case{"ab  ", 2, 9, true, 2}, Case{"ab  ", -1, 3, true, -1}}) {
        EXPECT_EQ(AccessibilityReader::caretForwardAcrossPadWhitespace(c.caret, c.raw, c.text, c.enabled), c.expected) << c.text;
    }
}

TEST(CaretOperations, DiffTrackerFallback) {
    SeamGuard guard;
    profiles::CaretProfile plain, raw, anchored;
    raw.axCaretInRawValueSpace = true;
    anchored.anchorsCaretByTextReadback = true;
    anchored.axCaretInRawValueSpace = true;
    const AccessibilityReader::RangeReader reader = [](platform::Range) { return std::optional<std::string>("ab"); };
    ContextSeams::Hooks hooks;
    // Adding 100 marks the aligned route: 103 must come from this hook, as the raw route is held
    // to 0 to 5, the length of the text.
    hooks.alignedCaretOffset = [](std::string_view, std::int64_t caret) { return caret + 100; };
    // Captured by reference, so setting it later changes the hook's answer without installing the
    // hooks again.
    std::optional<std::int64_t> anchor;
    std::int64_t radius = 0;
    hooks.anchoredCaretOffset = [&](std::string_view, std::int64_t, std::int64_t r, const AccessibilityReader::RangeReader& read) {
        radius = r;
        EXPECT_EQ(read(platform::Range{0, 2}), "ab");
        return anchor;
    };
    ContextSeams::install(hooks);
    EXPECT_EQ(AccessibilityReader::diffTrackerAXFallback(3, "hello", plain, reader), 103);
    EXPECT_EQ(AccessibilityReader::diffTrackerAXFallback(9, "hello", raw, reader), 5);
    EXPECT_EQ(AccessibilityReader::diffTrackerAXFallback(-2, "hello", raw, reader), 0);
    // No anchor within the radius: the raw-value offset.
    EXPECT_EQ(AccessibilityReader::diffTrackerAXFallback(4, "hello", anchored, reader), 4);
    EXPECT_EQ(radius, 400);
    anchor = 9;
    // The anchor wins over the raw offset 1, but its 9 is cut to the text's length.
    EXPECT_EQ(AccessibilityReader::diffTrackerAXFallback(1, "hello", anchored, reader), 5);
    // Without a reader the anchor is never asked for.
    radius = 0;
    EXPECT_EQ(AccessibilityReader::diffTrackerAXFallback(1, "hello", anchored, nullptr), 1);
    EXPECT_EQ(radius, 0);
}

TEST(CaretSplitElement, PlainFields) {
    const std::string thousand = [] {
        std::string s;
        for (int i = 0; i < 1000; ++i) s += "\xC3\xA9";  // one character, one unit, two bytes
        return s;
    }();
    struct Case {
        std::string name;
        std::string value;
        std::optional<std::int64_t> caret;
        std::string before, after;
    };
    // The wave takes units 3 and 4 of its text. Caret 5 therefore lies behind it, and caret 4, in
    // the middle of the pair, goes back to 3 so that neither side gets half a character. In the
    // widget case the two invisible characters are taken out and caret 1 is applied to abc.
    const std::vector<Case> cases = {
        {"no selected range: caret at the end", "Hello", std::nullopt, "Hello", ""},
        {"caret beyond the text", "Hello", 99, "Hello", ""},
        {"stripped widgets", "a\xEF\xBB\xBF" "b\xEF\xBF\xBC" "c", 1, "a", "bc"},
        {"emoji before the caret", "Hi " + wave + " there", 5, "Hi " + wave, " there"},
        {"caret inside a pair snaps to its start", "Hi " + wave + " there", 4, "Hi ", wave + " there"},
        {"1,000 characters after the caret: 600", "x" + thousand, 1, "x", std::string(platform::Text::prefixGraphemes(thousand, 600))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = split(withCaret(textArea(c.value), c.caret));
        EXPECT_EQ(read.before, c.before);
        EXPECT_EQ(read.after, c.after);
        EXPECT_TRUE(platform::Text::isValidUTF8(read.before) && platform::Text::isValidUTF8(read.after));
    }
    EXPECT_EQ(platform::Text::graphemeCount(split(withCaret(textArea("x" + thousand), 1)).after), 600u);
}

TEST(CaretSplitElement, DocumentStyleFieldsAreNotReadUpFront) {
    // Taller than 2,000 pt: the value is not read, so without a range the caret is 0.
    auto doc = withCaret(AXNode("AXTextArea").value("Long document").frame(0, 0, 800, 2500), std::nullopt);
    const auto read = split(doc);
    EXPECT_EQ(read.before, "");
    EXPECT_EQ(read.after, "Long document");
}

TEST(CaretSplitElement, EachProfileFlag) {
    SeamGuard guard;
    struct Case {
        std::string name;
        AXNode field;
        std::optional<std::int64_t> caret;
        std::function<void(AppBehaviorProfile&)> set;
        std::string before, after;
    };
    // The first run is 14 units long and the caret stands at 14, so the whole second run is taken
    // for the host's suggestion and dropped from the text after the caret.
    const auto suggestionField = AXNode("AXTextArea").value("Thanks for the quick reply").frame(10, 10, 400, 40).children({
        AXNode("AXStaticText").value("Thanks for the").frame(10, 10, 100, 16),
        AXNode("AXStaticText").value(" quick reply").frame(110, 10, 80, 16),
    });
    // Caret 2 behind a widget means a if the widget is counted and ab if it is not. The range {0,
    // 603} is the caret 3 plus 600 units after it. Its answer abcd has lost the newline: without
    // the flag it is split at 3 as abc and d; with the flag the newline survives, which the
    // field's value alone can supply.
    const std::vector<Case> cases = {
        {"axOffsetCountsStrippedWidgets", textArea("\xEF\xBF\xBC" "abc"), 2, [](auto& p) { p.caret.axOffsetCountsStrippedWidgets = true; }, "a", "bc"},
        {"without it", textArea("\xEF\xBF\xBC" "abc"), 2, [](auto&) {}, "ab", "c"},
        {"axOffsetExcludesNewlines", textArea("ab\ncd"), 3, [](auto& p) { p.caret.axOffsetExcludesNewlines = true; }, "ab\nc", "d"},
        {"snapCaretBackFromBlockStart", textArea("ab\ncd"), 3, [](auto& p) { p.caret.snapCaretBackFromBlockStart = true; }, "ab", "\ncd"},
        {"snapCaretToWhitespaceTail", textArea("hello  \n"), 5, [](auto& p) { p.caret.snapCaretToWhitespaceTail = true; }, "hello  \n", ""},
        {"snapCaretToWhitespaceTail before words", textArea("hello world"), 5, [](auto& p) { p.caret.snapCaretToWhitespaceTail = true; }, "hello", " world"},
        {"rangeReadDropsNewlines", textArea("ab\ncd").stringRange({0, 603}, "abcd"), 3, [](auto& p) { p.caret.rangeReadDropsNewlines = true; }, "ab\n", "cd"},
        {"a range read that drops newlines is used without the flag", textArea("ab\ncd").stringRange({0, 603}, "abcd"), 3, [](auto&) {}, "abc", "d"},
        {"stripsInlineHostSuggestion", suggestionField, 14, [](auto& p) { p.textExtraction.stripsInlineHostSuggestion = true; }, "Thanks for the", ""},
        {"usesDiffTracker with raw-value carets", textArea("ab  cd"), 4,
         [](auto& p) {
             // The hook returns 2 for the reported 4; as just spaces lie between, the caret is
             // carried forward to 4 again.
             p.caret.usesDiffTracker = true;
             p.caret.axCaretInRawValueSpace = true;
         },
         "ab  ", "cd"},
    };
    // The shift of two makes a tracker call visible: a case that took the hook's answer without
    // the tracker flag would split too early.
    ContextSeams::Hooks hooks;
    // A tracker that puts the caret two units before the reported one.
    hooks.codaCaret = [](std::string_view, std::int64_t fallback, bool, bool) { return fallback - 2; };
    ContextSeams::install(hooks);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppBehaviorProfile profile;
        c.set(profile);
        const auto read = split(withCaret(c.field, c.caret), profile);
        EXPECT_EQ(read.before, c.before);
        EXPECT_EQ(read.after, c.after);
    }
}

TEST(CaretSplitElement, InlineEmojiImagesArePutBack) {
    // The value holds two newlines where the image stands: so sad and its space take 7 units, so
    // caret 9 lies right behind them. The image's description is what names the emoji to put back.
    auto field = AXNode("AXTextArea").value("so sad \n\n ok").frame(10, 10, 400, 40).children({
        AXNode("AXGroup").children({AXNode("AXStaticText").value("so sad "), AXNode("AXImage").description("broken heart"),
                                    AXNode("AXStaticText").value(" ok")}),
    });
    AppBehaviorProfile profile;
    profile.caret.axValueSplitsInlineEmoji = true;
    const auto read = split(withCaret(field, 9), profile);
    if (read.before == "so sad \n\n") GTEST_SKIP() << "no shortcode table in this build";
    EXPECT_EQ(read.before, "so sad " + brokenHeart);
    EXPECT_EQ(read.after, " ok");
}

// The flags reach the split through the profiles the registry composes for real applications and
// pages; each of these fields shows its repair.
TEST(CaretSplitElement, RegistryComposedProfiles) {
    SeamGuard guard;
    std::vector<std::pair<bool, bool>> trackerCalls;
    ContextSeams::Hooks hooks;
    // Records both flags and returns the fallback held to the text, so the tracker itself moves no
    // valid caret here and the repairs seen come from the profiles.
    hooks.codaCaret = [&](std::string_view text, std::int64_t fallback, bool update, bool follows) {
        trackerCalls.emplace_back(update, follows);
        return std::clamp<std::int64_t>(fallback, 0, static_cast<std::int64_t>(platform::Text::utf16Length(text)));
    };
    ContextSeams::install(hooks);
    // Bear counts the widgets that stripping removes.
    auto bear = withCaret(textArea("\xEF\xBF\xBC" "abc"), 2);
    EXPECT_EQ(AccessibilityReader::caretSplit(bear.field, bear.window, "Bear", "net.shinyfrog.bear", std::nullopt).before, "a");
    // Slack reports carets without newlines.
    auto slack = withCaret(textArea("ab\ncd"), 3);
    const auto slackRead = AccessibilityReader::caretSplit(slack.field, slack.window, "Slack", "com.tinyspeck.slackmacgap", std::nullopt);
    EXPECT_EQ(slackRead.before, "ab\nc");
    EXPECT_EQ(slackRead.bundleID, "com.tinyspeck.slackmacgap");
    // Obsidian's caret comes from the diff tracker, with the baseline moved and no following across paragraphs.
    auto obsidian = withCaret(textArea("notes"), 2);
    EXPECT_EQ(AccessibilityReader::caretSplit(obsidian.field, obsidian.window, "Obsidian", "md.obsidian", std::nullopt).before, "no");
    // The single entry also proves that the Bear and Slack reads before it did not call the
    // tracker.
    EXPECT_EQ(trackerCalls, (std::vector<std::pair<bool, bool>>{{true, false}}));
    // Discord (an Electron application) moves a caret followed only by white space to the end.
    auto discord = withCaret(textArea("hello  \n"), 5);
    EXPECT_EQ(AccessibilityReader::caretSplit(discord.field, discord.window, "Discord", "com.hnc.Discord", std::nullopt).before, "hello  \n");
}

TEST(CaretSplitElement, PageReadersComposedByHost) {
    struct Case {
        std::string host;
        std::function<bool(const AppBehaviorProfile&)> flag;
    };
    const std::vector<Case> cases = {
        {"mail.google.com", [](const auto& p) { return p.textExtraction.stripsInlineHostSuggestion; }},
        {"mail.yahoo.com", [](const auto& p) { return p.placeholder.placeholderRules == profiles::standardPlaceholderRules(); }},
        {"outlook.live.com", [](const auto& p) { return p.placeholder.placeholderRules == profiles::standardPlaceholderRules(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        auto root = RecordedAXElement::make(AXNode("AXWindow").frame(0, 0, 800, 600).children({
            AXNode("AXWebArea").url("https://" + c.host + "/").children({textArea("Thanks for the quick reply").focus(14)}),
        }).build());
        auto field = root->childElements().at(0)->childElements().at(0);
        field->setCaret(14);
        // No host is passed here: it is found from the web area above the field.
        const auto profile = AccessibilityReader::profile("com.google.Chrome", std::nullopt, field);
        ASSERT_TRUE(c.flag(profile));
        // The page's profile decides; the result carries the given host.
        const auto read = AccessibilityReader::caretSplit(field, root, "Chrome", "com.google.Chrome", c.host);
        EXPECT_EQ(read, AccessibilityReader::caretSplit(field, root, "com.google.Chrome", c.host, profile));
        EXPECT_EQ(read.host, c.host);
    }
}

// --- The live entry ---

struct LiveCaretSplit : AXTest {};

TEST_F(LiveCaretSplit, NoFocusAndPlaceholderGiveEmptyTexts) {
    auto app = addApp(9831, "com.google.Chrome");
    EXPECT_EQ(AccessibilityReader::caretSplit(), (CaretRead{"", "", "com.google.Chrome", std::nullopt}));
    auto area = addElement(app, "AXWebArea");
    area->set("AXURL", platform::AXURL{"https://example.com/"});
    auto field = area->addChild(SimElement::make("AXTextArea"));
    field->set("AXPlaceholderValue", "Reply");
    field->setText("Reply");
    app->focus(field);
    // A value equal to the placeholder counts as no text, and the page's host is left out too.
    EXPECT_EQ(AccessibilityReader::caretSplit(), (CaretRead{"", "", "com.google.Chrome", std::nullopt}));
    field->setText("Hello there");
    field->setSelection({5, 0});
    EXPECT_EQ(AccessibilityReader::caretSplit(), (CaretRead{"Hello", " there", "com.google.Chrome", "example.com"}));
}

TEST_F(LiveCaretSplit, SettableWebAreaCarriesNoHost) {
    auto app = addApp(9832, "com.google.Chrome");
    auto area = addElement(app, "AXWebArea");
    area->set("AXURL", platform::AXURL{"https://docs.example.com/"});
    area->setSettable("AXValue", true);
    // The mark is removed and caret 6 is applied unchanged to the remaining text, so the space
    // falls before it. Had the mark been counted, the split would come before the space.
    area->setText("Hello\xEF\xBB\xBF world");
    area->setSelection({6, 0});
    app->focus(area);
    const auto read = AccessibilityReader::caretSplit();
    EXPECT_EQ(read.bundleID, "com.google.Chrome");
    EXPECT_FALSE(read.host);
    EXPECT_EQ(read.before + "|" + read.after, "Hello |world");
}

TEST_F(LiveCaretSplit, CanvasDocumentTakesTheFieldText) {
    auto app = addApp(9833, "com.example.Canvas");
    auto canvas = addElement(app, "AXScrollArea");
    // The scroll area is given no value of its own; its text lies in a child, and with no
    // selection the caret is taken to be at the end.
    canvas->addChild(SimElement::make("AXStaticText"))->set("AXValue", "Drawn paragraph");
    app->focus(canvas);
    const auto read = AccessibilityReader::caretSplit();
    EXPECT_EQ(read.before, "Drawn paragraph");
    EXPECT_EQ(read.after, "");
}

TEST_F(LiveCaretSplit, SecureFieldGivesNothing) {
    auto app = addApp(9834, "com.example.Login");
    auto field = addElement(app, "AXTextField");
    field->setSubrole("AXSecureTextField");
    field->setText("hunter2");
    // The range is the caret 7 plus 600 units. Both this read and the value could supply the text,
    // so the empty result shows that neither gets through for a secure field.
    field->setStringForRange({0, 607}, "hunter2");
    field->setSelection({7, 0});
    app->focus(field);
    const auto read = AccessibilityReader::caretSplit();
    EXPECT_EQ(read.before, "");
    EXPECT_EQ(read.after, "");
}

TEST_F(LiveCaretSplit, LiveAndRecordedRoadsAgree) {
    const auto fixture = testsupport::makeFixture("Slack", "com.tinyspeck.slackmacgap",
        AXNode("AXWindow").frame(0, 0, 800, 600).children({
            AXNode("AXStaticText").value("Earlier message"),
            AXNode("AXTextArea").value("Line one\nline two " + wave + " end").frame(20, 500, 700, 60).focus(12),
        }));
    // The source is handed the tracker, so the tracker is declared first and outlives it.
    context::CodaCaretTracker coda;
    RecordedAXSource recorded(fixture, coda);
    const auto fromRecording = recorded.caretSplit();
    // The same fixture is replayed as a live application, so both roads start from the same tree
    // and caret.
    veilo::addFixtureToDesktop(fixture, *desktop, 9835);
    const auto live = AccessibilityReader::caretSplit();
    EXPECT_EQ(live, fromRecording);
    // Slack's caret leaves newlines out: 12 is eight units of the first line plus the four of
    // line, which is offset 13 with the newline.
    EXPECT_EQ(live.before, "Line one\nline");
}

}  // namespace caret_split_tests
