// The attribution lines that quote an earlier message ("On 3 May 2024, at 10:15, Jane
// <jane@example.com> wrote:"), in the languages the mail clients write them.
#include "MarlowCore/context/MailContextProvider.hpp"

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

std::vector<MailContextProvider::QuoteHeader> MailContextProvider::appleQuoteHeaders(std::string_view text) {
    std::vector<QuoteHeader> headers;
    for (const auto& match : MailReaderSupport::allMatches(headerRegex(), text)) {
        QuoteHeader header{match.utf16(), match.bytes(), std::string(Text::trimmed(match.group(1), Text::CharacterSet::whitespaces)),
                           std::nullopt};
        if (match.hasGroup(2)) header.email = std::string(Text::trimmed(match.group(2), Text::CharacterSet::whitespaces));
        headers.push_back(std::move(header));
    }
    return headers;
}

}  // namespace marlow::context
