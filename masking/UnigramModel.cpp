#include "masking/UnigramModel.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>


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

    // Build a pointer trie first, then lay it out breadth-first with sorted, contiguous children.
    struct Building {
        std::map<unsigned char, std::uint32_t> children;
        std::int32_t pieceId = -1;
    };
    std::vector<Building> building(1);
    for (std::size_t id = 0; id < vocabulary.size(); ++id) {
        const std::string& text = vocabulary[id].text;
        model.ids_.try_emplace(text, std::int64_t(id));
        if (text.empty()) continue;
        std::uint32_t node = 0;
        for (unsigned char c : text) {
            auto it = building[node].children.find(c);
            if (it == building[node].children.end()) {
                building.push_back({});
                it = building[node].children.emplace(c, std::uint32_t(building.size() - 1)).first;
            }
            node = it->second;
        }
        // The first of duplicate pieces keeps the text, as an id lookup would find it.
        if (building[node].pieceId < 0) building[node].pieceId = std::int32_t(id);
    }
    std::vector<std::uint32_t> order{0};  // old index by new index
    std::vector<std::uint32_t> newIndex(building.size(), 0);
    for (std::size_t i = 0; i < order.size(); ++i)
        for (const auto& [c, next] : building[order[i]].children) {
            newIndex[next] = std::uint32_t(order.size());
            order.push_back(next);
        }
    model.nodes_.resize(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Building& b = building[order[i]];
        Node& n = model.nodes_[i];
        n.pieceId = b.pieceId;
        n.firstChild = std::uint32_t(model.childBytes_.size());
        n.childCount = std::uint16_t(b.children.size());
        for (const auto& [c, next] : b.children) {
            model.childBytes_.push_back(c);
            model.childNodes_.push_back(newIndex[next]);
        }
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
    if (auto it = ids_.find(std::string(piece)); it != ids_.end()) return it->second;
    return std::nullopt;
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
