// Runs a libFuzzer-style target on seeded random inputs for a fixed number of iterations, so that
// the test command runs it deterministically without a fuzzing engine. Inputs are pieces of what
// the target is about (markers, seals, broken bytes, controls, noncharacters, separators) mixed
// with random bytes and words.
//
// usage: <fuzzer> [iterations] [seed]
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzz_driver {

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

const std::vector<std::string>& planted() {
    static const std::vector<std::string> pieces = {
        "[USER]|", "[OTHER]|", "[USER]", "[OTHER]", "USER", "OTHER", "[", "]", "user", "SENDER|MESSAGE\n",
        "REPLY_TARGET|", "IS_GROUP|true", "PUBLIC_COMMENT|post",
        "\xEF\xB7\x90", "\xEF\xB7", "\xEF", "\xB7", "\x90", "\xEF\xBF\xBD", "\xEF\xBF", "\xF0\x9F\x91\xA4", "\xF0\x9F\x91",
        "\xFF", "\xC0\xAF", "\xED\xA0\x80",
        "\xEF\xBC\xBB\xEF\xBC\xB5\xEF\xBC\xB3\xEF\xBC\xA5\xEF\xBC\xB2\xEF\xBC\xBD",  // fullwidth [USER]
        "\xEF\xBD\x9C", "\xC2\xA6", "\xEF\xBC\x9A",  // fullwidth bar, broken bar, fullwidth colon
        "\n", "\r", "\r\n", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9", "\t", "\x1C", "\x1D", "\x1E", "\x1F", std::string(1, '\0'),
        "|", ":", " ", "  ", "Sam", "Ana Roe", "hello there", "Please send the signed contract",
        "\xE2\x80\x8B", "\xEF\xBB\xBF", "\xE2\x80\xAE", "\xF3\xA0\x81\x9B",  // zero-width space, BOM, RLO, a tag
        // Decorations and names that stand around a speaker.
        "Tova", "Tova Quill", "TOVA QUILL", "Quill, Tova", "10:32 AM", "10:32\xE2\x80\xAF" "AM", "Yesterday at", "(you)", "(edited)",
        "\xC2\xB7 3m", "3m", "TQ", "- ", "\xE2\x80\xA2 ", "[10:32 AM] ", "5/10/24, 10:32 AM - ", "\xCB\x90", "\xE2\x86\x92",
        "\xE3\x80\x90USER\xE3\x80\x91", "[U|S|E|R]", "[U:S:E:R]", "User 1:", "\xC2\x80", "\x7F", "\xEF\xBE\x9E",
    };
    return pieces;
}

// Free text: planted pieces, random bytes, controls, noncharacters and scalars.
std::string text(std::mt19937_64& random, int most) {
    std::string out;
    const auto count = std::uniform_int_distribution<int>(0, most)(random);
    for (int i = 0; i < count; ++i) {
        switch (std::uniform_int_distribution<int>(0, 9)(random)) {
            case 0:  // a random byte
                out += static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
                break;
            case 1:  // a C0 control
                out += static_cast<char>(std::uniform_int_distribution<int>(0, 0x1F)(random));
                break;
            case 2: {  // a noncharacter
                const auto pick = std::uniform_int_distribution<int>(0, 65)(random);
                const char32_t c = pick < 32 ? char32_t(0xFDD0 + pick) : char32_t(((pick - 32) / 2) << 16 | (0xFFFE + (pick - 32) % 2));
                out += utf8(c);
                break;
            }
            case 3: {  // any scalar
                char32_t c = std::uniform_int_distribution<char32_t>(0x20, 0x10FFFF)(random);
                if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
                out += utf8(c);
                break;
            }
            default: {
                const auto& pieces = planted();
                out += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
            }
        }
    }
    return out;
}

// A multi-byte sequence cut around another, or one of its truncations: what is left when the
// inner one is taken out, or read apart, may join into a character of its own.
std::string broken(std::mt19937_64& random) {
    static const std::vector<std::string> sequences = {"\xEF\xB7\x90", "\xEF\xB7\x90", "\xEF\xBC\xBB", "\xEF\xBF\xBD", "\xF0\x9F\x91\xA4"};
    const auto pick = [&] { return sequences[std::uniform_int_distribution<std::size_t>(0, sequences.size() - 1)(random)]; };
    const std::string outer = pick();
    const auto cut = std::uniform_int_distribution<std::size_t>(1, outer.size() - 1)(random);
    if (std::uniform_int_distribution<int>(0, 3)(random) == 0) return outer.substr(0, cut);
    std::string inner = pick();
    if (std::uniform_int_distribution<int>(0, 3)(random) == 0) inner = broken(random);
    return outer.substr(0, cut) + inner + outer.substr(cut);
}

// Lines as a transcript or a page has them, each often a sender with something before it.
std::string input(std::mt19937_64& random) {
    static const std::vector<std::string> senders = {"[USER]", "[OTHER]", "USER", "Sam", "[user]", "IS_GROUP", ""};
    static const std::vector<std::string> separators = {"|", "|", ":", " ", "\xEF\xBD\x9C", " -> "};
    std::string out;
    const auto lines = std::uniform_int_distribution<int>(1, 6)(random);
    for (int line = 0; line < lines; ++line) {
        if (line > 0) out += std::uniform_int_distribution<int>(0, 4)(random) == 0 ? text(random, 1) + "\n" : "\n";
        switch (std::uniform_int_distribution<int>(0, 4)(random)) {
            case 0: break;
            case 1: out += broken(random); break;
            case 2: out += broken(random) + broken(random); break;
            default: out += text(random, 2);
        }
        out += senders[std::uniform_int_distribution<std::size_t>(0, senders.size() - 1)(random)];
        out += separators[std::uniform_int_distribution<std::size_t>(0, separators.size() - 1)(random)];
        out += text(random, 12);
    }
    return out;
}

}  // namespace fuzz_driver

int main(int argc, char** argv) {
    const long iterations = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
    const auto seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1ull;
    std::mt19937_64 random(seed);
    for (long i = 0; i < iterations; ++i) {
        const std::string data = fuzz_driver::input(random);
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    }
    std::printf("%ld inputs, seed %llu: the invariant held\n", iterations, static_cast<unsigned long long>(seed));
    return 0;
}
