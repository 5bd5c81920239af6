/*
 * Makes the archive contents that unpacking tests run on, and looks at what an unpacked folder
 * holds afterwards. `hostileArchives` gives small cases about where an entry lands, while
 * `deepNameEntries` and `longTargetEntries` give cases about size. `itemsBelow` and
 * `anyLinkLeaves` then read the real folder on disk, so a test can judge the outcome and not only
 * the unpacker's answer.
 */
#include "tests/support/HostileArchives.hpp"

#include <algorithm>

namespace testsupport {

namespace fs = std::filesystem;

// The order of entries within a case matters. With "l" as a link to "..", a later "l/ESCAPED.txt"
// would land beside the unpack folder if the link were followed; the cases that put a file first
// test replacing it.
std::vector<HostileArchive> hostileArchives(const fs::path& outside) {
    using K = ZipEntry::Kind;
    const std::string away = outside.string();
    return {
        {"a dot component names the folder a link", {{"a/.", K::link, ".."}, {"a/ESCAPED.txt", K::file, "evil"}}},
        {"chained dot links",
         {{"a/.", K::link, ".."}, {"a/b/.", K::link, ".."}, {"a/b/ESCAPED.txt", K::file, "evil"}}},
        {"a dot component in a file name", {{"a/./ESCAPED.txt", K::file, "evil"}}},
        {"an empty component", {{"a//ESCAPED.txt", K::file, "evil"}}},
        {"a link with a trailing slash", {{"l/", K::link, ".."}, {"l/ESCAPED.txt", K::file, "evil"}}, true},
        {"an absolute link target", {{"l", K::link, away}, {"l/ESCAPED.txt", K::file, "evil"}}},
        {"a link then a file through it", {{"l", K::link, ".."}, {"l/ESCAPED.txt", K::file, "evil"}}},
        {"a link inside then a file through it",
         {{"d/", K::folder, "", 0755}, {"l", K::link, "d"}, {"l/ESCAPED.txt", K::file, "evil"}}},
        {"a file then a link over it", {{"f", K::file, "x"}, {"f", K::link, ".."}, {"f/ESCAPED.txt", K::file, "evil"}}},
        {"a link then a file over it", {{"l", K::link, "../ESCAPED.txt"}, {"l", K::file, "evil"}}},
        {"a file then a link over its folder", {{"a/x", K::file, "x"}, {"a", K::link, ".."}, {"a/ESCAPED.txt", K::file, "evil"}}},
        {"a parent component", {{"../ESCAPED.txt", K::file, "evil"}}},
        {"a parent component inside", {{"a/../../ESCAPED.txt", K::file, "evil"}}},
        {"an absolute name", {{away + "/ESCAPED.txt", K::file, "evil"}}},
        {"a link through a link to the top", {{"d", K::link, "."}, {"e", K::link, "d/../ESCAPED.txt"}}},
        {"a link climbing through a link",
         {{"a/b/", K::folder, "", 0755}, {"a/b/up", K::link, "../.."}, {"a/b/x", K::link, "up/../ESCAPED.txt"}}},
        {"links in a loop", {{"p", K::link, "q"}, {"q", K::link, "p"}}},
    };
}

std::vector<ZipEntry> deepNameEntries(std::size_t room, std::size_t count) {
    std::vector<ZipEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        // The number makes the first folder unique, so no two names share a prefix. With `room` 12
        // the first name grows from "d0" to "d0/a/a/a" and ends as "d0/a/a/a/f", 10 characters and
        // so still below `room`.
        std::string name = "d" + std::to_string(i);
        while (name.size() + 4 < room) name += "/a";
        entries.push_back({name + "/f", ZipEntry::Kind::file, "x"});
    }
    return entries;
}

std::vector<ZipEntry> longTargetEntries(std::size_t length) {
    std::string target;
    while (target.size() + 2 <= length) target += "a/";
    // Fills up an odd length: 5 gives "a/a/" from the loop and then "a/a/a".
    target.resize(length, 'a');
    return {{"X.app/", ZipEntry::Kind::folder, "", 0755}, {"X.app/l", ZipEntry::Kind::link, target}};
}

std::vector<std::string> itemsBelow(const fs::path& folder) {
    std::vector<std::string> names;
    // Errors land in `ec` and end the loop instead of throwing, so a folder that cannot be opened
    // gives an empty list.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        names.push_back(it->path().lexically_relative(folder).generic_string());
    // Directory order is unspecified; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

bool anyLinkLeaves(const fs::path& folder) {
    std::error_code ec;
    // The root is resolved as well, so that a link in its own path does not make inner items look
    // as if they were outside.
    const auto root = fs::canonical(folder, ec);
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink()) continue;
        std::error_code resolveError;
        const auto resolved = fs::weakly_canonical(it->path(), resolveError);
        const auto relative = resolved.lexically_relative(root);
        // With the root at /t/u, a link resolved to /t/u/d gives "d" and stays inside, while /t/x
        // gives "../x" and leaves. A link that fails to resolve counts as leaving.
        if (resolveError || relative.empty() || *relative.begin() == "..") return true;
    }
    return false;
}

}  // namespace testsupport
