/*
 * Makes the inputs for update tests: small app bundles on disk, signatures on them, and archives
 * written with libarchive. A test typically builds a bundle, may sign it, and then packs its
 * folder with zipFolder, or lists entries by hand for contents no real folder would give. The zip
 * and tar writers share one routine, which differs by format just in how the archive is set up.
 */
#include "tests/support/UpdateBundles.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <stdexcept>

#include "platform/foundation/Files.hpp"
#include "platform/foundation/PropertyList.hpp"

namespace testsupport {

namespace fs = std::filesystem;

fs::path makeBundle(const fs::path& folder, const BundleSpec& spec) {
    const fs::path app = folder / (spec.name + ".app");
    fs::create_directories(app / "Contents/MacOS");
    fs::create_directories(app / "Contents/Resources");
    // The executable's name here and its file name under Contents/MacOS both come from spec.name,
    // so they agree.
    platform::PropertyValue::Dictionary info{{"CFBundleExecutable", spec.name},
                                             {"CFBundleShortVersionString", spec.version}};
    // An unset identifier or build leaves its key out altogether, which differs from an empty
    // value.
    if (spec.identifier) info["CFBundleIdentifier"] = *spec.identifier;
    if (spec.build) info["CFBundleVersion"] = *spec.build;
    (void)platform::Files::writeAtomically(app / "Contents/Info.plist", platform::PropertyList::toXML(platform::PropertyValue(info)));
    (void)platform::Files::writeAtomically(app / "Contents/MacOS" / spec.name, "#!/bin/sh\n" + spec.script + "\n", 0755);
    (void)platform::Files::writeAtomically(app / "Contents/Resources/readme.txt", "Marlow\n");
    return app;
}

// Signs with the private half of the pair; trusted() hands out the public half to check against.
void TestKey::sign(const fs::path& bundle) const {
    if (auto signedOK = platform::CodeSignature::sign(bundle, pair.privateKeyPEM); !signedOK)
        throw std::runtime_error("signing failed: " + signedOK.error());
}

namespace {

enum class Format { zip, tar, tarGz };

void writeEntries(const fs::path& zip, const std::vector<ZipEntry>& entries, Format format = Format::zip) {
    archive* a = archive_write_new();
    if (format != Format::zip) {
        // Restricted pax writes plain ustar headers and adds extended ones where an entry does not
        // fit them.
        archive_write_set_format_pax_restricted(a);
        if (format == Format::tarGz) archive_write_add_filter_gzip(a);
    } else {
        archive_write_set_format_zip(a);
    }
    if (archive_write_open_filename(a, zip.c_str()) != ARCHIVE_OK) throw std::runtime_error("cannot write archive");
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        // The content field has two roles: a file's bytes, written after the header, or a link's
        // target, which is part of the entry's header data. For a folder it is ignored.
        switch (e.kind) {
        case ZipEntry::Kind::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            // The size must be set before the header is written, since tar stores it there and
            // libarchive accepts no more data than it announces.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
            break;
        case ZipEntry::Kind::folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
        case ZipEntry::Kind::link:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.content.c_str());
            break;
        }
        archive_entry_set_perm(entry, e.mode);
        archive_write_header(a, entry);
        if (e.kind == ZipEntry::Kind::file) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive, such as the zip central directory, so it has to
    // follow the last entry.
    archive_write_close(a);
    archive_write_free(a);
}

}  // namespace

void writeZip(const fs::path& zip, const std::vector<ZipEntry>& entries) { writeEntries(zip, entries); }

void writeTarGz(const fs::path& tar, const std::vector<ZipEntry>& entries) { writeEntries(tar, entries, Format::tarGz); }

void writeTar(const fs::path& tar, const std::vector<ZipEntry>& entries) { writeEntries(tar, entries, Format::tar); }

void zipFolder(const fs::path& zip, const fs::path& root) {
    std::vector<ZipEntry> entries;
    // The iterator does not descend into linked folders by default, so a link to a folder becomes
    // one entry and a link loop cannot trap the walk.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto rel = it->path().lexically_relative(root).generic_string();
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        // lstat describes a link itself and not its target. The mask keeps the permission bits
        // alone: 0100755 becomes 0755.
        const unsigned mode = st.st_mode & 0777;
        // The target is stored as the link spells it, unresolved, so a relative link stays
        // relative in the archive.
        if (S_ISLNK(st.st_mode)) entries.push_back({rel, ZipEntry::Kind::link, fs::read_symlink(it->path()).string(), 0777});
        else if (S_ISDIR(st.st_mode)) entries.push_back({rel + "/", ZipEntry::Kind::folder, "", mode});
        else entries.push_back({rel, ZipEntry::Kind::file, platform::Files::read(it->path()).value_or(""), mode});
    }
    writeEntries(zip, entries);
}

}  // namespace testsupport
