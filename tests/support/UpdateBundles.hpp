#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/CodeSignature.hpp"

namespace testsupport {

// A small app bundle: Info.plist, an executable shell script and one resource.
struct BundleSpec {
    std::string name = "Marlow";
    std::optional<std::string> identifier = "com.marlow.Marlow";
    std::optional<std::string> build = "57";
    std::string version = "2.0";
    // The executable's shell commands (after "#!/bin/sh").
    std::string script = "exit 0";
};
std::filesystem::path makeBundle(const std::filesystem::path& folder, const BundleSpec& spec = {});

// A signing key made for one test.
struct TestKey {
    platform::CodeSignature::KeyPair pair = platform::CodeSignature::generateKey().value();
    std::vector<platform::CodeSignature::PublicKey> trusted() const { return {pair.publicKey}; }
    void sign(const std::filesystem::path& bundle) const;
};

// One entry of a hand-made zip archive.
struct ZipEntry {
    std::string name;
    enum class Kind { file, folder, link } kind = Kind::file;
    std::string content;  // file bytes, or the link target
    unsigned mode = 0644;
};
void writeZip(const std::filesystem::path& zip, const std::vector<ZipEntry>& entries);
// The same entries as a gzip-compressed tar archive.
void writeTarGz(const std::filesystem::path& tar, const std::vector<ZipEntry>& entries);
// The same entries as a plain tar archive, for tests that damage its headers.
void writeTar(const std::filesystem::path& tar, const std::vector<ZipEntry>& entries);
// Zips everything below `root` (names relative to it), keeping links as links.
void zipFolder(const std::filesystem::path& zip, const std::filesystem::path& root);

}  // namespace testsupport
