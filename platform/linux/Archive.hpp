#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace platform::Archive {

// Unpacks a zip archive into `folder` (which must exist). Every entry is checked before anything
// of it is written, so nothing ever lands outside `folder`, not even for a moment. Refused: names
// that are absolute, empty, or hold an empty, "." or ".." component (a trailing "/" only on a
// folder); an entry below a link or a file of the archive, or named twice; symbolic links whose
// target, followed through the archive's other links, leaves `folder`; hard links, devices and
// pipes. Links are made last, once every file and folder is written. Only permission bits are
// restored (no owners, no set-id bits). On a refusal or a read error the message says which entry;
// what was unpacked before it stays in `folder` for the caller to remove.
std::expected<void, std::string> unpackZip(const std::filesystem::path& archive, const std::filesystem::path& folder);

// Why a tar archive may not be unpacked: a member that is not a plain file or folder (links among
// them), or whose name, past any leading "./", is not plain (as for zip entries above).
struct MemberRefusal {
    enum class Kind { notFileOrFolder, leavesFolder } kind = Kind::notFileOrFolder;
    std::string member;  // the member's name as the archive gives it, without a leading "./"
    bool operator==(const MemberRefusal&) const = default;
};
// Reads a tar archive (gzip-compressed or not) without writing anything. An archive this reader
// cannot read passes: the unpacking tool reports that in its own words.
std::expected<void, MemberRefusal> checkFilesAndFoldersOnly(const std::filesystem::path& archive);

}  // namespace platform::Archive
