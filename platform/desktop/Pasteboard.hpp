#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

using PasteboardBytes = std::vector<std::uint8_t>;

// Type strings of the pasteboard. Any other string is a type too.
namespace PasteboardType {
inline constexpr std::string_view string = "public.utf8-plain-text";
inline constexpr std::string_view html = "public.html";
inline constexpr std::string_view rtf = "public.rtf";
inline constexpr std::string_view appleHTML = "Apple HTML pasteboard type";
inline constexpr std::string_view attributedString = "com.apple.uikit.attributedstring";
inline constexpr std::string_view webCustomData = "org.chromium.web-custom-data";
inline constexpr std::string_view sourceURL = "org.chromium.source-url";
inline constexpr std::string_view sourceRFHToken = "org.chromium.internal.source-rfh-token";
// Marks content as transient: clipboard histories leave it out.
inline constexpr std::string_view concealed = "org.nspasteboard.ConcealedType";
}  // namespace PasteboardType

PasteboardBytes pasteboardBytes(std::string_view text);
std::string pasteboardText(const PasteboardBytes& bytes);

// One item of the pasteboard: typed data in the order the item lists its types.
struct PasteboardItem {
    std::vector<std::pair<std::string, PasteboardBytes>> entries;

    // Sets (or replaces, keeping its place) the data of a type.
    PasteboardItem& setData(std::string_view type, PasteboardBytes bytes);
    PasteboardItem& setString(std::string_view type, std::string_view text) { return setData(type, pasteboardBytes(text)); }
    std::optional<PasteboardBytes> data(std::string_view type) const;
    std::optional<std::string> string(std::string_view type) const;
    std::vector<std::string> types() const;

    bool operator==(const PasteboardItem&) const = default;
};

// The general pasteboard. The change count moves when the contents are cleared (which every writer
// does first, the program and other applications alike), not when data is set afterwards.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    virtual std::int64_t changeCount() = 0;
    // Empties the pasteboard and takes ownership; answers the new change count.
    virtual std::int64_t clearContents() = 0;
    // Adds items after those already there.
    virtual bool writeItems(std::vector<PasteboardItem> items) = 0;
    virtual std::vector<PasteboardItem> items() = 0;

    // Sets data on the first item (made when there is none).
    virtual bool setData(PasteboardBytes bytes, std::string_view type) = 0;
    bool setString(std::string_view text, std::string_view type) { return setData(pasteboardBytes(text), type); }
    // The data of a type from the first item that has it.
    virtual std::optional<PasteboardBytes> data(std::string_view type) = 0;
    std::optional<std::string> string(std::string_view type);
    // The types of the first item.
    std::vector<std::string> types();

    // The contents are a transient copy (the first item carries the concealed type).
    bool isConcealed();
    // Marks the current contents as a transient copy, without moving the change count.
    bool markConcealed() { return setData({}, PasteboardType::concealed); }
};

}  // namespace platform
