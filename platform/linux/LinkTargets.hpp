#pragma once
#include <filesystem>
#include <string>

namespace platform::LinkTargets {

// Whether a symbolic link at `linkPath` (relative to a root folder) whose target is `target`
// stays, read as text from the link's folder, inside that root: not absolute, never climbing
// above it. Links through other links need a check of the resolved path as well.
inline bool staysInside(const std::string& linkPath, const std::string& target) {
    if (target.empty() || target.front() == '/') return false;
    int depth = 0;
    for (const auto& part : std::filesystem::path(linkPath).parent_path())
        if (part != "." && !part.empty()) ++depth;
    for (const auto& part : std::filesystem::path(target)) {
        if (part == "." || part.empty()) continue;
        if (part == "..") {
            if (--depth < 0) return false;
        } else {
            ++depth;
        }
    }
    return true;
}

// Whether the link at `link`, its target followed through every link on the way, lands inside
// `root`. The link itself is read first: a resolver that stops at a link whose target does not
// exist would take the link's own path for where it points.
inline bool resolvesInside(const std::filesystem::path& link, const std::filesystem::path& root) {
    std::error_code rootError, folderError, targetError, pathError;
    const auto realRoot = std::filesystem::canonical(root, rootError);
    const auto folder = std::filesystem::canonical(link.parent_path(), folderError);
    const auto target = std::filesystem::read_symlink(link, targetError);
    if (rootError || folderError || targetError) return false;
    const auto resolved = std::filesystem::weakly_canonical(target.is_absolute() ? target : folder / target, pathError);
    if (pathError) return false;
    const auto relative = resolved.lexically_relative(realRoot);
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace platform::LinkTargets
