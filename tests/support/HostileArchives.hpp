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

// Every item below `folder` (relative names, links not followed) and whether a link among them
// leads out of it.
std::vector<std::string> itemsBelow(const std::filesystem::path& folder);
bool anyLinkLeaves(const std::filesystem::path& folder);

}  // namespace testsupport
