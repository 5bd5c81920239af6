#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "masking/TokenizerError.hpp"

namespace Hushmark {

// A Unigram language model over scored pieces: a text is cut into the pieces whose scores sum
// highest (Viterbi). A character no piece covers becomes the unknown piece, runs of them fuse
// into one, and with byte fallback they are spelled as "<0xXX>" byte pieces instead. Path scores
// are kept in 32-bit floats with SentencePiece's own rounding, so that near-ties break its way.
class UnigramModel {
public:
    struct Piece {
        std::string text;
        double score = 0;
    };

    static std::expected<UnigramModel, TokenizerError> make(std::vector<Piece> vocabulary,
                                                            std::optional<std::int64_t> unknownId,
                                                            bool byteFallback);

    // Appends the ids of one pre-tokenized piece of normalized, well-formed UTF-8 text.
    std::expected<void, TokenizerError> encode(std::string_view text, std::vector<std::int64_t>& ids) const;

    std::optional<std::int64_t> idOf(std::string_view piece) const;
    std::size_t size() const { return vocabulary_.size(); }

private:
    // A byte trie flattened so that each node's children sit together, sorted by byte.
    struct Node {
        std::uint32_t firstChild = 0;
        std::uint16_t childCount = 0;
        std::int32_t pieceId = -1;
    };
    std::optional<std::uint32_t> child(std::uint32_t node, unsigned char byte) const;
    void appendUnknown(std::string_view text, std::vector<std::int64_t>& ids) const;

    std::vector<Piece> vocabulary_;
    std::vector<Node> nodes_;
    std::vector<unsigned char> childBytes_;  // parallel to the child slots
    std::vector<std::uint32_t> childNodes_;
    std::optional<std::int64_t> emptyPieceId_;  // an empty piece has no node of its own
    std::optional<std::int64_t> unknownId_;
    bool byteFallback_ = false;
    float unknownScore_ = 0;
};

}  // namespace Hushmark
