/*
 * Checks how a user's name is replaced by a token in free text and in transcripts. Most tests call
 * mask with a first name, a last name and a scope, and compare the whole result, so text around a
 * match must survive unchanged. Two tests go through maskContext, which is also given the
 * transcript's header and uses it to tell sender columns from messages. The tests share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include "masking/UserNameMask.hpp"

namespace UserNameMask = Hushmark::UserNameMask;
using Scope = UserNameMask::Scope;

namespace {
struct Case {
    std::string first, last;
    Scope scope;
    std::string text, expected;
};

// Every row uses the same token, and a failing row prints its name and text while the rows after
// it still run.
void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(UserNameMask::mask(c.text, c.first, c.last, c.scope, "[USER]"), c.expected)
            << c.first << " " << c.last << " / " << c.text;
    }
}
}  // namespace

TEST(UserNameMask, FullNameFormsAreOneMatchEach) {
    const std::vector<std::string> forms = {"Tova Quill", "TOVA quill", "Quill Tova", "Quill, Tova", "T. Quill",
                                            "T Quill", "TovaQuill", "tova.quill", "Tova \t Quill"};
    for (const std::string& form : forms) {
        // Comparing the whole sentence proves a single match: if "Quill, Tova" were found as two
        // names, the result would hold two tokens. The "!" directly after the name must survive
        // too.
        EXPECT_EQ(UserNameMask::mask("hi " + form + "!", "Tova", "Quill", Scope::fullNameOnly, "[USER]"), "hi [USER]!")
            << form;
    }
}

TEST(UserNameMask, ScopesAndBoundaries) {
    // A given name followed by another capitalised word is taken for somebody else's full name, so
    // "Tova Smith" stays, while "tova smith" loses its first word. The family name alone stays in
    // both scopes.
    check({
        {"Tova", "Quill", Scope::fullNameOnly, "Tova said hi", "Tova said hi"},
        {"Tova", "Quill", Scope::givenNameToo, "thanks Tova", "thanks [USER]"},
        {"Tova", "Quill", Scope::givenNameToo, "Tova, hi", "[USER], hi"},
        {"Tova", "Quill", Scope::givenNameToo, "Tova said", "[USER] said"},
        {"Tova", "Quill", Scope::givenNameToo, "Tova Smith said", "Tova Smith said"},
        {"Tova", "Quill", Scope::givenNameToo, "tova smith said", "[USER] smith said"},
        {"Tova", "Quill", Scope::givenNameToo, "ask Quill", "ask Quill"},
        {"Tova", "Quill", Scope::fullNameOnly, "ask Quill", "ask Quill"},
        {"Tova", "Quill", Scope::givenNameToo, "Tovas and Quillfeather", "Tovas and Quillfeather"},
    });
}

TEST(UserNameMask, MultiPartFamilyNames) {
    // Spaces inside the family name are flexible on both sides: "  van   Dyke " as a setting still
    // finds "van Dyke". An initial pairs with the last part, so "T. Dyke" is masked and "T. van"
    // is not.
    check({
        {"Tova", "van Dyke", Scope::fullNameOnly, "Tova van  Dyke", "[USER]"},
        {"Tova", "van Dyke", Scope::fullNameOnly, "van, Dyke, Tova", "[USER]"},
        {"Tova", "van Dyke", Scope::fullNameOnly, "van Dyke Tova", "[USER]"},
        {"Tova", "van Dyke", Scope::fullNameOnly, "T. Dyke", "[USER]"},
        {"Tova", "van Dyke", Scope::fullNameOnly, "T. van", "T. van"},
        {"Tova", "  van   Dyke ", Scope::fullNameOnly, "Tova van Dyke", "[USER]"},
    });
}

TEST(UserNameMask, ShortOrBlankGivenNames) {
    // With a blank family name the given name counts as the full name, which is why "Ali" is
    // masked even under fullNameOnly. Two letters, as in "Al", are too few, and a blank given name
    // masks nothing.
    check({
        {"", "Quill", Scope::givenNameToo, "Quill wrote", "Quill wrote"},
        {" \t", "Quill", Scope::givenNameToo, "Quill wrote", "Quill wrote"},
        {"Al", "", Scope::givenNameToo, "Al wrote", "Al wrote"},
        {"Ali", "", Scope::fullNameOnly, "Ali wrote", "[USER] wrote"},
        {"Ali", "", Scope::givenNameToo, "to ali", "to [USER]"},
        // Three characters, counted as user-perceived characters, not bytes.
        {"Zo\xC3\xAB", "", Scope::givenNameToo, "hi Zo\xC3\xAB", "hi [USER]"},
        {"Jo", "", Scope::givenNameToo, "hi Jo", "hi Jo"},
        // A dot in the given name is a literal dot.
        {"J.R", "", Scope::givenNameToo, "by J.R and JxR", "by [USER] and JxR"},
    });
    EXPECT_EQ(UserNameMask::pattern("", "Quill", Scope::fullNameOnly), std::nullopt);
}

TEST(UserNameMask, TheTokenIsInsertedLiterally) {
    // In a regex replacement "$1" or "\0" could be expanded to matched text; here both must come
    // out as typed.
    EXPECT_EQ(UserNameMask::mask("Tova Quill", "Tova", "Quill", Scope::fullNameOnly, "$1\\0"), "$1\\0");
}

TEST(UserNameMask, ContextKeepsTheSenderColumn) {
    const std::optional<std::string> header = "SENDER|MESSAGE";
    const std::string transcript = "SENDER|MESSAGE\nTova Quill|see you Tova\nSam|thanks Tova Quill\n";
    EXPECT_EQ(UserNameMask::maskContext(transcript, "Tova", "Quill", header),
              "SENDER|MESSAGE\nTova Quill|see you [USER]\nSam|thanks [USER]\n");
    // No header, or a text that does not start with it: everything is masked.
    EXPECT_EQ(UserNameMask::maskContext("Tova Quill|hi Tova", "Tova", "Quill", std::nullopt), "[USER]|hi [USER]");
    EXPECT_EQ(UserNameMask::maskContext("x\nTova Quill|hi Tova", "Tova", "Quill", header), "x\n[USER]|hi [USER]");
    // Only line feeds end a line: with CR LF the whole text is one line, and only its first
    // sender column is kept.
    EXPECT_EQ(UserNameMask::maskContext("SENDER|MESSAGE\r\nTova Quill|hi", "Tova", "Quill", header),
              "SENDER|MESSAGE\r\n[USER]|hi");
}

TEST(UserNameMask, TheHeaderLineIsNeverMasked) {
    // Users whose names are the header's own words keep the transcript a transcript.
    const std::optional<std::string> header = "SENDER|MESSAGE";
    for (const auto& [first, last] : {std::pair{"Message", "Sender"}, std::pair{"Sender", "Message"}}) {
        // "Message Sender" is given name first for one pair and family name first for the other,
        // so the message is masked in both rounds while the same words in the header stay.
        const std::string transcript = "SENDER|MESSAGE\nSam|hi Message Sender\n";
        const std::string masked = UserNameMask::maskContext(transcript, first, last, header);
        EXPECT_TRUE(masked.starts_with("SENDER|MESSAGE\nSam|hi [USER]")) << masked;
        // The same holds with the optional arguments filled in, here a predicate that accepts
        // whatever it is asked.
        const std::string ours =
            UserNameMask::maskContext(transcript, first, last, header, "[USER]", [](std::string_view) { return true; }, "someone");
        EXPECT_TRUE(ours.starts_with("SENDER|MESSAGE\nSam|hi [USER]")) << ours;
    }
}
