/*
 * Reads a recorded window from JSON text into an AXFixture, writes one back, and looks up recorded
 * answers by text range. Reading has two stages: the parser builds a JSON tree, then a decoder for
 * each kind of record walks it through a Record, which keeps the first fault. A fault names the
 * spot and travels up through the enclosing arrays, maps and records, so one wrong member rejects
 * the whole document. Writing uses a JSON type that keeps insertion order, so the order of
 * statements is the order of members in the output.
 */
#include "Veilo/AXFixture.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/foundation/JsonCoding.hpp"

namespace veilo {

namespace {

using nlohmann::json;
using ordered = nlohmann::ordered_json;

// A decoding fault: where in the document, and what.
using Fault = std::string;
// Either the decoded value or the one fault that stopped it; decoders report through this and
// throw nothing of their own.
template <class T>
using Decoded = std::expected<T, Fault>;

// Extends a path by a member name: "focused" and "path" give "focused.path". At the root the path
// is empty, and the name stands without a leading dot.
std::string member(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}
std::string element(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }
// Gives messages such as "axTree.children[2].role: expected a string". An empty path means the
// root value itself, which is called "document".
Fault expected(const std::string& path, std::string_view what) { return (path.empty() ? "document" : path) + ": expected " + std::string(what); }

Decoded<std::string> decodeString(const json& j, const std::string& path) {
    if (auto s = platform::Json::asString(j)) return *s;
    return std::unexpected(expected(path, "a string"));
}
Decoded<double> decodeNumber(const json& j, const std::string& path) {
    if (auto d = platform::Json::asDouble(j)) return *d;
    return std::unexpected(expected(path, "a number"));
}
Decoded<std::int64_t> decodeInteger(const json& j, const std::string& path) {
    if (auto i = platform::Json::asInt64(j)) return *i;
    return std::unexpected(expected(path, "an integer"));
}
Decoded<bool> decodeBoolean(const json& j, const std::string& path) {
    if (auto b = platform::Json::asBool(j)) return *b;
    return std::unexpected(expected(path, "true or false"));
}

// Decodes the elements in order and stops at the first fault, which already names the element by
// its index. The element type is taken from what `decodeElement` returns, so that must be a
// Decoded or another type with a value_type.
template <class F>
auto decodeArray(const json& j, const std::string& path, F decodeElement)
    -> Decoded<std::vector<typename std::invoke_result_t<F, const json&, const std::string&>::value_type>> {
    using T = typename std::invoke_result_t<F, const json&, const std::string&>::value_type;
    if (!j.is_array()) return std::unexpected(expected(path, "an array"));
    std::vector<T> out;
    out.reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
        auto v = decodeElement(j[i], element(path, i));
        if (!v) return std::unexpected(v.error());
        out.push_back(std::move(*v));
    }
    return out;
}

// The counterpart of decodeArray for objects with free keys. The key goes into the path in quotes,
// as in axTree.bounds["0,5"], because such keys hold commas and would be hard to tell from member
// names. A parsed object holds each key once, so emplace never meets a key already taken.
template <class F>
auto decodeMap(const json& j, const std::string& path, F decodeElement)
    -> Decoded<std::map<std::string, typename std::invoke_result_t<F, const json&, const std::string&>::value_type>> {
    using T = typename std::invoke_result_t<F, const json&, const std::string&>::value_type;
    if (!j.is_object()) return std::unexpected(expected(path, "an object"));
    std::map<std::string, T> out;
    for (const auto& [key, value] : j.items()) {
        auto v = decodeElement(value, path + "[\"" + key + "\"]");
        if (!v) return std::unexpected(v.error());
        out.emplace(key, std::move(*v));
    }
    return out;
}

// Accepts any count of numbers; the count of four is checked later, in AXFixture::rectangle. A
// recording with three numbers therefore still decodes, but yields no rectangle. The array check
// is made here first so that the message asks for numbers and not just for an array.
Decoded<AXFixture::Rectangle> decodeRectangle(const json& j, const std::string& path) {
    if (!j.is_array()) return std::unexpected(expected(path, "an array of numbers"));
    return decodeArray(j, path, decodeNumber);
}

// The members of one record. The first fault is kept; later reads do nothing.
class Record {
public:
    // A value that is no object is a fault from the start, so the member reads that follow are
    // skipped and `finish` reports it.
    Record(const json& j, std::string path) : j_(j), path_(std::move(path)) {
        if (!j.is_object()) fault_ = expected(path_, "an object");
    }

    // A missing member and an explicit null both answer nullopt without a fault; a member that is
    // there but has the wrong type is a fault. Members that no one asks for are ignored.
    template <class F>
    auto optional(std::string_view key, F decode) -> std::optional<typename std::invoke_result_t<F, const json&, const std::string&>::value_type> {
        if (fault_) return std::nullopt;
        auto it = j_.find(key);
        if (it == j_.end() || it->is_null()) return std::nullopt;
        auto v = decode(*it, member(path_, key));
        if (!v) {
            fault_ = v.error();
            return std::nullopt;
        }
        return std::move(*v);
    }

    // Here a missing member or a null is a fault. After any fault the answer is an empty T, there
    // only so that the caller can go on filling its record; `finish` keeps it from getting out. T
    // must be default-constructible for this.
    template <class F>
    auto required(std::string_view key, F decode) -> typename std::invoke_result_t<F, const json&, const std::string&>::value_type {
        using T = typename std::invoke_result_t<F, const json&, const std::string&>::value_type;
        if (fault_) return T{};
        auto it = j_.find(key);
        if (it == j_.end() || it->is_null()) {
            fault_ = member(path_, key) + ": required member is missing";
            return T{};
        }
        auto v = decode(*it, member(path_, key));
        if (!v) {
            fault_ = v.error();
            return T{};
        }
        return std::move(*v);
    }

    template <class T>
    Decoded<T> finish(T value) const {
        if (fault_) return std::unexpected(*fault_);
        return value;
    }

private:
    // Referred to, not copied: the JSON value must outlive the record. The decoders meet this by
    // keeping the record as a local variable.
    const json& j_;
    std::string path_;
    std::optional<Fault> fault_;
};

// Recorded trees are far shallower than this; a deeper document is hostile or broken, and
// decoding it would cost stack and memory growing with its depth.
constexpr int maxNodeDepth = 256;

// `depth` is the node's distance from the tree's root, which has 0. The children are read last, so
// a fault in one of the node's own members is found before the walk goes any deeper, and the
// subtree is then not decoded at all.
Decoded<AXFixture::Node> decodeNode(const json& j, const std::string& path, int depth) {
    Record r(j, path);
    AXFixture::Node n;
    n.role = r.optional("role", decodeString);
    n.subrole = r.optional("subrole", decodeString);
    n.value = r.optional("value", decodeString);
    n.description = r.optional("description", decodeString);
    n.placeholder = r.optional("placeholder", decodeString);
    n.title = r.optional("title", decodeString);
    n.identifier = r.optional("identifier", decodeString);
    n.domIdentifier = r.optional("domIdentifier", decodeString);
    n.url = r.optional("url", decodeString);
    n.frame = r.optional("frame", decodeRectangle);
    n.settable = r.optional("settable", decodeBoolean);
    n.bounds = r.optional("bounds", [](const json& v, const std::string& p) { return decodeMap(v, p, decodeRectangle); });
    n.stringRanges = r.optional("stringRanges", [](const json& v, const std::string& p) { return decodeMap(v, p, decodeString); });
    n.fontName = r.optional("fontName", decodeString);
    n.fontSize = r.optional("fontSize", decodeNumber);
    n.children = r.optional("children", [depth](const json& v, const std::string& p) -> Decoded<std::vector<AXFixture::Node>> {
        // Checked before any child is decoded, so the recursion stops here. A node at depth 254
        // may have children, as 255 is below 256; one at depth 255 may not, not even an empty
        // array. That allows 256 levels, depths 0 to 255. The message leaves out the path, which
        // would be hundreds of steps long.
        if (depth + 1 >= maxNodeDepth)
            return std::unexpected("axTree: \"children\" nested deeper than " + std::to_string(maxNodeDepth) + " levels");
        return decodeArray(v, p, [depth](const json& c, const std::string& cp) { return decodeNode(c, cp, depth + 1); });
    });
    return r.finish(std::move(n));
}

// The path must be present but may be empty, which means the tree's root. A missing caret stays
// distinct from a caret at 0.
Decoded<AXFixture::Focused> decodeFocused(const json& j, const std::string& path) {
    Record r(j, path);
    AXFixture::Focused f;
    f.path = r.required("path", [](const json& v, const std::string& p) { return decodeArray(v, p, decodeInteger); });
    f.caret = r.optional("caret", decodeInteger);
    return r.finish(std::move(f));
}

Decoded<AXFixture::ExpectedCorrection> decodeCorrection(const json& j, const std::string& path) {
    Record r(j, path);
    AXFixture::ExpectedCorrection c;
    c.word = r.required("word", decodeString);
    c.replacement = r.required("replacement", decodeString);
    c.reason = r.required("reason", decodeString);
    return r.finish(std::move(c));
}

// Only the kind is required; every other expectation may be left out and then stays absent, which
// is not the same as an expected empty string.
Decoded<AXFixture::Expect> decodeExpect(const json& j, const std::string& path) {
    Record r(j, path);
    AXFixture::Expect e;
    e.kind = r.required("kind", decodeString);
    e.context = r.optional("context", decodeString);
    e.websiteObservation = r.optional("websiteObservation", decodeString);
    e.ghost = r.optional("ghost", decodeString);
    e.rephraseFinal = r.optional("rephraseFinal", decodeString);
    e.afterCaret = r.optional("afterCaret", decodeString);
    e.corrections = r.optional("corrections", [](const json& v, const std::string& p) { return decodeArray(v, p, decodeCorrection); });
    e.caretRect = r.optional("caretRect", decodeRectangle);
    e.scrolledAwayFromLatest = r.optional("scrolledAwayFromLatest", decodeBoolean);
    return r.finish(std::move(e));
}

Decoded<AXFixture::OCRRow> decodeOCRRow(const json& j, const std::string& path) {
    Record r(j, path);
    AXFixture::OCRRow row;
    row.text = r.required("text", decodeString);
    row.xNorm = r.required("xNorm", decodeNumber);
    row.wNorm = r.required("wNorm", decodeNumber);
    row.yPixel = r.required("yPixel", decodeNumber);
    return r.finish(std::move(row));
}

// The root path is empty, so a fault in a top-level member reads "app: required member is
// missing", and a text such as "[1]" gives "document: expected an object".
Decoded<AXFixture> decodeFixture(const json& j) {
    Record r(j, "");
    AXFixture f;
    f.app = r.required("app", decodeString);
    f.bundleID = r.optional("bundleID", decodeString);
    f.axTree = r.required("axTree", [](const json& v, const std::string& p) { return decodeNode(v, p, 0); });
    f.focused = r.optional("focused", decodeFocused);
    f.expect = r.optional("expect", decodeExpect);
    f.recordedOCR = r.optional("recordedOCR", [](const json& v, const std::string& p) { return decodeArray(v, p, decodeOCRRow); });
    f.recordedHeaderText = r.optional("recordedHeaderText", decodeString);
    f.recordedReplyOCR = r.optional("recordedReplyOCR", decodeString);
    f.recordedSignedInEmail = r.optional("recordedSignedInEmail", decodeString);
    return r.finish(std::move(f));
}

// --- encoding, members in the order of the format ---

template <class T>
void putIfPresent(ordered& o, const char* key, const std::optional<T>& v) {
    // An absent value leaves the member out instead of writing null. Decoding treats the two
    // alike, so the value comes back absent either way.
    if (v) o[key] = *v;
}

ordered encodeNode(const AXFixture::Node& n) {
    ordered o = ordered::object();
    putIfPresent(o, "role", n.role);
    putIfPresent(o, "subrole", n.subrole);
    putIfPresent(o, "value", n.value);
    putIfPresent(o, "description", n.description);
    putIfPresent(o, "placeholder", n.placeholder);
    putIfPresent(o, "title", n.title);
    putIfPresent(o, "identifier", n.identifier);
    putIfPresent(o, "domIdentifier", n.domIdentifier);
    putIfPresent(o, "url", n.url);
    putIfPresent(o, "frame", n.frame);
    putIfPresent(o, "settable", n.settable);
    putIfPresent(o, "bounds", n.bounds);
    putIfPresent(o, "stringRanges", n.stringRanges);
    putIfPresent(o, "fontName", n.fontName);
    putIfPresent(o, "fontSize", n.fontSize);
    // Present but empty children are written as [] and missing ones not at all, so the difference
    // survives encoding and decoding.
    if (n.children) {
        ordered children = ordered::array();
        for (const auto& c : *n.children) children.push_back(encodeNode(c));
        o["children"] = std::move(children);
    }
    return o;
}

ordered encodeExpect(const AXFixture::Expect& e) {
    ordered o = ordered::object();
    // Written without a condition because decodeExpect requires it.
    o["kind"] = e.kind;
    putIfPresent(o, "context", e.context);
    putIfPresent(o, "websiteObservation", e.websiteObservation);
    putIfPresent(o, "ghost", e.ghost);
    putIfPresent(o, "rephraseFinal", e.rephraseFinal);
    putIfPresent(o, "afterCaret", e.afterCaret);
    if (e.corrections) {
        ordered list = ordered::array();
        for (const auto& c : *e.corrections) {
            ordered item = ordered::object();
            item["word"] = c.word;
            item["replacement"] = c.replacement;
            item["reason"] = c.reason;
            list.push_back(std::move(item));
        }
        o["corrections"] = std::move(list);
    }
    putIfPresent(o, "caretRect", e.caretRect);
    putIfPresent(o, "scrolledAwayFromLatest", e.scrolledAwayFromLatest);
    return o;
}

}  // namespace

// The switch names each kind and has no default; the last return serves a value outside the
// enumeration.
std::string AXFixtureError::describe() const {
    switch (kind) {
        case Kind::unreadable: return "fixture unreadable: " + detail;
        case Kind::malformed: return "fixture is not JSON: " + detail;
        case Kind::invalid: return "fixture invalid: " + detail;
    }
    return detail;
}

// Absent and empty differ: a node without children is not equal to one with an empty list. Numbers
// are compared exactly, and comparing the children comes back to this operator for the whole
// subtree.
bool AXFixture::Node::operator==(const Node& o) const {
    return role == o.role && subrole == o.subrole && value == o.value && description == o.description &&
           placeholder == o.placeholder && title == o.title && identifier == o.identifier && domIdentifier == o.domIdentifier &&
           url == o.url && frame == o.frame && settable == o.settable && bounds == o.bounds && stringRanges == o.stringRanges &&
           fontName == o.fontName && fontSize == o.fontSize && children == o.children;
}

// The key of the range maps: location 12 and length 5 give "12,5". Lookups compare this text, so a
// recorded key with a space or a leading zero, such as "12, 5" or "012,5", is not found.
std::string AXFixture::rangeKey(platform::Range range) {
    return std::to_string(range.location) + "," + std::to_string(range.length);
}

// Every reader of a recorded rectangle goes through here, so a wrong count of numbers ends as "no
// rectangle" and never as an access past the end.
std::optional<platform::Rect> AXFixture::rectangle(const Rectangle& values) {
    if (values.size() != 4) return std::nullopt;
    return platform::Rect::make(values[0], values[1], values[2], values[3]);
}

std::optional<platform::Rect> AXFixture::Node::cgFrame() const {
    if (!frame) return std::nullopt;
    return rectangle(*frame);
}

// Answers only for exactly the recorded range. With "0,10" recorded, a question for location 0 and
// length 5 gets nullopt, not the first half of the text.
std::optional<std::string> AXFixture::Node::recordedString(platform::Range range) const {
    if (!stringRanges) return std::nullopt;
    auto it = stringRanges->find(rangeKey(range));
    if (it == stringRanges->end()) return std::nullopt;
    return it->second;
}

// Besides an unrecorded range, an entry without exactly four numbers also answers nullopt; the
// caller can't tell the two apart.
std::optional<platform::Rect> AXFixture::Node::recordedBounds(platform::Range range) const {
    if (!bounds) return std::nullopt;
    auto it = bounds->find(rangeKey(range));
    if (it == bounds->end()) return std::nullopt;
    return rectangle(it->second);
}

std::optional<platform::Rect> AXFixture::Expect::caretCGRect() const {
    if (!caretRect) return std::nullopt;
    return rectangle(*caretRect);
}

// Keeps two failures apart: text that is not JSON is `malformed`, and JSON of the wrong shape is
// `invalid`. The parser reports by exception, which is turned into an error value here.
std::expected<AXFixture, AXFixtureError> AXFixture::decode(std::string_view text) {
    json j;
    try {
        j = json::parse(text);
    } catch (const json::exception& e) {
        // The parser's message says where the text stops being JSON.
        return std::unexpected(AXFixtureError{AXFixtureError::Kind::malformed, e.what()});
    }
    auto fixture = decodeFixture(j);
    if (!fixture) return std::unexpected(AXFixtureError{AXFixtureError::Kind::invalid, fixture.error()});
    return std::move(*fixture);
}

// Adds the file's name to a decoding error and keeps its kind, so describe() gives, for example,
// "fixture invalid: chat.json: app: required member is missing". Errors in opening the file carry
// the full path instead.
std::expected<AXFixture, AXFixtureError> AXFixture::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(AXFixtureError{AXFixtureError::Kind::unreadable, file.string() + ": " + std::strerror(errno)});
    std::ostringstream contents;
    // An empty file inserts nothing and leaves `contents` empty; `decode` then reports it as
    // malformed, since empty text is not JSON.
    contents << in.rdbuf();
    if (in.bad()) return std::unexpected(AXFixtureError{AXFixtureError::Kind::unreadable, file.string() + ": read failed"});
    auto fixture = decode(contents.str());
    if (!fixture) {
        AXFixtureError error = fixture.error();
        error.detail = file.filename().string() + ": " + error.detail;
        return std::unexpected(std::move(error));
    }
    return fixture;
}

// Members that decodeFixture requires are written unconditionally, the others only when present,
// so that the output can be decoded again.
std::string AXFixture::encode(bool pretty) const {
    ordered o = ordered::object();
    o["app"] = app;
    putIfPresent(o, "bundleID", bundleID);
    o["axTree"] = encodeNode(axTree);
    if (focused) {
        ordered f = ordered::object();
        // Written even when empty, since decodeFocused requires it.
        f["path"] = focused->path;
        putIfPresent(f, "caret", focused->caret);
        o["focused"] = std::move(f);
    }
    if (expect) o["expect"] = encodeExpect(*expect);
    if (recordedOCR) {
        ordered rows = ordered::array();
        for (const auto& row : *recordedOCR) {
            ordered item = ordered::object();
            item["text"] = row.text;
            item["xNorm"] = row.xNorm;
            item["wNorm"] = row.wNorm;
            item["yPixel"] = row.yPixel;
            rows.push_back(std::move(item));
        }
        o["recordedOCR"] = std::move(rows);
    }
    putIfPresent(o, "recordedHeaderText", recordedHeaderText);
    putIfPresent(o, "recordedReplyOCR", recordedReplyOCR);
    putIfPresent(o, "recordedSignedInEmail", recordedSignedInEmail);
    // An indent of 2 gives one member per line, -1 puts everything on a single line. Letters
    // outside ASCII are written as they are. Bytes that are not valid UTF-8 become the replacement
    // character; with the library's default handler `dump` would throw on them. Such text does not
    // come back byte for byte.
    return o.dump(pretty ? 2 : -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace veilo
