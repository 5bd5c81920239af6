/*
 * Builds small simulated desktops for the harness and records them as fixtures. A caller gives a
 * scene name, the table in scenes() maps it to a function, and that function fills the given World
 * with one application, one window and a tree of elements. Each scene ends by focusing its text
 * field, which needs the application to be registered first. The scenes keep no state of their
 * own, so the World carries everything from the builder to the recorder. Texts and frames are
 * fixed or computed from loop indices, so a rebuilt scene comes out the same.
 */
#include "devtools/HarnessScenes.hpp"

#include <array>
#include <functional>
#include <map>

#include "devtools/AXFixtureRecorder.hpp"

namespace marlow::devtools {

namespace HarnessScenes {

namespace {

using platform::Rect;
using platform::sim::SimElement;
using platform::sim::SimElementPtr;
using platform::sim::World;

// One pid for all scenes: the code that adds the application and focus(), which finds it again by
// this number, must agree on it. Two scenes built on one World would both register 7001.
constexpr std::int32_t scenePid = 7001;

// Adds and activates the application and hands back its window, so that a scene can hang its
// elements below it. Must run before focus(), which dereferences the application it looks up. The
// frame is a default: longChat() replaces it with a larger one.
SimElementPtr window(World& world, std::string bundleID, std::string name, std::string title) {
    auto app = world.addApplication({scenePid, std::move(bundleID), std::move(name), std::nullopt});
    auto w = SimElement::make("AXWindow");
    w->setTitle(std::move(title));
    w->setFrame(Rect::make(100, 80, 900, 640));
    app->addWindow(w);
    world.activate(scenePid);
    return w;
}

void focus(World& world, const SimElementPtr& element) { world.application(scenePid)->focus(element); }

void notes(World& world) {
    auto w = window(world, "com.apple.Notes", "Notes", "Groceries");
    w->addChild(SimElement::make("AXStaticText"))->set("AXValue", "Groceries");
    auto field = w->addChild(SimElement::make("AXTextArea"));
    field->setFrame(Rect::make(120, 140, 760, 500));
    field->setText("Milk, eggs and\nbread for Sunday");
    // The caret stands after 14 characters, right behind "and" and before the line break, so there
    // is text on both sides of it and the caret sits at a line's end.
    field->setSelection({14, 0});
    focus(world, field);
}

void browserCompose(World& world) {
    auto w = window(world, "com.google.Chrome", "Google Chrome", "Inbox - Mail");
    auto area = w->addChild(SimElement::make("AXWebArea"));
    // Stored as an AXURL value, not as a plain string, so a reader of this attribute has to handle
    // a second value type.
    area->set("AXURL", platform::AXURL{std::string("https://mail.example.com/inbox")});
    area->setFrame(Rect::make(100, 160, 900, 560));
    area->addChild(SimElement::make("AXStaticText"))->set("AXValue", "Are we still on for Friday?");
    auto body = area->addChild(SimElement::make("AXTextArea"));
    body->setDescription("Message Body");
    body->set("AXDOMIdentifier", "compose-body");
    body->setFrame(Rect::make(300, 600, 680, 100));
    body->setText("Sounds good, see you there");
    // "Sounds good" is 6 + 1 + 4 = 11 characters, so the caret stands before the comma with ", see
    // you there" after it: a caret in the middle of a line.
    body->setSelection({11, 0});
    focus(world, body);
}

void loginForm(World& world) {
    auto w = window(world, "com.example.Login", "Login", "Sign in");
    auto form = w->addChild(SimElement::make("AXGroup"));
    auto user = form->addChild(SimElement::make("AXTextField"));
    user->set("AXPlaceholderValue", "Email");
    user->setFrame(Rect::make(300, 300, 300, 24));
    user->setText("sam@example.com");
    auto password = form->addChild(SimElement::make("AXTextField"));
    // The role stays AXTextField, the same as for the email field; the subrole is what marks this
    // one as a password. A reader that looks at the role alone would treat both fields alike.
    password->setSubrole("AXSecureTextField");
    password->setFrame(Rect::make(300, 340, 300, 24));
    password->setText("correct horse battery");
    // 21 is the length of the text, which puts the caret at its end. The two have to change
    // together.
    password->setSelection({21, 0});
    focus(world, password);
}

void cyclicTree(World& world) {
    auto w = window(world, "com.example.Cycle", "Cycle", "Loop");
    auto group = w->addChild(SimElement::make("AXGroup"));
    auto field = group->addChild(SimElement::make("AXTextField"));
    field->setFrame(Rect::make(200, 200, 300, 24));
    field->setText("hello");
    field->setSelection({5, 0});
    auto label = group->addChild(SimElement::make("AXStaticText"));
    label->set("AXValue", "Looped");
    // Closes the loop from group to label and back to group. A walk that follows children without
    // remembering visited elements or limiting its depth or count would never end here.
    label->addAliasChild(group);  // the host reports an ancestor as a child
    focus(world, field);
}

// A long chat scrolled to its latest message, as an Electron chat client exposes it: a sidebar of
// channels, a message list of 1,000 rows (sender and text each; all but the last dozen lie above
// the visible list) and the composer with a draft. About 3,000 elements, for replays and
// benchmarks of readers that walk the whole window.
void longChat(World& world) {
    constexpr int messageCount = 1'000;
    constexpr double listTop = 80;
    constexpr double listBottom = 680;
    auto w = window(world, "com.tinyspeck.slackmacgap", "Slack", "general (Channel) - Example Team - Slack");
    w->setFrame(Rect::make(0, 25, 1280, 800));

    auto sidebar = w->addChild(SimElement::make("AXGroup"));
    sidebar->set("AXIdentifier", "channel-sidebar");
    sidebar->setFrame(Rect::make(0, 80, 260, 720));
    static constexpr std::array<std::string_view, 8> topics{"design", "releases", "random", "support",
                                                            "infra",  "hiring",   "books",  "coffee"};
    // i % 8 picks the topic and i / 8 + 1 the suffix, so the 40 titles are all different: i = 9
    // gives "# releases-2".
    for (int i = 0; i < 40; ++i) {
        auto channel = sidebar->addChild(SimElement::make("AXButton"));
        channel->setTitle("# " + std::string(topics[static_cast<std::size_t>(i) % topics.size()]) + "-" + std::to_string(i / 8 + 1));
        channel->setFrame(Rect::make(8, 90 + 18.0 * i, 244, 18));
    }
    auto header = w->addChild(SimElement::make("AXStaticText"));
    header->set("AXValue", "# general");
    header->setFrame(Rect::make(280, 40, 200, 24));

    auto scroll = w->addChild(SimElement::make("AXScrollArea"));
    scroll->setFrame(Rect::make(260, listTop, 1020, listBottom - listTop));
    auto list = scroll->addChild(SimElement::make("AXList"));
    list->setDescription("Messages in general");

    // Deterministic text: every run of the harness records the same window.
    static constexpr std::array<std::string_view, 5> senders{"Ana Souza", "Ben Okafor", "Chloé Martin", "Dev Patel", "Eun-ji Kim"};
    static constexpr std::array<std::string_view, 12> openings{
        "Quick update on", "Has anyone looked at", "I pushed a fix for", "Can we move", "Thanks for the notes on",
        "Reminder about", "I\u2019m still seeing issues with", "Great work on", "Who owns", "Let\u2019s park",
        "Small question about", "Heads-up \u2014 trouble with"};
    static constexpr std::array<std::string_view, 10> subjects{
        "the release checklist", "the onboarding flow", "Friday\u2019s demo", "the caf\u00e9 booking", "the flaky build",
        "the pricing page", "the design review", "the sync service", "the Q3 roadmap", "the on-call rota"};
    static constexpr std::array<std::string_view, 6> endings{
        "?", ", see the thread above.", " \xF0\x9F\x8E\x89", " before the weekly sync.", " \u2014 details in the doc.",
        ". I can take it if nobody else has time this week, just let me know by tomorrow morning."};
    // Positions depend on the heights of all later messages, so the work is split into three
    // passes: texts and heights first, then the tops from the last message back, then the
    // elements, added oldest first.
    std::vector<double> heights(messageCount);
    std::vector<std::string> bodies(messageCount);
    for (int i = 0; i < messageCount; ++i) {
        const auto n = static_cast<std::size_t>(i);
        // The multipliers 7, 5 and 3 share no factor with the table sizes 6, 12 and 10, so each
        // index runs through its whole table, and a body repeats only after 60 messages. n = 1
        // gives openings[5], subjects[3] and endings[1]: "Reminder about the café booking, see the
        // thread above."
        const auto& ending = endings[(n * 7) % endings.size()];
        bodies[n] = std::string(openings[(n * 5) % openings.size()]) + " " + std::string(subjects[(n * 3) % subjects.size()]) +
                    std::string(ending);
        // size() counts bytes. Only the last ending, with 88, is over 60, so the messages with n %
        // 6 == 5 are the tall ones.
        heights[n] = ending.size() > 60 ? 62 : 44;  // a long message wraps onto a second line
    }
    // Laid out upwards from the bottom of the list: the last message sits right above its bottom.
    double bottom = listBottom;
    std::vector<double> tops(messageCount);
    // Message 999 is 44 high and gets the top 680 - 44 = 636, message 998 gets 592, and so on.
    // Nothing is clipped at listTop: the heights add up to 46,988, so message 0 lies at 680 -
    // 46,988 = -46,308.
    for (int i = messageCount - 1; i >= 0; --i) {
        tops[static_cast<std::size_t>(i)] = bottom - heights[static_cast<std::size_t>(i)];
        bottom = tops[static_cast<std::size_t>(i)];
    }
    for (int i = 0; i < messageCount; ++i) {
        const auto n = static_cast<std::size_t>(i);
        auto row = list->addChild(SimElement::make("AXGroup"));
        row->setFrame(Rect::make(270, tops[n], 1000, heights[n]));
        auto sender = row->addChild(SimElement::make("AXStaticText"));
        // n / 4 shifts the pattern by one after every four rows, so the senders do not simply
        // repeat in fives: n = 3 gives 9 % 5 = 4, n = 4 gives (12 + 1) % 5 = 3.
        sender->set("AXValue", std::string(senders[(n * 3 + n / 4) % senders.size()]));
        sender->setFrame(Rect::make(316, tops[n] + 4, 160, 16));
        auto text = row->addChild(SimElement::make("AXStaticText"));
        text->set("AXValue", bodies[n]);
        // Starts 2 below the sender's line, which ends at 20, and leaves 4 free at the row's
        // bottom: 44 - 26 = 18 for one line, 62 - 26 = 36 for two.
        text->setFrame(Rect::make(316, tops[n] + 22, 900, heights[n] - 26));
    }

    auto composer = w->addChild(SimElement::make("AXTextArea"));
    composer->setDescription("Message #general");
    composer->setFrame(Rect::make(280, 700, 980, 40));
    composer->setText("Sounds good, I can walk everyone through the");
    composer->setSelection({44, 0});
    focus(world, composer);
}

// The app's start scene: a Messages conversation, composer focused and empty. Each bubble is read
// by its description, as Messages exposes it, and drawn by a text inside it.
void messagesStart(World& world) {
    auto app = world.addApplication({scenePid, "com.apple.MobileSMS", "Messages", std::nullopt});
    auto w = SimElement::make("AXWindow");
    w->setTitle("Messages");
    w->setFrame(Rect::make(120, 60, 1200, 780));
    app->addWindow(w);
    world.activate(scenePid);
    auto title = w->addChild(SimElement::make("AXStaticText"));
    title->setTitle("Jordan Reyes");
    title->set("AXValue", std::string("Jordan Reyes"));
    title->set("AXIdentifier", std::string("ConversationTitle"));
    // The conversation's header stands below the window's title bar (60 to 88), apart from the
    // window's own title.
    title->setFrame(Rect::make(640, 94, 200, 22));
    auto list = w->addChild(SimElement::make("AXScrollArea"));
    list->setFrame(Rect::make(400, 120, 900, 610));
    struct Bubble {
        const char* sender;  // "Me" for the user's own
        const char* text;
        const char* time;
    };
    static constexpr Bubble bubbles[] = {
        {"Jordan Reyes", "I sent over the notes from the review", "9:41 AM"},
        {"Me", "Great, I will read them tonight", "9:43 AM"},
        {"Jordan Reyes", "Let me know if anything is unclear", "9:44 AM"},
    };
    double top = 140;
    for (const auto& b : bubbles) {
        // The string_view makes == compare characters; between two plain char pointers it would
        // compare addresses.
        const bool mine = std::string_view(b.sender) == "Me";
        // The user's own bubbles span 820 to 1280 and received ones 420 to 880, so the side shows
        // who wrote a message. Both stay inside the list, which spans 400 to 1300.
        const Rect frame = Rect::make(mine ? 820 : 420, top, 460, 28);
        auto bubble = list->addChild(SimElement::make("AXGroup"));
        bubble->setDescription(std::string(b.sender) + ", " + b.text + ", " + b.time);
        bubble->setFrame(frame);
        auto drawn = bubble->addChild(SimElement::make("AXStaticText"));
        drawn->set("AXValue", mine ? std::string(b.text) : std::string(b.sender) + ": " + b.text);
        drawn->setFrame(frame);
        top += 48;
    }
    auto composer = w->addChild(SimElement::make("AXTextArea"));
    composer->setDescription("Message");
    composer->setFrame(Rect::make(420, 770, 860, 36));
    composer->setText("");
    composer->setSelection({0, 0});
    focus(world, composer);
}

// Built on the first call and shared afterwards. std::less<> lets find() take a string_view
// without making a string, and the map's order makes names() come out sorted. A new scene can be
// reached only once it has a row here.
const std::map<std::string, std::function<void(World&)>, std::less<>>& scenes() {
    static const std::map<std::string, std::function<void(World&)>, std::less<>> table{
        {"browser-compose", browserCompose},
        {"cyclic-tree", cyclicTree},
        {"login-form", loginForm},
        {"long-chat", longChat},
        {"messages-start", messagesStart},
        {"notes", notes},
    };
    return table;
}

}  // namespace

std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& [name, _] : scenes()) out.push_back(name);
    return out;
}

// An unknown name returns before the World is touched.
bool build(std::string_view name, World& world) {
    auto it = scenes().find(name);
    if (it == scenes().end()) return false;
    it->second(world);
    return true;
}

std::optional<veilo::AXFixture> record(std::string_view name, World& world, Options options) {
    // The scene has to stand before the recorder runs, because the recorder is not handed `world`
    // and reads the frontmost window by itself. If the recording yields nothing, the scene still
    // remains in `world`.
    if (!build(name, world)) return std::nullopt;
    return AXFixtureRecorder::recordFrontmostWindow(std::nullopt, std::nullopt, options.flattenWebAreas, options.flattenTextAreas);
}

}  // namespace HarnessScenes

}  // namespace marlow::devtools
