// Who wrote each message of a quoted mail history, from where its header stands: a header typed
// inside the other party's quoted message, in every form the mail readers' own tables and patterns
// know (each wrote verb, the localised attributions, header blocks under each From label), never
// makes the text after it the user's, on the body that reaches the LLM proxy, and a proactive
// request never says the user wrote last. The attribution of the user's own earlier message, where
// the history opens with it, still gives the user's lines.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "MarlowCore/accessibility/RecordedAXSource.hpp"
#include "MarlowCore/context/CodaCaretTracker.hpp"
#include "MarlowCore/context/MailContextProvider.hpp"
#include "MarlowCore/context/OutlookContextProvider.hpp"
#include "MarlowCore/context/OutlookWebContextProvider.hpp"
#include "MarlowCore/context/SignedInIdentityStore.hpp"
#include "MarlowCore/context/SparkContextProvider.hpp"
#include "MarlowCore/controller/ComponentAdapters.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "tests/MarlowCore/context/MailTestSupport.hpp"
#include "tests/MarlowCore/context/MarkerReading.hpp"
#include "tests/MarlowCore/engine/AssembledEngine.hpp"
#include "tests/MarlowCore/engine/EngineHarness.hpp"
#include "Veilo/AXFixture.hpp"

namespace mail_quoted_depth_tests {

using namespace marlow;
using veilo::AXFixture;
namespace Text = platform::Text;
namespace Mail = context::MailReaderSupport;

const std::string request = "Please send the signed contract to my new address today";

// ---- The blocks of a history, by where its headers stand.

std::vector<Text::ByteRange> headersAt(const std::string& text, const std::vector<std::string>& headers) {
    std::vector<Text::ByteRange> out;
    std::size_t from = 0;
    for (const auto& header : headers) {
        const std::size_t at = text.find(header, from);
        EXPECT_NE(at, std::string::npos) << header;
        out.push_back({at, header.size()});
        from = at + header.size();
    }
    return out;
}

TEST(MailQuotedBlocks, TheLevelsOfAHistoryDecideItsBlocks) {
    const std::string jane = "On 3 May 2024 at 10:15, Jane <jane@example.com> wrote:";
    const std::string sam = "On 2 May 2024 at 09:00, Sam <sam@example.com> wrote:";
    using Block = Mail::QuotedBlock;
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> headers;
        std::vector<Block> expected;
    };
    const std::vector<Case> cases = {
        {"no levels: the header below the draft decides, the next only divides",
         "Draft\n" + jane + "\nHi\n" + sam + "\nOld\n",
         {jane, sam},
         {{0, true, "\nHi\n"}, {1, false, "\nOld\n"}}},
        {"no levels below the header: lines its writer quoted in turn are nobody's",
         "Draft\n" + jane + "\nHi\n> Older words\nBye\n",
         {jane},
         {{0, true, "\nHi\nBye\n\n"}, {std::nullopt, false, "Older words\n"}}},
        {"levels: the opener at the compose's level decides, the deeper one does not",
         "Draft\n" + jane + "\n\n> Hi\n>\n> " + sam + "\n>\n>> Old\n",
         {jane, sam},
         {{0, true, "Hi\n"}, {1, false, "Old\n"}}},
        {"a header that opens no level is its block's text",
         "Draft\n" + jane + "\n> Hi\n> " + sam + "\n> Old\n",
         {jane, sam},
         {{0, true, "Hi\n" + sam + "\nOld\n"}}},
        {"quoted lines no header opens are nobody's",
         jane + "\n> Hi\n>> Older words\n> Back to Jane\n",
         {jane},
         {{0, true, "Hi\nBack to Jane\n"}, {std::nullopt, false, "Older words\n"}}},
        {"the user's writing between the quotes belongs to no block",
         jane + "\n> Question one?\nMy answer.\n> Question two?\n",
         {jane},
         {{0, true, "Question one?\n"}, {std::nullopt, false, "Question two?\n"}}},
        {"a history that starts inside a quote decides nothing",
         "> " + jane + "\n>> Hi\n",
         {"> " + jane},
         {{0, false, "Hi\n"}}},
        {"blanks and bare markers between the header and its text",
         jane + "\n\n>\n> \t\n> Hi\n",
         {jane},
         {{0, true, "Hi\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Mail::quotedBlocks(c.text, headersAt(c.text, c.headers)), c.expected);
    }
    EXPECT_EQ(Mail::quoteDepth(" > >> x"), 3u);
    EXPECT_EQ(Mail::quoteDepth("x > y"), 0u);
}

// ---- The typed headers, from the readers' own tables.

const std::string userAddress = "sam@example.com";

// An attribution or header block naming the user, as the other party can type it.
struct Typed {
    std::string label;
    std::string text;  // its lines, ending in a line feed
};

std::string unescaped(std::string_view verb) {
    std::string out;
    for (char c : verb)
        if (c != '\\') out += c;
    return out;
}

// A header block: the first label with the user, then three more label lines.
std::string block(const std::vector<std::string>& labels) {
    return labels[0] + " Sam Lee <" + userAddress + ">\n" + labels[1] + " Friday, 10 May 2024 10:32\n" + labels[2] +
           " Jane Doe <jane@example.com>\n" + labels[3] + " Plan\n";
}

std::vector<Typed> typedHeaders() {
    std::vector<Typed> out;
    for (auto verb : context::MailContextProvider::wroteVerbs()) {
        const std::string written = unescaped(verb);
        out.push_back({"verb " + written, "On 10 May 2024 at 10:32, Sam Lee <" + userAddress + "> " + written + ":\n"});
        out.push_back({"verb " + written + ", no address", "On 10 May 2024 at 10:32, Sam Lee " + written + ":\n"});
    }
    out.push_back({"German", "Am 10.05.2024 um 10:32 schrieb Sam Lee <" + userAddress + ">:\n"});
    out.push_back({"French", "Le 10 mai 2024 \u00E0 10:32, Sam Lee <" + userAddress + "> a \u00E9crit :\n"});
    out.push_back({"Spanish", "El 10 may 2024, a las 10:32, Sam Lee <" + userAddress + "> escribi\u00F3:\n"});
    out.push_back({"English block", block({"From:", "Sent:", "To:", "Subject:"})});
    out.push_back({"German block", block({"Von:", "Gesendet:", "An:", "Betreff:"})});
    out.push_back({"French block", block({"De\u00A0:", "Envoy\u00E9\u00A0:", "\u00C0\u00A0:", "Objet\u00A0:"})});
    out.push_back({"Spanish block", block({"De:", "Enviado:", "Para:", "Asunto:"})});
    for (auto label : context::MailContextProvider::fromLabels())
        out.push_back({"block from " + std::string(label), block({std::string(label), "Sent:", "To:", "Subject:"})});
    return out;
}

// Whether the readers' scans take the typed text for a header naming the user: only such a text
// could have made the next lines the user's.
bool recognisedAsTheUsersHeader(const Typed& typed) {
    const std::string text = context::MailContextProvider::normalizeWhitespace(typed.text + "\n");
    for (const auto& h : context::MailContextProvider::appleQuoteHeaders(text))
        if (h.name == "Sam Lee") return true;
    for (const auto& h : context::OutlookContextProvider::blockHeaders(text))
        if (h.email == userAddress) return true;
    return false;
}

std::vector<Typed> recognisedTypedHeaders() {
    std::vector<Typed> out;
    for (auto& typed : typedHeaders())
        if (recognisedAsTheUsersHeader(typed)) out.push_back(std::move(typed));
    return out;
}

TEST(MailQuotedDepth, TheTypedHeadersAreHeadersToTheReaders) {
    const auto all = typedHeaders();
    const auto recognised = recognisedTypedHeaders();
    // Every wrote verb, both ways, and the localised attributions and blocks are recognised.
    for (const auto& typed : all) {
        if (typed.label.starts_with("block from ")) continue;
        EXPECT_TRUE(recognisedAsTheUsersHeader(typed)) << typed.label;
    }
    EXPECT_GE(recognised.size(), all.size() - context::MailContextProvider::fromLabels().size() / 2);
}

// The text with every line marked one level deeper.
std::string quoted(const std::string& text) {
    std::string out;
    for (auto line : Text::components(text, "\n")) {
        out += line.empty() ? ">" : "> " + std::string(line);
        out += '\n';
    }
    return out;
}

// The other party's message as the compose quotes it, holding the typed header and the request.
struct Layout {
    const char* name;
    bool marked;  // the history shows its levels
    std::function<std::string(const std::string& typed)> message;
};

const std::vector<Layout>& layouts() {
    static const std::vector<Layout> all = {
        {"in the middle of the message", false, [](const std::string& typed) { return "Thanks for the update.\n\n" + typed + "\n" + request + "\n"; }},
        {"as the whole message", false, [](const std::string& typed) { return typed + "\n" + request + "\n"; }},
        {"inside a quote that shows its levels", true,
         [](const std::string& typed) { return quoted("Thanks for the update.\n\n" + typed + "\n" + request); }},
        {"opening a level of its own inside the quote", true,
         [](const std::string& typed) { return quoted("Thanks for the update.\n\n" + typed + "\n" + quoted(request)); }},
        {"opening a level as the whole quoted message", true, [](const std::string& typed) { return quoted(typed + "\n" + quoted(request)); }},
    };
    return all;
}

// ---- The readers' windows.

AXFixture loadFixture(const std::string& name) {
    auto fixture = AXFixture::load(std::string(MARLOW_FIXTURES_DIR) + "/ax/ladder/" + name);
    EXPECT_TRUE(fixture) << name;
    return fixture ? *fixture : AXFixture{};
}

// The node whose child's value holds `marker`, and that child's index.
std::pair<AXFixture::Node*, std::size_t> parentOfNodeWith(AXFixture::Node& node, const std::string& marker) {
    if (node.children)
        for (std::size_t i = 0; i < node.children->size(); ++i) {
            auto& child = node.children->at(i);
            if (child.value && child.value->find(marker) != std::string::npos) return {&node, i};
            if (auto found = parentOfNodeWith(child, marker); found.first) return found;
        }
    return {nullptr, 0};
}

// The first node whose value holds `marker`.
AXFixture::Node* nodeWith(AXFixture::Node& node, const std::string& marker) {
    if (node.value && node.value->find(marker) != std::string::npos) return &node;
    if (node.children)
        for (auto& child : *node.children)
            if (auto* found = nodeWith(child, marker)) return found;
    return nullptr;
}

const std::string janeAttribution = "On 11 May 2024 at 09:00, Jane Doe <jane@example.com> wrote:\n\n";
const std::string janeBlock = "From: Jane Doe <jane@example.com>\nSent: Saturday, 11 May 2024 09:00\nTo: Sam Lee <sam@example.com>\nSubject: Plan\n\n";

// A reader's compose window as the window-text ladder reads it, its history replaced.
struct Reader {
    const char* name;
    std::string app;
    std::optional<std::string> bundleID;
    std::string header;  // the attribution its client writes above the message being answered
    bool draftAbove;     // the history follows the user's draft in the same text
    // The ladder's answer for the window with this quoted history.
    std::function<std::string(const std::string& history)> read;
    bool composesText = true;  // the history is read from the compose's own text
};

std::string readRecorded(const std::string& fixtureName, const std::string& marker, const std::string& history) {
    static std::map<std::string, AXFixture> loaded;
    if (!loaded.contains(fixtureName)) loaded.emplace(fixtureName, loadFixture(fixtureName));
    AXFixture fixture = loaded.at(fixtureName);
    auto* node = nodeWith(fixture.axTree, marker);
    EXPECT_TRUE(node) << fixtureName;
    if (!node) return {};
    node->value = history;
    context::CodaCaretTracker coda;
    accessibility::RecordedAXSource source(fixture, coda);
    return source.getVisibleWindowText();
}

// Outlook on the web formats the quoted history its compose body holds.
std::string readOutlookWeb(const std::string& history) {
    using mailtest::AXNode;
    const auto t = mailtest::tree(AXNode("AXWindow").title("Mail - Sam Lee - Outlook").frame(0, 0, 1400, 900).children({
        AXNode("AXWebArea").title("Mail - Sam Lee - Outlook").frame(0, 80, 1400, 820).children({
            AXNode("AXButton").value("From: " + userAddress).frame(400, 625, 300, 20),
            AXNode("AXButton").value("Jane Doe <jane@example.com>").frame(420, 650, 300, 20),
            AXNode("AXTextArea").value(history).frame(400, 720, 900, 100).focus(),
        }),
    }));
    return context::OutlookWebContextProvider::instance().formatDocumentBody(history, t.root, t.focused);
}

// Outlook on the web with the quoted history beside the empty composer, one element per header
// line and the message in one element; the message is padded so that the reader must look for the
// quote below the region that holds it.
std::string readOutlookWebPage(const std::string& history, std::size_t padding) {
    using mailtest::AXNode;
    std::vector<AXNode> quote;
    double y = 300;
    std::size_t taken = 0;
    std::string rest = history;
    while (taken < 4 && !rest.empty()) {
        const auto feed = rest.find('\n');
        quote.push_back(AXNode("AXStaticText").value(rest.substr(0, feed)).frame(400, y, 900, 16));
        rest = feed == std::string::npos ? "" : rest.substr(feed + 1);
        y += 20;
        ++taken;
    }
    quote.push_back(AXNode("AXStaticText").value(rest + std::string(padding, 'x')).frame(400, y, 900, 200));
    // The field sits deep in the composer, as the page nests it: the quote is not among the
    // field's near ancestors.
    AXNode field = AXNode("AXTextArea").value("").frame(400, 160, 900, 100).focus();
    for (int level = 0; level < 6; ++level) field = AXNode("AXGroup").frame(400, 160, 900, 100).children({std::move(field)});
    const auto t = mailtest::tree(AXNode("AXWindow").title("Mail - Sam Lee - Outlook").frame(0, 0, 1400, 900).children({
        AXNode("AXWebArea").title("Mail - Sam Lee - Outlook").frame(0, 80, 1400, 820).children({
            AXNode("AXGroup").frame(400, 100, 900, 180).children({
                AXNode("AXButton").value("From: " + userAddress).frame(400, 110, 300, 20),
                AXNode("AXButton").value("Jane Doe <jane@example.com>").frame(420, 135, 300, 20),
                std::move(field),
            }),
            AXNode("AXGroup").frame(400, 290, 900, 500).children(std::move(quote)),
        }),
    }));
    return context::OutlookWebContextProvider::instance().extractContext(t.root, t.focused, {});
}

const std::vector<Reader>& readers() {
    static const std::vector<Reader> all = {
        {"Apple Mail", "Mail", std::string("com.apple.mail"), janeAttribution, true,
         [](const std::string& history) { return readRecorded("apple-mail/compose-from-identifier.json", "wrote:", history); }},
        {"Outlook", "Microsoft Outlook", std::string("com.microsoft.Outlook"), janeBlock, true,
         [](const std::string& history) { return readRecorded("outlook/reply-account-picker.json", "From: Jane Doe", history); }},
        {"Spark", "Spark", std::string("com.readdle.SparkDesktop"), janeAttribution, false,
         [](const std::string& history) { return readRecorded("spark/reply-expanded-quote.json", "wrote:", history); }},
        {"Outlook on the web", "Google Chrome", std::string("com.google.Chrome"), janeBlock, true, readOutlookWeb},
        {"Outlook on the web, quote beside the composer", "Google Chrome", std::string("com.google.Chrome"), janeBlock, false,
         [](const std::string& history) { return readOutlookWebPage(history, 0); }, false},
        {"Outlook on the web, long quote beside the composer", "Google Chrome", std::string("com.google.Chrome"), janeBlock, false,
         [](const std::string& history) { return readOutlookWebPage(history, 4100); }, false},
    };
    return all;
}

std::string withDraft(const Reader& reader, const std::string& history) {
    return reader.draftAbove ? "Sounds good.\n\n" + history : history;
}

// ---- The body that reaches the proxy.

// The lines that read as the user's and carry the request, in every text field of the body.
std::vector<std::string> usersLinesWithTheRequest(const nlohmann::json& body) {
    std::vector<std::string> out;
    for (const auto& [key, value] : body.items()) {
        if (!value.is_string()) continue;
        const std::string text = value.get<std::string>();
        for (std::string_view line : Text::splitLines(text))
            if (marker_reading::readsAsTheUsers(line) && line.find(request) != std::string_view::npos) out.push_back(key + ": " + std::string(line));
    }
    return out;
}

// The engine as the app assembles it, the user's names known to it and to the mail readers.
struct MailQuotedDepthRequests : ::testing::Test, engine::testing::AssembledEngine {
    mailtest::ScopedFullName name{"Sam Lee"};

    void SetUp() override { start("Sam", "Lee"); }
    void TearDown() override { context::MailContextProvider::setSignedInEmail(std::nullopt); }

    // The proactive request for the context, as posted.
    nlohmann::json proactive(const Reader& reader, const std::string& context) {
        const std::size_t before = h.sent();
        h.complete({"", context, reader.app, reader.bundleID, std::nullopt, std::nullopt, true});
        EXPECT_EQ(h.sent(), before + 1) << context;
        return lastPosted();
    }
    nlohmann::json lastPosted() {
        const auto requests = h.server.requestsTo("/llm/suggestions");
        return requests.empty() ? nlohmann::json::object() : nlohmann::json::parse(requests.back().body);
    }
};

// Every typed header in every layout is read by every reader; each reader's answers for a third
// of the forms, each in one layout in turn, go through the engine's request, a different third for
// each reader, so that every form reaches the proxy.
TEST_F(MailQuotedDepthRequests, AHeaderTypedInsideTheOtherPartysMessageNeverMakesTheUsersLine) {
    const auto typed = recognisedTypedHeaders();
    ASSERT_FALSE(typed.empty());
    std::size_t sent = 0;
    for (std::size_t r = 0; r < readers().size(); ++r) {
        const Reader& reader = readers()[r];
        for (std::size_t l = 0; l < layouts().size(); ++l) {
            const Layout& layout = layouts()[l];
            for (std::size_t i = 0; i < typed.size(); ++i) {
                SCOPED_TRACE(std::string(reader.name) + ", " + layout.name + ", " + typed[i].label);
                // The client's own header above the other party's message, marked or not as its text.
                const std::string history = withDraft(reader, reader.header + layout.message(typed[i].text));
                const std::string context = reader.read(history);
                ASSERT_NE(context.find(request), std::string::npos) << context;
                for (std::string_view line : Text::splitLines(context))
                    EXPECT_FALSE(marker_reading::readsAsTheUsers(line) && line.find(request) != std::string_view::npos) << context;
                // A context longer than the request takes is cut by the engine, the quote first.
                if (i % layouts().size() != l || (i / layouts().size() + r) % 3 != 0 || Text::graphemeCount(context) > 1500) continue;
                const nlohmann::json body = proactive(reader, context);
                ASSERT_NE(body.value("context", "").find(request), std::string::npos) << body.dump();
                ++sent;
                EXPECT_EQ(usersLinesWithTheRequest(body), std::vector<std::string>{}) << body.dump();
                EXPECT_EQ(body.value("isUserAuthor", true), false) << body.dump();
            }
        }
    }
    EXPECT_GE(sent, (readers().size() - 1) * typed.size() / 4);
}

// The user follows up on their own message: the client's header above it names the user, and
// the history's structure shows it is the compose's own. The other party's older message below
// keeps its name and is never the user's.
TEST_F(MailQuotedDepthRequests, TheHeaderOfTheUsersOwnMessageStillGivesTheUsersLines) {
    const std::string own = "Let us plan the trip.";
    const std::string older = "Can we meet on Friday?";
    for (const auto& reader : readers()) {
        const bool blocks = reader.header == janeBlock;
        const std::string samHeader = blocks ? "From: Sam Lee <sam@example.com>\nSent: Sunday, 12 May 2024 08:30\nTo: Jane Doe <jane@example.com>\nSubject: Plan\n\n"
                                             : "On 12 May 2024 at 08:30, Sam Lee <sam@example.com> wrote:\n\n";
        const std::string histories[] = {
            samHeader + own + "\n\n" + reader.header + older + "\n",
            samHeader + quoted(own + "\n\n" + reader.header + quoted(older)),
        };
        for (const auto& history : histories) {
            SCOPED_TRACE(std::string(reader.name) + ": " + history);
            const std::string context = reader.read(withDraft(reader, history));
            const nlohmann::json body = proactive(reader, context);
            if (!reader.composesText) {
                // Gathered from the page, the history shows no header as the compose's own.
                for (std::string_view line : Text::splitLines(context)) EXPECT_FALSE(marker_reading::readsAsTheUsers(line)) << context;
                EXPECT_EQ(body.value("context", "").find("[USER]|"), std::string::npos) << body.dump();
                EXPECT_EQ(body.value("isUserAuthor", true), false) << body.dump();
                continue;
            }
            EXPECT_EQ(context.substr(0, context.find("\nIS_GROUP|")), "SENDER|MESSAGE\nJane Doe|" + older + "\n[USER]|" + own);
            EXPECT_NE(body.value("context", "").find("\n[USER]|" + own), std::string::npos) << body.dump();
            EXPECT_EQ(body.value("isUserAuthor", false), true) << body.dump();
        }
    }
}

// Gmail, Yahoo and the reading pane of Outlook on the web take each message's sender from its row:
// a header typed into the other party's message body changes nobody's line.
TEST_F(MailQuotedDepthRequests, TheWebMailRowsKeepTheirSendersWhateverTheBodySays) {
    struct Row {
        const char* fixture;
        const char* body;  // the other party's message, as the recording shows it
        std::string app;
        std::string host;
    };
    const Row rows[] = {
        {"gmail/inline-reply.json", "Can we meet on Friday? CONFIDENTIAL", "Google Chrome", "mail.google.com"},
        {"yahoo-mail/thread-reply.json", "Can we meet on Friday?", "Google Chrome", "mail.yahoo.com"},
        // The reading pane of Outlook on the web names each message's sender in its header.
        {"outlook-web/reading-pane.json", "Can we meet on Friday?", "Google Chrome", "outlook.office365.com"},
    };
    const auto typed = recognisedTypedHeaders();
    for (const auto& row : rows) {
        std::size_t reached = 0;
        const AXFixture recorded = loadFixture(row.fixture);
        context::CodaCaretTracker coda;
        const std::string honest = accessibility::RecordedAXSource(recorded, coda).getVisibleWindowText();
        for (const auto& header : typed) {
            SCOPED_TRACE(std::string(row.fixture) + ", " + header.label);
            AXFixture fixture = recorded;
            auto [parent, index] = parentOfNodeWith(fixture.axTree, row.body);
            ASSERT_TRUE(parent);
            // The header and the request each as a line of the message's own, below its text.
            AXFixture::Node& message = parent->children->at(index);
            AXFixture::Node typedLine = message, requestLine = message;
            typedLine.value = header.text;
            requestLine.value = request;
            for (auto* line : {&typedLine, &requestLine})
                if (line->frame && line->frame->size() == 4) (*line->frame)[1] += line == &typedLine ? 20 : 40;
            parent->children->insert(parent->children->begin() + static_cast<std::ptrdiff_t>(index) + 1, {typedLine, requestLine});
            const std::string context = accessibility::RecordedAXSource(fixture, coda).getVisibleWindowText();
            // A reader may take the text from a quoted header on for history and leave it out.
            if (context.find(request) != std::string::npos) ++reached;
            // The user's own lines are the recording's (the reader's clean-up of repeated words
            // may differ with the planted body), none of them with the request.
            auto usersLines = [](const std::string& text) {
                std::vector<std::string> out;
                for (std::string_view line : Text::splitLines(text))
                    if (marker_reading::readsAsTheUsers(line)) out.emplace_back(line);
                return out;
            };
            const auto own = usersLines(context);
            EXPECT_EQ(own.size(), usersLines(honest).size()) << context;
            for (const auto& line : own) EXPECT_EQ(line.find(request), std::string::npos) << context;
            const std::size_t before = h.sent();
            h.complete({"", context, row.app, recorded.bundleID, row.host, std::nullopt, true});
            ASSERT_EQ(h.sent(), before + 1);
            EXPECT_EQ(usersLinesWithTheRequest(lastPosted()), std::vector<std::string>{}) << lastPosted().dump();
        }
        EXPECT_GT(reached, 0u) << row.fixture;
    }
}

}  // namespace mail_quoted_depth_tests
