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

    // The pieces are read, not kept: the model holds only what encoding needs.
    static std::expected<UnigramModel, TokenizerError> make(const std::vector<Piece>& vocabulary,
                                                            std::optional<std::int64_t> unknownId,
                                                            bool byteFallback);

    // Appends the ids of one pre-tokenized piece of normalized, well-formed UTF-8 text.
    // `pathScore` is the score of the best path through the pieces of the same text before this one
    // (0 for the first) and becomes the score through this one. SentencePiece cuts a whole text in
    // one lattice, so a word's sums start from what the words before it scored: two cuts of a word
    // that tie on their own may differ by a rounding step there, and the other one wins.
    std::expected<void, TokenizerError> encode(std::string_view text, std::vector<std::int64_t>& ids, float& pathScore) const;
    std::expected<void, TokenizerError> encode(std::string_view text, std::vector<std::int64_t>& ids) const {
        float pathScore = 0;
        return encode(text, ids, pathScore);
    }

    std::optional<std::int64_t> idOf(std::string_view piece) const;
    std::size_t size() const { return size_; }

private:
    // A byte trie as a double array: the child of the node in slot n by byte c sits in slot
    // units_[n].base ^ c when that slot's `parent` is n. One lookup is an XOR and a compare, and the
    // piece a node ends sits in the same slot. The slot count is a whole number of 256-slot blocks,
    // so base ^ c never leaves the array.
    static constexpr std::uint32_t freeSlot = UINT32_MAX;  // a slot's parent while no node holds it
    struct Unit {
        std::uint32_t base = 0;
        std::uint32_t parent = freeSlot;
        std::int32_t pieceId = -1;
        float score = 0;  // the piece's score, as the path sums take it
    };
    void build(const std::vector<Piece>& vocabulary);
    void appendUnknown(std::string_view text, std::vector<std::int64_t>& ids) const;

    std::vector<Unit> units_;
    std::size_t size_ = 0;
    std::optional<std::int64_t> emptyPieceId_;  // an empty piece has no node of its own
    std::optional<std::int64_t> unknownId_;
    bool byteFallback_ = false;
    float unknownScore_ = 0;
};

}  // namespace Hushmark
