// The blocks of labelled header lines that start a quoted message in Outlook ("From: Jane
// <jane@example.com>", then "Sent:", "To:", "Subject:" lines in any language).
#include "MarlowCore/context/OutlookContextProvider.hpp"

namespace marlow::context {

namespace Text = platform::Text;

// The block stays on its lines: spaces around the address are blanks, never line ends. Each
// quantifier that cannot give anything useful back is possessive, and the name and address are
// settled once (the rest of the block does not depend on them), so a search is linear in the
// lines it covers: an address is tried only where a run of address characters, blanks or a "<"
// begins, which is where the shortest name ends anyway.
const platform::Regex& OutlookContextProvider::headerRegex() {
    static const platform::Regex regex = MailReaderSupport::bounded(std::string(R"re((?:(?<=\n)|^))re") +  //
                                                                    R"re([ \t>]*+)re" +                      //
                                                                    R"re(\p{L}[\p{L}. ]{0,20}?:[ \t]*+)re" +  // "From:"
                                                                    R"re((?>([^\n<>]*?))re" +                // the name
                                                                    R"re((?:<[\t\p{Zs}]*+|(?![\t\p{Zs}])|(?<![\t\p{Zs}])[\t\p{Zs}]++))re" +
                                                                    R"re((?<![A-Za-z0-9._%+-])([A-Za-z0-9._%+-]++@[A-Za-z0-9.-]+\.[A-Za-z]{2,})))re" +
                                                                    R"re([\t\p{Zs}]*+>?[^\n]*+\n)re" +  //
                                                                    R"re((?:[ \t>]*+\p{L}[\p{L}. ]{0,20}?:[^\n]*+\n){1,5})re");
    return regex;
}

const platform::Regex& OutlookContextProvider::blockDateTimeRegex() {
    static const platform::Regex regex =
        MailReaderSupport::bounded(R"re((?<!\d)\d{1,2}[:.]\d{2}(?!\d)|\d{1,2}[./-]\d{1,2}[./-]\d{2,4})re");
    return regex;
}

std::vector<OutlookContextProvider::QuoteHeader> OutlookContextProvider::blockHeaders(std::string_view text) {
    static constexpr std::u32string_view nameTrim = U" \"'<>,\u00A0";
    std::vector<QuoteHeader> headers;
    // A block is its From line and at most five label lines; only a line with an address can start one.
    static constexpr std::size_t labelLines = 5;
    const auto reach = [](std::string_view line, std::string_view window) {
        return line.find('@') != std::string_view::npos ? window.size() : 0;
    };
    for (const auto& match : MailReaderSupport::lineMatches(headerRegex(), text, labelLines, reach)) {
        if (!MailReaderSupport::firstMatch(blockDateTimeRegex(), match.text())) continue;
        headers.push_back(QuoteHeader{match.utf16(), match.bytes(), std::string(MailReaderSupport::trimmedOf(match.group(1), nameTrim)),
                                      std::string(Text::trimmed(match.group(2), Text::CharacterSet::whitespaces))});
    }
    return headers;
}

}  // namespace marlow::context
