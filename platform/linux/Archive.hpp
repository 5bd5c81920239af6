#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace platform::Archive {

// Unpacks a zip archive into `folder` (which must exist). Refused, with nothing written outside
// `folder`: absolute names, ".." components, symbolic links whose target leaves `folder`, hard
// links, devices and pipes, and writes through a link unpacked earlier. Only permission bits are
// restored (no owners, no set-id bits). On a refusal or a read error the message says which entry;
// what was unpacked before it stays in `folder` for the caller to remove.
std::expected<void, std::string> unpackZip(const std::filesystem::path& archive, const std::filesystem::path& folder);

}  // namespace platform::Archive
