#include "masking/TokenizerConfig.hpp"

#include "masking/TokenizerConfig+Document.hpp"
#include "platform/foundation/Files.hpp"

namespace Hushmark {

std::expected<TokenizerConfig, TokenizerError> TokenizerConfig::read(const std::filesystem::path& file) {
    auto bytes = platform::Files::read(file);
    if (!bytes) return std::unexpected(TokenizerError{TokenizerError::Kind::fileUnreadable,
                                                      file.string() + " (" + bytes.error().message() + ")"});
    return parse(*bytes, file.filename().string());
}

std::expected<TokenizerConfig, TokenizerError> TokenizerConfig::parse(std::string_view json, std::string_view name) {
    auto document = std::make_shared<Document>();
    document->name = std::string(name);
    // Numbers too large for 64 bits (the converter's "no limit" model_max_length) parse as floats.
    document->json = nlohmann::json::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false);
    if (document->json.is_discarded())
        return std::unexpected(TokenizerError{TokenizerError::Kind::malformedJSON, document->name + " is not valid JSON"});
    if (!document->json.is_object())
        return std::unexpected(TokenizerError{TokenizerError::Kind::malformedJSON, document->name + " is not a JSON object"});
    return TokenizerConfig(std::move(document));
}

}  // namespace Hushmark
