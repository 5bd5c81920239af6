#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "MarlowCore/context/AppContextProvider.hpp"
#include "platform/foundation/Range.hpp"

namespace marlow::context {

// The context reader of Coda's desktop application. Its context is the focused document, cleaned
// of invisible characters and with list markers joined to their items. Its text operations convert
// carets between Coda's own caret space, which does not count six invisible units, and the field
// value; every offset and length is in UTF-16 units. The caret operations serve every field whose
// profile uses the diff tracker (Coda, Obsidian, Yahoo Mail).
class CodaContextProvider final : public AppContextProvider {
public:
    static const CodaContextProvider& instance();

    const StringSet& supportedBundleIDs() const override;
    const Overrides& behaviorOverrides() const override;
    bool formatsDocumentBody() const override { return true; }
    std::string extractContext(const Element& window, const Element& focused, const platform::Rect& inputFrame) const override;
    std::string formatContext(std::string_view raw) const override;

    // Reads Coda's own text in a UTF-16 range of the focused field; none when it cannot.
    using RangeReader = std::function<std::optional<std::string>(platform::Range)>;

    // The value without U+FEFF and U+FFFC.
    static std::string canonicalValue(std::string_view value);
    // The text without U+200B, U+200C, U+2060 and U+00A0.
    static std::string visualText(std::string_view text);
    // `visualText`, then every trailing "\r" and "\n" removed.
    static std::string visualTrimmedForDiff(std::string_view text);
    // The text without the six uncounted units and without spaces, tabs, line feeds and returns.
    static std::string squashed(std::string_view text);
    // The index into the value that a caret offset in Coda's space stands for.
    static std::int64_t alignedCaretOffset(std::string_view value, std::int64_t caretOffset);
    // Up to `count` units in front of `endIndex`, uncounted units left out.
    static std::string padFreeTail(std::string_view value, std::int64_t endIndex, std::int64_t count);
    // The index in the value where the text Coda reports in front of the caret ends, searched
    // within `searchRadius` units of the aligned caret; none when nothing matches.
    static std::optional<std::int64_t> anchoredCaretOffset(std::string_view value, std::int64_t caretOffset, std::int64_t searchRadius,
                                                           const RangeReader& readString);
    // The index in the new visible text just after the region that changed.
    static std::int64_t diffCaret(std::string_view oldText, std::string_view newText);

private:
    CodaContextProvider() : AppContextProvider("CodaContextProvider") {}
};

}  // namespace marlow::context
