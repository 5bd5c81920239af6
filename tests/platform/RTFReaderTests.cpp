/*
 * Checks rtf::read against a stored document, small literals, the output of rtf::write and damaged
 * or random input, and has an external converter read what the writer produces. Expected values
 * are built with font, srgb and attrs, and a result is flattened by pieces into text and
 * attributes per run so that whole documents compare in one step. Run ranges count UTF-16 units
 * while the strings are UTF-8, which is why lengths and cuts go through Text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/desktop/RTF.hpp"
#include "platform/foundation/Text.hpp"

namespace platform {
namespace {

using Attributes = std::map<std::string, AXValue>;

// A file that cannot be opened yields an empty string, which rtf::read refuses, so the calling
// test fails at its ASSERT_TRUE.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(MARLOW_FIXTURES_DIR) + "/richtext/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

Font font(std::string name, double size, std::uint32_t traits = 0) { return Font{std::move(name), size, traits}; }
// Channels are whole 255ths, so a value that passes through the integers of an RTF colour table
// can compare equal again.
Color srgb(int r, int g, int b) { return Color{r / 255.0, g / 255.0, b / 255.0, 1, ColorSpace::sRGB}; }

// Starts from the font and adds the rest with emplace, which keeps an existing entry: a second
// font in `more` would be ignored.
Attributes attrs(Font f, std::initializer_list<std::pair<std::string_view, AXValue>> more = {}) {
    Attributes out{{std::string(AXTextAttribute::font), std::move(f)}};
    for (const auto& [k, v] : more) out.emplace(std::string(k), v);
    return out;
}

// Text and attributes per run, for comparisons that read well.
std::vector<std::pair<std::string, Attributes>> pieces(const AXAttributedString& s) {
    std::vector<std::pair<std::string, Attributes>> out;
    // Cutting has to happen in UTF-16, since byte positions drift after the first non-ASCII
    // character. A run starting past the end makes substr throw.
    const std::u16string units = Text::toUTF16(s.string);
    for (const auto& run : s.runs)
        out.emplace_back(Text::toUTF8(units.substr(static_cast<std::size_t>(run.range.location),
                                                   static_cast<std::size_t>(run.range.length))),
                         run.attributes);
    return out;
}

}  // namespace

TEST(RTFReader, ReadsANotesParagraph) {
    auto text = rtf::read(fixture("notes-paragraph.rtf"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->string, "The quick brwn fox.");
    const auto plain = attrs(font("Helvetica", 13));
    const std::vector<std::pair<std::string, Attributes>> expected{
        {"The ", plain},
        {"quick", attrs(font("Helvetica-Bold", 13, Font::boldTrait))},
        {" ", plain},
        {"brwn", attrs(font("Helvetica", 13), {{AXTextAttribute::foregroundColor, srgb(255, 0, 0)}})},
        {" ", plain},
        {"fox", attrs(font("Helvetica", 13), {{AXTextAttribute::underlineStyle, AXValue(1)}})},
        {".", plain},
    };
    EXPECT_EQ(pieces(*text), expected);
}

TEST(RTFReader, CharactersAndTables) {
    struct Case {
        const char* rtf;
        const char* text;
    };
    const Case cases[] = {
        {"{\\rtf1 caf\\'e9 \\'80\\'93}", "caf\u00E9 \u20AC\u201C"},
        {"{\\rtf1\\uc1 a\\u233?b\\u-10179?\\u-9139?c}", "a\u00E9b\U0001F44Dc"},
        {"{\\rtf1\\uc2 \\u233\\'3f\\'3fx\\uc0\\u233 y}", "\u00E9x\u00E9y"},
        {"{\\rtf1 a\\par b\\line c\\tab d\\\n e}", "a\nb\u2028c\td\n e"},
        {"{\\rtf1 \\\\\\{\\}\\~\\_\\-x}", "\\{}\u00A0\u2011x"},
        {"{\\rtf1 a{\\*\\unknown hidden}{\\pict 0102}{\\object x}{\\info{\\title t}}b}", "ab"},
        {"{\\rtf1 a\\bin3 {}}b}", "ab"},
        {"{\\rtf1 \\f9\\cf7\\cb3 x}", "x"},
        {"{\\rtf1 x} trailing", "x"},
    };
    for (const auto& c : cases) {
        auto text = rtf::read(c.rtf);
        ASSERT_TRUE(text) << c.rtf;
        EXPECT_EQ(text->string, c.text) << c.rtf;
    }
    // Indexes outside the tables fall back to the defaults.
    auto text = rtf::read("{\\rtf1{\\colortbl;\\red1\\green2\\blue3;}\\f9\\cf7\\cb3 x}");
    ASSERT_TRUE(text);
    // The colour table has only entries 0 and 1, so neither 7 nor 3 resolves and no colour
    // attribute is set; the font becomes Helvetica 12.
    EXPECT_EQ(pieces(*text), (std::vector<std::pair<std::string, Attributes>>{{"x", attrs(font("Helvetica", 12))}}));
}

TEST(RTFReader, HyperlinkFields) {
    auto text = rtf::read(
        "{\\rtf1 see {\\field{\\*\\fldinst{HYPERLINK \"https://e.com/?a=1&b=2\"}}{\\fldrslt{\\ul the doc}}} now}");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->string, "see the doc now");
    // The runs are "see ", "the doc" and " now". Asserting the count first protects the indexing
    // below.
    ASSERT_EQ(text->runs.size(), 3u);
    EXPECT_EQ(text->runs[1].attributes.at(std::string(AXTextAttribute::link)), AXValue(AXURL{"https://e.com/?a=1&b=2"}));
    EXPECT_FALSE(text->runs[2].attributes.contains(std::string(AXTextAttribute::link)));
}

TEST(RTFReader, RoundTripsTheWritersOutput) {
    AXAttributedString original;
    original.string = "Plain bold it u s bg link caf\u00E9 \U0001F44D\nnext\u2028line\ttab {x}\\";
    std::int64_t at = 0;
    // Places each run where the previous one ended. The piece supplies only the length, so the
    // pieces must spell out original.string in order; the emoji, for instance, advances `at` by 2.
    auto add = [&](std::string_view piece, Attributes a) {
        const auto length = static_cast<std::int64_t>(Text::utf16Length(piece));
        original.runs.push_back({{at, length}, a});
        at += length;
    };
    const auto base = attrs(font("Menlo-Regular", 13));
    add("Plain ", base);
    add("bold", attrs(font("Menlo-Regular", 13, Font::boldTrait)));
    add(" ", base);
    // RTF sizes are in half points, so 14.5 is written as the whole number 29 and survives the
    // trip.
    add("it", attrs(font("Times", 14.5, Font::italicTrait), {{AXTextAttribute::foregroundColor, srgb(0, 128, 255)}}));
    add(" ", base);
    add("u", attrs(font("Menlo-Regular", 13), {{AXTextAttribute::underlineStyle, AXValue(1)}}));
    add(" ", base);
    add("s", attrs(font("Menlo-Regular", 13), {{AXTextAttribute::strikethroughStyle, AXValue(1)}}));
    add(" ", base);
    add("bg", attrs(font("Menlo-Regular", 13), {{AXTextAttribute::backgroundColor, srgb(255, 255, 0)}}));
    add(" ", base);
    add("link", attrs(font("Menlo-Regular", 13, Font::boldTrait), {{AXTextAttribute::link, AXValue(AXURL{"https://e.com/?q=\"1\"&r=2"})}}));
    add(" caf\u00E9 \U0001F44D\nnext\u2028line\ttab {x}\\", base);

    auto read = rtf::read(rtf::write(original));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->string, original.string);
    auto expected = pieces(original);
    // A quote in a link target is written percent-encoded, the field syntax's own quoting.
    expected[11].second[std::string(AXTextAttribute::link)] = AXValue(AXURL{"https://e.com/?q=%221%22&r=2"});
    EXPECT_EQ(pieces(*read), expected);
}

TEST(RTFReader, HostileInputGivesNothingOrText) {
    EXPECT_FALSE(rtf::read(""));
    EXPECT_FALSE(rtf::read("plain text"));
    EXPECT_FALSE(rtf::read("{\\rtf1 unclosed {group"));
    // Nesting is bounded: 100,000 inner groups are refused although they are balanced, while 400
    // on the next line must still be read.
    EXPECT_FALSE(rtf::read("{\\rtf1 " + repeated("{", 100'000) + "x" + repeated("}", 100'000) + "}"));
    EXPECT_TRUE(rtf::read("{\\rtf1 " + repeated("{", 400) + "x" + repeated("}", 400) + "}"));
    EXPECT_FALSE(rtf::read("{\\rtf1 a\\bin999999999999 }"));
    EXPECT_FALSE(rtf::read("{\\rtf1 a\\bin-5"));
    // Control words cut short or given huge numbers. Either outcome is accepted, so the result is
    // discarded and only returning matters.
    for (const char* cut : {"{\\rtf1 \\u", "{\\rtf1 \\u-", "{\\rtf1 \\u65", "{\\rtf1 \\u65?", "{\\rtf1 \\'", "{\\rtf1 \\'4",
                            "{\\rtf1 \\", "{\\rtf1 \\uc9999999999 \\u65 abc}", "{\\rtf1 \\u99999999999 x}",
                            "{\\rtf1 \\'zz}", "{\\rtf1{\\fonttbl{\\f99999999999 A;}}\\f99999999999 x}"})
        (void)rtf::read(cut);
    EXPECT_EQ(rtf::read("{\\rtf1 \\u99999999999 x}")->string, "x");

    // The fixed seed makes a failing document come up again on the next run with the same standard
    // library.
    std::mt19937 random(110);
    const std::vector<std::string> pieces{"{", "}", "\\", "\\b", "\\i0", "\\u-3", "?", "\\'e9", "\\par", "x", " ",
                                          "\\bin2 ", "\\*", "\\fonttbl", "\\colortbl", ";", "\\red9", "\\f1", "\\cf2",
                                          "\\field", "\\fldinst", "HYPERLINK \"u\"", "\\fldrslt", "\\uc0", "\n"};
    for (int round = 0; round < 500; ++round) {
        std::string doc = "{\\rtf1 ";
        const int length = std::uniform_int_distribution<int>(0, 80)(random);
        for (int i = 0; i < length; ++i) doc += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
        if (auto text = rtf::read(doc)) {
            // Runs must tile the text without gaps or overlaps: each starts where the last ended,
            // as in {0,4} then {4,3}, and the final end equals the text's length. Text without
            // runs passes only if it is empty.
            std::int64_t covered = 0;
            for (const auto& run : text->runs) {
                EXPECT_EQ(run.range.location, covered) << doc;
                covered = run.range.end();
            }
            EXPECT_EQ(covered, text->length()) << doc;
        }
    }
}

TEST(RTFReader, DebiansUnrtfReadsTheWritersOutput) {
    if (!std::filesystem::exists("/usr/bin/unrtf")) GTEST_SKIP() << "unrtf is not installed";
    AXAttributedString text;
    text.string = "Plain bold red u caf\u00E9";
    // The ranges end at 16 + 5 = 21 UTF-16 units, although the string has 22 bytes, because é
    // takes two bytes in UTF-8.
    text.runs = {
        {{0, 6}, attrs(font("Helvetica", 12))},
        {{6, 4}, attrs(font("Helvetica", 12, Font::boldTrait))},
        {{10, 1}, attrs(font("Helvetica", 12))},
        {{11, 3}, attrs(font("Helvetica", 12), {{AXTextAttribute::foregroundColor, srgb(255, 0, 0)}})},
        {{14, 1}, attrs(font("Helvetica", 12))},
        {{15, 1}, attrs(font("Helvetica", 12, Font::italicTrait), {{AXTextAttribute::underlineStyle, AXValue(1)}})},
        {{16, 5}, attrs(font("Helvetica", 12))},
    };
    // The process id keeps test processes running at the same time from overwriting each other's
    // file.
    const auto path = std::filesystem::temp_directory_path() / ("marlow-rtf-" + std::to_string(::getpid()) + ".rtf");
    {
        // The enclosing block closes the stream, so the whole document is on disk before unrtf
        // opens it.
        std::ofstream out(path, std::ios::binary);
        out << rtf::write(text);
    }
    const std::string command = "/usr/bin/unrtf --html '" + path.string() + "' 2>/dev/null";
    std::string html;
    // If the pipe cannot be opened, html stays empty and the checks below fail.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) html.append(buffer, n);
        ::pclose(pipe);
    }
    std::filesystem::remove(path);
    EXPECT_NE(html.find("Plain </font>"), std::string::npos) << html;
    EXPECT_NE(html.find("<b>bold</b>"), std::string::npos) << html;
    EXPECT_NE(html.find("<font color=\"#ff0000\">red</font>"), std::string::npos) << html;
    EXPECT_NE(html.find("<i><u>u</u></i>"), std::string::npos) << html;
    EXPECT_NE(html.find("caf&eacute;"), std::string::npos) << html;
}

}  // namespace platform
