#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "masking/TokenizerError.hpp"

namespace Hushmark {

// One Hugging Face tokenizer file ("tokenizer.json" or "tokenizer_config.json") read into memory:
// a JSON object, immutable and cheap to copy. The tokenizer is built from two of these.
class TokenizerConfig {
public:
    // Fails when the file is missing or unreadable, or does not hold one JSON object.
    static std::expected<TokenizerConfig, TokenizerError> read(const std::filesystem::path& file);
    static std::expected<TokenizerConfig, TokenizerError> parse(std::string_view json, std::string_view name = "<memory>");

    struct Document;
    const Document& document() const { return *document_; }

private:
    explicit TokenizerConfig(std::shared_ptr<const Document> document) : document_(std::move(document)) {}
    std::shared_ptr<const Document> document_;
};

}  // namespace Hushmark
