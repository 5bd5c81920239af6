#pragma once
#include <filesystem>

namespace platform::Folders {

// The standard folders. Setting "MARLOW_HOME" puts all of them under that one folder (tests run
// in a temporary home this way); otherwise they follow $HOME, the XDG variables and $TMPDIR.
std::filesystem::path home();
std::filesystem::path applicationSupport();
std::filesystem::path caches();
std::filesystem::path temporary();
// Where the user-defaults domains are kept.
std::filesystem::path preferences();

}  // namespace platform::Folders
