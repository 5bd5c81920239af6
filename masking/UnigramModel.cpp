#include "masking/UnigramModel.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>


namespace Hushmark {

namespace {
// Bytes of the UTF-8 sequence a lead byte announces (1 for a byte that cannot lead).
std::size_t leadLength(unsigned char lead) { return "\1\1\1\1\1\1\1\1\1\1\1\1\2\2\3\4"[lead >> 4]; }

// How far below the lowest piece score an unknown character scores.
constexpr float unknownPenalty = 10.0f;
}  // namespace

std::expected<UnigramModel, TokenizerError> UnigramModel::make(const std::vector<Piece>& vocabulary,
                                                               std::optional<std::int64_t> unknownId,
                                                               bool byteFallback) {
    if (vocabulary.empty()) return std::unexpected(TokenizerError{TokenizerError::Kind::invalid, "Unigram vocabulary is empty"});
    if (vocabulary.size() > std::size_t(std::numeric_limits<std::int32_t>::max()))
        return std::unexpected(TokenizerError{TokenizerError::Kind::invalid, "Unigram vocabulary is too large"});
    if (unknownId && (*unknownId < 0 || std::size_t(*unknownId) >= vocabulary.size()))
        return std::unexpected(TokenizerError{TokenizerError::Kind::invalid, "Unigram unk_id is outside the vocabulary"});

    UnigramModel model;
    model.size_ = vocabulary.size();
    model.unknownId_ = unknownId;
    model.byteFallback_ = byteFallback;
    float minScore = std::numeric_limits<float>::infinity();
    for (const Piece& p : vocabulary) minScore = std::min(minScore, float(p.score));
    model.unknownScore_ = minScore - unknownPenalty;
    model.build(vocabulary);
    return model;
}

// The trie is built depth-first, each node with the run of pieces below it. A run is split by its
// next byte with a counting pass (no sort of the whole vocabulary), which keeps id order within
// each child's run, so the first of duplicate pieces is the one a node names. A node's children
// go at the first base whose slots are all free, searched among the free slots of the last few
// blocks only (older blocks are nearly full and are left as they are), so building stays linear.
void UnigramModel::build(const std::vector<Piece>& vocabulary) {
    constexpr std::uint32_t none = UINT32_MAX;
    constexpr std::uint32_t openBlocks = 16;
    std::vector<std::uint32_t> nextFree, previousFree;  // the free slots of the open blocks, in order
    std::uint32_t firstFree = none, lastFree = none, firstOpenBlock = 0;
    auto unlink = [&](std::uint32_t slot) {
        (previousFree[slot] == none ? firstFree : nextFree[previousFree[slot]]) = nextFree[slot];
        (nextFree[slot] == none ? lastFree : previousFree[nextFree[slot]]) = previousFree[slot];
    };
    auto addBlock = [&] {
        const auto begin = std::uint32_t(units_.size());
        units_.resize(units_.size() + 256);
        nextFree.resize(units_.size());
        previousFree.resize(units_.size());
        for (std::uint32_t slot = begin; slot < begin + 256; ++slot) {
            previousFree[slot] = lastFree;
            nextFree[slot] = none;
            (lastFree == none ? firstFree : nextFree[lastFree]) = slot;
            lastFree = slot;
        }
        if (begin / 256 - firstOpenBlock >= openBlocks) {
            for (std::uint32_t slot = firstOpenBlock * 256; slot < (firstOpenBlock + 1) * 256; ++slot)
                if (units_[slot].parent == freeSlot) unlink(slot);
            ++firstOpenBlock;
        }
        return begin;
    };
    // A base at which every byte of `bytes` meets a free slot. The slots of a base lie in one
    // block, and every free slot of an open block is linked.
    auto findBase = [&](const std::vector<unsigned char>& bytes) {
        for (std::uint32_t p = firstFree; p != none; p = nextFree[p]) {
            const std::uint32_t base = p ^ bytes[0];
            if (std::all_of(bytes.begin(), bytes.end(), [&](unsigned char c) { return units_[base ^ c].parent == freeSlot; }))
                return base;
        }
        return addBlock();
    };

    addBlock();
    unlink(0);
    units_[0].parent = freeSlot - 1;  // the root is no node's child

    std::vector<std::uint32_t> order, scratch;
    order.reserve(vocabulary.size());
    for (std::size_t id = 0; id < vocabulary.size(); ++id) {
        if (!vocabulary[id].text.empty()) order.push_back(std::uint32_t(id));
        else if (!emptyPieceId_) emptyPieceId_ = std::int64_t(id);
    }
    scratch.resize(order.size());
    struct Pending {
        std::uint32_t slot, begin, end, depth;  // the run of `order` below the node, bytes matched to reach it
    };
    std::vector<Pending> pending{{0, 0, std::uint32_t(order.size()), 0}};
    std::array<std::uint32_t, 256> counts{};
    std::vector<unsigned char> bytes;
    while (!pending.empty()) {
        const auto [slot, begin, end, depth] = pending.back();
        pending.pop_back();
        bytes.clear();
        for (std::uint32_t i = begin; i < end; ++i) {
            const std::string& text = vocabulary[order[i]].text;
            if (text.size() == depth) {
                if (units_[slot].pieceId < 0) {
                    units_[slot].pieceId = std::int32_t(order[i]);
                    units_[slot].score = float(vocabulary[order[i]].score);
                }
                continue;
            }
            const auto c = static_cast<unsigned char>(text[depth]);
            if (counts[c]++ == 0) bytes.push_back(c);
        }
        if (bytes.empty()) continue;
        // The children's runs follow one another in the order their bytes were first seen; the
        // pieces that end at this node drop out.
        std::uint32_t runsEnd = begin;
        for (unsigned char c : bytes) runsEnd += std::exchange(counts[c], runsEnd);
        for (std::uint32_t i = begin; i < end; ++i) {
            const std::string& text = vocabulary[order[i]].text;
            if (text.size() > depth) scratch[counts[static_cast<unsigned char>(text[depth])]++] = order[i];
        }
        std::copy(scratch.begin() + begin, scratch.begin() + runsEnd, order.begin() + begin);
        const std::uint32_t base = findBase(bytes);
        units_[slot].base = base;
        std::uint32_t runBegin = begin;
        for (unsigned char c : bytes) {
            const std::uint32_t child = base ^ c;
            unlink(child);
            units_[child].parent = slot;
            pending.push_back({child, runBegin, counts[c], depth + 1});
            runBegin = std::exchange(counts[c], 0);
        }
    }
}

std::optional<std::int64_t> UnigramModel::idOf(std::string_view piece) const {
    if (piece.empty()) return emptyPieceId_;
    std::uint32_t node = 0;
    for (unsigned char c : piece) {
        const std::uint32_t next = units_[node].base ^ c;
        if (units_[next].parent != node) return std::nullopt;
        node = next;
    }
    if (units_[node].pieceId < 0) return std::nullopt;
    return units_[node].pieceId;
}

void UnigramModel::appendUnknown(std::string_view text, std::vector<std::int64_t>& ids) const {
    if (byteFallback_) {
        std::vector<std::int64_t> bytes;
        bytes.reserve(text.size());
        static constexpr char hex[] = "0123456789ABCDEF";
        for (unsigned char c : text) {
            const std::string name = std::string("<0x") + hex[c >> 4] + hex[c & 0xF] + ">";
            const auto id = idOf(name);
            if (!id) {
                bytes.clear();
                break;
            }
            bytes.push_back(*id);
        }
        if (!bytes.empty()) {
            ids.insert(ids.end(), bytes.begin(), bytes.end());
            return;
        }
    }
    ids.push_back(*unknownId_);
}

std::expected<void, TokenizerError> UnigramModel::encode(std::string_view text, std::vector<std::int64_t>& ids, float& pathScore) const {
    if (text.empty()) return {};
    struct Best {
        std::int64_t id = -1;
        float score = 0;
        std::int64_t startsAt = -1;
    };
    const std::size_t size = text.size();
    std::vector<Best> best(size + 1);
    best[0].score = pathScore;
    std::size_t startsAt = 0;
    while (startsAt < size) {
        const float scoreHere = best[startsAt].score;
        const std::size_t charLength =
            std::min(leadLength(static_cast<unsigned char>(text[startsAt])), size - startsAt);
        bool coversCharacter = false;
        std::uint32_t node = 0;
        for (std::size_t keyPos = startsAt; keyPos < size; ++keyPos) {
            const std::uint32_t next = units_[node].base ^ static_cast<unsigned char>(text[keyPos]);
            const Unit& unit = units_[next];
            if (unit.parent != node) break;
            node = next;
            const std::int32_t id = unit.pieceId;
            if (id < 0) continue;
            // The sum is taken in double and kept as float, exactly as SentencePiece does it.
            const double candidate = double(unit.score) + double(scoreHere);
            Best& target = best[keyPos + 1];
            // Ties keep the earlier start.
            if (target.startsAt < 0 || candidate > double(target.score))
                target = Best{id, float(candidate), std::int64_t(startsAt)};
            if (keyPos + 1 - startsAt == charLength) coversCharacter = true;
        }
        if (!coversCharacter) {
            if (!unknownId_) {
                return std::unexpected(TokenizerError{TokenizerError::Kind::unknownCharacter,
                                                      "a character is not in the vocabulary and there is no unknown token"});
            }
            Best& target = best[startsAt + charLength];
            const float candidate = unknownScore_ + scoreHere;
            if (target.startsAt < 0 || candidate > target.score)
                target = Best{*unknownId_, candidate, std::int64_t(startsAt)};
        }
        startsAt += charLength;
    }

    pathScore = best[size].score;

    // Walk back from the end; fuse runs of unknown pieces into one.
    struct Found {
        std::int64_t id;
        std::size_t begin, end;
    };
    std::vector<Found> path;
    for (std::size_t endsAt = size; endsAt > 0;) {
        const Best& node = best[endsAt];
        const auto begin = std::size_t(node.startsAt);
        if (unknownId_ && node.id == *unknownId_ && !path.empty() && path.back().id == *unknownId_)
            path.back().begin = begin;
        else
            path.push_back({node.id, begin, endsAt});
        endsAt = begin;
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        if (unknownId_ && it->id == *unknownId_)
            appendUnknown(text.substr(it->begin, it->end - it->begin), ids);
        else
            ids.push_back(it->id);
    }
    return {};
}

}  // namespace Hushmark
