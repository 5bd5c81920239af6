// The attribution lines that quote an earlier message ("On 3 May 2024, at 10:15, Jane
// <jane@example.com> wrote:"), in the languages the mail clients write them.
#include "MarlowCore/context/MailContextProvider.hpp"

#include <algorithm>

namespace marlow::context {

namespace Text = platform::Text;

const std::vector<std::string_view>& MailContextProvider::wroteVerbs() {
    static const std::vector<std::string_view> verbs{
        "wrote",    "schrieb",  "schreef", "skrev",     "escribió", "escreveu", "a écrit",     "ha scritto",
        "scrisse",  "napisał",  "napisała", R"(napisał\(a\))", "kirjoitti", "napsal", "napísal", "написал",
        "написала", "написав",  "yazdı",   "έγραψε",    "a scris",  "írta",     "napisao",     "napisala",
        "написа",   "napisal",  "va escriure", "kirjutas", "rakstīja", "rašė", "đã viết",     "menulis",
    };
    return verbs;
}

const platform::Regex& MailContextProvider::headerRegex() {
    static const platform::Regex regex = [] {
        std::string verbs;
        for (auto verb : wroteVerbs()) {
            if (!verbs.empty()) verbs += '|';
            verbs += verb;
        }
        const std::string pattern = std::string(R"re((?<![\p{L}\d]))re") +  //
                                    R"re((?:\p{L}{1,3}\s+)?)re" +           // a short leading word ("On", "Am")
                                    "(?:" +                                 //
                                    R"re(\d{1,2}\.?\s+\p{L}{2,12}\.?(?:\s+\d{2,4})?)re" +  // day, month, year
                                    R"re(|\p{L}{2,12}\s+\d{1,2}(?:\s+\d{2,4})?)re" +       // month, day, year
                                    R"re(|\d{1,2}[./]\d{1,2}[./]\d{2,4})re" +              // a numeric date
                                    ")" +                                                  //
                                    R"re([\s,]+(?:[\p{L}\d]{1,5}[.,]?\s+){0,4})re" +      // a year or "at"
                                    R"re((?:午前|午後|上午|下午|오전|오후)?\s*)re" +       //
                                    R"re(\d{1,2}[:.]\d{2}(?:\s*[AaPp]\.?\s?[Mm]\.?)?)re" +  // the time
                                    R"re((?:\s*,\s*|\s+\p{L}+\s+))re" +                     //
                                    R"re(([^<>\n:]+?)\s*)re" +                              // the name
                                    "(?:" +                                                 //
                                    R"re(<\s*([^\s<>]*@[^\s<>]*)?\s*>?(?:\s*(?:\p{L}+\s*){0,3}:)?)re" +  //
                                    "|(?:" + verbs + R"re()\s*:)re" +                                   //
                                    "|:" +                                                              //
                                    ")";
        return MailReaderSupport::bounded(pattern);
    }();
    return regex;
}

namespace {

// How far into a window an attribution can reach. Every attribution ends at a colon or in a "<"
// ending (the "<", blanks, the address, blanks, an optional ">"), and its name stops at the first
// colon or "<": text past the last one is searched for nothing, and a run of near misses there
// would cost a scan to the end of the window for each of them. No digit, no time: nothing.
std::size_t attributionReach(std::string_view, std::string_view window) {
    const std::size_t last = window.find_last_of(":<");
    if (last == std::string_view::npos) return 0;
    std::size_t end = last + 1;
    if (window[last] == '<') {
        auto skip = [&](auto&& inRun) {
            while (end < window.size() && inRun(window[end])) ++end;
        };
        // A bound, not the match: bytes of other scalars count as blanks and as address characters.
        const auto other = [](char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; };
        const auto blank = [&](char c) { return other(c) || c == ' ' || (c >= '\t' && c <= '\r'); };
        skip(blank);
        skip([&](char c) { return other(c) || (!blank(c) && c != '<' && c != '>'); });
        skip(blank);
        if (end < window.size() && window[end] == '>') ++end;
    }
    const std::string_view reached = window.substr(0, end);
    return std::ranges::any_of(reached, [](char c) { return c >= '0' && c <= '9'; }) ? end : 0;
}

}  // namespace

std::vector<MailContextProvider::QuoteHeader> MailContextProvider::appleQuoteHeaders(std::string_view text, std::size_t maxHeaders) {
    std::vector<QuoteHeader> headers;
    // An attribution may run over two lines, no further: each line is searched with the next one
    // beside it, so a header never reaches across a blank line and one long line costs only itself.
    for (const auto& match : MailReaderSupport::lineMatches(headerRegex(), text, 1, attributionReach, maxHeaders)) {
        QuoteHeader header{match.utf16(), match.bytes(), std::string(Text::trimmed(match.group(1), Text::CharacterSet::whitespaces)),
                           std::nullopt};
        if (match.hasGroup(2)) header.email = std::string(Text::trimmed(match.group(2), Text::CharacterSet::whitespaces));
        headers.push_back(std::move(header));
    }
    return headers;
}

}  // namespace marlow::context
