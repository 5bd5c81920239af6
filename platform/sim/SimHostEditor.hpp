#pragma once
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop/Geometry.hpp"
#include "platform/desktop/KeyEvents.hpp"
#include "platform/foundation/Clock.hpp"

namespace platform::sim {

// How a simulated host field departs from a standard text field. Insertion strategies exist for
// each of these behaviours, so tests switch them on per element.
struct HostEditorQuirks {
    // The selected range it reports counts offsets as if the line breaks were not there.
    bool offsetsExcludeNewlines = false;
    // A rich editor whose accessibility value leaves out the line breaks between blocks (offsets
    // follow that value).
    bool dropsBlockNewlines = false;
    // Command+A selects past the field (the page around it): the reported selection runs on past
    // the field's end by this text, and a copy of it carries this text after the field's.
    std::optional<std::string> selectAllSpill;
    // Changes show in the accessibility answers only this long after they happen.
    Seconds updateLag{0};
    // What a copy puts on the pasteboard. Rich flavours are plain renderings of the text.
    struct Flavours {
        bool plain = true;
        bool html = false;
        bool rtf = false;
        bool webCustomData = false;
    } copyFlavours;
    // The entry type the web-custom-data flavour carries the text under.
    std::string webCustomDataType = "text/plain";
    // Rich content: a copy writes the (type, data) entries this builds from the selected text, in
    // place of the flavours above.
    std::function<std::vector<std::pair<std::string, std::string>>(std::string_view selected)> richCopy;
    // How many times a copy clears the pasteboard before its last write (hosts that write their
    // flavours one write at a time move the change count by more than one).
    int copyClears = 1;
    // Command+C is ignored: a copy leaves the pasteboard as it is.
    bool copyIgnored = false;
    // A paste takes this flavour when the pasteboard holds it, read into the text it inserts by
    // `readPaste` (absent or no text: the plain text is taken instead).
    std::optional<std::string> pasteFlavour;
    std::function<std::optional<std::string>(std::string_view data)> readPaste;
    // Mention pills: runs of the text (UTF-16 ranges) that a copy marks as mentions in its HTML
    // (spellcheck="false") and that any edit touching them turns into plain text.
    std::vector<Range> mentionPills;
    // After each selection set through accessibility, this many reads of the selected text
    // alternate between the text one unit further on and the text selected.
    int selectionFlickerReads = 0;
    // Lines wrap after this many characters (0: no wrapping). Control+A and Control+E then go to
    // the ends of the visual line, as in editors that move by what the user sees.
    std::int64_t wrapColumns = 0;
    // A markdown editor: the document (what keys edit, copies copy and pastes replace) is the
    // source, while the accessibility value shows this rendering of it. The reported selection
    // is clamped to the rendering.
    std::function<std::string(std::string_view source)> renderedValue;
    // A paste lands this long after Command+V (reading the pasteboard then), or never.
    Seconds pasteDelay{0};
    bool pasteIgnored = false;
};

// The text of a host field with its selection, edited by key events the way standard macOS text
// fields edit: offsets are UTF-16 units; moves and deletions go by grapheme cluster, word, line,
// paragraph or document. Lines wrap only when `wrapColumns` is set; otherwise a visual line is a
// paragraph.
class HostEditorDocument {
public:
    std::string text;
    // Visual lines wrap after this many characters (0: they do not wrap, and a line is a paragraph).
    std::int64_t wrapColumns = 0;
    // The fixed end of the selection and the end that moves.
    std::int64_t anchor = 0;
    std::int64_t head = 0;

    Range selection() const;
    void select(Range range);
    std::string selectedText() const;
    std::int64_t length() const;
    void replaceSelection(std::string_view inserted);

    enum class Unit { character, word, line, paragraph, document };
    // Moves the head (extending keeps the anchor; otherwise the selection collapses first, as an
    // arrow key does).
    void moveLeft(Unit unit, bool extend);
    void moveRight(Unit unit, bool extend);
    void moveUp(Unit unit, bool extend);
    void moveDown(Unit unit, bool extend);
    // Deletes the selection, or the unit before (after) the caret when nothing is selected.
    void deleteBackward(Unit unit);
    void deleteForward(Unit unit);

    bool operator==(const HostEditorDocument& other) const {
        return text == other.text && anchor == other.anchor && head == other.head;
    }

private:
    std::optional<std::int64_t> goalColumn_;
    // The caret stands at the end of a wrapped line rather than at the start of the next one.
    bool upstream_ = false;
};

// The flavour a host field's last paste took, and its data.
struct HostEditorPaste {
    std::string type;
    std::string data;
    bool operator==(const HostEditorPaste&) const = default;
};

// Plain renderings of a copied text in the rich flavours.
namespace HostEditorFlavours {
std::string html(std::string_view text);
std::string rtf(std::string_view text);
// A web-custom-data container (the browser's pickle of UTF-16 type and data pairs) with one entry.
std::string webCustomData(std::string_view entryType, std::string_view text);
}  // namespace HostEditorFlavours

}  // namespace platform::sim
