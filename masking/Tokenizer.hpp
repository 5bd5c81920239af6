#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "masking/TokenizerConfig.hpp"
#include "masking/TokenizerError.hpp"

namespace Hushmark {

// A Hugging Face tokenizer as shipped with a GLiNER model of the DeBERTa-v3 family: added tokens,
// a normalizer (Sequence, Replace, NFC, NFD, NFKC, NFKD, Lowercase, Strip, Precompiled), a
// Metaspace pre-tokenizer (alone or in a Sequence) and a Unigram model. Building fails with an
// error naming any other component. Post-processor, decoder, truncation and padding are not
// read: encoding never adds special tokens. Immutable once built; copies share the data and may be
// used from any thread.
class Tokenizer {
public:
    // `data` is "tokenizer.json"; `config` is "tokenizer_config.json", whose
    // "added_tokens_decoder" entries join the added tokens when "tokenizer.json" lacks them.
    static std::expected<Tokenizer, TokenizerError> build(const TokenizerConfig& config, const TokenizerConfig& data);
    // Reads both files from a model folder and builds.
    static std::expected<Tokenizer, TokenizerError> load(const std::filesystem::path& folder);

    // The ids of `text` (UTF-8), without special tokens around it. Fails on malformed UTF-8 and on a
    // character the vocabulary cannot represent when the model has no unknown token.
    std::expected<std::vector<std::int64_t>, TokenizerError> encode(std::string_view text) const;

    // The id of a vocabulary piece or added token.
    std::optional<std::int64_t> tokenId(std::string_view token) const;
    std::size_t vocabularySize() const;

    struct Pipeline;

private:
    explicit Tokenizer(std::shared_ptr<const Pipeline> pipeline) : pipeline_(std::move(pipeline)) {}
    std::shared_ptr<const Pipeline> pipeline_;
};

}  // namespace Hushmark
