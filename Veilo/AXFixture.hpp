#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/Geometry.hpp"

namespace veilo {

// Why a fixture did not load. `detail` names the fault: the member's path in the document
// ("axTree.children[1].frame") and what was wrong with it.
struct AXFixtureError {
    enum class Kind {
        unreadable,  // the file could not be read
        malformed,   // the text is not JSON
        invalid,     // the JSON breaks the format (a missing required member, a wrong type)
    };
    Kind kind = Kind::invalid;
    std::string detail;
    bool operator==(const AXFixtureError&) const = default;
    std::string describe() const;
};

// A recorded window as the accessibility layer reads it: the element tree with every attribute
// the readers consult, where focus and the caret were, the outside inputs some readers would
// otherwise fetch live, and optionally what a replay is expected to produce. One fixture is one
// JSON document; member names are the keys, optional members that are absent are not written.
struct AXFixture {
    // A rectangle as written: x, y, width, height. Only an array of exactly four numbers is a
    // rectangle; readers treat any other length as no rectangle.
    using Rectangle = std::vector<double>;

    struct Node {
        std::optional<std::string> role;
        std::optional<std::string> subrole;
        std::optional<std::string> value;
        std::optional<std::string> description;
        std::optional<std::string> placeholder;
        std::optional<std::string> title;
        std::optional<std::string> identifier;
        std::optional<std::string> domIdentifier;
        std::optional<std::string> url;
        std::optional<Rectangle> frame;
        std::optional<bool> settable;
        std::optional<std::map<std::string, Rectangle>> bounds;  // range key -> rectangle
        std::optional<std::map<std::string, std::string>> stringRanges;  // range key -> text
        std::optional<std::string> fontName;
        std::optional<double> fontSize;
        std::optional<std::vector<Node>> children;

        bool operator==(const Node&) const;

        std::optional<platform::Rect> cgFrame() const;
        std::optional<std::string> recordedString(platform::Range range) const;
        std::optional<platform::Rect> recordedBounds(platform::Range range) const;
    };

    struct Focused {
        std::vector<std::int64_t> path;  // child indices from the root; empty names the root
        std::optional<std::int64_t> caret;
        bool operator==(const Focused&) const = default;
    };

    struct ExpectedCorrection {
        std::string word;
        std::string replacement;
        std::string reason;
        bool operator==(const ExpectedCorrection&) const = default;
    };

    struct Expect {
        std::string kind;
        std::optional<std::string> context;
        std::optional<std::string> websiteObservation;
        std::optional<std::string> ghost;
        std::optional<std::string> rephraseFinal;
        std::optional<std::string> afterCaret;
        std::optional<std::vector<ExpectedCorrection>> corrections;
        std::optional<Rectangle> caretRect;
        std::optional<bool> scrolledAwayFromLatest;
        bool operator==(const Expect&) const = default;

        std::optional<platform::Rect> caretCGRect() const;
    };

    struct OCRRow {
        std::string text;
        double xNorm = 0;
        double wNorm = 0;
        double yPixel = 0;
        bool operator==(const OCRRow&) const = default;
    };

    std::string app;
    std::optional<std::string> bundleID;
    Node axTree;
    std::optional<Focused> focused;
    std::optional<Expect> expect;
    std::optional<std::vector<OCRRow>> recordedOCR;
    std::optional<std::string> recordedHeaderText;
    std::optional<std::string> recordedReplyOCR;
    std::optional<std::string> recordedSignedInEmail;

    bool operator==(const AXFixture&) const = default;

    // Reads a whole file and decodes one fixture; nothing partial is returned.
    static std::expected<AXFixture, AXFixtureError> load(const std::filesystem::path& file);
    static std::expected<AXFixture, AXFixtureError> decode(std::string_view json);
    // The JSON document, members in the order of the format.
    std::string encode(bool pretty = true) const;

    // The key of a text range: location, a comma and length, in UTF-16 units ("12,0").
    static std::string rangeKey(platform::Range range);
    // A rectangle when the array holds exactly four numbers.
    static std::optional<platform::Rect> rectangle(const Rectangle& values);
};

}  // namespace veilo
