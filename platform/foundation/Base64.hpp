#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::Base64 {

std::string encode(const std::uint8_t* data, std::size_t size);
inline std::string encode(const std::vector<std::uint8_t>& data) { return encode(data.data(), data.size()); }
inline std::string encode(std::string_view data) {
    return encode(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}
// Standard alphabet with padding; absent on any malformed input.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

// The URL-safe alphabet without padding (PKCE verifiers and challenges).
std::string encodeURL(const std::uint8_t* data, std::size_t size);
inline std::string encodeURL(const std::vector<std::uint8_t>& data) { return encodeURL(data.data(), data.size()); }
std::optional<std::vector<std::uint8_t>> decodeURL(std::string_view text);

}  // namespace platform::Base64
