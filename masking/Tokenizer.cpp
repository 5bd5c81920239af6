/*
 * Turns text into token ids. The text is first cut at the added tokens matched as given; each
 * stretch between them is normalized, cut again at the tokens matched in normalized text, split
 * into pieces by the Metaspace steps and handed to the Unigram model. Added tokens put their own
 * id straight into the list, so ids come out in text order. Byte offsets belong to the string that
 * was cut: the outer cut's to the input, the inner cut's to that stretch's normalized copy.
 * Everything is read from the shared pipeline and nothing is written back to it.
 */
#include "masking/Tokenizer.hpp"

#include "masking/Tokenizer+Pipeline.hpp"
#include "platform/foundation/Text.hpp"

namespace Hushmark {

namespace {

// A half-open byte range [begin, end) of the string that was cut. `tokenIndex` is a position in
// the added token list, not a vocabulary id.
struct Segment {
    std::optional<std::size_t> tokenIndex;  // an added token, or text to tokenize
    std::size_t begin, end;
};

using platform::Text::scalarAt;

// Start of the scalar that ends at byte `end` of well-formed text.
std::size_t previousScalarStart(std::string_view text, std::size_t end) {
    // `end` must be above 0, or the subtraction wraps; callers test this first. In "aé" (61 C3 A9)
    // with end 3, p starts at 2 on a continuation byte and steps back to 1.
    std::size_t p = end - 1;
    while (p > 0 && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) --p;
    return p;
}

// A word character for added tokens marked "single_word": alphanumeric or "_".
bool isWordCharacter(char32_t c) {
    return c == U'_' || platform::Text::isLetter(c) || platform::Text::isNumber(c);
}

// Cuts text at the added tokens `matcher` finds, honouring their single-word and strip flags.
std::vector<Segment> splitOnAddedTokens(std::string_view text, const AddedTokenMatcher& matcher,
                                        const std::vector<AddedToken>& tokens) {
    std::vector<Segment> segments;
    // With no tokens to find, even an empty text gives one segment, of zero length; `encode` skips
    // it.
    if (matcher.empty()) {
        segments.push_back({std::nullopt, 0, text.size()});
        return segments;
    }
    std::size_t segmentStart = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        // Tokens are well-formed text, so none starts inside a character: the bytes no token starts
        // with are passed one by one.
        if (!matcher.mayStartWith(static_cast<unsigned char>(text[position]))) {
            ++position;
            continue;
        }
        const auto match = matcher.longestAt(text, position);
        // A token's first byte is here but no whole token. The step is a full character, and at
        // least one byte so that the loop always advances.
        if (!match) {
            std::size_t length = 0;
            scalarAt(text, position, &length);
            position += std::max<std::size_t>(length, 1);
            continue;
        }
        const AddedToken& token = tokens[match->tokenIndex];
        std::size_t start = position, stop = position + match->length;
        // Moved before the single-word test, so a rejected match is passed over whole, without
        // trying a shorter token there. `segmentStart` stays put, which keeps the bytes as text: a
        // single-word "cat" in "cats" leaves "cats" in one segment.
        position = stop;
        if (token.singleWord) {
            const bool wordBefore = start > 0 && isWordCharacter(scalarAt(text, previousScalarStart(text, start)));
            const bool wordAfter = stop < text.size() && isWordCharacter(scalarAt(text, stop));
            if (wordBefore || wordAfter) continue;
        }
        // Whitespace before the token becomes part of it, but never past `segmentStart`, where the
        // previous token ended. In "a  <m>" the token's start moves from 3 back to 1 and the text
        // segment is just "a".
        if (token.lstrip) {
            std::size_t s = start;
            while (s > segmentStart) {
                const std::size_t p = previousScalarStart(text, s);
                if (!platform::Text::isWhitespace(scalarAt(text, p))) break;
                s = p;
            }
            start = s;
        }
        if (token.rstrip) {
            while (stop < text.size()) {
                std::size_t length = 0;
                if (!platform::Text::isWhitespace(scalarAt(text, stop, &length))) break;
                stop += length;
            }
            // The search must resume after the swallowed whitespace; otherwise a token starting
            // inside it could overlap this one.
            position = stop;
        }
        if (segmentStart < start) segments.push_back({std::nullopt, segmentStart, start});
        segments.push_back({match->tokenIndex, start, stop});
        segmentStart = stop;
    }
    if (segmentStart < text.size()) segments.push_back({std::nullopt, segmentStart, text.size()});
    return segments;
}

std::string strip(std::string_view text, bool left, bool right) {
    std::size_t begin = 0, end = text.size();
    if (left) {
        while (begin < end) {
            std::size_t length = 0;
            if (!platform::Text::isWhitespace(scalarAt(text, begin, &length))) break;
            begin += length;
        }
    }
    if (right) {
        while (end > begin) {
            // Text that is all whitespace never gets here after a left strip: `begin` has already
            // reached `end`, and the result is empty.
            const std::size_t p = std::max(previousScalarStart(text, end), begin);
            if (!platform::Text::isWhitespace(scalarAt(text, p))) break;
            end = p;
        }
    }
    return std::string(text.substr(begin, end - begin));
}

std::string replaceLiteral(std::string_view text, std::string_view pattern, std::string_view content) {
    std::string out;
    std::size_t from = 0;
    // Matches are taken left to right without overlap, and inserted content is not searched again:
    // "aa" to "b" turns "aaa" into "ba".
    for (std::size_t at; (at = text.find(pattern, from)) != std::string_view::npos; from = at + pattern.size()) {
        out += text.substr(from, at - from);
        out += content;
    }
    out += text.substr(from);
    return out;
}

// The text after every normalizer step; fails when a Replace pattern runs out of time.
std::expected<std::string, TokenizerError> normalize(std::string_view text, const std::vector<NormalizerStep>& steps) {
    std::string s(text);
    for (const NormalizerStep& step : steps) {
        // A return inside the visitor would leave only the lambda, so the failing step is noted
        // here and checked after the visit.
        const Normalizers::Replace* timedOut = nullptr;
        std::visit(
            [&](const auto& n) {
                using T = std::decay_t<decltype(n)>;
                if constexpr (std::is_same_v<T, Normalizers::Strip>) s = strip(s, n.left, n.right);
                else if constexpr (std::is_same_v<T, Normalizers::Replace>) {
                    if (!n.regex) {
                        s = replaceLiteral(s, n.pattern, n.content);
                    } else if (auto replaced = n.regex->replacingAll(s, n.content)) {
                        s = std::move(*replaced);
                    } else {
                        timedOut = &n;
                    }
                }
                else if constexpr (std::is_same_v<T, Normalizers::UnicodeForm>) s = platform::Text::normalized(s, n.form);
                else if constexpr (std::is_same_v<T, Normalizers::Lowercase>) s = platform::Text::lowercased(s);
                else if constexpr (std::is_same_v<T, Normalizers::Precompiled>) s = n.map.normalize(s);
            },
            step);
        if (timedOut) {
            return std::unexpected(TokenizerError{TokenizerError::Kind::invalid,
                                                  "normalizer Replace pattern \"" + timedOut->pattern +
                                                      "\" ran out of time on this text"});
        }
    }
    return s;
}

// Metaspace: spaces become the replacement, which is put in front where the scheme asks, and the
// text is cut before every replacement.
std::vector<std::string> applyMetaspace(const Metaspace& m, std::string piece, bool atTextStart) {
    // Done before the prefix test, so a leading space already counts as the prefix and no second
    // one is added. With `always`, "Hello world" becomes "▁Hello▁world" and is cut into "▁Hello"
    // and "▁world".
    piece = replaceLiteral(piece, " ", m.replacement);
    const bool prepend = m.prepend == Metaspace::Prepend::always || (m.prepend == Metaspace::Prepend::first && atTextStart);
    if (prepend && !piece.starts_with(m.replacement)) piece.insert(0, m.replacement);
    std::vector<std::string> pieces;
    if (!m.split) {
        pieces.push_back(std::move(piece));
        return pieces;
    }
    std::size_t start = 0;
    // Starting at 1 keeps a replacement at the very front from causing a cut there. In a run of
    // them each starts its own piece: "▁▁a" gives "▁" and "▁a".
    for (std::size_t at = piece.find(m.replacement, 1); at != std::string::npos; at = piece.find(m.replacement, at + 1)) {
        if (at > start) pieces.push_back(piece.substr(start, at - start));
        start = at;
    }
    if (start < piece.size()) pieces.push_back(piece.substr(start));
    return pieces;
}

}  // namespace

std::expected<std::vector<std::int64_t>, TokenizerError> Tokenizer::encode(std::string_view text) const {
    // Checked once up front, since the scalar walks below rely on well-formed text.
    if (!platform::Text::isValidUTF8(text))
        return std::unexpected(TokenizerError{TokenizerError::Kind::invalid, "text is not valid UTF-8"});
    const Pipeline& p = *pipeline_;
    std::vector<std::int64_t> ids;
    for (const Segment& raw : splitOnAddedTokens(text, p.rawTokens, p.addedTokens)) {
        if (raw.tokenIndex) {
            ids.push_back(p.addedTokens[*raw.tokenIndex].id);
            continue;
        }
        // Each stretch is normalized on its own, so a Strip step trims next to added tokens as
        // well as at the ends of the text.
        auto normalizedText = normalize(text.substr(raw.begin, raw.end - raw.begin), p.normalizers);
        if (!normalizedText) return std::unexpected(normalizedText.error());
        const std::string normalized = std::move(*normalizedText);
        for (const Segment& part : splitOnAddedTokens(normalized, p.normalizedTokens, p.addedTokens)) {
            if (part.tokenIndex) {
                ids.push_back(p.addedTokens[*part.tokenIndex].id);
                continue;
            }
            if (part.begin == part.end) continue;
            std::vector<std::string> pieces{normalized.substr(part.begin, part.end - part.begin)};
            // True only for a stretch at byte 0 of both the input and its normalized form. After a
            // leading added token, `Prepend::first` therefore adds no prefix.
            bool first = raw.begin == 0 && part.begin == 0;
            for (const Metaspace& m : p.preTokenizers) {
                std::vector<std::string> next;
                for (std::string& piece : pieces) {
                    auto cut = applyMetaspace(m, std::move(piece), first);
                    first = false;
                    next.insert(next.end(), std::make_move_iterator(cut.begin()), std::make_move_iterator(cut.end()));
                }
                pieces = std::move(next);
                // Set again because the next Metaspace step goes over the new pieces from the
                // beginning.
                first = raw.begin == 0 && part.begin == 0;
            }
            // One lattice over the words of this stretch of text, as SentencePiece cuts a line.
            float pathScore = 0;
            for (const std::string& piece : pieces)
                if (auto r = p.model.encode(piece, ids, pathScore); !r) return std::unexpected(r.error());
        }
    }
    return ids;
}

std::optional<std::int64_t> Tokenizer::tokenId(std::string_view token) const {
    // Added tokens are looked up first, so their id wins over a model piece with the same text.
    // The token is compared as given, without normalizing.
    if (auto it = pipeline_->addedIds.find(std::string(token)); it != pipeline_->addedIds.end()) return it->second;
    return pipeline_->model.idOf(token);
}

std::size_t Tokenizer::vocabularySize() const { return pipeline_->model.size(); }

}  // namespace Hushmark
