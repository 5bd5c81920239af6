// Renders the installer disk image's background picture:
//   dmg-background <output.png> [scale]
// The brand fonts are taken from the bundle the program runs in, or from MARLOW_FONTS_DIR.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "MarlowCore/ui/DMGBackground.hpp"
#include "MarlowCore/ui/BrandFonts.hpp"
#include "platform/desktop/Desktop.hpp"
#include "platform/desktop/Font.hpp"
#include "platform/sim/SimDesktop.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output.png> [scale]\n", argv[0]);
        return 2;
    }
    const double scale = argc > 2 ? std::atof(argv[2]) : 2.0;
    // atof gives 0 for text that is not a number, so "abc" ends here just as "0" and "-1" do;
    // written this way round, the test refuses NaN as well.
    if (!(scale > 0)) {
        std::fprintf(stderr, "scale must be a positive number\n");
        return 2;
    }
    platform::Desktop::install(platform::sim::SimDesktop::make());
    if (const char* fonts = std::getenv("MARLOW_FONTS_DIR")) {
        // Registration results are dropped, so a face whose .ttf cannot be registered does not
        // stop the run.
        for (std::string_view face : marlow::ui::BrandFonts::faceKeys) {
            (void)platform::Font::registerFontFile(std::filesystem::path(fonts) / (std::string(face) + ".ttf"));
        }
    } else {
        marlow::ui::BrandFonts::shared().ensureRegistered();
    }
    const bool written = marlow::ui::DMGBackground::writePNG(argv[1], scale);
    // The desktop is taken down before the result is looked at, so both exits below leave none
    // installed.
    platform::Desktop::install(nullptr);
    if (!written) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
