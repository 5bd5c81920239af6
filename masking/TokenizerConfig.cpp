#include "masking/TokenizerConfig.hpp"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "masking/TokenizerConfig+Document.hpp"
#include "platform/foundation/Files.hpp"

namespace Hushmark {

std::expected<TokenizerConfig, TokenizerError> TokenizerConfig::read(const std::filesystem::path& file) {
    auto bytes = platform::Files::read(file);
    if (!bytes) return std::unexpected(TokenizerError{TokenizerError::Kind::fileUnreadable,
                                                      file.string() + " (" + bytes.error().message() + ")"});
    return parse(*bytes, file.filename().string());
}

namespace {

using Json = nlohmann::json;

// A strict reader of JSON text that reads the [piece, score] pairs of "model"."vocab" straight
// into pieces and builds the JSON library's tree for the rest, with an empty list in the
// vocabulary's place. The vocabulary is most of a tokenizer.json, and a general tree for it costs
// many times what reading it does; the character map's long string is read in runs rather than
// byte by byte. It accepts exactly what the JSON library's parser accepts (a leading byte order
// mark; no comments, no trailing commas; well-formed UTF-8 in strings; numbers that overflow a
// double are refused; a NUL byte after the value ends the text) and gives the same values: the
// same number types, the last of duplicate keys.
class VocabularyScanner {
public:
    explicit VocabularyScanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    // False when the text is not valid JSON.
    bool scan(Json& root) {
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
        whitespace();
        if (p_ != end_ && *p_ == '{') {
            root = Json::object();
            if (!object([&](const std::string& key) {
                    Json& slot = root[key];
                    return key == "model" ? modelMember(slot) : value(slot);
                }))
                return false;
        } else if (!value(root)) {
            return false;
        }
        whitespace();
        // The library's reader takes a NUL byte for the end of its input: whatever follows one
        // (a zero-filled tail, say) is never read.
        return p_ == end_ || *p_ == '\0';
    }

    // The last "model"."vocab" list read, if any.
    std::optional<std::vector<UnigramModel::Piece>> vocabulary;
    std::optional<std::string> fault;  // the first entry that is not a [piece, score] pair

private:
    void whitespace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    bool consume(char c) {
        whitespace();
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }

    // An object's members, `member` reading each value after its key and colon.
    template <class Member>
    bool object(Member&& member) {
        ++p_;  // '{'
        whitespace();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        std::string key;
        for (;;) {
            whitespace();
            if (!string(&key) || !consume(':')) return false;
            whitespace();
            if (!member(key)) return false;
            whitespace();
            if (p_ == end_) return false;
            if (*p_++ == '}') return true;
            if (p_[-1] != ',') return false;
        }
    }

    bool modelMember(Json& model) {
        if (p_ == end_ || *p_ != '{') return value(model);
        model = Json::object();
        return object([&](const std::string& key) {
            Json& slot = model[key];
            if (key != "vocab" || p_ == end_ || *p_ != '[') return value(slot);
            slot = Json::array();
            return vocab();
        });
    }

    // The list of [piece, score] pairs. A malformed entry is remembered and the rest still checked.
    bool vocab() {
        vocabulary.emplace();
        fault.reset();
        ++p_;  // '['
        whitespace();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        UnigramModel::Piece piece;
        Json discarded;
        for (;;) {
            whitespace();
            const char* entry = p_;
            if (!pair(piece)) {
                p_ = entry;
                if (!value(discarded)) return false;
                if (!fault) fault = "model Unigram vocabulary entry " + std::to_string(vocabulary->size()) + " is not a [piece, score] pair";
            } else if (!fault) {
                vocabulary->push_back(std::move(piece));
            }
            whitespace();
            if (p_ == end_) return false;
            if (*p_ == ']') break;
            if (*p_++ != ',') return false;
        }
        ++p_;
        return true;
    }

    // One entry, when it is a well-formed [string, number] pair.
    bool pair(UnigramModel::Piece& piece) {
        if (p_ == end_ || *p_ != '[') return false;
        ++p_;
        whitespace();
        if (!string(&piece.text) || !consume(',')) return false;
        whitespace();
        if (p_ == end_ || !(*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))) return false;
        return number(&piece.score, nullptr) && consume(']');
    }

    // Any value, into `slot`, without recursion: a list of open containers stands in for the call
    // stack. A container's elements stay where they are while it is open (elements are only added
    // to the innermost one), so the pointers into the tree hold.
    bool value(Json& slot) {
        std::vector<Json*> open;
        Json* target = &slot;
        std::string text;
        for (;;) {
            whitespace();
            if (p_ == end_) return false;
            const char c = *p_;
            bool opened = false;
            if (c == '{' || c == '[') {
                ++p_;
                *target = c == '{' ? Json::object() : Json::array();
                whitespace();
                if (p_ != end_ && *p_ == (c == '{' ? '}' : ']')) ++p_;
                else opened = true;
            } else if (c == '"') {
                if (!string(&text)) return false;
                *target = std::move(text);
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                if (!number(nullptr, target)) return false;
            } else if (literal("true")) {
                *target = true;
            } else if (literal("false")) {
                *target = false;
            } else if (literal("null")) {
                *target = nullptr;
            } else {
                return false;
            }
            if (opened) {
                open.push_back(target);
            } else {
                // The value is complete: close what it completes and find the next one.
                for (;;) {
                    if (open.empty()) return true;
                    whitespace();
                    if (p_ == end_) return false;
                    if (*p_ == (open.back()->is_object() ? '}' : ']')) {
                        ++p_;
                        open.pop_back();
                        continue;
                    }
                    if (*p_++ != ',') return false;
                    break;
                }
            }
            Json& container = *open.back();
            if (container.is_array()) {
                container.push_back(Json());
                target = &container.back();
            } else {
                whitespace();
                if (!string(&text) || !consume(':')) return false;
                target = &container[text];
            }
        }
    }

    bool literal(std::string_view word) {
        if (std::size_t(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    bool codeUnit(std::uint32_t& unit) {
        if (end_ - p_ < 4) return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hexDigit(*p_++);
            if (d < 0) return false;
            unit = unit << 4 | std::uint32_t(d);
        }
        return true;
    }
    static void appendUTF8(std::string& out, std::uint32_t c) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    // The bytes after a lead byte of well-formed UTF-8: how many, and the range of the first.
    static bool continuation(unsigned char lead, int& count, unsigned char& low, unsigned char& high) {
        low = 0x80;
        high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) count = 1;
        else if (lead == 0xE0) count = 2, low = 0xA0;
        else if (lead == 0xED) count = 2, high = 0x9F;
        else if (lead >= 0xE1 && lead <= 0xEF) count = 2;
        else if (lead == 0xF0) count = 3, low = 0x90;
        else if (lead == 0xF4) count = 3, high = 0x8F;
        else if (lead >= 0xF1 && lead <= 0xF3) count = 3;
        else return false;
        return true;
    }

    // A string, unescaped into `out` unless that is null.
    bool string(std::string* out) {
        if (p_ == end_ || *p_ != '"') return false;
        ++p_;
        if (out) out->clear();
        for (;;) {
            const char* run = p_;
            while (p_ != end_ && static_cast<unsigned char>(*p_) >= 0x20 && static_cast<unsigned char>(*p_) < 0x80 &&
                   *p_ != '"' && *p_ != '\\')
                ++p_;
            if (out) out->append(run, p_);
            if (p_ == end_) return false;
            const auto b = static_cast<unsigned char>(*p_);
            if (b == '"') {
                ++p_;
                return true;
            }
            if (b < 0x20) return false;
            if (b == '\\') {
                if (++p_ == end_) return false;
                const char e = *p_++;
                char plain = 0;
                switch (e) {
                case '"': plain = '"'; break;
                case '\\': plain = '\\'; break;
                case '/': plain = '/'; break;
                case 'b': plain = '\b'; break;
                case 'f': plain = '\f'; break;
                case 'n': plain = '\n'; break;
                case 'r': plain = '\r'; break;
                case 't': plain = '\t'; break;
                case 'u': {
                    std::uint32_t unit = 0;
                    if (!codeUnit(unit)) return false;
                    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low surrogate alone
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        std::uint32_t low = 0;
                        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                        p_ += 2;
                        if (!codeUnit(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    }
                    if (out) appendUTF8(*out, unit);
                    continue;
                }
                default: return false;
                }
                if (out) *out += plain;
                continue;
            }
            int count = 0;
            unsigned char low = 0, high = 0;
            if (!continuation(b, count, low, high) || end_ - p_ <= count) return false;
            for (int i = 1; i <= count; ++i) {
                const auto c = static_cast<unsigned char>(p_[i]);
                if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return false;
            }
            if (out) out->append(p_, std::size_t(count) + 1);
            p_ += count + 1;
        }
    }

    // A number by JSON's grammar, as a double or as the library's value: an integer that fits 64
    // bits is one (signed when negative, so "-0" is zero), anything else the nearest double; a
    // number beyond a double's range is refused.
    bool number(double* out, Json* tree) {
        const char* start = p_;
        if (p_ != end_ && *p_ == '-') ++p_;
        auto digits = [&] {
            const char* first = p_;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            return p_ != first;
        };
        if (p_ == end_) return false;
        if (*p_ == '0') ++p_;
        else if (!digits()) return false;
        bool integer = true;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            integer = false;
            if (!digits()) return false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            integer = false;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digits()) return false;
        }
        double value = 0;
        const auto [at, error] = std::from_chars(start, p_, value);
        if (error == std::errc::result_out_of_range) {
            // Past a double's range, or below its smallest step: the C library says which, and
            // rounds a tiny number the way the JSON library's reading does.
            static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
            const std::string text(start, p_);
            value = strtod_l(text.c_str(), nullptr, cLocale);
            if (!std::isfinite(value)) return false;
        } else if (error != std::errc() || at != p_) {
            return false;
        }
        if (integer && value == 0) value = 0;  // "-0" is the integer zero
        if (out) *out = value;
        if (!tree) return true;
        if (integer) {
            if (*start == '-') {
                std::int64_t signedValue = 0;
                if (std::from_chars(start, p_, signedValue).ec == std::errc()) {
                    *tree = Json::number_integer_t(signedValue);
                    return true;
                }
            } else {
                std::uint64_t unsignedValue = 0;
                if (std::from_chars(start, p_, unsignedValue).ec == std::errc()) {
                    *tree = Json::number_unsigned_t(unsignedValue);
                    return true;
                }
            }
        }
        *tree = Json::number_float_t(value);
        return true;
    }

    const char* p_;
    const char* end_;
};

}  // namespace

std::expected<TokenizerConfig, TokenizerError> TokenizerConfig::parse(std::string_view json, std::string_view name) {
    auto document = std::make_shared<Document>();
    document->name = std::string(name);
    auto malformed = [&] {
        return std::unexpected(TokenizerError{TokenizerError::Kind::malformedJSON, document->name + " is not valid JSON"});
    };
    VocabularyScanner scanner(json);
    if (!scanner.scan(document->json)) return malformed();
    if (scanner.vocabulary) {
        document->vocabulary = std::move(scanner.vocabulary);
        document->vocabularyFault = std::move(scanner.fault);
    }
    if (!document->json.is_object())
        return std::unexpected(TokenizerError{TokenizerError::Kind::malformedJSON, document->name + " is not a JSON object"});
    return TokenizerConfig(std::move(document));
}

}  // namespace Hushmark
