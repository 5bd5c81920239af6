#include "platform/linux/Archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>

#include "platform/linux/LinkTargets.hpp"

namespace platform::Archive {

namespace fs = std::filesystem;

namespace {

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

// A relative name of plain components: no root, no "..", not empty.
bool isPlainRelative(const std::string& name) {
    if (name.empty() || name.front() == '/') return false;
    for (const auto& part : fs::path(name))
        if (part == "..") return false;
    return true;
}

std::string errorOf(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unreadable archive";
}

}  // namespace

std::expected<void, std::string> unpackZip(const fs::path& file, const fs::path& folder) {
    std::unique_ptr<archive, ReadFree> in(archive_read_new());
    std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
    if (!in || !out) return std::unexpected("out of memory");
    archive_read_support_format_zip(in.get());
    // Names are checked here and made absolute below the folder (libarchive's own link check would
    // also refuse links in the folder's path, which are none of the archive's doing). Nothing is
    // written through a link the archive made, and nothing already there is replaced.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
    if (archive_read_open_filename(in.get(), file.c_str(), 1 << 16) != ARCHIVE_OK) return std::unexpected(errorOf(in.get()));
    const fs::path root = folder.lexically_normal();
    std::set<std::string> links;
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::unexpected(errorOf(in.get()));
        const char* rawName = archive_entry_pathname(entry);
        const std::string name = rawName ? rawName : "";
        if (!isPlainRelative(name)) return std::unexpected("entry " + name + " leaves the folder");
        const fs::path normal = fs::path(name).lexically_normal();
        fs::path prefix;
        for (const auto& part : normal) {
            if (!prefix.empty() && links.contains(prefix.generic_string()))
                return std::unexpected("entry " + name + " goes through a link");
            prefix /= part;
        }
        if (archive_entry_hardlink(entry)) return std::unexpected("entry " + name + " is a hard link");
        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !LinkTargets::staysInside(name, target))
                return std::unexpected("link " + name + " points outside the folder");
            links.insert(normal.generic_string());
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return std::unexpected("entry " + name + " is neither a file, a folder nor a link");
        }
        archive_entry_set_pathname(entry, (root / name).c_str());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        archive_entry_set_uid(entry, ::getuid());
        archive_entry_set_gid(entry, ::getgid());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return std::unexpected(name + ": " + errorOf(out.get()));
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int d = archive_read_data_block(in.get(), &block, &size, &offset);
            if (d == ARCHIVE_EOF) break;
            if (d != ARCHIVE_OK) return std::unexpected(name + ": " + errorOf(in.get()));
            if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
                return std::unexpected(name + ": " + errorOf(out.get()));
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return std::unexpected(name + ": " + errorOf(out.get()));
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) return std::unexpected(errorOf(out.get()));
    // A link can climb out through another link the name check reads as a folder: resolve each.
    for (const auto& link : links)
        if (!LinkTargets::resolvesInside(root / link, root)) return std::unexpected("link " + link + " points outside the folder");
    return {};
}

}  // namespace platform::Archive
