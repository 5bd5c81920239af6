#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// One entry of a zip archive written byte by byte, so that a test can make its headers say what
// its data does not: a wrong CRC-32, a size shorter or longer than the data. The local header
// and the central directory carry the same values.
struct RawZipEntry {
    std::string name;  // a trailing "/" makes a folder
    std::string data;  // the bytes stored in the archive (deflated ones for `deflated`)
    bool deflated = false;
    std::uint32_t crc32 = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    unsigned mode = 0644;
};

std::uint32_t crc32Of(const std::string& bytes);

// An entry whose headers agree with its data: a file stored as it is, or a folder.
RawZipEntry storedEntry(std::string name, std::string content = "", unsigned mode = 0644);
RawZipEntry folderEntry(std::string name);
// A deflated file of `length` zero bytes in a few bytes per 258 of it; its headers agree.
RawZipEntry deflatedZeros(std::string name, std::uint64_t length);

void writeRawZip(const std::filesystem::path& zip, const std::vector<RawZipEntry>& entries);

// `files` empty files spread evenly over `folders` folders; nested, each folder is the last one's
// child (one chain), otherwise they are siblings.
std::vector<RawZipEntry> emptyFilesInFolders(int files, int folders, bool nested);

}  // namespace testsupport
