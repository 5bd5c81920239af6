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
// The user's configuration folder ($XDG_CONFIG_HOME) and the XDG autostart folder in it.
std::filesystem::path configuration();
std::filesystem::path autostart();
// A folder meant for this user alone, for small run-time files that other processes of the user
// read: under $XDG_RUNTIME_DIR when that is set (created, 0700, by whoever needs it first), else
// a per-user folder in temporary(), claimed here (made 0700 when missing). When that one is not
// this user's with mode 0700 (someone else made it first), a per-user folder in caches() instead.
std::filesystem::path privateTemporary();
// Where mounted disk images appear ("/Volumes"), and the folder installed applications live in
// (the user's "Applications" folder: this machine has no system-wide one the user may write).
// Under "MARLOW_HOME" both are folders of that home.
std::filesystem::path volumes();
std::filesystem::path applications();

}  // namespace platform::Folders
