// How the text elements of the simulated world react to key events: as host text fields do, with
// the per-element quirks of HostEditorQuirks.
#include <algorithm>

#include "platform/foundation/Text.hpp"
#include "platform/sim/World.hpp"
#include "platform/sim/WorldInput.hpp"

namespace platform::sim {

namespace {

using Unit = HostEditorDocument::Unit;

// Works on single UTF-16 units, so a CR LF pair counts as two line break units when offsets are
// translated.
bool isNewlineUnit(char16_t u) { return u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029 || u == 0x85; }

// Offsets of a field that leaves its line breaks out of its offsets (or its value).
std::int64_t offsetWithoutNewlines(std::string_view text, std::int64_t offset) {
    // Counts the units before offset that are not line breaks. In "ab\ncd" offset 4 becomes 3,
    // because the break at index 2 is passed over. An offset beyond the text gives the count for
    // the whole text.
    const std::u16string units = Text::toUTF16(text);
    std::int64_t out = 0;
    for (std::int64_t i = 0; i < offset && i < static_cast<std::int64_t>(units.size()); ++i) {
        if (!isNewlineUnit(units[static_cast<std::size_t>(i)])) ++out;
    }
    return out;
}

// Goes the other way, from a reported offset to a document offset. The places just before and just
// after a break report the same number, and the earlier one wins: in "ab\ncd" a reported 2 gives
// 2, not 3, while 3 gives 4. A number too large for the text gives its full length.
std::int64_t offsetWithNewlines(std::string_view text, std::int64_t reported) {
    const std::u16string units = Text::toUTF16(text);
    std::int64_t seen = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (seen >= reported) return static_cast<std::int64_t>(i);
        if (!isNewlineUnit(units[i])) ++seen;
    }
    return static_cast<std::int64_t>(units.size());
}

// Decides by the first scalar of each grapheme and drops the whole grapheme when that is a line
// break.
std::string withoutNewlines(std::string_view text) {
    std::string out;
    for (std::string_view g : Text::graphemes(text)) {
        if (!Text::isNewline(Text::firstScalar(g))) out += g;
    }
    return out;
}

// What the element shows to accessibility clients: the text and selection after the quirks were
// applied. Both can differ from the document, whose offsets count its line breaks.
struct Published {
    std::string text;
    Range selection;
};

// A field that drops the breaks from its value needs the same translation, since its offsets refer
// to the shortened text.
bool mapsOffsets(const HostEditorQuirks& q) { return q.offsetsExcludeNewlines || q.dropsBlockNewlines; }

// Turns the document into what the element reports. The quirks have an order: a rendered value
// wins and returns early, then the offsets are translated, and a selected spill replaces the
// resulting range last.
Published published(const World::InputState::Editor& editor) {
    const auto& q = editor.quirks;
    const auto& doc = editor.document;
    Published out;
    out.text = q.dropsBlockNewlines ? withoutNewlines(doc.text) : doc.text;
    Range r = doc.selection();
    if (q.renderedValue) {
        out.text = q.renderedValue(doc.text);
        const auto length = static_cast<std::int64_t>(Text::utf16Length(out.text));
        // The rendered text may be shorter than the document, so both ends are clamped to it. A
        // selection from 5 to 9 over a rendered length of 7 becomes location 5, length 2.
        const std::int64_t from = std::min(r.location, length);
        out.selection = Range{from, std::min(r.end(), length) - from};
        return out;
    }
    if (mapsOffsets(q)) {
        // Each end is translated by itself, so that breaks inside the selection shorten it. In
        // "ab\ncd" the range at 1 with length 3 ends at 4; the ends become 1 and 3, which gives
        // length 2.
        const std::int64_t from = offsetWithoutNewlines(doc.text, r.location);
        r = Range{from, offsetWithoutNewlines(doc.text, r.end()) - from};
    }
    // After a select-all the reported range runs past the reported text by the length of the
    // spill: 5 units of text and 3 of spill give a range from 0 to 8.
    if (editor.spillSelected && q.selectAllSpill) {
        r = Range{0, static_cast<std::int64_t>(Text::utf16Length(out.text) + Text::utf16Length(*q.selectAllSpill))};
    }
    out.selection = r;
    return out;
}

// Translates a reported selection back for the document. It walks document.text, so that text must
// be up to date before the call. Without an offset quirk the range passes through unchanged.
Range toDocument(const World::InputState::Editor& editor, Range reported) {
    if (!mapsOffsets(editor.quirks)) return reported;
    const std::string& t = editor.document.text;
    const std::int64_t from = offsetWithNewlines(t, reported.location);
    return Range{from, offsetWithNewlines(t, reported.location + reported.length) - from};
}

// Shows a state in the element's accessibility answers.
void show(const SimElementPtr& element, const Published& p) {
    // Text and selection are written separately, and only where they differ from what the element
    // already has. The text goes first because the selection's offsets refer to the new text.
    if (element->text() != p.text) element->setText(p.text);
    if (element->selection() != p.selection) element->setSelection(p.selection);
}

// Builds one item with a representation for each flavour switched on; the HTML goes in under two
// types. With all flavours off the item comes back empty.
PasteboardItem copiedItem(const HostEditorQuirks& q, const std::string& text) {
    PasteboardItem item;
    const auto& f = q.copyFlavours;
    if (f.html) {
        const std::string html = HostEditorFlavours::html(text);
        item.setString(PasteboardType::html, html);
        item.setString(PasteboardType::appleHTML, html);
    }
    if (f.rtf) item.setString(PasteboardType::rtf, HostEditorFlavours::rtf(text));
    if (f.webCustomData) item.setString(PasteboardType::webCustomData, HostEditorFlavours::webCustomData(q.webCustomDataType, text));
    if (f.plain) item.setString(PasteboardType::string, text);
    return item;
}

}  // namespace

// Starts the element's editor over with new quirks. The two values needed by the element are
// copied out under the lock and applied after it is released; hostEditorKey takes the same lock
// itself, so it is also called outside the block.
void World::setHostEditorQuirks(const SimElementPtr& element, HostEditorQuirks quirks) {
    bool excludesNewlines = false;
    int flicker = 0;
    {
        auto& state = input();
        std::lock_guard lock(state.mutex);
        auto& editor = state.editors[element.get()];
        // Replacing the record drops the undo steps, the last paste and publishedText. With
        // publishedText unset, the Escape sent below takes the element's current text and
        // selection as the document.
        editor = InputState::Editor{};
        editor.element = element;
        editor.quirks = std::move(quirks);
        excludesNewlines = editor.quirks.offsetsExcludeNewlines;
        flicker = editor.quirks.selectionFlickerReads;
    }
    element->setSelectionOffsetsExcludeNewlines(excludesNewlines);
    element->setSelectionFlicker(flicker);
    // Show the field the way the quirks report it from now on (Escape edits nothing).
    hostEditorKey(element, InputEvent::key(KeyCode::escape, true));
}

// Gives the pills as they stand after the edits so far, moved or dropped by hostEditorKey, rather
// than as they were first set.
std::vector<Range> World::hostEditorMentionPills(const SimElementPtr& element) {
    auto& state = input();
    std::lock_guard lock(state.mutex);
    auto it = state.editors.find(element.get());
    // Editors are keyed by address. Comparing the weak reference as well keeps a new element at a
    // reused address from getting the state of a freed one.
    if (it == state.editors.end() || it->second.element.lock() != element) return {};
    return it->second.quirks.mentionPills;
}

// Empty until a paste has inserted something. A paste that is still waiting for its delay does not
// show here yet.
std::optional<HostEditorPaste> World::hostEditorLastPaste(const SimElementPtr& element) {
    auto& state = input();
    std::lock_guard lock(state.mutex);
    auto it = state.editors.find(element.get());
    if (it == state.editors.end() || it->second.element.lock() != element) return std::nullopt;
    return it->second.lastPaste;
}

// Runs one key through the editor in two stages. Under the lock it takes in accessibility changes,
// edits the document, moves the pills, records undo and works out what to report. After the lock
// is released it shows the result, at once or after updateLag, and schedules a delayed paste.
void World::hostEditorKey(const SimElementPtr& element, const InputEvent& event) {
    auto& state = input();
    std::optional<Published> publish;
    Seconds lag{0};
    bool landPasteLater = false;
    Seconds pasteDelay{0};
    std::shared_ptr<TaskRunner> scheduler;
    {
        std::lock_guard lock(state.mutex);
        auto& editor = state.editors[element.get()];
        if (editor.element.lock() != element) {
            // A new element (or one that reused a freed one's address).
            editor = InputState::Editor{};
            editor.element = element;
        }
        // Take in what changed through accessibility since the last update shown.
        const std::string shownText = element->text();
        const Range shownSelection = element->selection();
        if (!editor.publishedText) {
            // First contact: the element's text and selection are the document's.
            editor.document.text = shownText;
            editor.document.select(shownSelection);
            editor.publishedText = shownText;
            editor.publishedSelection = shownSelection;
        } else if (*editor.publishedText != shownText) {
            editor.document.text = shownText;
            editor.document.select(toDocument(editor, shownSelection));
            editor.publishedText = shownText;
            editor.publishedSelection = shownSelection;
        } else if (shownSelection != editor.publishedSelection) {
            // Only the selection moved, so the document keeps its own text, including breaks that
            // the shown value leaves out. A selection set from outside also ends the spill, so the
            // next copy takes just the selected text.
            editor.document.select(toDocument(editor, shownSelection));
            editor.publishedSelection = shownSelection;
            editor.spillSelected = false;
        }

        auto& doc = editor.document;
        doc.wrapColumns = editor.quirks.wrapColumns;
        // Taken after the outside changes were absorbed, so the comparisons below see only what
        // this key did. It is also the state that goes on the undo stack.
        const HostEditorDocument before = doc;
        const bool wasSpill = editor.spillSelected;
        const std::uint64_t f = event.flags;
        const bool cmd = (f & EventFlags::command) != 0;
        const bool ctrl = (f & EventFlags::control) != 0;
        const bool opt = (f & EventFlags::option) != 0;
        const bool shift = (f & EventFlags::shift) != 0;
        // A missing attribute, or one that is not a string, reads as empty; such an element counts
        // as neither multiline nor secure.
        auto stringAttribute = [&](std::string_view name) {
            const auto value = element->attribute(name);
            const std::string* s = value ? value->get<std::string>() : nullptr;
            return s ? *s : std::string();
        };
        const std::string role = stringAttribute("AXRole");
        const bool multiline = role == "AXTextArea" || role == "AXWebArea";
        const bool secure = stringAttribute("AXSubrole") == "AXSecureTextField";

        bool typing = false;
        bool undone = false;
        // The spill lasts only until the next key. wasSpill keeps the old value for copySelection,
        // and Command-C puts it back because copying leaves the selection alone.
        editor.spillSelected = false;
        auto copySelection = [&] {
            std::string text = doc.selectedText();
            if (wasSpill && editor.quirks.selectAllSpill) text += *editor.quirks.selectAllSpill;
            // With nothing selected, or in a secure field, the pasteboard and its change count
            // stay as they were.
            if (text.empty() || secure) return;
            if (!editor.quirks.mentionPills.empty() && !editor.quirks.richCopy) {
                // The selection's HTML marks the pills inside it as mentions.
                const Range sel = doc.selection();
                // Each piece is converted by itself, so its leading meta tag is cut off; the tag
                // is written once at the start of the joined HTML.
                auto escaped = [](std::string_view t) {
                    constexpr std::string_view meta = "<meta charset=\"utf-8\">";
                    std::string h = HostEditorFlavours::html(t);
                    return h.starts_with(meta) ? h.substr(meta.size()) : h;
                };
                std::string html = "<meta charset=\"utf-8\">";
                // at marks how far the selection has been written. For "hi @bob ok", fully
                // selected, with a pill at 3 of length 4, it writes "hi ", the pill in a span,
                // moves at to 7 and ends with " ok". The pills must be in ascending order without
                // overlap, or the slice before a pill gets a negative length. A pill only partly
                // selected is skipped and comes out as ordinary text.
                std::int64_t at = sel.location;
                for (const Range& pill : editor.quirks.mentionPills) {
                    if (pill.location < sel.location || pill.end() > sel.end()) continue;
                    html += escaped(Text::slice16(doc.text, Range{at, pill.location - at}));
                    html += "<span spellcheck=\"false\">" + escaped(Text::slice16(doc.text, pill)) + "</span>";
                    at = pill.end();
                }
                html += escaped(Text::slice16(doc.text, Range{at, sel.end() - at}));
                PasteboardItem item;
                item.setString(PasteboardType::html, html);
                item.setString(PasteboardType::string, text);
                state.pasteboard = {std::move(item)};
            } else if (editor.quirks.richCopy) {
                PasteboardItem item;
                // Rich flavours are bytes (a web-custom-data container is binary): copied as they are.
                for (const auto& [type, data] : editor.quirks.richCopy(text)) item.setData(type, PasteboardBytes(data.begin(), data.end()));
                state.pasteboard = {std::move(item)};
            } else {
                state.pasteboard = {copiedItem(editor.quirks, text)};
            }
            // One copy can raise the count by several steps: copyClears of 3 adds 3, while 0 still
            // adds 1, so a copy that wrote something is always noticed.
            state.changeCount += std::max(1, editor.quirks.copyClears);
        };
        // Tries the items in order. Within an item the preferred flavour comes first; if it is
        // absent or readPaste rejects it, the plain string of that item is used. The first success
        // ends the search, and if nothing fits, the document and lastPaste stay unchanged.
        auto pasteNow = [&] {
            for (const auto& item : state.pasteboard) {
                if (const auto& flavour = editor.quirks.pasteFlavour) {
                    if (auto bytes = item.data(*flavour)) {
                        const std::string data(bytes->begin(), bytes->end());
                        auto text = editor.quirks.readPaste ? editor.quirks.readPaste(data) : std::optional<std::string>(data);
                        if (text) {
                            doc.replaceSelection(*text);
                            // Keeps the raw pasteboard data, which can differ from the text that
                            // readPaste made of it.
                            editor.lastPaste = HostEditorPaste{*flavour, data};
                            return;
                        }
                    }
                }
                if (auto s = item.string(PasteboardType::string)) {
                    doc.replaceSelection(*s);
                    editor.lastPaste = HostEditorPaste{std::string(PasteboardType::string), *s};
                    return;
                }
            }
        };

        // With Command and Control both held, the key falls to the Control branch.
        if (cmd && !ctrl) {
            switch (event.keyCode) {
                case KeyCode::a:
                    doc.select(Range{0, doc.length()});
                    editor.spillSelected = editor.quirks.selectAllSpill.has_value();
                    break;
                case KeyCode::c:
                    if (!editor.quirks.copyIgnored) copySelection();
                    editor.spillSelected = wasSpill;
                    break;
                case KeyCode::x:
                    if (doc.selection().length > 0 && !secure) {
                        // The copy has to come first, since it reads the selection that the next
                        // step deletes.
                        copySelection();
                        doc.replaceSelection("");
                    }
                    break;
                case KeyCode::v:
                    if (editor.quirks.pasteIgnored) break;
                    // Without a live scheduler nothing could land the paste later, so it is done
                    // at once. The delayed task comes back through this case with the delay set to
                    // zero and then takes the immediate path.
                    if (editor.quirks.pasteDelay.count() > 0 && !state.scheduler.expired()) {
                        landPasteLater = true;
                        pasteDelay = editor.quirks.pasteDelay;
                    } else {
                        pasteNow();
                    }
                    break;
                case KeyCode::z:
                    if (!editor.undo.empty()) {
                        // The snapshot restores text and selection together. undone keeps the
                        // replaced state off the stack; otherwise the next undo would bring it
                        // back instead of going further.
                        doc = editor.undo.back();
                        editor.undo.pop_back();
                        undone = true;
                    }
                    break;
                case KeyCode::leftArrow: doc.moveLeft(Unit::line, shift); break;
                case KeyCode::rightArrow: doc.moveRight(Unit::line, shift); break;
                case KeyCode::upArrow: doc.moveUp(Unit::document, shift); break;
                case KeyCode::downArrow: doc.moveDown(Unit::document, shift); break;
                case KeyCode::deleteBackward: doc.deleteBackward(Unit::line); break;
                default: break;
            }
        } else if (ctrl) {
            switch (event.keyCode) {
                // In a wrapped field Control-A and Control-E stop at the visual line; without
                // wrapping they go to the ends of the paragraph.
                case KeyCode::a: doc.moveLeft(doc.wrapColumns > 0 ? Unit::line : Unit::paragraph, shift); break;
                case KeyCode::e: doc.moveRight(doc.wrapColumns > 0 ? Unit::line : Unit::paragraph, shift); break;
                case KeyCode::leftArrow: doc.moveLeft(Unit::line, shift); break;
                case KeyCode::rightArrow: doc.moveRight(Unit::line, shift); break;
                case KeyCode::h: doc.deleteBackward(Unit::character); break;
                case KeyCode::d: doc.deleteForward(Unit::character); break;
                default: break;
            }
        } else {
            switch (event.keyCode) {
                case KeyCode::leftArrow: doc.moveLeft(opt ? Unit::word : Unit::character, shift); break;
                case KeyCode::rightArrow: doc.moveRight(opt ? Unit::word : Unit::character, shift); break;
                case KeyCode::upArrow: doc.moveUp(opt ? Unit::paragraph : Unit::line, shift); break;
                case KeyCode::downArrow: doc.moveDown(opt ? Unit::paragraph : Unit::line, shift); break;
                case KeyCode::deleteBackward: doc.deleteBackward(opt ? Unit::word : Unit::character); break;
                case KeyCode::deleteForward: doc.deleteForward(opt ? Unit::word : Unit::character); break;
                case KeyCode::returnKey: doc.replaceSelection("\n"); break;
                case KeyCode::tab:
                    // In a single-line field Tab changes nothing in the document.
                    if (multiline) doc.replaceSelection("\t");
                    break;
                // These keys edit nothing, yet the steps after the switch still run: a typing run
                // ends and the state is published again. setHostEditorQuirks relies on this.
                case KeyCode::escape:
                case KeyCode::home:
                case KeyCode::end:
                case KeyCode::pageUp:
                case KeyCode::pageDown: break;
                default:
                    if (!event.characters.empty()) {
                        // Inserts the event's whole string, which may hold many characters. Only
                        // this case counts as typing for undo; Return, Tab, deletions and pastes
                        // are steps of their own.
                        doc.replaceSelection(event.characters == "\r" ? std::string("\n") : event.characters);
                        typing = true;
                    }
                    break;
            }
        }

        if (doc.text != before.text && !editor.quirks.mentionPills.empty()) {
            // A pill that the edit touched becomes plain text; the ones after it move along.
            const std::u16string a = Text::toUTF16(before.text);
            const std::u16string b = Text::toUTF16(doc.text);
            // The edit is found by comparing the two texts: what remains between the common start
            // and the common end was changed. Typing "x" before "hi @bob" gives an edit from 0 to
            // 0 and a delta of 1, so a pill at 3 moves to 4. Removing the "o" gives an edit from 5
            // to 6, inside the pill, which is dropped.
            std::size_t prefix = 0;
            while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
            // The suffix may not reach into the prefix. From "aa" to "aaa" the prefix takes both
            // units and the suffix stays 0, so the insertion is placed at 2.
            std::size_t suffix = 0;
            while (suffix < a.size() - prefix && suffix < b.size() - prefix && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) ++suffix;
            const auto editStart = static_cast<std::int64_t>(prefix);
            const auto editEnd = static_cast<std::int64_t>(a.size() - suffix);
            const auto delta = static_cast<std::int64_t>(b.size()) - static_cast<std::int64_t>(a.size());
            std::vector<Range> kept;
            for (Range pill : editor.quirks.mentionPills) {
                if (editEnd <= pill.location && !(editStart == editEnd && editStart == pill.location && delta == 0)) {
                    pill.location += delta;
                    kept.push_back(pill);
                } else if (editStart >= pill.end()) {
                    // An edit that starts at or after the pill's end leaves it in place.
                    kept.push_back(pill);
                }
            }
            editor.quirks.mentionPills = std::move(kept);
        }
        if (doc.text != before.text && !undone) {
            // A run of typed characters undoes as one step, as in host fields.
            if (!(typing && editor.typingRun)) editor.undo.push_back(before);
        }
        editor.typingRun = typing;
        Published next = published(editor);
        if (next.text != *editor.publishedText || next.selection != editor.publishedSelection) publish = std::move(next);
        lag = editor.quirks.updateLag;
        scheduler = state.scheduler.lock();
        // With a lag the element still shows the old state, so the published values must stay old
        // too. Recording the new ones now would make the next key take the old text for an outside
        // change and overwrite the document with it.
        if (publish && !(lag.count() > 0 && scheduler)) {
            editor.publishedText = publish->text;
            editor.publishedSelection = publish->selection;
        }
    }

    // Pending tasks hold weak references, so a waiting update or paste does not keep the world or
    // the element alive; it does nothing once either is gone.
    std::weak_ptr<World> weakWorld = weak_from_this();
    std::weak_ptr<SimElement> weakElement = element;
    if (publish) {
        if (lag.count() > 0 && scheduler) {
            scheduler
                ->postDelayed(lag,
                              [weakWorld, weakElement, p = *publish] {
                                  auto world = weakWorld.lock();
                                  auto e = weakElement.lock();
                                  if (!world || !e) return;
                                  {
                                      auto& s = world->input();
                                      std::lock_guard lock(s.mutex);
                                      auto it = s.editors.find(e.get());
                                      if (it == s.editors.end()) return;
                                      // The record is brought up to date just before the element,
                                      // so the next key finds the two in agreement. The element
                                      // itself is written after the lock is released.
                                      it->second.publishedText = p.text;
                                      it->second.publishedSelection = p.selection;
                                  }
                                  show(e, p);
                              })
                .detach();
        } else {
            show(element, *publish);
        }
    }
    if (landPasteLater) {
        // The host reads the pasteboard only when the paste lands: whatever it holds by then.
        scheduler
            ->postDelayed(pasteDelay,
                          [weakWorld, weakElement] {
                              auto world = weakWorld.lock();
                              auto e = weakElement.lock();
                              if (!world || !e) return;
                              InputEvent paste = InputEvent::key(KeyCode::v, true, EventFlags::command);
                              // Land it as an immediate paste of the same element.
                              HostEditorQuirks quirks;
                              {
                                  auto& s = world->input();
                                  std::lock_guard lock(s.mutex);
                                  auto it = s.editors.find(e.get());
                                  if (it == s.editors.end()) return;
                                  // Copied to remember the delay. Only that field is written back
                                  // afterwards, so changes the paste makes to the pills are kept.
                                  quirks = it->second.quirks;
                                  // A zero delay sends the repeated Command-V down the immediate
                                  // path; with the old value it would be scheduled again and
                                  // again. The lock is released before hostEditorKey takes it.
                                  it->second.quirks.pasteDelay = Seconds(0);
                              }
                              world->hostEditorKey(e, paste);
                              {
                                  auto& s = world->input();
                                  std::lock_guard lock(s.mutex);
                                  if (auto it = s.editors.find(e.get()); it != s.editors.end()) {
                                      it->second.quirks.pasteDelay = quirks.pasteDelay;
                                  }
                              }
                          })
            .detach();
    }
}

}  // namespace platform::sim
