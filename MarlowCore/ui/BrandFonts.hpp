#pragma once
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Bundle;
}

namespace marlow::ui {

// The three brand faces that ship in the app's resources, registered for the process once, with
// the PostScript name each file's first face reports. A face without a file, or whose file yields
// no face, is logged once and stands in by its family name.
class BrandFonts {
public:
    static constexpr std::array<std::string_view, 3> faceKeys{"Newsreader-Medium", "Onest-Regular", "Onest-SemiBold"};

    // Where the files are searched: the main bundle and the bundle of this code when it is
    // another; absent entries are skipped.
    struct Sources {
        std::function<const platform::Bundle*()> mainBundle;
        std::function<const platform::Bundle*()> codeBundle;
    };
    // Makes a file's faces known to this process; its outcome is not looked at.
    using Registrar = std::function<void(const std::filesystem::path&)>;
    // The PostScript names of the faces a file holds, in order; empty when it holds none.
    using FaceReader = std::function<std::vector<std::string>(const std::filesystem::path&)>;

    BrandFonts();
    BrandFonts(Sources sources, Registrar registrar, FaceReader reader);
    static BrandFonts& shared();

    void ensureRegistered();
    // Face key → PostScript name, for the faces that registered.
    const std::map<std::string, std::string, std::less<>>& registered();
    std::string newsreader();
    std::string onestRegular();
    std::string onestSemibold();

    // The lookup of one face's file: the main bundle's resource, its "Fonts" subfolder, the code
    // bundle's resource, then ".bundle" entries of the main bundle, its folder, the code bundle
    // and its folder.
    static std::optional<std::filesystem::path> locate(std::string_view face, const platform::Bundle* mainBundle,
                                                       const platform::Bundle* codeBundle);
    // Read with FreeType.
    static std::vector<std::string> postScriptNames(const std::filesystem::path& file);

private:
    std::string nameOf(std::string_view key, std::string_view family);

    Sources sources_;
    Registrar registrar_;
    FaceReader reader_;
    std::once_flag once_;
    std::map<std::string, std::string, std::less<>> registered_;
};

}  // namespace marlow::ui
