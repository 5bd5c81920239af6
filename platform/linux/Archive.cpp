#include "platform/linux/Archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform::Archive {

namespace fs = std::filesystem;

namespace {

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReadFree>;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

std::string errorOf(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unreadable archive";
}

// Entry names are read as UTF-8 whatever locale the process runs in: under the "C" locale the
// reader would otherwise fail to convert any name beyond ASCII and hand back none at all.
class UTF8Names {
public:
    UTF8Names() {
        static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
        if (utf8) previous_ = uselocale(utf8);
    }
    ~UTF8Names() {
        if (previous_) uselocale(previous_);
    }
    UTF8Names(const UTF8Names&) = delete;
    UTF8Names& operator=(const UTF8Names&) = delete;

private:
    locale_t previous_ = locale_t(0);
};

const char* nameOf(archive_entry* entry) {
    const char* name = archive_entry_pathname_utf8(entry);
    return name ? name : archive_entry_pathname(entry);
}

// The components of an entry name, each a plain name: no root, no empty, "." or ".." component.
// Such a name means one place whatever the file system holds, so a check of the name is a check
// of where the entry lands. A trailing "/" marks a folder and nothing else.
std::optional<std::vector<std::string_view>> plainComponents(std::string_view name, bool isFolder) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    if (name.back() == '/') {
        if (!isFolder) return std::nullopt;
        name.remove_suffix(1);
    }
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find('/', start);
        const auto part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part == "." || part == ".." || part.size() > NAME_MAX) return std::nullopt;
        parts.push_back(part);
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// One item the unpack makes, in a tree of what the archive holds: every name is looked up one
// component at a time, so the bookkeeping grows with the names' length, never with its square.
struct Node {
    enum class Kind { folder, file, link } kind = Kind::folder;
    Node* parent = nullptr;
    const std::string* name = nullptr;  // the key under which the parent holds it
    std::unordered_map<std::string, std::unique_ptr<Node>> children;
    bool named = false;  // an entry of the archive (otherwise a folder its names imply)
    bool made = false;   // on disk now
    unsigned mode = 0755;
    timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    // Links: the target, and what following it gave.
    std::string target;
    enum class Resolution { open, resolving, inside, outside } resolution = Resolution::open;
    Node* landsAt = nullptr;  // the deepest item of the archive on the way
    std::size_t beyond = 0;   // names past it that the archive does not hold
    int hops = 0;             // links followed on the way

    Node* child(std::string_view part) const {
        const auto it = children.find(std::string(part));
        return it == children.end() ? nullptr : it->second.get();
    }
};

// Where following a link's target lands: an item of the archive and a count of names past it.
struct Place {
    Node* node;
    std::size_t beyond = 0;
};

// The kernel's own limit on links followed in one lookup.
constexpr int kMaxHops = 40;

// Whether the link stays below the root when its target is followed, through the archive's other
// links too, exactly as the kernel would once every link exists. Nothing else can lie on the way:
// the folder starts out holding none of the archive's names. Each link is followed once; a second
// question about it is answered from what the first found.
bool resolveLink(Node* link, const Node* root, int depth = 0) {
    if (link->resolution == Node::Resolution::inside) return true;
    if (link->resolution != Node::Resolution::open || depth > kMaxHops) return false;  // a loop, or too long a chain
    link->resolution = Node::Resolution::resolving;
    Place at{link->parent};
    int hops = 0;
    const std::string_view target = link->target;
    bool inside = !target.empty() && target.front() != '/';
    for (std::size_t start = 0; inside && start <= target.size();) {
        std::size_t end = target.find('/', start);
        if (end == std::string_view::npos) end = target.size();
        const auto part = target.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (at.beyond) --at.beyond;
            else if (at.node == root) inside = false;
            else at.node = at.node->parent;
            continue;
        }
        if (at.beyond) {
            ++at.beyond;
            continue;
        }
        Node* next = at.node->child(part);
        if (!next) {
            at.beyond = 1;
        } else if (next->kind == Node::Kind::link) {
            inside = resolveLink(next, root, depth + 1) && (hops += 1 + next->hops) <= kMaxHops;
            at = Place{next->landsAt, next->beyond};
        } else {
            at.node = next;
        }
    }
    link->resolution = inside ? Node::Resolution::inside : Node::Resolution::outside;
    link->landsAt = at.node;
    link->beyond = at.beyond;
    link->hops = hops;
    return inside;
}

// What the first reading of the archive found of one entry, for the second reading that writes.
struct Planned {
    Node* node;
    std::string name;
};

// Calls `item(parentFd, node)` for every item made below `root`, and `folderDone(parentFd,
// folder)` once a folder's own items are done. One descriptor is held at a time (a parent is
// reached again through ".."), so a deep tree needs no more of them than a flat one.
void walkMade(int rootFd, Node* root, const std::function<void(int, Node*)>& item, const std::function<void(int, Node*)>& folderDone) {
    struct Frame {
        Node* folder;
        std::vector<Node*> items;
        std::size_t next = 0;
    };
    auto itemsOf = [](Node* folder) {
        std::vector<Node*> items;
        for (auto& [name, node] : folder->children)
            if (node->made) items.push_back(node.get());
        return items;
    };
    Fd current(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    if (!current) return;
    std::vector<Frame> stack;
    stack.push_back({root, itemsOf(root)});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next < frame.items.size()) {
            Node* node = frame.items[frame.next++];
            if (node->kind != Node::Kind::folder) {
                item(current.get(), node);
                continue;
            }
            item(current.get(), node);
            if (node->children.empty()) {
                folderDone(current.get(), node);
                continue;
            }
            Fd inner(::openat(current.get(), node->name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!inner) {
                folderDone(current.get(), node);
                continue;
            }
            current = std::move(inner);
            stack.push_back({node, itemsOf(node)});
            continue;
        }
        Node* done = frame.folder;
        stack.pop_back();
        if (stack.empty()) break;
        Fd outer(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!outer) return;
        current = std::move(outer);
        folderDone(current.get(), done);
    }
}

class Unpacker {
public:
    Unpacker(fs::path file, fs::path root, int rootFd, const Limits& limits)
        : file_(std::move(file)), root_(std::move(root)), rootFd_(rootFd), limits_(limits) {}

    std::expected<void, std::string> run() {
        if (auto planned = plan(); !planned) return planned;
        auto written = write();
        if (!written) removeMade();
        return written;
    }

private:
    std::expected<Reader, std::string> open() const {
        Reader in(archive_read_new());
        if (!in) return std::unexpected("out of memory");
        archive_read_support_format_zip(in.get());
        if (archive_read_open_filename(in.get(), file_.c_str(), 1 << 16) != ARCHIVE_OK) return std::unexpected(errorOf(in.get()));
        return in;
    }

    std::string tooMany() const { return "the archive holds more than " + std::to_string(limits_.maxItems) + " items"; }
    std::string tooLarge() const { return "the archive unpacks to more than " + std::to_string(limits_.maxBytes) + " bytes"; }

    Node* add(Node* parent, std::string_view part, Node::Kind kind) {
        auto [it, added] = parent->children.emplace(std::string(part), std::make_unique<Node>());
        Node* node = it->second.get();
        node->kind = kind;
        node->parent = parent;
        node->name = &it->first;
        ++items_;
        return node;
    }

    // The first reading: every entry checked, nothing written.
    std::expected<void, std::string> plan() {
        auto in = open();
        if (!in) return std::unexpected(in.error());
        std::uint64_t declaredBytes = 0;
        for (;;) {
            archive_entry* entry = nullptr;
            const int r = archive_read_next_header(in->get(), &entry);
            if (r == ARCHIVE_EOF) break;
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::unexpected(errorOf(in->get()));
            const char* utf8 = archive_entry_pathname_utf8(entry);
            if (!utf8) return std::unexpected("an entry's name is not UTF-8");
            const std::string name = utf8;
            if (archive_entry_hardlink(entry)) return std::unexpected("entry " + name + " is a hard link");
            const auto type = archive_entry_filetype(entry);
            if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
                return std::unexpected("entry " + name + " is neither a file, a folder nor a link");
            const auto kind = type == AE_IFDIR ? Node::Kind::folder : type == AE_IFLNK ? Node::Kind::link : Node::Kind::file;
            const auto parts = plainComponents(name, kind == Node::Kind::folder);
            if (!parts) return std::unexpected("entry " + name + " leaves the folder");
            const std::size_t keyLength = name.size() - (name.back() == '/' ? 1 : 0);
            if (root_.string().size() + 1 + keyLength >= PATH_MAX) return std::unexpected("entry " + name + " has too long a name");

            // Entries of one folder usually follow one another: the folder the last one was in is
            // taken again without a look-up per name on its way (a folder stays one once it is).
            const std::string_view folderPart(name.data(), static_cast<std::size_t>(parts->back().data() - name.data()));
            Node* at = &top_;
            if (lastFolder_ && folderPart == lastFolderName_) {
                at = lastFolder_;
            } else {
                for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
                    Node* next = at->child((*parts)[i]);
                    if (!next) next = add(at, (*parts)[i], Node::Kind::folder);
                    else if (next->kind != Node::Kind::folder)
                        return std::unexpected("entry " + name + (next->kind == Node::Kind::link ? " goes through a link" : " goes through a file"));
                    at = next;
                }
                lastFolder_ = at;
                lastFolderName_ = folderPart;
            }
            Node* node = at->child(parts->back());
            if (node && !(node->kind == Node::Kind::folder && kind == Node::Kind::folder))
                return std::unexpected("entry " + name + " is named twice");
            if (!node) node = add(at, parts->back(), kind);
            if (items_ > limits_.maxItems) return std::unexpected(tooMany());
            node->named = true;
            node->mode = archive_entry_perm(entry) & 0777;
            if (archive_entry_atime_is_set(entry))
                node->times[0] = {archive_entry_atime(entry), archive_entry_atime_nsec(entry)};
            if (archive_entry_mtime_is_set(entry))
                node->times[1] = {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};

            if (kind == Node::Kind::link) {
                const char* target = archive_entry_symlink_utf8(entry);
                if (!target || !*target) return std::unexpected("link " + name + " points outside the folder");
                // Longer than any path the kernel follows: refused before it costs a look.
                if (std::strlen(target) >= PATH_MAX) return std::unexpected("link " + name + " has too long a target");
                if (*target == '/') return std::unexpected("link " + name + " points outside the folder");
                node->target = target;
                links_.push_back(node);
            }
            if (kind == Node::Kind::file && archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
                declaredBytes += static_cast<std::uint64_t>(archive_entry_size(entry));
                if (declaredBytes > limits_.maxBytes) return std::unexpected(tooLarge());
            }
            planned_.push_back({node, name});
        }
        for (Node* link : links_)
            if (!resolveLink(link, &top_)) return std::unexpected("link " + keyOf(link) + " points outside the folder");
        return {};
    }

    static std::string keyOf(const Node* node) {
        std::vector<const std::string*> names;
        for (; node && node->name; node = node->parent) names.push_back(node->name);
        std::string key;
        for (auto it = names.rbegin(); it != names.rend(); ++it) key += (key.empty() ? "" : "/") + **it;
        return key;
    }

    // The folder that holds `node`, every folder on the way made when missing. Each step opens one
    // name below the last, never following a link. The way to the last folder is kept, with
    // descriptors for every kStride-th folder on it and for the last one: entries of one folder
    // cost no opening, one of another folder only the steps below the folder the two share (and at
    // most kStride - 1 more), so the work grows with the archive, and a way as deep as a path may
    // be holds a few descriptors.
    static constexpr std::size_t kStride = 32;
    std::expected<int, std::string> parentOf(Node* node, const std::string& name) {
        Node* folder = node->parent;
        if (folder == &top_) return rootFd_;
        if (!way_.empty() && way_.back() == folder) return held_.back().second.get();
        target_.clear();
        for (Node* at = folder; at != &top_; at = at->parent) target_.push_back(at);
        std::reverse(target_.begin(), target_.end());
        std::size_t common = 0;
        while (common < way_.size() && common < target_.size() && way_[common] == target_[common]) ++common;
        while (!held_.empty() && held_.back().first > common) held_.pop_back();
        way_.clear();
        // From the deepest folder held on the shared part; one that is no checkpoint is let go once
        // the way below it is open.
        Fd start;
        std::size_t depth = 0;
        int current = rootFd_;
        if (!held_.empty()) {
            depth = held_.back().first;
            if (depth % kStride != 0) {
                start = std::move(held_.back().second);
                held_.pop_back();
                current = start.get();
            } else {
                current = held_.back().second.get();
            }
        }
        if (depth == target_.size()) {
            if (start) held_.emplace_back(depth, std::move(start));
            way_ = target_;
            return current;
        }
        Fd last;
        for (std::size_t d = depth; d < target_.size(); ++d) {
            Node* step = target_[d];
            if (!step->made) {
                if (::mkdirat(current, step->name->c_str(), 0700) != 0) return std::unexpected(name + ": " + std::strerror(errno));
                step->made = true;
            }
            Fd next(::openat(current, step->name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next) return std::unexpected(name + ": " + std::strerror(errno));
            const std::size_t at = d + 1;
            if (at % kStride == 0 || at == target_.size()) {
                held_.emplace_back(at, std::move(next));
                current = held_.back().second.get();
            } else {
                last = std::move(next);
                current = last.get();
            }
        }
        way_ = target_;
        return current;
    }

    std::expected<void, std::string> writeFile(archive* in, archive_entry* entry, Node* node, const std::string& name) {
        auto parent = parentOf(node, name);
        if (!parent) return std::unexpected(parent.error());
        Fd out(::openat(*parent, node->name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out) return std::unexpected(name + ": " + std::strerror(errno));
        node->made = true;
        // The header's size binds the data: a stream that runs past it is refused before more of it
        // is written, whatever the byte limit would still allow.
        const std::optional<std::uint64_t> declared = archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0
                                                          ? std::optional(static_cast<std::uint64_t>(archive_entry_size(entry)))
                                                          : std::nullopt;
        std::uint64_t length = 0;
        for (;;) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int d = archive_read_data_block(in, &block, &size, &offset);
            if (d == ARCHIVE_EOF) break;
            // The reader reports a CRC-32 or a size that does not agree with the data as a warning
            // at the entry's end: the entry is damaged all the same.
            if (d != ARCHIVE_OK) return std::unexpected("entry " + name + " is damaged: " + errorOf(in));
            if (offset < 0) return std::unexpected(name + ": unreadable archive");
            // The file's whole length counts, a gap skipped by an offset too.
            length = std::max(length, static_cast<std::uint64_t>(offset) + size);
            if (declared && length > *declared)
                return std::unexpected("entry " + name + " is longer than its header says (" + std::to_string(*declared) + " bytes)");
            if (bytes_ + length > limits_.maxBytes) return std::unexpected(tooLarge());
            const char* data = static_cast<const char*>(block);
            for (std::size_t done = 0; done < size;) {
                const ssize_t n = ::pwrite(out.get(), data + done, size - done, static_cast<off_t>(offset + done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return std::unexpected(name + ": " + std::strerror(n < 0 ? errno : EIO));
                done += static_cast<std::size_t>(n);
            }
        }
        if (declared && length < *declared)
            return std::unexpected("entry " + name + " is shorter than its header says (" + std::to_string(length) + " of " +
                                   std::to_string(*declared) + " bytes)");
        bytes_ += length;
        if (::ftruncate(out.get(), static_cast<off_t>(length)) != 0 || ::fchmod(out.get(), node->mode) != 0 ||
            ::futimens(out.get(), node->times) != 0)
            return std::unexpected(name + ": " + std::strerror(errno));
        return {};
    }

    // The second reading: the same entries, now written; links last.
    std::expected<void, std::string> write() {
        auto in = open();
        if (!in) return std::unexpected(in.error());
        for (std::size_t index = 0;; ++index) {
            archive_entry* entry = nullptr;
            const int r = archive_read_next_header(in->get(), &entry);
            if (r == ARCHIVE_EOF) {
                if (index != planned_.size()) return std::unexpected("the archive changed while it was unpacked");
                break;
            }
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::unexpected(errorOf(in->get()));
            const char* utf8 = archive_entry_pathname_utf8(entry);
            if (index >= planned_.size() || !utf8 || planned_[index].name != utf8)
                return std::unexpected("the archive changed while it was unpacked");
            Node* node = planned_[index].node;
            const std::string& name = planned_[index].name;
            const unsigned type = archive_entry_filetype(entry);
            const unsigned expected = node->kind == Node::Kind::folder ? AE_IFDIR : node->kind == Node::Kind::link ? AE_IFLNK : AE_IFREG;
            if (type != expected) return std::unexpected("the archive changed while it was unpacked");
            if (node->kind == Node::Kind::link) continue;  // made once every file and folder is in place
            if (node->kind == Node::Kind::file) {
                if (auto written = writeFile(in->get(), entry, node, name); !written) return written;
                continue;
            }
            if (node->made) continue;
            auto parent = parentOf(node, name);
            if (!parent) return std::unexpected(parent.error());
            if (::mkdirat(*parent, node->name->c_str(), 0700) != 0) return std::unexpected(name + ": " + std::strerror(errno));
            node->made = true;
        }
        for (Node* link : links_) {
            const std::string key = keyOf(link);
            auto parent = parentOf(link, key);
            if (!parent) return std::unexpected(parent.error());
            if (::symlinkat(link->target.c_str(), *parent, link->name->c_str()) != 0)
                return std::unexpected(key + ": " + std::strerror(errno));
            link->made = true;
        }
        held_.clear();
        way_.clear();
        // What the kernel now resolves agrees with the check above; a second opinion costs little.
        for (Node* link : links_)
            if (!kernelKeepsInside(keyOf(link))) return std::unexpected("link " + keyOf(link) + " points outside the folder");
        return settleFolders();
    }

    // Opens the link's target from the root with the kernel refusing any step above it.
    bool kernelKeepsInside(const std::string& key) const {
        open_how how{};
        how.flags = O_PATH | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, rootFd_, key.c_str(), &how, sizeof how);
        if (fd >= 0) {
            ::close(static_cast<int>(fd));
            return true;
        }
        // A target that does not exist leads nowhere; only a step out of the root is refused.
        return errno != EXDEV;
    }

    // Folders get their modes and times once nothing more is written into them, deepest first; the
    // folders the names only imply are 0755.
    std::expected<void, std::string> settleFolders() {
        std::string failure;
        walkMade(
            rootFd_, &top_, [](int, Node*) {},
            [&](int parentFd, Node* folder) {
                const unsigned mode = folder->named ? folder->mode : 0755;
                if (failure.empty() && (::fchmodat(parentFd, folder->name->c_str(), mode, 0) != 0 ||
                                        ::utimensat(parentFd, folder->name->c_str(), folder->times, AT_SYMLINK_NOFOLLOW) != 0))
                    failure = keyOf(folder) + ": " + std::strerror(errno);
            });
        if (!failure.empty()) return std::unexpected(failure);
        return {};
    }

    void removeMade() {
        walkMade(
            rootFd_, &top_,
            [](int parentFd, Node* node) {
                if (node->kind != Node::Kind::folder) (void)::unlinkat(parentFd, node->name->c_str(), 0);
            },
            [](int parentFd, Node* folder) { (void)::unlinkat(parentFd, folder->name->c_str(), AT_REMOVEDIR); });
    }

    fs::path file_;
    fs::path root_;
    int rootFd_;
    Limits limits_;
    Node top_;
    std::uint64_t items_ = 0;
    std::uint64_t bytes_ = 0;
    std::vector<Planned> planned_;
    std::vector<Node*> links_;
    // What `parentOf` keeps between entries: the folders from the top down to the last one, and
    // descriptors for some of them by depth (the top is depth 0).
    std::vector<Node*> way_;
    std::vector<Node*> target_;
    // The folder of the last entry planned, and its name up to and with its last "/".
    Node* lastFolder_ = nullptr;
    std::string lastFolderName_;
    std::vector<std::pair<std::size_t, Fd>> held_;
};

}  // namespace

std::expected<void, std::string> unpackZip(const fs::path& file, const fs::path& folder, const Limits& limits) {
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec) return std::unexpected(folder.string() + ": " + ec.message());
    Fd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!rootFd) return std::unexpected(folder.string() + ": " + std::strerror(errno));
    UTF8Names names;
    return Unpacker(file, root, rootFd.get(), limits).run();
}

std::expected<void, MemberRefusal> checkFilesAndFoldersOnly(const fs::path& file) {
    UTF8Names names;
    auto unreadable = [](std::string why) { return std::unexpected(MemberRefusal{MemberRefusal::Kind::unreadable, std::move(why)}); };
    Reader in(archive_read_new());
    if (!in) return unreadable("out of memory");
    archive_read_support_format_tar(in.get());
    archive_read_support_format_gnutar(in.get());
    archive_read_support_filter_gzip(in.get());
    archive_read_support_filter_none(in.get());
    if (archive_read_open_filename(in.get(), file.c_str(), 1 << 16) != ARCHIVE_OK) return unreadable(errorOf(in.get()));
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) return {};
        // A reader that skips a damaged header would let tar and this check see different members.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return unreadable(errorOf(in.get()));
        const char* rawName = nameOf(entry);
        std::string_view name = rawName ? rawName : "";
        // "tar -C folder ." names every member "./…", and the folder itself "./".
        while (name.starts_with("./")) name.remove_prefix(2);
        const std::string member(name);
        const auto type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
            return std::unexpected(MemberRefusal{MemberRefusal::Kind::notFileOrFolder, member});
        if (type == AE_IFDIR && (name.empty() || name == ".")) continue;
        if (!plainComponents(name, type == AE_IFDIR)) return std::unexpected(MemberRefusal{MemberRefusal::Kind::leavesFolder, member});
        // The member's contents are read too, so that a damaged one is found here.
        if (archive_read_data_skip(in.get()) != ARCHIVE_OK) return unreadable(errorOf(in.get()));
    }
}

}  // namespace platform::Archive
