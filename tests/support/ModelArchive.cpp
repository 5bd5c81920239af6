/*
 * Packs a model folder into a gzip-compressed tar, or reads an archive that already exists, and
 * reports its bytes with the SHA-256 digests of the archive and of the folder's model.onnx. A test
 * can first build a variant of a folder with modelFolderCopy and hand that to packFolder, which
 * ends in readArchive, so both routes fill the result the same way. A failed pack or write throws,
 * while an unreadable file shows up as empty strings.
 */
#include "tests/support/ModelArchive.hpp"

#include <algorithm>
#include <stdexcept>

#include "platform/foundation/Crypto.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Process.hpp"

namespace testsupport {

namespace fs = std::filesystem;

std::string sha256OfFile(const fs::path& file) {
    auto bytes = platform::Files::read(file);
    if (!bytes) return {};
    auto digest = platform::Crypto::sha256(*bytes);
    return platform::Crypto::hex(digest);
}

ModelArchive readArchive(const fs::path& archive, const fs::path& modelFolder) {
    ModelArchive out;
    out.file = archive;
    out.bytes = platform::Files::read(archive).value_or("");
    out.sha256 = sha256OfFile(archive);
    out.weightsSHA256 = sha256OfFile(modelFolder / "model.onnx");  // empty without one
    return out;
}

ModelArchive packFolder(const fs::path& folder, const fs::path& archive, const std::vector<std::string>& extraArguments) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // The order of directory_iterator is unspecified; sorting keeps the member order the same from
    // run to run.
    std::sort(names.begin(), names.end());
    // -C makes tar look up the bare names that follow inside the folder, so members carry no
    // parent path.
    std::vector<std::string> arguments{"/usr/bin/tar", "-czf", archive.string(), "-C", folder.string()};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    arguments.insert(arguments.end(), names.begin(), names.end());
    auto status = platform::Process::run("/usr/bin/tar", arguments);
    if (!status || *status != 0) throw std::runtime_error("tar could not pack " + folder.string());
    return readArchive(archive, folder);
}

fs::path modelFolderCopy(const fs::path& work, const fs::path& model, const std::vector<std::string>& omit,
                         const std::map<std::string, std::string>& extra) {
    fs::create_directories(work);
    for (const auto& entry : fs::directory_iterator(model)) {
        const std::string name = entry.path().filename().string();
        // The comparison covers top-level names, so a file of an omitted name deeper down is still
        // copied.
        if (std::find(omit.begin(), omit.end(), name) != omit.end()) continue;
        fs::copy(entry.path(), work / name, fs::copy_options::recursive);
    }
    for (const auto& [name, content] : extra) {
        // A name may hold folders, as in "a/b.txt", and they must exist before the write.
        fs::create_directories((work / name).parent_path());
        if (!platform::Files::writeAtomically(work / name, content)) throw std::runtime_error("cannot write " + name);
    }
    return work;
}

}  // namespace testsupport
