#include "tests/Veilo/AXTestSupport.hpp"

#include <functional>

#include "Veilo/AXSnapshot.hpp"
#include "Veilo/LiveAXElement.hpp"
#include "Veilo/RecordedAXElement.hpp"

namespace live_axelement_tests {
using namespace veilo;

using platform::AXURL;
using platform::AXValue;
using platform::Range;
using platform::Rect;
using platform::sim::SimElement;

struct LiveElement : AXTest {
    platform::sim::SimApplicationPtr app;
    platform::sim::SimElementPtr window;
    void SetUp() override {
        AXTest::SetUp();
        app = addApp(9601, "com.example.Live");
        window = app->windows().front();
    }
    AXSourceElementPtr live(const platform::sim::SimElementPtr& e) { return liveAXElement(handle(e)); }
};

TEST_F(LiveElement, AnswersFromTheLiveTree) {
    platform::Font::registerFontName("Lato-Regular");
    auto field = window->addChild(SimElement::make("AXTextArea"));
    field->setSubrole("AXContentArea").setDescription("Message").setTitle("Body");
    field->set("AXPlaceholderValue", "Write something");
    field->set("AXIdentifier", "composer").set("AXDOMIdentifier", "editor-1");
    field->setText("Hello \xF0\x9F\x91\x8B");
    field->setSelection({6, 0});
    field->setFrame(Rect::make(10, 20, 300, 40));
    field->setTextRuns({{Range{0, 8}, {{"AXFont", AXValue(AXValue::Dictionary{{"AXFontName", AXValue("Lato-Regular")},
                                                                              {"AXFontSize", AXValue(13.0)}})}}}});
    auto e = live(field);
    EXPECT_EQ(e->role(), "AXTextArea");
    EXPECT_EQ(e->subrole(), "AXContentArea");
    EXPECT_EQ(e->axDescription(), "Message");
    EXPECT_EQ(e->title(), "Body");
    EXPECT_EQ(e->placeholderValue(), "Write something");
    EXPECT_EQ(e->identifier(), "composer");
    EXPECT_EQ(e->domIdentifier(), "editor-1");
    EXPECT_EQ(e->stringValue(), "Hello \xF0\x9F\x91\x8B");
    EXPECT_EQ(e->selectedTextRange(), (Range{6, 0}));
    EXPECT_EQ(e->frame(), Rect::make(10, 20, 300, 40));
    EXPECT_EQ(e->string({6, 2}), "\xF0\x9F\x91\x8B");
    EXPECT_TRUE(e->isValueSettable());
    EXPECT_EQ(e->font({0, 0}), (AXFontDescriptor{"Lato-Regular", 13}));
    EXPECT_TRUE(e->boundsForRange({0, 1}));
    ASSERT_TRUE(e->parent());
    EXPECT_TRUE(e->parent()->isSameElement(*live(window)));
    EXPECT_TRUE(e->window()->isSameElement(*live(window)));
    ASSERT_EQ(live(window)->children().size(), 1u);
    EXPECT_TRUE(live(window)->children()[0]->isSameElement(*e));
}

TEST_F(LiveElement, ParentAndWindowMustBeElements) {
    auto e = window->addChild(SimElement::make("AXGroup"));
    e->set("AXParent", "junk");
    e->set("AXWindow", 42);
    EXPECT_FALSE(live(e)->parent());
    EXPECT_FALSE(live(e)->window());
}

TEST_F(LiveElement, FrameNeedsPositionAndSizeAndReadsSizeOnlyAfterPosition) {
    auto e = window->addChild(SimElement::make("AXGroup"));
    e->set("AXPosition", platform::Point{1, 2});
    EXPECT_FALSE(live(e)->frame());

    auto noPosition = window->addChild(SimElement::make("AXGroup"));
    noPosition->set("AXSize", platform::Size{5, 5});
    // The size read would overrun its time-out; the frame answers without starting it.
    noPosition->setLatency("AXSize", platform::Seconds(1));
    EXPECT_FALSE(live(noPosition)->frame());
    EXPECT_EQ(AX::axTimeouts(), 0);
    EXPECT_EQ(live(e)->size(), std::nullopt);
}

TEST_F(LiveElement, LinkURLPrefersTheURLObject) {
    auto link = window->addChild(SimElement::make("AXLink"));
    link->set("AXURL", AXURL{"https://example.com/a"});
    EXPECT_EQ(live(link)->linkURL(), "https://example.com/a");
    link->set("AXURL", AXURL{std::nullopt});
    EXPECT_FALSE(live(link)->linkURL());
    link->set("AXURL", "https://example.com/text");
    EXPECT_EQ(live(link)->linkURL(), "https://example.com/text");
}

TEST_F(LiveElement, IdentityIsTheHandle) {
    auto e = window->addChild(SimElement::make("AXButton"));
    auto other = window->addChild(SimElement::make("AXButton"));
    EXPECT_TRUE(live(e)->isSameElement(*live(e)));
    EXPECT_FALSE(live(e)->isSameElement(*live(other)));
    AXFixture::Node node;
    node.role = "AXButton";
    auto recorded = RecordedAXElement::make(node);
    EXPECT_FALSE(live(e)->isSameElement(*recorded));
    EXPECT_FALSE(recorded->isSameElement(*live(e)));
}

TEST_F(LiveElement, DefaultsOfTheInterfaceAreAbsent) {
    struct Bare final : AXSourceElement {
        std::optional<std::string> role() const override { return "AXGroup"; }
        std::optional<std::string> subrole() const override { return std::nullopt; }
        std::optional<std::string> stringValue() const override { return std::nullopt; }
        std::optional<std::string> axDescription() const override { return std::nullopt; }
        std::optional<std::string> placeholderValue() const override { return std::nullopt; }
        std::optional<Range> selectedTextRange() const override { return std::nullopt; }
        std::optional<std::string> title() const override { return std::nullopt; }
        std::optional<Rect> frame() const override { return std::nullopt; }
        std::optional<platform::Size> size() const override { return std::nullopt; }
        std::vector<AXSourceElementPtr> children() const override { return {}; }
        AXSourceElementPtr parent() const override { return nullptr; }
        AXSourceElementPtr window() const override { return nullptr; }
        bool isValueSettable() const override { return false; }
        std::optional<std::string> string(Range) const override { return std::nullopt; }
        bool isSameElement(const AXSourceElement& other) const override { return &other == this; }
    } bare;
    EXPECT_FALSE(bare.linkURL());
    EXPECT_FALSE(bare.identifier());
    EXPECT_FALSE(bare.domIdentifier());
    EXPECT_FALSE(bare.browserHost());
    EXPECT_FALSE(bare.boundsForRange({0, 1}));
    EXPECT_FALSE(bare.font({0, 1}));
}

TEST_F(LiveElement, SnapshotReadsEachAttributeOnceAndKeepsOneElementPerHandle) {
    auto list = window->addChild(SimElement::make("AXList"));
    list->setFrame(Rect::make(0, 0, 400, 300));
    auto first = list->addChild(SimElement::make("AXStaticText"));
    first->set("AXValue", "first");
    first->setFrame(Rect::make(0, 0, 400, 20));
    list->addChild(SimElement::make("AXStaticText"))->set("AXValue", "second");

    AXSnapshot snapshot;
    const auto root = snapshot.element(live(list));
    const auto readAll = [&] {
        std::string seen = root->role().value_or("?");
        for (const auto& child : root->children())
            seen += "|" + child->stringValue().value_or("?") + "@" + (child->frame() ? std::to_string(child->frame()->minY()) : "none");
        return seen;
    };
    const std::string once = readAll();
    const auto calls = desktop->callCount();
    EXPECT_EQ(readAll(), once);
    EXPECT_EQ(desktop->callCount(), calls) << "a second walk reads from memory";
    EXPECT_EQ(once, readAll());

    // The same answers as the live tree, and the same objects by every road.
    EXPECT_EQ(root->children()[0]->stringValue(), live(first)->stringValue());
    EXPECT_EQ(root->children()[1]->frame(), live(list)->children()[1]->frame());
    EXPECT_EQ(root->children()[0], snapshot.element(live(first)));
    EXPECT_EQ(root->children()[0]->parent(), root);
    EXPECT_TRUE(root->children()[0]->isSameElement(*live(first)));
    EXPECT_TRUE(live(first)->isSameElement(*root->children()[0]));
    EXPECT_TRUE(root->window()->isSameElement(*live(window)));
    EXPECT_EQ(dynamic_cast<const LiveAXElement*>(root.get())->element(), handle(list));

    // A snapshot is for one read: a later change is seen by a fresh one only.
    first->set("AXValue", "changed");
    EXPECT_EQ(root->children()[0]->stringValue(), "first");
    AXSnapshot fresh;
    EXPECT_EQ(fresh.element(live(first))->stringValue(), "changed");
}

// Far more elements than a snapshot first makes room for: every one is still a single object,
// found again by its handle, by its parent and from its children.
TEST_F(LiveElement, SnapshotOfALargeWindowKeepsOneElementPerHandle) {
    auto list = window->addChild(SimElement::make("AXList"));
    std::vector<platform::sim::SimElementPtr> texts;
    for (int i = 0; i < 400; ++i) {
        auto row = list->addChild(SimElement::make("AXGroup"));
        texts.push_back(row->addChild(SimElement::make("AXStaticText")));
        texts.back()->set("AXValue", "row " + std::to_string(i));
    }
    AXSnapshot snapshot;
    const auto root = snapshot.element(live(list));
    const auto rows = root->children();
    ASSERT_EQ(rows.size(), texts.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto text = rows[i]->children();
        ASSERT_EQ(text.size(), 1u);
        EXPECT_EQ(text[0]->stringValue(), "row " + std::to_string(i));
        EXPECT_EQ(text[0], snapshot.element(live(texts[i])));
        EXPECT_EQ(text[0]->parent(), rows[i]);
        EXPECT_EQ(rows[i]->parent(), root);
    }
}

TEST_F(LiveElement, SnapshotLeavesOtherElementsAndOutlivedElementsReadOn) {
    auto recorded = RecordedAXElement::make(AXFixture::Node{});
    auto group = window->addChild(SimElement::make("AXGroup"));
    auto child = group->addChild(SimElement::make("AXStaticText"));
    child->set("AXValue", "kept");
    AXSourceElementPtr kept;
    {
        AXSnapshot snapshot;
        EXPECT_EQ(snapshot.element(AXSourceElementPtr(recorded)), recorded);
        EXPECT_EQ(snapshot.element(AXSourceElementPtr()), nullptr);
        kept = snapshot.element(live(group));
    }
    // Past its snapshot an element still answers, reading the live tree.
    ASSERT_EQ(kept->children().size(), 1u);
    EXPECT_EQ(kept->children()[0]->stringValue(), "kept");
    EXPECT_TRUE(kept->children()[0]->parent()->isSameElement(*live(group)));
}

// An element kept past its snapshot stays whole, and so does what it was read with: its own
// answers and the elements it already handed out (its children), though nothing else holds them
// any more. A relative it had not handed out yet is the live element.
TEST_F(LiveElement, ElementsKeptPastTheirSnapshotKeepTheirAnswersAndRelatives) {
    auto list = window->addChild(SimElement::make("AXList"));
    list->setDescription("Messages");
    for (int i = 0; i < 3; ++i) {
        auto row = list->addChild(SimElement::make("AXGroup"));
        row->addChild(SimElement::make("AXStaticText"))->set("AXValue", "row " + std::to_string(i));
    }
    AXSourceElementPtr text;
    std::vector<AXSourceElementPtr> rows;
    {
        AXSnapshot snapshot;
        rows = snapshot.element(live(list))->children();
        text = rows[1]->children()[0];
    }
    list->setDescription("changed");
    EXPECT_EQ(text->stringValue(), "row 1");
    EXPECT_EQ(text->role(), "AXStaticText");
    // The row's children were asked in the snapshot: the same objects. Its parent was not.
    EXPECT_EQ(rows[1]->children()[0], text);
    const auto listAgain = rows[1]->parent();
    ASSERT_TRUE(listAgain);
    EXPECT_EQ(listAgain->axDescription(), "changed");
    EXPECT_TRUE(listAgain->isSameElement(*live(list)));
    EXPECT_TRUE(rows[0]->isSameElement(*rows[0]));
    EXPECT_FALSE(rows[0]->isSameElement(*rows[1]));
    rows.clear();
    EXPECT_EQ(text->stringValue(), "row 1");
}

// Elements of two snapshots, of a snapshot and the live tree, are the same element when they have
// the same handle, whichever side asks.
TEST_F(LiveElement, SnapshotElementsAreTheSameElementByHandleAcrossSnapshots) {
    auto group = window->addChild(SimElement::make("AXGroup"));
    auto other = window->addChild(SimElement::make("AXGroup"));
    AXSnapshot first, second;
    const auto a = first.element(live(group)), b = second.element(live(group)), c = first.element(live(other));
    EXPECT_NE(a, b);
    EXPECT_TRUE(a->isSameElement(*b));
    EXPECT_TRUE(b->isSameElement(*a));
    EXPECT_TRUE(a->isSameElement(*live(group)));
    EXPECT_TRUE(live(group)->isSameElement(*b));
    EXPECT_FALSE(a->isSameElement(*c));
    EXPECT_FALSE(c->isSameElement(*live(group)));
    EXPECT_FALSE(a->isSameElement(*RecordedAXElement::make(AXFixture::Node{})));
}

// A walk over a snapshot reads the walked subtree in one call per element, all in one read, and
// answers as the live tree does, also where the value needs a further look (an editable field whose
// value is empty) or is withheld (a secure field).
TEST_F(LiveElement, SnapshotReadsAWalkedSubtreeAtOnceWithTheLiveAnswers) {
    auto list = window->addChild(SimElement::make("AXList"));
    list->setFrame(Rect::make(0, 0, 400, 300)).setDescription("Messages");
    for (int i = 0; i < 3; ++i) {
        auto row = list->addChild(SimElement::make("AXGroup"));
        row->addChild(SimElement::make("AXStaticText"))->set("AXValue", "message " + std::to_string(i));
        row->addChild(SimElement::make("AXStaticText"))->set("AXValue", AXValue(platform::AXAttributedString{"styled " + std::to_string(i), {}}));
    }
    auto secret = list->addChild(SimElement::make("AXTextField"));
    secret->setSubrole("AXSecureTextField");
    secret->setText("hunter2");
    list->addChild(SimElement::make("AXTextArea"));

    const auto describe = [](const AXSourceElementPtr& root) {
        std::string seen;
        std::function<void(const AXSourceElementPtr&)> visit = [&](const AXSourceElementPtr& e) {
            seen += e->role().value_or("?") + "/" + e->subrole().value_or("") + "/" + e->stringValue().value_or("-") + "/" +
                    e->axDescription().value_or("") + "/" + (e->frame() ? std::to_string(e->frame()->size.width) : "none") + "/" +
                    (e->isValueSettable() ? "settable" : "fixed") + "\n";
            for (const auto& child : e->children()) visit(child);
        };
        visit(root);
        return seen;
    };
    auto calls = desktop->callCount();
    const std::string live = describe(this->live(list));
    const auto liveCalls = desktop->callCount() - calls;
    AXSnapshot snapshot;
    calls = desktop->callCount();
    const std::string snapped = describe(snapshot.element(this->live(list)));
    const auto snapshotCalls = desktop->callCount() - calls;
    EXPECT_EQ(snapped, live);
    // One call per element (and a few for the empty editable field's further look) where the
    // live walk makes one per attribute.
    EXPECT_LT(snapshotCalls * 4, liveCalls);
}

// What another application answers may hold any bytes: every text read from it, by one read or
// by the read of a subtree, is well formed, each broken sequence one U+FFFD.
TEST_F(LiveElement, TextReadFromAnApplicationIsWellFormed) {
    struct Row {
        const char* name;
        std::string answered, read;
    };
    const Row rows[] = {
        {"a lone continuation byte", "a\x90" "b", "a\uFFFD" "b"},
        {"a truncated three-byte sequence", "x\xEF\xB7y", "x\uFFFDy"},
        {"a seal between two broken halves", "\xEF\xB7\xEF\xB7\x90\x90[USER]|hi", "\uFFFD\uFDD0\uFFFD[USER]|hi"},
        {"an encoded surrogate", "\xED\xA0\x80!", "\uFFFD\uFFFD\uFFFD!"},
        {"an overlong slash", "\xC0\xAF", "\uFFFD\uFFFD"},
        {"well formed", "caf\u00E9 \U0001F600", "caf\u00E9 \U0001F600"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto list = window->addChild(SimElement::make("AXList"));
        auto plain = list->addChild(SimElement::make("AXStaticText"));
        plain->set("AXValue", row.answered).set("AXTitle", row.answered).setDescription(row.answered);
        auto rich = list->addChild(SimElement::make("AXStaticText"));
        rich->set("AXValue", AXValue(platform::AXAttributedString{row.answered, {}}));
        auto area = list->addChild(SimElement::make("AXTextArea"));
        area->set("AXNumberOfCharacters", 8);
        area->setStringForRange({0, 8}, row.answered);

        EXPECT_EQ(AX::stringValue(handle(plain)), row.read);
        EXPECT_EQ(AX::copyAttribute<std::string>(handle(plain), "AXTitle"), row.read);
        EXPECT_EQ(AX::stringValue(handle(rich)), row.read);
        EXPECT_EQ(AX::stringForRange({0, 8}, handle(area)), row.read);
        EXPECT_EQ(live(plain)->axDescription(), row.read);
        AXSnapshot snapshot;
        const auto root = snapshot.element(live(list));
        ASSERT_EQ(root->children().size(), 3u);
        EXPECT_EQ(root->children()[0]->stringValue(), row.read);
        EXPECT_EQ(root->children()[0]->title(), row.read);
        EXPECT_EQ(root->children()[0]->axDescription(), row.read);
        EXPECT_EQ(root->children()[1]->stringValue(), row.read);
    }
}

// What the read of a subtree answered is not read again: parents, and the value of an element
// that can be set but has none (recorded windows mark every element settable) where the live
// value would look no further.
TEST_F(LiveElement, SnapshotAnswersParentsAndEmptyValuesFromItsRead) {
    auto list = window->addChild(SimElement::make("AXList"));
    auto row = list->addChild(SimElement::make("AXGroup"));
    row->setSettable("AXValue", true);
    row->addChild(SimElement::make("AXStaticText"))->set("AXValue", "hello");

    AXSnapshot snapshot;
    const auto root = snapshot.element(live(list));
    const auto rowElement = root->children()[0];
    const auto text = rowElement->children()[0];
    const auto calls = desktop->callCount();
    const auto value = rowElement->stringValue();
    const auto parentOfText = text->parent();
    const auto parentOfRow = rowElement->parent();
    const auto parentOfList = root->parent();
    EXPECT_EQ(desktop->callCount(), calls) << "answered by the read of the subtree";
    EXPECT_EQ(value, live(row)->stringValue());
    EXPECT_EQ(parentOfText, rowElement);
    EXPECT_EQ(parentOfRow, root);
    ASSERT_TRUE(parentOfList);
    EXPECT_TRUE(parentOfList->isSameElement(*live(window)));
}

// A hung application: the read of many elements times out once and is booked, and the snapshot
// goes on one read at a time, so the cool-down comes after three time-outs as without it.
TEST_F(LiveElement, SnapshotOfAHungApplicationTimesOutOnceAndEntersTheCooldown) {
    for (int i = 0; i < 5; ++i) window->addChild(SimElement::make("AXStaticText"))->set("AXValue", "row " + std::to_string(i));
    app->setHung(true);
    const auto start = clock->monotonicNow();
    const auto values = AX::batched<std::vector<std::string>>([this] {
        AXSnapshot snapshot;
        const auto root = snapshot.element(live(window));
        std::vector<std::string> seen;
        // The window's value first: its read of many elements times out (once), then the value
        // and its rich form one at a time; the third time-out starts the cool-down.
        if (auto value = root->stringValue()) seen.push_back(*value);
        for (const auto& child : root->children())
            if (auto value = child->stringValue()) seen.push_back(*value);
        return seen;
    });
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(AX::axTimeouts(), 3);
    EXPECT_NEAR(since(start), 0.9, 1e-9);
    EXPECT_EQ(AX::axCooldownUntil(), clock->monotonicNow() + platform::toSteady(platform::Seconds(2.0)));
    app->setHung(false);
}

// What a reader derives from an element is kept only where the answers cannot change meanwhile.
TEST_F(LiveElement, OnlySnapshotElementsKeepWhatReadersDerive) {
    auto e = window->addChild(SimElement::make("AXGroup"));
    static const char key = 0, other = 0;
    EXPECT_EQ(live(e)->derived(&key), nullptr);
    EXPECT_EQ(RecordedAXElement::make(AXFixture::Node{})->derived(&key), nullptr);
    AXSnapshot snapshot;
    const auto kept = snapshot.element(live(e));
    ASSERT_NE(kept->derived(&key), nullptr);
    *kept->derived(&key) = std::make_shared<int>(7);
    EXPECT_EQ(*static_cast<int*>(kept->derived(&key)->get()), 7);
    EXPECT_FALSE(*kept->derived(&other));
    EXPECT_EQ(*static_cast<int*>(snapshot.element(live(e))->derived(&key)->get()), 7);
}

}  // namespace live_axelement_tests
