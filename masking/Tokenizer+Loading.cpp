// Building a tokenizer from the JSON of "tokenizer.json" and "tokenizer_config.json".
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>

#include "masking/Tokenizer+Pipeline.hpp"
#include "masking/TokenizerConfig+Document.hpp"
#include "platform/foundation/Base64.hpp"

namespace Hushmark {

namespace {
using nlohmann::json;
using Error = TokenizerError;

// Two kinds of failure leave this loader: `invalid` for a document whose fields are missing or
// malformed, and `unsupported` for a component type that no branch here builds. Both return an
// unexpected value, so a caller can return either one directly whatever its own success type is.
std::unexpected<Error> invalid(std::string what) { return std::unexpected(Error{Error::Kind::invalid, std::move(what)}); }
std::unexpected<Error> unsupported(std::string what) {
    return std::unexpected(Error{Error::Kind::unsupported, std::move(what)});
}

// Rows of the embedding table of the DeBERTa-v3 models these tokenizers ship with.
constexpr std::int64_t modelFamilyEmbeddingRows = 128'100;

// A missing "type" and one that is not a string both come back as "". No branch matches that, so
// the caller ends in its `unsupported` case and reports "without a type".
std::string typeOf(const json& j) {
    if (auto it = j.find("type"); it != j.end() && it->is_string()) return it->get<std::string>();
    return "";
}

// A Boolean field that may be absent (then `fallback`) but not of another type.
std::expected<bool, Error> flag(const json& j, const char* key, bool fallback, const std::string& where) {
    auto it = j.find(key);
    // An explicit null counts as absent and yields the fallback. Only a present value of another
    // type, such as 1 or "true", is an error.
    if (it == j.end() || it->is_null()) return fallback;
    if (!it->is_boolean()) return invalid(where + " field \"" + key + "\" is not a Boolean");
    return it->get<bool>();
}

// Unlike `flag` there is no fallback: an absent or null field is an error. An empty string passes,
// so a caller that cannot accept one has to check for it.
std::expected<std::string, Error> text(const json& j, const char* key, const std::string& where) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return invalid(where + " has no string \"" + key + "\"");
    return it->get<std::string>();
}

// Real files nest a Sequence once or twice; a deeper document is hostile or broken, and building
// it would recurse as deep as it is nested.
constexpr int maxSequenceDepth = 16;

// Flattens the normalizer tree into one list in document order, so a Sequence of NFC and an inner
// Sequence of Strip and Lowercase gives three steps: NFC, Strip, Lowercase. The first bad item
// fails the whole build, and no partial list is returned.
std::expected<std::vector<NormalizerStep>, Error> normalizerSteps(const json& j, int depth = 0) {
    std::vector<NormalizerStep> steps;
    // Null stands for "no normalizer" and gives an empty list. `build` relies on this, since it
    // passes a null value when the member is absent.
    if (j.is_null()) return steps;
    if (!j.is_object()) return invalid("normalizer is not an object");
    const std::string type = typeOf(j);
    if (type == "Sequence") {
        // The outermost Sequence has depth 0, so sixteen nested levels (depths 0 to 15) are
        // accepted and the seventeenth is refused before its items are visited.
        if (depth >= maxSequenceDepth)
            return invalid("normalizer Sequence nested deeper than " + std::to_string(maxSequenceDepth) + " levels");
        auto list = j.find("normalizers");
        if (list == j.end() || !list->is_array()) return invalid("normalizer Sequence has no \"normalizers\" list");
        for (const json& item : *list) {
            auto inner = normalizerSteps(item, depth + 1);
            if (!inner) return std::unexpected(inner.error());
            steps.insert(steps.end(), std::make_move_iterator(inner->begin()), std::make_move_iterator(inner->end()));
        }
    } else if (type == "Strip") {
        auto left = flag(j, "strip_left", true, "normalizer Strip");
        auto right = flag(j, "strip_right", true, "normalizer Strip");
        if (!left) return std::unexpected(left.error());
        if (!right) return std::unexpected(right.error());
        steps.push_back(Normalizers::Strip{*left, *right});
    } else if (type == "Replace") {
        auto content = text(j, "content", "normalizer Replace");
        if (!content) return std::unexpected(content.error());
        auto pattern = j.find("pattern");
        if (pattern == j.end() || !pattern->is_object()) return invalid("normalizer Replace has no \"pattern\" object");
        Normalizers::Replace replace;
        replace.content = *content;
        // A literal "String" is looked at first and wins if both keys are present. It leaves
        // `replace.regex` at its default; only the "Regex" branch fills that in.
        if (auto s = pattern->find("String"); s != pattern->end() && s->is_string()) {
            replace.pattern = s->get<std::string>();
            // An empty literal would match at every position, so it is refused here and never
            // becomes a step.
            if (replace.pattern.empty()) return invalid("normalizer Replace has an empty pattern");
        } else if (auto r = pattern->find("Regex"); r != pattern->end() && r->is_string()) {
            replace.pattern = r->get<std::string>();
            // Compiling now makes a bad expression fail the load with its own message, and the
            // compiled form is kept in the step for reuse.
            auto compiled = ReplacePattern::make(replace.pattern);
            if (!compiled)
                return invalid("normalizer Replace pattern \"" + replace.pattern + "\" does not compile: " + compiled.error());
            replace.regex = std::move(*compiled);
        } else {
            return invalid("normalizer Replace pattern is neither String nor Regex");
        }
        steps.push_back(std::move(replace));
    } else if (type == "NFC") {
        steps.push_back(Normalizers::UnicodeForm{platform::Text::NormalizationForm::nfc});
    } else if (type == "NFD") {
        steps.push_back(Normalizers::UnicodeForm{platform::Text::NormalizationForm::nfd});
    } else if (type == "NFKC") {
        steps.push_back(Normalizers::UnicodeForm{platform::Text::NormalizationForm::nfkc});
    } else if (type == "NFKD") {
        steps.push_back(Normalizers::UnicodeForm{platform::Text::NormalizationForm::nfkd});
    } else if (type == "Lowercase") {
        steps.push_back(Normalizers::Lowercase{});
    } else if (type == "Precompiled") {
        auto field = j.find("precompiled_charsmap");
        std::optional<std::vector<std::uint8_t>> bytes;
        // An absent or null map is not refused here: `bytes` stays unset and the parser receives
        // an empty view, so the parser decides whether that is acceptable.
        if (field != j.end() && !field->is_null()) {
            if (!field->is_string()) return invalid("normalizer Precompiled \"precompiled_charsmap\" is not a string");
            // Read in place: the map is a few hundred kilobytes.
            bytes = platform::Base64::decode(field->get_ref<const std::string&>());
            if (!bytes) return invalid("normalizer Precompiled \"precompiled_charsmap\" is not Base64");
        }
        // The view points into `bytes`, which is declared outside the `if` above so that it is
        // still alive while the map is parsed.
        const std::string_view blob =
            bytes ? std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()) : std::string_view();
        auto map = PrecompiledCharsMap::parse(blob);
        if (!map) return invalid("normalizer Precompiled: " + map.error());
        steps.push_back(Normalizers::Precompiled{std::move(*map)});
    } else {
        // An unknown step stops the load instead of being skipped, because leaving out a
        // normalizer would silently change the text the model's pieces are matched against.
        return unsupported("normalizer " + (type.empty() ? std::string("without a type") : type));
    }
    return steps;
}

// Fills a Metaspace from its JSON; an absent "replacement" keeps the default that the type itself
// defines. When "prepend_scheme" is given, the older "add_prefix_space" is not read at all, so the
// two cannot conflict.
std::expected<Metaspace, Error> metaspace(const json& j) {
    Metaspace m;
    if (auto r = j.find("replacement"); r != j.end()) {
        if (!r->is_string() || r->get<std::string>().empty())
            return invalid("pre-tokenizer Metaspace \"replacement\" is not a non-empty string");
        m.replacement = r->get<std::string>();
    }
    if (auto scheme = j.find("prepend_scheme"); scheme != j.end() && !scheme->is_null()) {
        // A scheme that is not a string becomes "" and so falls through to the same error as an
        // unknown name.
        const std::string s = scheme->is_string() ? scheme->get<std::string>() : "";
        if (s == "always") m.prepend = Metaspace::Prepend::always;
        else if (s == "first") m.prepend = Metaspace::Prepend::first;
        else if (s == "never") m.prepend = Metaspace::Prepend::never;
        else return invalid("pre-tokenizer Metaspace \"prepend_scheme\" is not always, first or never");
    } else {
        // Files written before the scheme existed carry a Boolean.
        auto add = flag(j, "add_prefix_space", true, "pre-tokenizer Metaspace");
        if (!add) return std::unexpected(add.error());
        // The Boolean can only express two of the three schemes: true is `always`, false is
        // `never`, and `first` needs the newer field. With neither field present the result is
        // `always`.
        m.prepend = *add ? Metaspace::Prepend::always : Metaspace::Prepend::never;
    }
    auto split = flag(j, "split", true, "pre-tokenizer Metaspace");
    if (!split) return std::unexpected(split.error());
    m.split = *split;
    return m;
}

// Same flattening, depth limit and null handling as `normalizerSteps`, but the list is called
// "pretokenizers" and Metaspace is the only leaf type accepted.
std::expected<std::vector<Metaspace>, Error> preTokenizers(const json& j, int depth = 0) {
    std::vector<Metaspace> steps;
    if (j.is_null()) return steps;
    if (!j.is_object()) return invalid("pre_tokenizer is not an object");
    const std::string type = typeOf(j);
    if (type == "Sequence") {
        if (depth >= maxSequenceDepth)
            return invalid("pre-tokenizer Sequence nested deeper than " + std::to_string(maxSequenceDepth) + " levels");
        auto list = j.find("pretokenizers");
        if (list == j.end() || !list->is_array()) return invalid("pre-tokenizer Sequence has no \"pretokenizers\" list");
        for (const json& item : *list) {
            auto inner = preTokenizers(item, depth + 1);
            if (!inner) return std::unexpected(inner.error());
            steps.insert(steps.end(), inner->begin(), inner->end());
        }
    } else if (type == "Metaspace") {
        auto m = metaspace(j);
        if (!m) return std::unexpected(m.error());
        steps.push_back(*m);
    } else {
        return unsupported("pre-tokenizer " + (type.empty() ? std::string("without a type") : type));
    }
    return steps;
}

// Builds the Unigram model from pieces already collected in `document.vocabulary`, or else from
// the JSON list. The "vocab" list must exist in both cases, because its check comes before that
// choice.
std::expected<UnigramModel, Error> model(const TokenizerConfig::Document& document) {
    const json& data = document.json;
    auto m = data.find("model");
    if (m == data.end() || !m->is_object()) return invalid("tokenizer.json has no \"model\" object");
    const std::string type = typeOf(*m);
    if (type != "Unigram") return unsupported("model " + (type.empty() ? std::string("without a type") : type));
    auto vocab = m->find("vocab");
    if (vocab == m->end() || !vocab->is_array()) return invalid("model Unigram has no \"vocab\" list");
    // Read while the file was parsed, unless the document was built some other way.
    std::vector<UnigramModel::Piece> parsed;
    // A fault recorded along with the collected vocabulary is reported here, before any of those
    // pieces are used.
    if (document.vocabulary && document.vocabularyFault) return invalid(*document.vocabularyFault);
    if (!document.vocabulary) {
        parsed.reserve(vocab->size());
        for (const json& entry : *vocab) {
            // The order of these tests matters: the entry must be known to be an array of two
            // before it is indexed, since indexing a constant JSON array past its end is
            // undefined. Each good entry adds one piece, so `parsed.size()` in the message is the
            // index of the bad one.
            if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_number())
                return invalid("model Unigram vocabulary entry " + std::to_string(parsed.size()) + " is not a [piece, score] pair");
            parsed.push_back({entry[0].get<std::string>(), entry[1].get<double>()});
        }
    }
    // Binds to whichever list applies without copying it. `parsed` is declared at function level
    // so that this reference stays valid until the model is made.
    const std::vector<UnigramModel::Piece>& pieces = document.vocabulary ? *document.vocabulary : parsed;
    std::optional<std::int64_t> unk;
    if (auto u = m->find("unk_id"); u != m->end() && !u->is_null()) {
        if (!u->is_number_integer()) return invalid("model Unigram \"unk_id\" is not an integer");
        unk = u->get<std::int64_t>();
    }
    auto byteFallback = flag(*m, "byte_fallback", false, "model Unigram");
    if (!byteFallback) return std::unexpected(byteFallback.error());
    return UnigramModel::make(pieces, unk, *byteFallback);
}

// Reads one added token from either file. In "added_tokens" the id is a field of the entry, so
// `id` is none; in "added_tokens_decoder" the id is the entry's key and is passed in, and an "id"
// field is then ignored. The range of the id is checked later, in `build`.
std::expected<AddedToken, Error> addedToken(const json& j, std::optional<std::int64_t> id, const std::string& where) {
    if (!j.is_object()) return invalid(where + " is not an object");
    AddedToken t;
    if (id) {
        t.id = *id;
    } else {
        auto field = j.find("id");
        if (field == j.end() || !field->is_number_integer()) return invalid(where + " has no integer \"id\"");
        // An unsigned number beyond the signed range would wrap to a negative id.
        if (field->is_number_unsigned() && field->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            return invalid(where + " id is outside the vocabulary");
        t.id = field->get<std::int64_t>();
    }
    auto content = text(j, "content", where);
    if (!content) return std::unexpected(content.error());
    // Empty content has no first byte and would end at the matcher's root node, so it must not get
    // as far as `AddedTokenMatcher::add`.
    if (content->empty()) return invalid(where + " has empty content");
    t.content = *content;
    // Pairs each JSON key with the member it sets. An absent flag means false, and the first one
    // of a wrong type fails the token.
    for (auto [key, target] : {std::pair{"single_word", &t.singleWord}, std::pair{"lstrip", &t.lstrip},
                               std::pair{"rstrip", &t.rstrip}, std::pair{"normalized", &t.normalized},
                               std::pair{"special", &t.special}}) {
        auto value = flag(j, key, false, where);
        if (!value) return std::unexpected(value.error());
        *target = *value;
    }
    return t;
}

std::expected<std::vector<AddedToken>, Error> addedTokens(const json& data, const json& config) {
    std::vector<AddedToken> tokens;
    if (auto list = data.find("added_tokens"); list != data.end() && !list->is_null()) {
        if (!list->is_array()) return invalid("tokenizer.json \"added_tokens\" is not a list");
        for (const json& item : *list) {
            auto t = addedToken(item, std::nullopt, "added token " + std::to_string(tokens.size()));
            if (!t) return std::unexpected(t.error());
            tokens.push_back(std::move(*t));
        }
    }
    // Here a decoder that is not an object is passed over, whereas an "added_tokens" value that is
    // not a list is an error.
    if (auto decoder = config.find("added_tokens_decoder"); decoder != config.end() && decoder->is_object()) {
        for (const auto& [key, item] : decoder->items()) {
            std::int64_t id = 0;
            try {
                std::size_t used = 0;
                id = std::stoll(key, &used);
                // `stoll` stops at the first character it cannot use: "12a" gives 12 with `used`
                // at 2 of 3, so the key is refused. A key without digits or beyond 64 bits throws
                // by itself and ends in the same handler.
                if (used != key.size()) throw std::invalid_argument(key);
            } catch (const std::exception&) {
                return invalid("tokenizer_config.json added token id \"" + key + "\" is not a number");
            }
            // Entries are matched by id alone, so for an id found in both files the flags and
            // content from tokenizer.json stand and this entry is not even validated.
            if (std::any_of(tokens.begin(), tokens.end(), [&](const AddedToken& t) { return t.id == id; })) continue;
            auto t = addedToken(item, id, "tokenizer_config.json added token " + key);
            if (!t) return std::unexpected(t.error());
            tokens.push_back(std::move(*t));
        }
    }
    return tokens;
}
}  // namespace

// Inserts the content byte by byte into a trie kept in one vector, where children are indices and
// node 0 is the root. The root must already exist.
void AddedTokenMatcher::add(const std::string& content, std::size_t tokenIndex) {
    // The cast keeps bytes from 0x80 up, as in any multi-byte UTF-8 character, from becoming a
    // negative index where `char` is signed.
    if (!content.empty()) firstBytes_[static_cast<unsigned char>(content[0])] = true;
    std::size_t node = 0;
    for (unsigned char c : content) {
        auto it = nodes_[node].children.find(c);
        if (it == nodes_[node].children.end()) {
            nodes_.push_back({});
            // `push_back` may move the nodes, which is why the parent is looked up again by index
            // instead of through a reference held from before.
            it = nodes_[node].children.emplace(c, nodes_.size() - 1).first;
        }
        node = it->second;
    }
    // If the same content is added twice, the first token keeps the node.
    if (!nodes_[node].tokenIndex) nodes_[node].tokenIndex = tokenIndex;
}

// Walks the trie from `position` and remembers the last node that ended a token, so the longest
// match wins. With tokens "ab" and "abcd", the text "abcx" passes "ab", goes on to "c", stops at
// "x" and returns length 2. Lengths are in bytes.
std::optional<AddedTokenMatcher::Match> AddedTokenMatcher::longestAt(std::string_view text, std::size_t position) const {
    std::optional<Match> found;
    std::size_t node = 0;
    for (std::size_t i = position; i < text.size(); ++i) {
        auto it = nodes_[node].children.find(static_cast<unsigned char>(text[i]));
        if (it == nodes_[node].children.end()) break;
        node = it->second;
        if (nodes_[node].tokenIndex) found = Match{i + 1 - position, *nodes_[node].tokenIndex};
    }
    return found;
}

// Assembles the pipeline in stages and returns at the first error, so a half-built one never
// leaves. The model has to come before the added tokens, because its size takes part in their id
// check.
std::expected<Tokenizer, TokenizerError> Tokenizer::build(const TokenizerConfig& config, const TokenizerConfig& data) {
    const json& d = data.document().json;
    const json& c = config.document().json;
    auto pipeline = std::make_shared<Pipeline>();

    auto unigram = model(data.document());
    if (!unigram) return std::unexpected(unigram.error());
    pipeline->model = std::move(*unigram);

    // Members are read in place: a copy of a hostile document would recurse as deep as it is nested.
    static const json absent;
    // The explicit reference return type matters, as a deduced one would copy the member. `absent`
    // is static so that the reference to it outlives the call.
    auto member = [&](const char* key) -> const json& {
        auto it = d.find(key);
        return it == d.end() ? absent : *it;
    };
    auto normalizers = normalizerSteps(member("normalizer"));
    if (!normalizers) return std::unexpected(normalizers.error());
    pipeline->normalizers = std::move(*normalizers);

    auto pre = preTokenizers(member("pre_tokenizer"));
    if (!pre) return std::unexpected(pre.error());
    pipeline->preTokenizers = std::move(*pre);

    auto added = addedTokens(d, c);
    if (!added) return std::unexpected(added.error());
    // An added token's id names a row of the model's embedding table: the pieces come first and
    // the added tokens follow them, in a table of at least the model family's size. An id outside
    // that table would make the model embed some other token, or none, without a word.
    const std::int64_t rows = std::max<std::int64_t>(
        std::int64_t(pipeline->model.size() + added->size()), modelFamilyEmbeddingRows);
    // With 32,000 pieces and 10 added tokens the sum is below the family's size, so `rows` is
    // 128,100 and the highest accepted id is 128,099. With 130,000 pieces and 5 added tokens it is
    // 130,005.
    for (const AddedToken& t : *added) {
        if (t.id < 0 || t.id >= rows)
            return invalid("added token \"" + t.content + "\" has id " + std::to_string(t.id) +
                           ", outside the vocabulary of " + std::to_string(rows) + " ids");
    }
    pipeline->addedTokens = std::move(*added);
    // The matchers store `i`, a position in `pipeline->addedTokens`, so the list is moved into
    // place first and must not be reordered afterwards. Each token goes into exactly one matcher,
    // chosen by its `normalized` flag.
    for (std::size_t i = 0; i < pipeline->addedTokens.size(); ++i) {
        const AddedToken& t = pipeline->addedTokens[i];
        (t.normalized ? pipeline->normalizedTokens : pipeline->rawTokens).add(t.content, i);
        // `try_emplace` keeps the first id for a repeated content, in line with the matcher, which
        // also keeps the first token.
        pipeline->addedIds.try_emplace(t.content, t.id);
    }
    return Tokenizer(std::move(pipeline));
}

std::expected<Tokenizer, TokenizerError> Tokenizer::load(const std::filesystem::path& folder) {
    auto data = TokenizerConfig::read(folder / "tokenizer.json");
    if (!data) return std::unexpected(data.error());
    auto config = TokenizerConfig::read(folder / "tokenizer_config.json");
    if (!config) return std::unexpected(config.error());
    // Both parameters have the same type, so swapped arguments would still compile: the
    // configuration goes first, although it is read second.
    return build(*config, *data);
}

}  // namespace Hushmark
