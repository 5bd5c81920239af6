// Tokenizer files that a hostile download or a broken converter can produce.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <map>
#include <random>

#include "masking/PrecompiledCharsMap.hpp"
#include "masking/Tokenizer.hpp"
#include "masking/TokenizerConfig+Document.hpp"
#include "platform/foundation/Files.hpp"
#include "tests/support/TestSupport.hpp"

namespace tokenizer_hostile_test {

using Hushmark::Tokenizer;
using Hushmark::TokenizerConfig;
using Hushmark::TokenizerError;
using nlohmann::json;

namespace {

json smallTokenizer() {
    return json::parse(R"({
      "added_tokens": [
        {"id": 0, "content": "[PAD]", "special": true},
        {"id": 1, "content": "[UNK]", "special": true}
      ],
      "normalizer": null,
      "pre_tokenizer": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": true},
      "model": {"type": "Unigram", "unk_id": 1, "byte_fallback": false, "vocab": [
        ["[PAD]", 0.0], ["[UNK]", 0.0], ["\u2581", -2.0], ["a", -3.0], ["b", -3.0], ["x", -4.0]
      ]}
    })");
}

std::expected<Tokenizer, TokenizerError> buildText(const std::string& data, const std::string& config = "{}") {
    auto d = TokenizerConfig::parse(data);
    auto c = TokenizerConfig::parse(config);
    if (!d) return std::unexpected(d.error());
    if (!c) return std::unexpected(c.error());
    return Tokenizer::build(*c, *d);
}

std::expected<Tokenizer, TokenizerError> build(const json& data, const json& config = json::object()) {
    return buildText(data.dump(), config.dump());
}

// `inner` wrapped in `levels` Sequences, written as text: the document is built without
// recursion, as an attacker's file would be.
std::string nested(const std::string& sequenceType, const std::string& listKey, int levels, const std::string& inner) {
    std::string text;
    text.reserve(std::size_t(levels) * 48 + inner.size());
    for (int i = 0; i < levels; ++i) text += R"({"type":")" + sequenceType + R"(",")" + listKey + R"(":[)";
    text += inner;
    for (int i = 0; i < levels; ++i) text += "]}";
    return text;
}

std::string withMember(const std::string& member, const std::string& value) {
    std::string data = smallTokenizer().dump();
    data.pop_back();  // the closing brace
    return data + R"(,")" + member + R"(":)" + value + "}";
}

// A character map whose trie maps "a" to "b" and then runs on along "a" in a loop with no further
// key: a walk that followed the trie to the end of the text from every position took quadratic
// time (40,000 characters: 44 s under the address sanitizer).
std::string chainedCharacterMap() {
    std::vector<std::uint32_t> units(0x300, 0);
    constexpr std::uint32_t hasLeaf = 1u << 8;
    units[0] = 0x100u << 10;                       // the root's children start at 0x100
    units[0x161] = 'a' | hasLeaf | (0x361u << 10);  // "a" ends a key; its children start at 0x200
    units[0x200] = 0x80000000u;                     // the key's value: replacement offset 0
    units[0x261] = 'a' | (0x61u << 10);             // "aa" leads back to itself, ending no key
    std::string blob;
    auto put = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) blob.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    put(static_cast<std::uint32_t>(units.size() * 4));
    for (auto unit : units) put(unit);
    blob += std::string("b\0", 2);
    return blob;
}

}  // namespace

TEST(TokenizerHostile, AChainedCharacterMapNormalisesEachKeyOnce) {
    auto map = Hushmark::PrecompiledCharsMap::parse(chainedCharacterMap());
    ASSERT_TRUE(map) << map.error();
    const std::pair<std::string, std::string> cases[] = {
        {"a", "b"},
        {"xaay", "xbby"},
        {std::string(40'000, 'a'), std::string(40'000, 'b')},  // linear: each walk stops after one byte
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(map->normalize(text), expected) << text.size();
}

TEST(TokenizerHostile, DeeplyNestedSequencesAreRefusedAtLoad) {
    struct Case {
        std::string member, listKey, inner;
    };
    const Case cases[] = {
        {"normalizer", "normalizers", R"({"type":"Lowercase"})"},
        {"pre_tokenizer", "pretokenizers", R"({"type":"Metaspace"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        // A few levels, as converters write them, still load.
        auto shallow = buildText(withMember(c.member, nested("Sequence", c.listKey, 16, c.inner)));
        ASSERT_TRUE(shallow) << shallow.error().describe();
        EXPECT_EQ(shallow->encode("ab").value(), (std::vector<std::int64_t>{2, 3, 4}));

        auto deep = buildText(withMember(c.member, nested("Sequence", c.listKey, 17, c.inner)));
        ASSERT_FALSE(deep);
        EXPECT_EQ(deep.error().kind, TokenizerError::Kind::invalid);
        EXPECT_NE(deep.error().detail.find("nested deeper than 16 levels"), std::string::npos) << deep.error().detail;
    }
}

TEST(TokenizerHostile, FilesOnDiskNestedFiftyThousandLevelsFailToLoad) {
    testsupport::TempDir dir;
    dir.write("tokenizer_config.json", "{}");
    // About 2 MB each.
    const std::pair<std::string, std::string> files[] = {
        {"normalizer", nested("Sequence", "normalizers", 50'000, R"({"type":"NFC"})")},
        {"pre_tokenizer", nested("Sequence", "pretokenizers", 50'000, R"({"type":"Metaspace"})")},
    };
    for (const auto& [member, value] : files) {
        SCOPED_TRACE(member);
        dir.write("tokenizer.json", withMember(member, value));
        auto loaded = Tokenizer::load(dir.path());
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().kind, TokenizerError::Kind::invalid);
        EXPECT_NE(loaded.error().detail.find("nested deeper than 16 levels"), std::string::npos);
    }
}

TEST(TokenizerHostile, ABacktrackingReplacePatternFailsTheEncodingAndLeavesOthersWorking) {
    json data = smallTokenizer();
    data["normalizer"] = json::parse(R"({"type":"Replace","pattern":{"Regex":"(a+)+$"},"content":"x"})");
    auto t = build(data);
    ASSERT_TRUE(t) << t.error().describe();
    // Short texts are fine, also where the pattern matches.
    EXPECT_EQ(t->encode("baa").value(), (std::vector<std::int64_t>{2, 4, 5}));
    // 41 characters that almost match: exponential backtracking, cut off by the time limit.
    const std::string hostile = std::string(40, 'a') + "b";
    auto stalled = t->encode(hostile);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().kind, TokenizerError::Kind::invalid);
    EXPECT_NE(stalled.error().detail.find("ran out of time"), std::string::npos) << stalled.error().detail;
    // The tokenizer is not left stuck: the next text encodes.
    EXPECT_EQ(t->encode("ab").value(), (std::vector<std::int64_t>{2, 3, 4}));
}

TEST(TokenizerHostile, ReplaceContentIsLiteral) {
    json data = smallTokenizer();
    data["normalizer"] = json::parse(R"({"type":"Replace","pattern":{"Regex":"b+"},"content":"$0\\x"})");
    data["model"]["vocab"].push_back(json::array({"$", -3.0}));
    data["model"]["vocab"].push_back(json::array({"0", -3.0}));
    data["model"]["vocab"].push_back(json::array({"\\", -3.0}));
    auto t = build(data);
    ASSERT_TRUE(t) << t.error().describe();
    // "abb" becomes "a$0\x": one replacement, with "$0" and "\" kept as written.
    EXPECT_EQ(t->encode("abb").value(), (std::vector<std::int64_t>{2, 3, 6, 7, 8, 5}));
}

TEST(TokenizerHostile, AddedTokenIdsOutsideTheVocabularyAreRefused) {
    for (const char* id : {"-1", "5000000", "9223372036854775807", "-9223372036854775808", "18446744073709551615"}) {
        SCOPED_TRACE(id);
        json data = smallTokenizer();
        data["added_tokens"].push_back(json::parse(std::string(R"({"content":"<<X>>","special":true,"id":)") + id + "}"));
        auto refused = build(data);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, TokenizerError::Kind::invalid);

        // The same through the configuration's table of added tokens.
        auto config = json::parse(std::string(R"({"added_tokens_decoder":{")") + id + R"(":{"content":"<<Y>>"}}})");
        auto fromConfig = build(smallTokenizer(), config);
        ASSERT_FALSE(fromConfig);
        EXPECT_EQ(fromConfig.error().kind, TokenizerError::Kind::invalid);
    }
    // Ids after the pieces, as the model's own special tokens have, are kept.
    json data = smallTokenizer();
    data["added_tokens"].push_back(json::parse(R"({"id":128001,"content":"<<ENT>>","special":true})"));
    data["added_tokens"].push_back(json::parse(R"({"id":6,"content":"<<NEXT>>","special":true})"));
    auto kept = build(data);
    ASSERT_TRUE(kept) << kept.error().describe();
    EXPECT_EQ(kept->tokenId("<<ENT>>"), 128001);
    EXPECT_EQ(kept->encode("<<NEXT>>").value(), (std::vector<std::int64_t>{6}));
}

TEST(TokenizerHostile, PieceLookupsInTheTrie) {
    json data = smallTokenizer();
    auto& vocab = data["model"]["vocab"];
    // Duplicates keep the first id; an empty piece is found by its id alone; pieces that are
    // prefixes of each other and bytes above 0x7F each keep their own node.
    vocab.push_back(json::array({"a", -1.0}));           // 6: duplicate of 3
    vocab.push_back(json::array({"", -9.0}));            // 7
    vocab.push_back(json::array({"\u00e9", -3.0}));      // 8
    vocab.push_back(json::array({"\u2581ab", -1.0}));    // 9
    vocab.push_back(json::array({"\u2581abx", -1.0}));   // 10
    auto t = build(data);
    ASSERT_TRUE(t) << t.error().describe();
    EXPECT_EQ(t->tokenId("a"), 3);
    EXPECT_EQ(t->tokenId(""), 7);
    EXPECT_EQ(t->tokenId("\u00e9"), 8);
    EXPECT_EQ(t->tokenId("\u2581abx"), 10);
    EXPECT_EQ(t->tokenId("\u2581abxa"), std::nullopt);
    EXPECT_EQ(t->tokenId("\u2581a"), std::nullopt);
    EXPECT_EQ(t->encode("ab \u00e9").value(), (std::vector<std::int64_t>{9, 2, 8}));
    EXPECT_EQ(t->encode("abx").value(), (std::vector<std::int64_t>{10}));
}

// Enough pieces to fill many blocks of the trie's array, over one- to four-byte characters, with
// duplicates among them: each piece is found by its first id, a text that only starts like a
// piece is not, and encoding a piece alone gives that piece.
TEST(TokenizerHostile, EveryPieceOfALargeVocabularyIsFoundAndEncoded) {
    json data = smallTokenizer();
    data["pre_tokenizer"] = nullptr;
    auto& vocab = data["model"]["vocab"];
    const std::vector<std::string> alphabet = {"a", "b", "c", "d", "e", "~", "\x01", "\u00e9", "\u00ff",
                                               "\u2581", "\u65e5", "\U0001F600"};
    std::mt19937 random(37);
    std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1), length(1, 7);
    std::map<std::string, std::int64_t> firstIds;
    for (const auto& entry : vocab) firstIds.try_emplace(entry[0].get<std::string>(), std::int64_t(firstIds.size()));
    while (vocab.size() < 30'000) {
        std::string piece;
        for (std::size_t n = length(random); n > 0; --n) piece += alphabet[letter(random)];
        firstIds.try_emplace(piece, std::int64_t(vocab.size()));
        vocab.push_back(json::array({piece, -1.0}));
    }
    ASSERT_LT(firstIds.size(), vocab.size());  // some pieces came twice
    auto t = build(data);
    ASSERT_TRUE(t) << t.error().describe();
    std::size_t checked = 0;
    for (const auto& [piece, id] : firstIds) {
        ASSERT_EQ(t->tokenId(piece), id) << piece;
        if (!firstIds.contains(piece + "q")) {
            EXPECT_EQ(t->tokenId(piece + "q"), std::nullopt) << piece;
        }
        // Every tenth: encoding is slower under the sanitizers.
        if (checked++ % 10 == 0 && id >= 2) {
            EXPECT_EQ(t->encode(piece).value(), (std::vector<std::int64_t>{id})) << piece;
        }
    }
}

TEST(TokenizerHostile, VocabularyEntriesAreCheckedWhileTheFileIsRead) {
    struct Case {
        json entry;
        std::size_t index;
    };
    const std::vector<Case> cases = {
        {json::array({"a"}), 6},
        {json::array({"a", 1.0, 2.0}), 6},
        {json::array({1.0, "a"}), 6},
        {json("a"), 6},
        {json::object({{"piece", "a"}}), 6},
        {json::array({json::array({"a"}), 1.0}), 6},
        {json::array({"a", nullptr}), 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.dump());
        json data = smallTokenizer();
        data["model"]["vocab"].push_back(c.entry);
        data["model"]["vocab"].push_back(json::array({"z", -1.0}));
        auto t = build(data);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().kind, TokenizerError::Kind::invalid);
        EXPECT_EQ(t.error().detail, "model Unigram vocabulary entry " + std::to_string(c.index) + " is not a [piece, score] pair");
    }
    // Only the model's own list is read that way: "vocab" elsewhere stays in the document, and
    // integer scores count as numbers.
    json data = smallTokenizer();
    data["extra"] = json::parse(R"({"vocab": [["q", 1]], "model": {"vocab": 3}})");
    data["model"]["vocab"].push_back(json::array({"z", -1}));
    auto t = build(data);
    ASSERT_TRUE(t) << t.error().describe();
    EXPECT_EQ(t->vocabularySize(), 7u);
    EXPECT_EQ(t->tokenId("z"), 6);
    EXPECT_EQ(t->tokenId("q"), std::nullopt);
    // Not JSON at all is still reported as such.
    auto broken = buildText(R"({"model": {"type": "Unigram", "vocab": [["a", 0.0], )");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, TokenizerError::Kind::malformedJSON);
}

// The vocabulary is read by a reader of its own; on every text it must refuse what the JSON
// library refuses and read what it reads to the same bytes and the same doubles.
TEST(TokenizerHostile, TheVocabularyReadsAsTheJsonLibraryReadsIt) {
    enum class Expect { read, fault, malformed };
    struct Case {
        std::string vocab;  // the text of "model"."vocab"
        Expect expect;
    };
    const std::vector<Case> cases = {
        {R"([["a\"b\\c\/d\b\f\n\r\t", -1.5], ["\u00e9\u2581x", -2]])", Expect::read},
        {R"([["\ud83d\ude00", -1], ["\uD83D\uDE00z", -1], ["a\u0000b", -3]])", Expect::read},
        {"[[\"\xE2\x96\x81\xF0\x9F\x98\x80\xC3\xA9\", -1]]", Expect::read},
        {R"([["\ud83d", -1]])", Expect::malformed},
        {R"([["\ud83d\u0041", -1]])", Expect::malformed},
        {R"([["\ud83dx", -1]])", Expect::malformed},
        {R"([["\ude00", -1]])", Expect::malformed},
        {R"([["\u12G4", -1]])", Expect::malformed},
        {R"([["\u12"]])", Expect::malformed},
        {R"([["\x41", -1]])", Expect::malformed},
        {"[[\"a\x01\", -1]]", Expect::malformed},
        {"[[\"a\tb\", -1]]", Expect::malformed},
        {"[[\"\xC0\x80\", -1]]", Expect::malformed},
        {"[[\"\xED\xA0\x80\", -1]]", Expect::malformed},
        {"[[\"\xF4\x90\x80\x80\", -1]]", Expect::malformed},
        {"[[\"\xE2\x82\", -1]]", Expect::malformed},
        {"[[\"\xFF\", -1]]", Expect::malformed},
        {R"([["a", 1e400]])", Expect::malformed},
        {R"([["a", -1E+400]])", Expect::malformed},
        {R"([["a", 1.7976931348623159e308]])", Expect::malformed},
        {R"([["a", 1.7976931348623157e308], ["b", -1.7976931348623157E308]])", Expect::read},
        {R"([["a", 1e-400], ["b", 4.9e-324], ["c", 2.2250738585072011e-308]])", Expect::read},
        {R"([["a", 123456789012345678901234567890], ["b", 18446744073709551615], ["c", -9223372036854775808]])", Expect::read},
        {R"([["a", 9007199254740993], ["b", -9007199254740993], ["c", 18446744073709551617]])", Expect::read},
        {R"([["a", -0], ["b", -0.0], ["c", 0.1], ["d", -0.30000000000000004], ["e", 5e-1]])", Expect::read},
        {R"([["a", 01]])", Expect::malformed},
        {R"([["a", 1.]])", Expect::malformed},
        {R"([["a", .5]])", Expect::malformed},
        {R"([["a", +1]])", Expect::malformed},
        {R"([["a", -]])", Expect::malformed},
        {R"([["a", 1e]])", Expect::malformed},
        {R"([["a", 1e+]])", Expect::malformed},
        {R"([["a", NaN]])", Expect::malformed},
        {R"([["a", -Infinity]])", Expect::malformed},
        {R"([ [ "a" , -1 ] ,	["b",-2]
           ])", Expect::read},
        {R"([])", Expect::read},
        {R"([["a", -1])", Expect::malformed},
        {R"([["a", -1],])", Expect::malformed},
        {R"([["a", -1],,["b", -1]])", Expect::malformed},
        {R"([["a", -1] /* note */])", Expect::malformed},
        {R"([["a", -1] ["b", -1]])", Expect::malformed},
        {R"([["a", -1], ["b"]])", Expect::fault},
        {R"([["a", -1], true])", Expect::fault},
        {R"([["a", -1], ["b", "1"]])", Expect::fault},
        {R"([["a", -1], ["b", -1, 2]])", Expect::fault},
        {R"([[-1, "a"]])", Expect::fault},
        {R"([{"a": 1}, ["b", -1]])", Expect::fault},
        {R"([["a", [1]]])", Expect::fault},
        {R"([["a", null], [[[[{"deep": [[]]}]]]]])", Expect::fault},
        {R"([["b"], ["a", 1e999]])", Expect::malformed},
        {R"([["b"], ["a", -1], ["c", -1)", Expect::malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vocab);
        for (const std::string& text :
             {R"({"model": {"type": "Unigram", "unk_id": 0, "vocab": )" + c.vocab + "}}",
              "\xEF\xBB\xBF" R"( {"mod\u0065l" : {"vocab": )" + c.vocab + R"(, "type": "Unigram"}, "after": [1, {"x": "y"}]} )"}) {
            const json reference = json::parse(text, nullptr, false);
            const auto parsed = TokenizerConfig::parse(text);
            if (reference.is_discarded()) {
                EXPECT_EQ(c.expect, Expect::malformed);
                ASSERT_FALSE(parsed);
                EXPECT_EQ(parsed.error().kind, TokenizerError::Kind::malformedJSON);
                continue;
            }
            ASSERT_TRUE(parsed) << parsed.error().describe();
            const auto& document = parsed->document();
            EXPECT_EQ(document.json["model"]["vocab"], json::array());
            EXPECT_EQ(document.json.value("after", json()), reference.value("after", json()));
            ASSERT_TRUE(document.vocabulary);
            std::optional<std::size_t> faultAt;
            std::vector<Hushmark::UnigramModel::Piece> pieces;
            for (const json& entry : reference["model"]["vocab"]) {
                if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_number()) {
                    faultAt = pieces.size();
                    break;
                }
                pieces.push_back({entry[0].get<std::string>(), entry[1].get<double>()});
            }
            if (faultAt) {
                EXPECT_EQ(c.expect, Expect::fault);
                EXPECT_EQ(document.vocabularyFault,
                          "model Unigram vocabulary entry " + std::to_string(*faultAt) + " is not a [piece, score] pair");
                continue;
            }
            EXPECT_EQ(c.expect, Expect::read);
            EXPECT_EQ(document.vocabularyFault, std::nullopt);
            ASSERT_EQ(document.vocabulary->size(), pieces.size());
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                EXPECT_EQ((*document.vocabulary)[i].text, pieces[i].text) << i;
                // Bit for bit: the sign of a zero and the last digit of a rounding count.
                EXPECT_EQ(std::bit_cast<std::uint64_t>((*document.vocabulary)[i].score),
                          std::bit_cast<std::uint64_t>(pieces[i].score))
                    << i << ": " << (*document.vocabulary)[i].score << " against " << pieces[i].score;
            }
        }
    }
}

// Outside the vocabulary the document is the JSON library's own, numbers and strings included;
// a file cut anywhere is refused.
TEST(TokenizerHostile, TheRestOfTheFileIsReadWholeAndATruncatedFileIsRefused) {
    json data = smallTokenizer();
    data["normalizer"] = json::parse(R"({"type": "Replace", "pattern": {"String": "\ud83d\ude01"}, "content": "x"})");
    data["model"]["vocab"].push_back(json::array({"\u2581\U0001F600", -1.25}));
    data["model_max_length"] = 1e30;
    data["truncation"] = nullptr;
    const std::string text = data.dump();
    auto t = buildText(text);
    ASSERT_TRUE(t) << t.error().describe();
    EXPECT_EQ(t->tokenId("\u2581\U0001F600"), 6);
    EXPECT_EQ(t->encode("\U0001F600").value(), (std::vector<std::int64_t>{6}));
    const auto parsed = TokenizerConfig::parse(text);
    ASSERT_TRUE(parsed);
    json expected = data;
    expected["model"]["vocab"] = json::array();
    EXPECT_EQ(parsed->document().json, expected);
    // Numbers keep the library's types (an id check tells unsigned from signed), and the last of
    // duplicate keys wins, the vocabulary's included.
    const std::string numbers = R"({"a": 5, "b": -5, "c": -0, "d": 0, "e": 18446744073709551615, "f": 18446744073709551616,
        "g": -9223372036854775808, "h": -9223372036854775809, "i": 1.5, "j": -0.0, "k": 1e2, "l": [1, -1, 2.5e-3],
        "x": {"y": 1}, "x": [2], "model": {"vocab": [["q", 1]]}, "model": {"vocab": [["z", -2], ["y", 3]], "vocab": [["w", 4]]}})";
    const json reference = json::parse(numbers);
    const auto read = TokenizerConfig::parse(numbers);
    ASSERT_TRUE(read) << read.error().describe();
    json readTree = read->document().json;
    EXPECT_EQ(readTree["model"], json::parse(R"({"vocab": []})"));
    readTree.erase("model");
    json referenceTree = reference;
    referenceTree.erase("model");
    EXPECT_EQ(readTree, referenceTree);
    for (const auto& [key, value] : referenceTree.items()) {
        EXPECT_EQ(readTree[key].type(), value.type()) << key;
        if (value.is_array()) {
            for (std::size_t i = 0; i < value.size(); ++i) {
                EXPECT_EQ(readTree[key][i].type(), value[i].type()) << key << i;
            }
        }
    }
    EXPECT_TRUE(std::signbit(readTree["j"].get<double>()));
    ASSERT_TRUE(read->document().vocabulary);
    ASSERT_EQ(read->document().vocabulary->size(), 1u);
    EXPECT_EQ(read->document().vocabulary->front().text, "w");
    for (std::size_t length = 0; length < text.size(); ++length) {
        const auto cut = TokenizerConfig::parse(std::string_view(text).substr(0, length));
        ASSERT_FALSE(cut) << length;
        EXPECT_EQ(cut.error().kind, TokenizerError::Kind::malformedJSON) << length;
    }
}

// The JSON library ends its input at a NUL byte, so a file with a zero-filled tail (a copy cut
// short of its last write, a preallocated file) always loaded: it still does, and what the library
// refuses is still refused.
TEST(TokenizerHostile, NULBytesAreReadAsTheJsonLibraryReadsThem) {
    const std::string text = smallTokenizer().dump();
    using namespace std::string_literals;
    const std::vector<std::string> cases{
        text + std::string(4096, '\0'),
        text + " \n\t"s + "\0"s + "not json at all {",
        text + "\0"s + "{"s,
        "\0"s + text,
        R"({"a": 1)"s + "\0"s + "}"s,
        R"({"a": 12)"s + "\0"s,
        R"({"a": "x)"s + "\0"s + R"("})"s,
        R"({"a": tr)"s + "\0"s + "ue}"s,
        "[1]"s + "\0"s,
        "\xEF\xBB\xBF"s + R"({"a": [1, 2]})"s + "\0\0"s,
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string& c = cases[i];
        const json reference = json::parse(c, nullptr, false);
        const auto parsed = TokenizerConfig::parse(c);
        if (reference.is_discarded() || !reference.is_object()) {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error().kind, TokenizerError::Kind::malformedJSON);
            continue;
        }
        ASSERT_TRUE(parsed) << parsed.error().describe();
        json expected = reference;
        if (expected.contains("model")) expected["model"]["vocab"] = json::array();
        EXPECT_EQ(parsed->document().json, expected);
    }

    // From disk, the whole tokenizer builds and encodes.
    testsupport::TempDir dir;
    ASSERT_TRUE(platform::Files::writeAtomically(dir / "tokenizer.json", text + std::string(1 << 16, '\0')));
    auto data = TokenizerConfig::read(dir / "tokenizer.json");
    ASSERT_TRUE(data) << data.error().describe();
    auto config = TokenizerConfig::parse("{}");
    auto tokenizer = Tokenizer::build(*config, *data);
    ASSERT_TRUE(tokenizer) << tokenizer.error().describe();
    EXPECT_TRUE(tokenizer->encode("ab x"));
    EXPECT_EQ(tokenizer->tokenId("x"), 5);
}

}  // namespace tokenizer_hostile_test
