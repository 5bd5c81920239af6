/*
 * Builds zip archives byte by byte in memory, with header values taken from the entries and not
 * recomputed from the data. The entry makers fill in a CRC-32 and sizes that agree with the
 * content; a test may then change those fields before writeRawZip copies them into both the local
 * header and the central directory. A small deflate encoder produces very long runs of zeros from
 * little data, and emptyFilesInFolders produces archives with many entries in wide or deep trees.
 */
#include "tests/support/RawZip.hpp"

#include <array>
#include <fstream>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Built once, on first use. An entry is its index after eight shift steps with the reflected
// polynomial: index 128 shifts down to 1 in seven steps, and the eighth turns it into 0xEDB88320.
const std::array<std::uint32_t, 256>& crcTable() {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

// The running form: start from 0xFFFFFFFF, finish with a complement.
std::uint32_t crcUpdate(std::uint32_t crc, const char* data, std::size_t size) {
    const auto& table = crcTable();
    // The low byte of the running value, mixed with the next data byte, picks the entry. Nothing
    // else is carried over, so long content can be fed in pieces.
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Deflate's bits go into bytes from the lowest bit up; Huffman codes go in from their highest bit.
class BitWriter {
public:
    // The two orders differ for the same value: 6 in three bits goes out as 0, 1, 1 here and as 1,
    // 1, 0 from code().
    void bits(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) bit((value >> i) & 1);
    }
    void code(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1);
    }
    // A partly filled last byte keeps zeros in its unused high bits. The buffer is moved out, so
    // this is the writer's last call.
    std::string finish() {
        if (used_) out_.push_back(static_cast<char>(current_));
        return std::move(out_);
    }

private:
    // Between calls used_ stays in 0 to 7, the position of the next free bit in current_.
    void bit(std::uint32_t b) {
        current_ |= b << used_;
        if (++used_ == 8) {
            out_.push_back(static_cast<char>(current_));
            current_ = 0;
            used_ = 0;
        }
    }
    std::string out_;
    std::uint32_t current_ = 0;
    int used_ = 0;
};

// Low byte first, as zip wants it: 0x0800 becomes 00 08.
void le16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void le32(std::string& out, std::uint32_t v) {
    le16(out, v & 0xFFFF);
    le16(out, v >> 16);
}

}  // namespace

// Empty input gives 0, since the start value is complemented straight back; "123456789" gives
// 0xCBF43926.
std::uint32_t crc32Of(const std::string& bytes) { return ~crcUpdate(0xFFFFFFFFu, bytes.data(), bytes.size()); }

RawZipEntry storedEntry(std::string name, std::string content, unsigned mode) {
    RawZipEntry e{std::move(name), std::move(content)};
    // The checksum reads e.data because content has been moved from by now.
    e.crc32 = crc32Of(e.data);
    e.compressedSize = e.uncompressedSize = static_cast<std::uint32_t>(e.data.size());
    e.mode = mode;
    return e;
}

// The default zero CRC and sizes already agree with an entry that has no data. The name must come
// with its trailing "/", which is not added here.
RawZipEntry folderEntry(std::string name) {
    RawZipEntry e{std::move(name)};
    e.mode = 0755;
    return e;
}

// For a length of 1000: one literal leaves 999, three copies cover 774, and 225 literals finish
// it. That is 3 + 8 + 39 + 1800 + 7 = 1857 bits, so 233 bytes.
RawZipEntry deflatedZeros(std::string name, std::uint64_t length) {
    // Zero is refused because the block opens with a literal byte; the upper bound is what a
    // 32-bit size field can hold.
    if (length == 0 || length > 0xFFFFFFFFu) throw std::invalid_argument("deflatedZeros: length");
    // One fixed-Huffman block: a literal zero, then copies of 258 bytes at distance 1, then the
    // rest as literals.
    BitWriter w;
    w.bits(1, 1);  // the last block
    w.bits(1, 2);  // fixed codes
    // A copy at distance 1 needs a byte already written to repeat, so the literal comes first.
    w.code(0x30, 8);  // literal 0
    std::uint64_t left = length - 1;
    for (; left >= 258; left -= 258) {
        // The fixed codes for 280 to 287 are 0xC0 to 0xC7, which puts 285 at 0xC5. It takes no
        // extra length bits.
        w.code(0xC5, 8);  // length code 285: 258 bytes
        w.code(0, 5);     // distance code 0: 1 byte back
    }
    for (; left > 0; --left) w.code(0x30, 8);
    w.code(0, 7);  // end of block
    RawZipEntry e{std::move(name), w.finish(), true};
    std::uint32_t crc = 0xFFFFFFFFu;
    // The CRC covers the uncompressed bytes; feeding them in 64 KiB pieces avoids holding up to 4
    // GiB in memory.
    const std::string zeros(1 << 16, '\0');
    for (std::uint64_t done = 0; done < length;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), length - done));
        crc = crcUpdate(crc, zeros.data(), n);
        done += n;
    }
    e.crc32 = ~crc;
    e.compressedSize = static_cast<std::uint32_t>(e.data.size());
    e.uncompressedSize = static_cast<std::uint32_t>(length);
    return e;
}

void writeRawZip(const fs::path& zip, const std::vector<RawZipEntry>& entries) {
    constexpr std::uint32_t kTime = 0x6000;  // 12:00:00
    // Years count from 1980: (44 << 9) | (1 << 5) | 1 is 0x5821. A fixed stamp keeps the output
    // the same for the same entries.
    constexpr std::uint32_t kDate = 0x5821;  // 2024-01-01
    constexpr std::uint32_t kUTF8Names = 0x0800;
    std::string out;
    std::string central;
    for (const auto& e : entries) {
        const bool folder = !e.name.empty() && e.name.back() == '/';
        const std::uint32_t method = e.deflated ? 8 : 0;
        // Taken before the local header is appended, because the central directory must point at
        // that header's first byte.
        const auto offset = static_cast<std::uint32_t>(out.size());
        le32(out, 0x04034b50);
        le16(out, 20);
        le16(out, kUTF8Names);
        le16(out, method);
        le16(out, kTime);
        le16(out, kDate);
        le32(out, e.crc32);
        le32(out, e.compressedSize);
        le32(out, e.uncompressedSize);
        le16(out, static_cast<std::uint32_t>(e.name.size()));
        le16(out, 0);
        out += e.name;
        // The data goes in whole, whatever compressedSize claims.
        out += e.data;

        le32(central, 0x02014b50);
        le16(central, (3u << 8) | 20);  // made on Unix: the external attributes hold the mode
        le16(central, 20);
        le16(central, kUTF8Names);
        le16(central, method);
        le16(central, kTime);
        le16(central, kDate);
        le32(central, e.crc32);
        le32(central, e.compressedSize);
        le32(central, e.uncompressedSize);
        le16(central, static_cast<std::uint32_t>(e.name.size()));
        // Extra field length, comment length, disk number and internal attributes, in that order.
        le16(central, 0);
        le16(central, 0);
        le16(central, 0);
        le16(central, 0);
        // The Unix type and mode sit in the high half and the DOS folder flag in the low byte: a
        // file of 0644 gives 0x81A40000, a folder of 0755 gives 0x41ED0010.
        le32(central, ((folder ? 0040000u : 0100000u) | (e.mode & 07777)) << 16 | (folder ? 0x10 : 0));
        le32(central, offset);
        central += e.name;
    }
    const auto centralOffset = static_cast<std::uint32_t>(out.size());
    out += central;
    le32(out, 0x06054b50);
    le16(out, 0);
    le16(out, 0);
    le16(out, static_cast<std::uint32_t>(entries.size()));
    le16(out, static_cast<std::uint32_t>(entries.size()));
    le32(out, static_cast<std::uint32_t>(central.size()));
    le32(out, centralOffset);
    le16(out, 0);
    std::ofstream file(zip, std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    // A failed open also leaves the stream in a failed state, so it is caught here too.
    if (!file) throw std::runtime_error("cannot write " + zip.string());
}

std::vector<RawZipEntry> emptyFilesInFolders(int files, int folders, bool nested) {
    std::vector<RawZipEntry> entries;
    std::vector<std::string> names;
    std::string at = "X.app/";
    entries.push_back(folderEntry(at));
    for (int i = 0; i < folders; ++i) {
        const std::string name = (nested ? at : std::string("X.app/")) + "d" + std::to_string(i) + "/";
        entries.push_back(folderEntry(name));
        names.push_back(name);
        // With nested set, the next folder goes below this one: X.app/d0/, then X.app/d0/d1/.
        // Otherwise "at" is not read.
        at = name;
    }
    for (int i = 0; i < folders; ++i) {
        // The remainder goes to the first folders: 7 files over 3 folders give 3, 2 and 2. With no
        // folders the loop body does not run, so there is no division by zero.
        const int here = files / folders + (i < files % folders ? 1 : 0);
        for (int k = 0; k < here; ++k) entries.push_back(storedEntry(names[i] + "f" + std::to_string(k)));
    }
    return entries;
}

}  // namespace testsupport
