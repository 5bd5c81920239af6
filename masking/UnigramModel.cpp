#include "masking/UnigramModel.hpp"

#include <algorithm>
#include <array>
#include <limits>


namespace Hushmark {

namespace {
// Bytes of the UTF-8 sequence a lead byte announces (1 for a byte that cannot lead).
std::size_t leadLength(unsigned char lead) { return "\1\1\1\1\1\1\1\1\1\1\1\1\2\2\3\4"[lead >> 4]; }

// How far below the lowest piece score an unknown character scores.
constexpr float unknownPenalty = 10.0f;
}  // namespace

std::expected<UnigramModel, TokenizerError> UnigramModel::make(std::vector<Piece> vocabulary,
                                                               std::optional<std::int64_t> unknownId,
                                                               bool byteFallback) {
    if (vocabulary.empty()) return std::unexpected(TokenizerError{TokenizerError::Kind::invalid, "Unigram vocabulary is empty"});
    if (vocabulary.size() > std::size_t(std::numeric_limits<std::int32_t>::max()))
        return std::unexpected(TokenizerError{TokenizerError::Kind::invalid, "Unigram vocabulary is too large"});
    if (unknownId && (*unknownId < 0 || std::size_t(*unknownId) >= vocabulary.size()))
        return std::unexpected(TokenizerError{TokenizerError::Kind::invalid, "Unigram unk_id is outside the vocabulary"});

    UnigramModel model;
    model.unknownId_ = unknownId;
    model.byteFallback_ = byteFallback;
    float minScore = std::numeric_limits<float>::infinity();
    for (const Piece& p : vocabulary) minScore = std::min(minScore, float(p.score));
    model.unknownScore_ = minScore - unknownPenalty;

    // The trie is laid out breadth-first straight from the vocabulary sorted by bytes: the pieces
    // below a node form one run of the sorted list, and its children are the runs that share the
    // next byte. No per-node containers are built.
    std::vector<std::uint32_t> sorted;
    sorted.reserve(vocabulary.size());
    for (std::size_t id = 0; id < vocabulary.size(); ++id) {
        if (vocabulary[id].text.empty()) {
            if (!model.emptyPieceId_) model.emptyPieceId_ = std::int64_t(id);
            continue;
        }
        sorted.push_back(std::uint32_t(id));
    }
    // Equal texts keep id order, so the first of duplicate pieces is the one the trie names.
    std::sort(sorted.begin(), sorted.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int order = vocabulary[a].text.compare(vocabulary[b].text);
        return order < 0 || (order == 0 && a < b);
    });
    struct Pending {
        std::uint32_t begin, end;  // run of `sorted` below the node
        std::uint32_t depth;       // bytes matched to reach the node
    };
    std::vector<Pending> pending{{0, std::uint32_t(sorted.size()), 0}};
    model.nodes_.reserve(sorted.size() * 2);
    model.nodes_.push_back({});
    for (std::size_t node = 0; node < pending.size(); ++node) {
        auto [begin, end, depth] = pending[node];
        // Pieces that end here sort first within the run.
        if (begin < end && vocabulary[sorted[begin]].text.size() == depth) {
            model.nodes_[node].pieceId = std::int32_t(sorted[begin]);
            while (begin < end && vocabulary[sorted[begin]].text.size() == depth) ++begin;
        }
        model.nodes_[node].firstChild = std::uint32_t(model.childBytes_.size());
        std::uint16_t children = 0;
        while (begin < end) {
            const auto byte = static_cast<unsigned char>(vocabulary[sorted[begin]].text[depth]);
            std::uint32_t runEnd = begin + 1;
            while (runEnd < end && static_cast<unsigned char>(vocabulary[sorted[runEnd]].text[depth]) == byte) ++runEnd;
            model.childBytes_.push_back(byte);
            model.childNodes_.push_back(std::uint32_t(model.nodes_.size()));
            model.nodes_.push_back({});
            pending.push_back({begin, runEnd, depth + 1});
            ++children;
            begin = runEnd;
        }
        model.nodes_[node].childCount = children;
    }
    model.vocabulary_ = std::move(vocabulary);
    return model;
}

std::optional<std::uint32_t> UnigramModel::child(std::uint32_t node, unsigned char byte) const {
    const Node& n = nodes_[node];
    const auto begin = childBytes_.begin() + n.firstChild;
    const auto end = begin + n.childCount;
    const auto it = std::lower_bound(begin, end, byte);
    if (it == end || *it != byte) return std::nullopt;
    return childNodes_[std::size_t(it - childBytes_.begin())];
}

std::optional<std::int64_t> UnigramModel::idOf(std::string_view piece) const {
    if (piece.empty()) return emptyPieceId_;
    std::uint32_t node = 0;
    for (unsigned char c : piece) {
        const auto next = child(node, c);
        if (!next) return std::nullopt;
        node = *next;
    }
    if (nodes_[node].pieceId < 0) return std::nullopt;
    return nodes_[node].pieceId;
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

std::expected<void, TokenizerError> UnigramModel::encode(std::string_view text, std::vector<std::int64_t>& ids) const {
    if (text.empty()) return {};
    struct Best {
        std::int64_t id = -1;
        float score = 0;
        std::int64_t startsAt = -1;
    };
    const std::size_t size = text.size();
    std::vector<Best> best(size + 1);
    std::size_t startsAt = 0;
    while (startsAt < size) {
        const float scoreHere = best[startsAt].score;
        const std::size_t charLength =
            std::min(leadLength(static_cast<unsigned char>(text[startsAt])), size - startsAt);
        bool coversCharacter = false;
        std::uint32_t node = 0;
        for (std::size_t keyPos = startsAt; keyPos < size; ++keyPos) {
            const auto next = child(node, static_cast<unsigned char>(text[keyPos]));
            if (!next) break;
            node = *next;
            const std::int32_t id = nodes_[node].pieceId;
            if (id < 0) continue;
            // The sum is taken in double and kept as float, exactly as SentencePiece does it.
            const double candidate = double(float(vocabulary_[std::size_t(id)].score)) + double(scoreHere);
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
