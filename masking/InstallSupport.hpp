#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

// Small helpers of the masking package's model store and installer.
namespace Hushmark::InstallSupport {

// True when the whole string matches ^[A-Za-z0-9._-]+$ and is neither "." nor "..".
bool isSafePathComponent(std::string_view component);

// SHA-256 of a file's contents as 64 lower-case hex digits, read in 1 MiB chunks.
std::expected<std::string, std::error_code> sha256(const std::filesystem::path& file);

}  // namespace Hushmark::InstallSupport
