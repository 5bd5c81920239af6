#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// A gzip-compressed tar archive made for a test, with the digests a pin of it would carry.
struct ModelArchive {
    std::filesystem::path file;
    std::string bytes;          // the archive's content
    std::string sha256;         // of the archive, lower-case hex
    std::string weightsSHA256;  // of its "model.onnx", empty when it has none
    std::int64_t size() const { return static_cast<std::int64_t>(bytes.size()); }
};

// Packs every top-level item of `folder` (links as links) into `archive` with /usr/bin/tar.
// `extraArguments` go to tar before the member names (for example a --transform).
ModelArchive packFolder(const std::filesystem::path& folder, const std::filesystem::path& archive,
                        const std::vector<std::string>& extraArguments = {});

// An archive packed elsewhere (the build's pinned development model), with the weights digest of
// the folder it was packed from.
ModelArchive readArchive(const std::filesystem::path& archive, const std::filesystem::path& modelFolder);

// A model folder built in `work`: the files of `model` except `omit`, plus `extra` files
// (relative name -> content).
std::filesystem::path modelFolderCopy(const std::filesystem::path& work, const std::filesystem::path& model,
                                      const std::vector<std::string>& omit = {},
                                      const std::map<std::string, std::string>& extra = {});

// SHA-256 of a file's content, lower-case hex.
std::string sha256OfFile(const std::filesystem::path& file);

}  // namespace testsupport
