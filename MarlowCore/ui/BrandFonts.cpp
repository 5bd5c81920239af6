/*
 * Finds the font file of each brand face, makes it known to the process and keeps the PostScript
 * name it reports, so that fonts can then be asked for by that name. The first name request sets
 * this off: it locates the files, registers them and reads their names, and later requests only
 * look up the stored result. The serif and sans helpers at the end take their names from the
 * shared instance.
 */
#include "MarlowCore/ui/BrandFonts.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <system_error>

#include "MarlowCore/ui/BrandTheme.hpp"
#include "platform/desktop/Font.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Log.hpp"

namespace marlow::ui {

namespace {

const platform::Log& fontsLog() {
    static const platform::Log log("fonts");
    return log;
}

// A ".bundle" entry of the folder holding "<face>.ttf", in listing order.
std::optional<std::filesystem::path> brandFontInBundleEntries(const std::filesystem::path& folder, std::string_view face) {
    // The calls that take `ec` report a failure through it instead of throwing, so a folder that
    // cannot be read ends only its own search.
    std::error_code ec;
    if (folder.empty()) return std::nullopt;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;  // a folder that cannot be listed is skipped
    for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (it->path().extension() != ".bundle") continue;
        // The font must lie directly in the bundle entry: for "Onest-Regular", an entry "X.bundle"
        // is tried as "X.bundle/Onest-Regular.ttf".
        std::filesystem::path candidate = it->path() / (std::string(face) + ".ttf");
        if (std::filesystem::exists(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

}  // namespace

// The code bundle source is left empty here, so by default only the main bundle and the folder
// around it are searched.
BrandFonts::BrandFonts()
    : BrandFonts(Sources{[]() -> const platform::Bundle* { return &platform::Bundle::main(); }, {}},
                 [](const std::filesystem::path& file) { platform::Font::registerFontFile(file); },
                 &BrandFonts::postScriptNames) {}

BrandFonts::BrandFonts(Sources sources, Registrar registrar, FaceReader reader)
    : sources_(std::move(sources)), registrar_(std::move(registrar)), reader_(std::move(reader)) {}

// Built on the first call. The once flag belongs to the instance, so one made with other sources
// registers on its own.
BrandFonts& BrandFonts::shared() {
    static BrandFonts instance;
    return instance;
}

std::optional<std::filesystem::path> BrandFonts::locate(std::string_view face, const platform::Bundle* mainBundle,
                                                        const platform::Bundle* codeBundle) {
    std::error_code ec;
    // A null bundle simply gives no hit, so the calls below need no checks. A folder that bears
    // the file's name does not count as a hit.
    auto resource = [&](const platform::Bundle* bundle, const char* sub) -> std::optional<std::filesystem::path> {
        if (!bundle) return std::nullopt;
        std::filesystem::path folder = bundle->resourcesPath();
        if (sub) folder /= sub;
        std::filesystem::path file = folder / (std::string(face) + ".ttf");
        if (std::filesystem::is_regular_file(file, ec)) return file;
        return std::nullopt;
    };
    // The first hit ends the search, so a copy in the main bundle's resources wins over one
    // elsewhere.
    if (auto hit = resource(mainBundle, nullptr)) return hit;
    if (auto hit = resource(mainBundle, "Fonts")) return hit;
    if (auto hit = resource(codeBundle, nullptr)) return hit;
    std::vector<std::filesystem::path> folders;
    if (mainBundle) {
        folders.push_back(mainBundle->bundlePath());
        // The parent folder finds a ".bundle" that sits beside the main bundle rather than inside
        // it.
        folders.push_back(mainBundle->bundlePath().parent_path());
    }
    if (codeBundle) {
        folders.push_back(codeBundle->bundlePath());
        folders.push_back(codeBundle->bundlePath().parent_path());
    }
    for (const auto& folder : folders) {
        if (auto hit = brandFontInBundleEntries(folder, face)) return hit;
    }
    return std::nullopt;
}

std::vector<std::string> BrandFonts::postScriptNames(const std::filesystem::path& file) {
    std::vector<std::string> names;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return names;
    FT_Face face = nullptr;
    // Starts at 1 so that index 0 is opened at all; that face then tells the real count. With a
    // collection of three, indexes 1 and 2 follow.
    FT_Long count = 1;
    for (FT_Long index = 0; index < count; ++index) {
        if (FT_New_Face(library, file.c_str(), index, &face) != 0) break;
        count = face->num_faces;
        // FreeType owns the name's text and may return null, so it is copied before the face is
        // closed, and a nameless face is skipped.
        if (const char* name = FT_Get_Postscript_Name(face)) names.emplace_back(name);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return names;
}

void BrandFonts::ensureRegistered() {
    // Callers on other threads wait here until the first one has finished, so the map can be read
    // afterwards without a lock.
    std::call_once(once_, [this] {
        const platform::Bundle* main = sources_.mainBundle ? sources_.mainBundle() : nullptr;
        const platform::Bundle* code = sources_.codeBundle ? sources_.codeBundle() : nullptr;
        // When both sources name the same bundle, the second is dropped so that its folders are
        // not searched twice.
        if (code && main && code->bundlePath() == main->bundlePath()) code = nullptr;
        for (std::string_view key : faceKeys) {
            auto file = locate(key, main, code);
            if (!file) {
                fontsLog().error("brand font %{public}s not found in bundle", std::string(key));
                continue;
            }
            // A refusal (already registered, say) does not stop the name from being read.
            registrar_(*file);
            std::vector<std::string> faces = reader_(*file);
            if (faces.empty()) {
                fontsLog().error("failed to read %{public}s", std::string(key));
                continue;
            }
            registered_.emplace(std::string(key), faces.front());
        }
    });
}

const std::map<std::string, std::string, std::less<>>& BrandFonts::registered() {
    ensureRegistered();
    return registered_;
}

std::string BrandFonts::nameOf(std::string_view key, std::string_view family) {
    const auto& map = registered();
    auto it = map.find(key);
    return it != map.end() ? it->second : std::string(family);
}

std::string BrandFonts::newsreader() { return nameOf("Newsreader-Medium", "Newsreader"); }
std::string BrandFonts::onestRegular() { return nameOf("Onest-Regular", "Onest"); }
std::string BrandFonts::onestSemibold() { return nameOf("Onest-SemiBold", "Onest"); }

namespace Brand {

platform::Font serif(double size) { return platform::Font{BrandFonts::shared().newsreader(), size}; }

platform::Font sans(double size, platform::FontWeight weight) {
    using W = platform::FontWeight;
    const bool heavy = weight == W::semibold || weight == W::bold || weight == W::heavy || weight == W::black;
    BrandFonts& fonts = BrandFonts::shared();
    return platform::Font{heavy ? fonts.onestSemibold() : fonts.onestRegular(), size};
}

}  // namespace Brand

}  // namespace marlow::ui
