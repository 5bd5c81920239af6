#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/UpdateBundles.hpp"

namespace testsupport {

// Archive entries that try to write outside the folder they are unpacked into, each alone in
// one archive. Absolute names and link targets point into `outside`; everything else climbs
// from the unpack folder. Each tries to leave a file named "ESCAPED.txt".
struct HostileArchive {
    std::string name;
    std::vector<ZipEntry> entries;
    // Zip readers take a name ending in "/" for a folder whatever its mode says: such an entry
    // unpacks as a plain folder, which holds no link.
    bool zipReadsAsFolder = false;
};
std::vector<HostileArchive> hostileArchives(const std::filesystem::path& outside);

// Archives small on disk that cost without bounds to unpack naively, at real size. `room` is how
// long a name may be below the unpack folder (PATH_MAX less the folder's own path).
// Many names close to `room` long, each a chain of one-letter folders of its own: every prefix of
// every name is a folder, over a million of them from about a megabyte of archive.
std::vector<ZipEntry> deepNameEntries(std::size_t room, std::size_t count = 300);
// One link in a bundle whose target is `length` bytes of "a/" steps.
std::vector<ZipEntry> longTargetEntries(std::size_t length);

// Every item below `folder` (relative names, links not followed) and whether a link among them
// leads out of it.
std::vector<std::string> itemsBelow(const std::filesystem::path& folder);
bool anyLinkLeaves(const std::filesystem::path& folder);

}  // namespace testsupport
