/*
 * Checks that text becomes the expected token ids, in two ways. The parameterised tests load model
 * folders from disk and compare the ids with recorded encodings, whole lines first and then word
 * by word where ties matter. The other tests mostly start from one small in-memory vocabulary,
 * edit its JSON to switch a single component, build a tokenizer from it and compare ids worked out
 * by hand. Those expected ids are positions in the small vocabulary, so reordering its entries
 * breaks tests far from the change.
 */
#include "masking/Tokenizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/foundation/Files.hpp"
#include "tests/support/TestSupport.hpp"

using Hushmark::Tokenizer;
using Hushmark::TokenizerConfig;
using Hushmark::TokenizerError;
using nlohmann::json;

namespace {

// MARLOW_GENERATED_DIR has to come from the build as a string literal. Under it, each tested model
// has its own folder holding both the tokenizer files and reference.json.
const std::filesystem::path referenceDir = std::filesystem::path(MARLOW_GENERATED_DIR) / "tokenizer-reference";

std::string describe(const std::vector<std::int64_t>& ids) {
    std::string s;
    for (auto id : ids) s += std::to_string(id) + " ";
    return s;
}

// A small tokenizer.json around a hand-made Unigram vocabulary.
json smallTokenizer() {
    // A piece's id is its index in vocab: "▁" is 2, "a" 3, "b" 4, "c" 5, "▁ab" 6, "ab" 7, "▁a" 8,
    // "bc" 9, "▁abc" 10, "x" 11 and "é" 12. The added tokens repeat ids 0 and 1 for the entries at
    // those positions. Append new pieces at the end to keep the existing expectations valid, but
    // the byte pieces that another test appends from id 13 would then move too.
    return json::parse(R"({
      "version": "1.0",
      "added_tokens": [
        {"id": 0, "content": "[PAD]", "single_word": false, "lstrip": false, "rstrip": false, "normalized": false, "special": true},
        {"id": 1, "content": "[UNK]", "single_word": false, "lstrip": false, "rstrip": false, "normalized": false, "special": true}
      ],
      "normalizer": null,
      "pre_tokenizer": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": true},
      "post_processor": null,
      "decoder": null,
      "model": {"type": "Unigram", "unk_id": 1, "byte_fallback": false, "vocab": [
        ["[PAD]", 0.0], ["[UNK]", 0.0],
        ["\u2581", -2.0], ["a", -3.0], ["b", -3.0], ["c", -3.0], ["\u2581ab", -2.5], ["ab", -2.0],
        ["\u2581a", -2.2], ["bc", -2.1], ["\u2581abc", -9.0], ["x", -4.0], ["é", -3.0]
      ]}
    })");
}

// Takes the tokenizer data first because tests nearly always vary only that, whereas
// Tokenizer::build takes the config first. Both go through TokenizerConfig::parse as text, so
// parse errors and build errors reach the test in the same form. If both inputs fail to parse, the
// error of the data is returned.
std::expected<Tokenizer, TokenizerError> build(const json& data, const json& config = json::object()) {
    auto d = TokenizerConfig::parse(data.dump());
    auto c = TokenizerConfig::parse(config.dump());
    if (!d) return std::unexpected(d.error());
    if (!c) return std::unexpected(c.error());
    return Tokenizer::build(*c, *d);
}

// A refused text is recorded as a non-fatal failure and yields an empty list, so the calling test
// goes on to its next case. Tests that expect a refusal call encode on the tokenizer directly.
std::vector<std::int64_t> encode(const Tokenizer& t, std::string_view text) {
    auto ids = t.encode(text);
    EXPECT_TRUE(ids.has_value()) << text;
    return ids.value_or(std::vector<std::int64_t>{});
}

}  // namespace

// SentencePiece's own encodings of a varied text set, recorded from the model it trained.
class TokenizerReference : public testing::TestWithParam<std::string> {};

TEST_P(TokenizerReference, MatchesSentencePieceEncodings) {
    const auto folder = referenceDir / GetParam();
    auto tokenizer = Tokenizer::load(folder);
    ASSERT_TRUE(tokenizer.has_value()) << tokenizer.error().describe();
    auto reference = platform::Files::read(folder / "reference.json");
    ASSERT_TRUE(reference.has_value());
    const json cases = json::parse(*reference);
    // An empty or cut-down table would let the loop pass without checking much, so a minimum size
    // is demanded first.
    ASSERT_GT(cases.size(), 20u);
    for (const json& c : cases) {
        const std::string text = c["text"].get<std::string>();
        const auto expected = c["ids"].get<std::vector<std::int64_t>>();
        auto ids = tokenizer->encode(text);
        ASSERT_TRUE(ids.has_value()) << text << ": " << ids.error().describe();
        EXPECT_EQ(*ids, expected) << "text: \"" << text << "\"\n  got:      " << describe(*ids)
                                  << "\n  expected: " << describe(expected);
    }
}

// Lines whose words each have two cuts of equal score on their own: SentencePiece breaks those ties
// by the scores the words before them summed in the line. A word alone still gets its own cut.
TEST_P(TokenizerReference, BreaksTiesAsSentencePieceDoesWithinALine) {
    const auto folder = referenceDir / GetParam();
    auto tokenizer = Tokenizer::load(folder);
    ASSERT_TRUE(tokenizer.has_value()) << tokenizer.error().describe();
    auto reference = platform::Files::read(folder / "reference.json");
    ASSERT_TRUE(reference.has_value());
    std::size_t ties = 0;
    for (const json& c : json::parse(*reference)) {
        // Only the tie lines carry wordIds; the other entries are covered by the test above.
        if (!c.contains("wordIds")) continue;
        ++ties;
        const std::string text = c["text"].get<std::string>();
        EXPECT_EQ(encode(*tokenizer, text), c["ids"].get<std::vector<std::int64_t>>()) << "line: \"" << text << "\"";
        std::vector<std::int64_t> oneByOne;
        for (std::size_t start = 0; start < text.size();) {
            // For the last word find returns npos, which min turns into the text's length. start
            // then becomes size + 1, which ends the loop.
            const std::size_t end = std::min(text.find(' ', start), text.size());
            const auto word = encode(*tokenizer, text.substr(start, end - start));
            oneByOne.insert(oneByOne.end(), word.begin(), word.end());
            start = end + 1;
        }
        // The line and its separate words have their own expected ids because the same word may be
        // cut differently once earlier scores are added to its own.
        EXPECT_EQ(oneByOne, c["wordIds"].get<std::vector<std::int64_t>>()) << "words of: \"" << text << "\"";
    }
    // The table must hold such lines, or this test shows nothing.
    EXPECT_GE(ties, 10u);
}

// GoogleTest allows only letters, digits and underscores in these names, so the hyphen in
// "unigram-bytes" can't be passed through. Any value other than "unigram" gets the second name, so
// a third model needs its own branch or the names collide.
INSTANTIATE_TEST_SUITE_P(Models, TokenizerReference, testing::Values("unigram", "unigram-bytes"),
                         [](const auto& info) { return info.param == "unigram" ? std::string("Unigram") : std::string("UnigramByteFallback"); });

TEST(Tokenizer, ViterbiPicksTheHighestScoringSegmentation) {
    auto t = build(smallTokenizer());
    ASSERT_TRUE(t.has_value()) << t.error().describe();
    // "▁abc": ▁ab+c = -5.5, ▁a+bc = -4.3, ▁abc = -9, ▁+ab+c = -7: ▁a bc wins.
    EXPECT_EQ(encode(*t, "abc"), (std::vector<std::int64_t>{8, 9}));
    // Words are cut at spaces; each starts with the meta space.
    EXPECT_EQ(encode(*t, "ab ab"), (std::vector<std::int64_t>{6, 6}));
    // Empty text gives no ids at all, not a lone "▁", even though the scheme here is "always".
    EXPECT_EQ(encode(*t, ""), (std::vector<std::int64_t>{}));
}

// Two unknown letters in a row give one id 1, not two. The "a" after them is 3 rather than 8,
// since the meta space was already placed at the start of the word.
TEST(Tokenizer, UnknownCharactersFuseIntoOneUnknownToken) {
    auto t = build(smallTokenizer());
    ASSERT_TRUE(t.has_value());
    // "▁" then "zz" (unknown, fused), then "a"; "é" is a known two-byte piece.
    EXPECT_EQ(encode(*t, "zza"), (std::vector<std::int64_t>{2, 1, 3}));
    EXPECT_EQ(encode(*t, "é"), (std::vector<std::int64_t>{2, 12}));
}

TEST(Tokenizer, UnknownCharacterWithoutUnknownTokenFailsEncoding) {
    json data = smallTokenizer();
    data["model"]["unk_id"] = nullptr;
    auto t = build(data);
    // A null unk_id is accepted at build time; the error appears only when a text needs the
    // unknown token. Text covered by the vocabulary, such as "ab", still encodes.
    ASSERT_TRUE(t.has_value());
    auto ids = t->encode("zz");
    ASSERT_FALSE(ids.has_value());
    EXPECT_EQ(ids.error().kind, TokenizerError::Kind::unknownCharacter);
    EXPECT_TRUE(t->encode("ab").has_value());
}

TEST(Tokenizer, ByteFallbackSpellsUnknownCharactersAsBytes) {
    json data = smallTokenizer();
    data["model"]["byte_fallback"] = true;
    // The pieces are appended in byte order after the 13 existing entries, so byte b gets id 13 +
    // b. The name takes six characters plus the terminator, which fits the buffer of eight.
    for (int b = 0; b < 256; ++b) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        data["model"]["vocab"].push_back(json::array({name, 0.0}));
    }
    auto t = build(data);
    ASSERT_TRUE(t.has_value());
    // With this base, C3 (195) becomes id 208 and BC (188) becomes 201. It must equal the number
    // of entries in the small vocabulary.
    const std::int64_t byteBase = 13;
    // "ü" is C3 BC.
    EXPECT_EQ(encode(*t, "\xC3\xBC"), (std::vector<std::int64_t>{2, byteBase + 0xC3, byteBase + 0xBC}));
}

TEST(Tokenizer, MetaspacePrependSchemes) {
    // Without the meta space in front, "ab" is the piece "ab" (7); with it, "▁ab" (6).
    struct Case {
        // The older add_prefix_space flag set to false has to act like the "never" scheme. "first"
        // differs from "always" only in the second column: after [PAD] the text is no longer at
        // the start, so "ab" stays 7 instead of 6.
        const char* preTokenizer;
        std::vector<std::int64_t> ab;       // "ab"
        std::vector<std::int64_t> afterAdded;  // "[PAD]ab": not at the start of the text
    };
    const std::vector<Case> cases = {
        {R"({"type":"Metaspace","replacement":"\u2581","prepend_scheme":"never","split":true})", {7}, {0, 7}},
        {R"({"type":"Metaspace","replacement":"\u2581","add_prefix_space":false})", {7}, {0, 7}},
        {R"({"type":"Metaspace","replacement":"\u2581","prepend_scheme":"first"})", {6}, {0, 7}},
        {R"({"type":"Sequence","pretokenizers":[{"type":"Metaspace","replacement":"\u2581","prepend_scheme":"always"}]})", {6}, {0, 6}},
    };
    for (const Case& c : cases) {
        json data = smallTokenizer();
        data["pre_tokenizer"] = json::parse(c.preTokenizer);
        auto t = build(data);
        ASSERT_TRUE(t.has_value()) << c.preTokenizer;
        EXPECT_EQ(encode(*t, "ab"), c.ab) << c.preTokenizer;
        EXPECT_EQ(encode(*t, "[PAD]ab"), c.afterAdded) << c.preTokenizer;
    }
}

TEST(Tokenizer, NormalizersApplyInOrder) {
    // The order shows in the ids: were Replace to run before Lowercase, the capital X would not
    // match "x", would then be lower-cased to "x" and end as 11 instead of 5.
    json data = smallTokenizer();
    data["normalizer"] = json::parse(R"({"type":"Sequence","normalizers":[
        {"type":"Strip","strip_left":true,"strip_right":true},
        {"type":"NFKC"},
        {"type":"Lowercase"},
        {"type":"Replace","pattern":{"String":"x"},"content":"c"},
        {"type":"Replace","pattern":{"Regex":" {2,}"},"content":" "}]})");
    auto t = build(data);
    ASSERT_TRUE(t.has_value()) << t.error().describe();
    // Full-width "ＡＢ" folds to "AB", lower-cases to "ab"; "x" becomes "c"; the space run collapses.
    EXPECT_EQ(encode(*t, "  \xEF\xBC\xA1\xEF\xBC\xA2   X  "), (std::vector<std::int64_t>{6, 2, 5}));
    // Decomposed e + U+0301 composes into the "é" piece under NFKC.
    EXPECT_EQ(encode(*t, "e\xCC\x81"), (std::vector<std::int64_t>{2, 12}));
}

TEST(Tokenizer, AddedTokensAreMatchedBeforeTheModelAndHonourTheirFlags) {
    json data = smallTokenizer();
    auto& added = data["added_tokens"];
    added.push_back(json::parse(R"({"id": 100, "content": "<<ENT>>", "special": true})"));
    added.push_back(json::parse(R"({"id": 101, "content": "cab", "single_word": true})"));
    added.push_back(json::parse(R"({"id": 102, "content": "[M]", "lstrip": true, "rstrip": true})"));
    added.push_back(json::parse(R"({"id": 104, "content": "\u00e9<"})"));
    // Token 103 is declared only in the config, keyed by its id as a string, so this also checks
    // that added tokens from both JSON inputs are merged.
    json config = json::parse(R"({"added_tokens_decoder": {"103": {"content": "bb", "normalized": true}}})");
    data["normalizer"] = json::parse(R"({"type":"Lowercase"})");
    auto t = build(data, config);
    ASSERT_TRUE(t.has_value()) << t.error().describe();
    struct Case {
        std::string text;
        std::vector<std::int64_t> ids;
    };
    // Text after an added token starts a new section with its own meta space, hence 8 on both
    // sides of 100. In the last two rows the first character must not swallow the start of the
    // "é<" that follows.
    const std::vector<Case> cases = {
        {"<<ENT>>", {100}},
        {"a<<ENT>>a", {8, 100, 8}},
        {"cab", {101}},
        {"xcab", {2, 11, 5, 7}},         // not a single word: tokenized as text
        {"a  [M]  a", {8, 102, 8}},      // the spaces around are absorbed
        {"BB", {103}},                   // matched after lower-casing
        {"[PAD]", {0}},
        {"\u00e9\u00e9<a", {2, 12, 104, 8}},  // a token that starts with a two-byte character
        {"\u65e5\u00e9<", {2, 1, 104}},
    };
    for (const Case& c : cases) EXPECT_EQ(encode(*t, c.text), c.ids) << c.text;
    // The lookup covers added tokens as well as vocabulary pieces, and an unknown name gives
    // nullopt rather than the unknown token's id.
    EXPECT_EQ(t->tokenId("<<ENT>>"), 100);
    EXPECT_EQ(t->tokenId("bc"), 9);
    EXPECT_EQ(t->tokenId("nope"), std::nullopt);
}

TEST(Tokenizer, UnsupportedComponentsFailTheLoadByName) {
    struct Case {
        std::string pointer;
        json value;
        TokenizerError::Kind kind;
        // Text that must occur in the error's description. For a component nested in a Sequence it
        // is the inner type, not the Sequence, so that the message points at the real obstacle.
        std::string named;
    };
    const std::vector<Case> cases = {
        {"/model/type", "BPE", TokenizerError::Kind::unsupported, "model BPE"},
        {"/normalizer", json::parse(R"({"type":"BertNormalizer"})"), TokenizerError::Kind::unsupported, "normalizer BertNormalizer"},
        {"/normalizer", json::parse(R"({"type":"Sequence","normalizers":[{"type":"NFC"},{"type":"StripAccents"}]})"),
         TokenizerError::Kind::unsupported, "normalizer StripAccents"},
        {"/pre_tokenizer", json::parse(R"({"type":"ByteLevel"})"), TokenizerError::Kind::unsupported, "pre-tokenizer ByteLevel"},
        {"/pre_tokenizer", json::parse(R"({"type":"Sequence","pretokenizers":[{"type":"Punctuation"}]})"),
         TokenizerError::Kind::unsupported, "pre-tokenizer Punctuation"},
        {"/model/vocab/3", json::array({"a"}), TokenizerError::Kind::invalid, "vocabulary entry 3"},
        {"/model/unk_id", 999, TokenizerError::Kind::invalid, "unk_id"},
        {"/normalizer", json::parse(R"({"type":"Replace","pattern":{"Regex":"("},"content":""})"),
         TokenizerError::Kind::invalid, "Replace pattern"},
        {"/normalizer", json::parse(R"({"type":"Precompiled","precompiled_charsmap":"AAAA"})"),
         TokenizerError::Kind::invalid, "Precompiled"},
    };
    for (const Case& c : cases) {
        json data = smallTokenizer();
        // The pointer replaces one node of a fresh copy, so a broken component can't affect the
        // next case. Entry 3 loses its score this way, and 999 lies beyond the 13 vocabulary
        // entries.
        data[json::json_pointer(c.pointer)] = c.value;
        auto t = build(data);
        ASSERT_FALSE(t.has_value()) << c.pointer;
        EXPECT_EQ(t.error().kind, c.kind) << c.pointer;
        EXPECT_NE(t.error().describe().find(c.named), std::string::npos) << t.error().describe();
    }
}

TEST(Tokenizer, ReadingFailsOnMissingOrMalformedFiles) {
    testsupport::TempDir dir;
    auto missing = TokenizerConfig::read(dir / "tokenizer.json");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, TokenizerError::Kind::fileUnreadable);

    // "[1, 2]" is valid JSON but not an object, and it is reported as malformed just like broken
    // or empty content.
    for (const char* body : {"{not json", "[1, 2]", ""}) {
        auto malformed = TokenizerConfig::read(dir.write("tokenizer.json", body));
        ASSERT_FALSE(malformed.has_value()) << body;
        EXPECT_EQ(malformed.error().kind, TokenizerError::Kind::malformedJSON) << body;
    }
    // Overwrites the malformed file with a good one, so the load that follows can fail only for
    // want of the config.
    dir.write("tokenizer.json", smallTokenizer().dump());
    EXPECT_FALSE(Tokenizer::load(dir.path()).has_value());  // tokenizer_config.json is missing
    // The number exceeds the range of a 64-bit integer, and the load must still succeed.
    dir.write("tokenizer_config.json", R"({"model_max_length": 1000000000000000019884624838656})");
    EXPECT_TRUE(Tokenizer::load(dir.path()).has_value());
}

TEST(Tokenizer, MalformedUTF8IsRefused) {
    auto t = build(smallTokenizer());
    ASSERT_TRUE(t.has_value());
    // The literal is split because a hex escape takes every hex digit that follows, so "b" would
    // otherwise become part of it. The byte FF never occurs in valid UTF-8.
    EXPECT_FALSE(t->encode("a\xFF" "b").has_value());
}
