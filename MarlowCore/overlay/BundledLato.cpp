/*
 * Finds the Lato font file in the app's bundles, registers it for the process and hands out faces
 * of it. A size request goes to the lookup first, so a face the system already knows costs no
 * search; an unknown name leads to the one registration, a second lookup and at last the system
 * font. The bundle sources and the lookup are functions passed in, so a caller can replace both.
 */
#include "MarlowCore/overlay/BundledLato.hpp"

#include <algorithm>
#include <system_error>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Log.hpp"

namespace marlow::overlay {

namespace {

const platform::Log& rendererLog() {
    static const platform::Log log("renderer");
    return log;
}

// A ".bundle" folder holding the font file, directly or in its resources.
std::optional<std::filesystem::path> fontInBundleEntries(const std::filesystem::path& folder) {
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return std::nullopt;
    std::vector<std::filesystem::path> entries;
    // The error-code form of increment does not throw: a folder that fails midway ends the loop,
    // and the entries read so far are still used.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".bundle") entries.push_back(it->path());
    // Directory order is the file system's; sorting keeps "the first found" the same everywhere.
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        for (const auto& candidate : {entry / BundledLato::fileName, entry / "Contents/Resources" / BundledLato::fileName}) {
            if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace

BundledLato::BundledLato()
    : BundledLato(Sources{[]() -> const platform::Bundle* { return &platform::Bundle::main(); }, {}},
                  [](std::string_view name, double size) { return platform::Font::named(name, size); }) {}

BundledLato::BundledLato(Sources sources, Lookup lookup) : sources_(std::move(sources)), lookup_(std::move(lookup)) {}

BundledLato& BundledLato::shared() {
    static BundledLato instance;
    return instance;
}

std::optional<std::filesystem::path> BundledLato::locateFontFile(const platform::Bundle* mainBundle,
                                                                 const platform::Bundle* codeBundle) {
    const std::string_view stem = "Lato-Regular";
    if (mainBundle)
        if (auto path = mainBundle->resourcePath(stem, "ttf")) return path;
    if (codeBundle)
        if (auto path = codeBundle->resourcePath(stem, "ttf")) return path;
    std::vector<std::filesystem::path> folders;
    if (mainBundle) {
        // The parent folder covers resource bundles that lie beside the main bundle instead of
        // inside it.
        folders.push_back(mainBundle->bundlePath());
        folders.push_back(mainBundle->bundlePath().parent_path());
    }
    if (codeBundle) {
        folders.push_back(codeBundle->bundlePath());
        folders.push_back(codeBundle->bundlePath().parent_path());
    }
    for (const auto& folder : folders)
        if (auto path = fontInBundleEntries(folder)) return path;
    return std::nullopt;
}

std::optional<platform::Font> BundledLato::ensureRegistered() {
    // Leaving the lambda early still completes the call, so a missing file is not searched for
    // again; concurrent first callers wait here until registered_ is settled.
    std::call_once(once_, [this] {
        const platform::Bundle* main = sources_.mainBundle ? sources_.mainBundle() : nullptr;
        const platform::Bundle* code = sources_.codeBundle ? sources_.codeBundle() : nullptr;
        // One bundle serving as both would have its folders listed twice.
        if (code && main && code->bundlePath() == main->bundlePath()) code = nullptr;
        const auto file = locateFontFile(main, code);
        if (!file) {
            rendererLog().error("Lato-Regular.ttf not found in bundle");
            return;
        }
        if (!platform::Font::registerFontFile(*file)) rendererLog().error("failed to register Lato-Regular.ttf");
        // Looked up even after a failed registration, since the face may be known to the process
        // by other means.
        registered_ = lookup_(familyName, 15);
        if (registered_) rendererLog().log("loaded bundled Lato font");
        else rendererLog().error("Lato font registered but NSFont init failed");
    });
    return registered_;
}

platform::Font BundledLato::font(double pointSize) {
    if (auto known = lookup_(familyName, pointSize)) return *known;
    ensureRegistered();
    // Asked again at the wanted size, because ensureRegistered only remembers a 15 pt font.
    if (auto known = lookup_(familyName, pointSize)) return *known;
    return platform::Font::systemFont(pointSize);
}

}  // namespace marlow::overlay
