#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace platform {
class TextRecognizer;
class FontSystem;
class SpellChecker;
class LanguageIdentifier;
}  // namespace platform

// The desktop services this machine really has, whatever desktop the app runs against: text
// recognition (Tesseract), fonts and text layout (fontconfig and Pango, drawing with cairo), spell
// checking (Hunspell) and language identification (CLD2). Declared here, where the desktops that
// hand them out are; defined by the Linux library.
namespace platform::LinuxDesktop {

// Process-wide: recognition engines are costly to start and are pooled; fonts are registered for
// the whole process; the language models are static data.
TextRecognizer& textRecognizer();
FontSystem& fontSystem();
LanguageIdentifier& languageIdentifier();

// Debian's Hunspell dictionaries.
std::filesystem::path defaultDictionaryFolder();
// A spell checker with its own current language and documents; dictionaries are loaded once per
// process and shared.
std::unique_ptr<SpellChecker> makeSpellChecker(std::filesystem::path dictionaryFolder = defaultDictionaryFolder());

std::int32_t currentProcessIdentifier();

// The machine's model name from its firmware tables (DMI product name, else the device tree's
// model), read once; "" when neither can be read.
std::string hardwareModel();

}  // namespace platform::LinuxDesktop
