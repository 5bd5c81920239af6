#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace platform::Archive {

// How much one unpack may make. Generous for any real bundle; an archive beyond them is refused
// with nothing of it left in the folder.
struct Limits {
    // Bytes of file contents written (a file counts at its full length).
    std::uint64_t maxBytes = std::uint64_t(2) << 30;
    // Items made: files, links and folders, those the archive names and those its names imply.
    std::uint64_t maxItems = 100'000;
};

// Unpacks a zip archive into `folder` (which must exist). Every entry is checked before anything
// of the archive is written, so nothing ever lands outside `folder`, not even for a moment. Refused:
// names that are absolute, empty, not UTF-8, or hold an empty, "." or ".." component (a trailing
// "/" only on a folder); an entry below a link or a file of the archive, or named twice; symbolic
// links whose target is longer than PATH_MAX or, followed through the archive's other links,
// leaves `folder`; hard links, devices and pipes; archives beyond `limits`; a file whose data
// does not agree with its header (CRC-32 or size; data that runs past the size is refused as soon
// as it does). Names are read as UTF-8 whatever the process locale. Links are made last, once
// every file and folder is written. Only permission bits are restored (no owners, no set-id
// bits). On a refusal or a read error the message says which entry, and whatever the unpack made
// in `folder` is removed again. The work and memory grow with the archive's size alone.
std::expected<void, std::string> unpackZip(const std::filesystem::path& archive, const std::filesystem::path& folder,
                                           const Limits& limits = {});

// Why a tar archive may not be unpacked: a member that is not a plain file or folder (links among
// them), or whose name, past any leading "./", is not plain (as for zip entries above); or an
// archive that cannot be read to its end (`member` then holds the reader's complaint).
struct MemberRefusal {
    enum class Kind { notFileOrFolder, leavesFolder, unreadable } kind = Kind::notFileOrFolder;
    std::string member;  // the member's name as the archive gives it, without a leading "./"
    bool operator==(const MemberRefusal&) const = default;
};
// Reads a tar archive (gzip-compressed or not) to its end without writing anything.
std::expected<void, MemberRefusal> checkFilesAndFoldersOnly(const std::filesystem::path& archive);

}  // namespace platform::Archive
