#include "platform/linux/Archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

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
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

std::string errorOf(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unreadable archive";
}

std::vector<std::string> splitAtSlashes(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('/', start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::string joinedWithSlashes(const std::vector<std::string>& parts, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += (i ? "/" : "") + parts[i];
    return text;
}

// The components of an entry name, each a plain name: no root, no empty, "." or ".." component.
// Such a name means one place whatever the file system holds, so a check of the name is a check
// of where the entry lands. A trailing "/" marks a folder and nothing else.
std::optional<std::vector<std::string>> plainComponents(std::string_view name, bool isFolder) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    if (name.back() == '/') {
        if (!isFolder) return std::nullopt;
        name.remove_suffix(1);
    }
    auto parts = splitAtSlashes(name);
    for (const auto& part : parts)
        if (part.empty() || part == "." || part == ".." || part.size() > NAME_MAX) return std::nullopt;
    return parts;
}

// Whether the link `key` (components below the root) stays below the root when its target is
// followed, through the archive's other links too, exactly as the kernel would once every link
// exists. Nothing else can lie on the way: the folder starts empty and holds only the archive.
bool resolvesBelowRoot(const std::vector<std::string>& key, const std::map<std::string, std::string>& links) {
    std::vector<std::string> resolved(key.begin(), key.end() - 1);
    const auto first = links.at(joinedWithSlashes(key, key.size()));
    std::deque<std::string> pending;
    for (auto& part : splitAtSlashes(first)) pending.push_back(std::move(part));
    int hops = 40;  // the kernel's own limit on links followed in one lookup
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (resolved.empty()) return false;
            resolved.pop_back();
            continue;
        }
        resolved.push_back(std::move(part));
        const auto link = links.find(joinedWithSlashes(resolved, resolved.size()));
        if (link == links.end()) continue;
        if (--hops < 0 || link->second.empty() || link->second.front() == '/') return false;
        resolved.pop_back();
        auto parts = splitAtSlashes(link->second);
        pending.insert(pending.begin(), parts.begin(), parts.end());
    }
    return true;
}

std::expected<void, std::string> copyData(archive* in, archive* out, const std::string& name) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int d = archive_read_data_block(in, &block, &size, &offset);
        if (d == ARCHIVE_EOF) return {};
        if (d != ARCHIVE_OK) return std::unexpected(name + ": " + errorOf(in));
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) return std::unexpected(name + ": " + errorOf(out));
    }
}

}  // namespace

std::expected<void, std::string> unpackZip(const fs::path& file, const fs::path& folder) {
    // Entries are written at absolute paths below the folder's real path: with no link on that
    // path, libarchive's own link check refuses any write through a link, which the checks below
    // already make impossible. (Absolute entry names are refused before that rewrite.)
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec) return std::unexpected(folder.string() + ": " + ec.message());
    std::unique_ptr<archive, ReadFree> in(archive_read_new());
    std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
    if (!in || !out) return std::unexpected("out of memory");
    archive_read_support_format_zip(in.get());
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
    if (archive_read_open_filename(in.get(), file.c_str(), 1 << 16) != ARCHIVE_OK) return std::unexpected(errorOf(in.get()));

    enum class Kind { file, folder, link };
    std::map<std::string, Kind> named;       // every entry by its name
    std::set<std::string> folders;           // every folder an entry lies in, named or not
    std::map<std::string, std::string> links;  // deferred: name -> target
    std::vector<std::unique_ptr<archive_entry, EntryFree>> deferred;
    std::vector<std::vector<std::string>> deferredKeys;
    auto writeHeader = [&](archive_entry* entry, const std::string& key, const std::string& name) -> std::expected<void, std::string> {
        archive_entry_set_pathname(entry, (root / key).c_str());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        archive_entry_set_uid(entry, ::getuid());
        archive_entry_set_gid(entry, ::getgid());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return std::unexpected(name + ": " + errorOf(out.get()));
        return {};
    };

    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::unexpected(errorOf(in.get()));
        const char* rawName = archive_entry_pathname(entry);
        const std::string name = rawName ? rawName : "";
        if (archive_entry_hardlink(entry)) return std::unexpected("entry " + name + " is a hard link");
        const auto type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            return std::unexpected("entry " + name + " is neither a file, a folder nor a link");
        const Kind kind = type == AE_IFDIR ? Kind::folder : type == AE_IFLNK ? Kind::link : Kind::file;
        const auto parts = plainComponents(name, kind == Kind::folder);
        if (!parts) return std::unexpected("entry " + name + " leaves the folder");
        const std::string key = joinedWithSlashes(*parts, parts->size());
        if (root.string().size() + 1 + key.size() >= PATH_MAX) return std::unexpected("entry " + name + " has too long a name");
        for (std::size_t depth = 1; depth < parts->size(); ++depth) {
            const auto above = named.find(joinedWithSlashes(*parts, depth));
            if (above == named.end() || above->second == Kind::folder) continue;
            return std::unexpected("entry " + name + (above->second == Kind::link ? " goes through a link" : " goes through a file"));
        }
        if (const auto same = named.find(key); same != named.end() && !(same->second == Kind::folder && kind == Kind::folder))
            return std::unexpected("entry " + name + " is named twice");
        if (kind != Kind::folder && folders.contains(key)) return std::unexpected("entry " + name + " is named twice");
        named[key] = kind;
        for (std::size_t depth = 1; depth <= parts->size(); ++depth)
            if (depth < parts->size() || kind == Kind::folder) folders.insert(joinedWithSlashes(*parts, depth));

        if (kind == Kind::link) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !*target || *target == '/') return std::unexpected("link " + name + " points outside the folder");
            links[key] = target;
            // Made once every file and folder is in place, so that nothing is written through it.
            deferred.emplace_back(archive_entry_clone(entry));
            deferredKeys.push_back(*parts);
            continue;
        }
        if (auto written = writeHeader(entry, key, name); !written) return written;
        if (auto copied = copyData(in.get(), out.get(), name); !copied) return copied;
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return std::unexpected(name + ": " + errorOf(out.get()));
    }

    for (const auto& key : deferredKeys)
        if (!resolvesBelowRoot(key, links))
            return std::unexpected("link " + joinedWithSlashes(key, key.size()) + " points outside the folder");
    for (std::size_t i = 0; i < deferred.size(); ++i) {
        const std::string key = joinedWithSlashes(deferredKeys[i], deferredKeys[i].size());
        if (!deferred[i]) return std::unexpected("out of memory");
        if (auto written = writeHeader(deferred[i].get(), key, key); !written) return written;
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return std::unexpected(key + ": " + errorOf(out.get()));
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) return std::unexpected(errorOf(out.get()));
    // What the kernel now resolves agrees with the check above; a second opinion costs little.
    for (const auto& [link, target] : links)
        if (!LinkTargets::resolvesInside(root / link, root)) return std::unexpected("link " + link + " points outside the folder");
    return {};
}

std::expected<void, MemberRefusal> checkFilesAndFoldersOnly(const fs::path& file) {
    std::unique_ptr<archive, ReadFree> in(archive_read_new());
    if (!in) return {};
    archive_read_support_format_tar(in.get());
    archive_read_support_format_gnutar(in.get());
    archive_read_support_filter_gzip(in.get());
    archive_read_support_filter_none(in.get());
    if (archive_read_open_filename(in.get(), file.c_str(), 1 << 16) != ARCHIVE_OK) return {};
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF || (r != ARCHIVE_OK && r != ARCHIVE_WARN)) return {};
        const char* rawName = archive_entry_pathname(entry);
        std::string_view name = rawName ? rawName : "";
        // "tar -C folder ." names every member "./…", and the folder itself "./".
        while (name.starts_with("./")) name.remove_prefix(2);
        const std::string member(name);
        const auto type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
            return std::unexpected(MemberRefusal{MemberRefusal::Kind::notFileOrFolder, member});
        if (type == AE_IFDIR && (name.empty() || name == ".")) continue;
        if (!plainComponents(name, type == AE_IFDIR)) return std::unexpected(MemberRefusal{MemberRefusal::Kind::leavesFolder, member});
    }
}

}  // namespace platform::Archive
