#pragma once
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/desktop/Font.hpp"

namespace platform {
class Bundle;
}

namespace marlow::overlay {

// The Lato face that ships in the app's resources: the ghost text's fallback family. The font file
// is searched for and registered for the process once, on the first need; the outcome (a 15 pt
// "Lato" font or none) is remembered and every failure is logged once.
class BundledLato {
public:
    static constexpr std::string_view familyName = "Lato";
    static constexpr std::string_view fileName = "Lato-Regular.ttf";

    // Where the font file is searched: the main bundle, and the bundle holding this code when it is
    // a different one (a plug-in or framework); absent entries are skipped.
    struct Sources {
        std::function<const platform::Bundle*()> mainBundle;
        std::function<const platform::Bundle*()> codeBundle;
    };
    // Looks a face up by name and size; the platform's font lookup unless a test replaces it.
    using Lookup = std::function<std::optional<platform::Font>(std::string_view, double)>;

    BundledLato();
    BundledLato(Sources sources, Lookup lookup);

    // The process-wide instance, searching the running app's bundle.
    static BundledLato& shared();

    // Registers the font file on the first call; later calls answer the remembered result.
    std::optional<platform::Font> ensureRegistered();
    // "Lato" at a size: registering first when the name is unknown, else the system font.
    platform::Font font(double pointSize);
    // Whether a "Lato" face of that size is known without registering anything.
    std::optional<platform::Font> lookup(double pointSize) const { return lookup_(familyName, pointSize); }

    // The font file in the search order: the main bundle's resource, the code bundle's resource,
    // then any ".bundle" entry holding the file in the main bundle, its parent folder, the code
    // bundle and its parent folder.
    static std::optional<std::filesystem::path> locateFontFile(const platform::Bundle* mainBundle,
                                                               const platform::Bundle* codeBundle);

private:
    Sources sources_;
    Lookup lookup_;
    std::once_flag once_;
    std::optional<platform::Font> registered_;
};

}  // namespace marlow::overlay
