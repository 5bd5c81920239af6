/*
 * Checks the JSON format of accessibility fixtures: decoding, encoding, loading from a file, and
 * the lookups that a decoded tree offers. Decoding returns either a fixture or an error that
 * carries a kind and describes the fault, and the tests compare both. Null reads as absent, while
 * an empty list, string or path stays a value of its own. The last test builds a tree in code and
 * sends it through the same text form.
 */
#include <gtest/gtest.h>

#include "tests/support/AXFixtureBuilder.hpp"
#include "tests/support/TestSupport.hpp"
#include "Veilo/AXFixture.hpp"

namespace axfixture_tests {
using namespace veilo;

using platform::Range;
using platform::Rect;

namespace {

std::expected<AXFixture, AXFixtureError> decode(std::string_view text) { return AXFixture::decode(text); }

// A fixture that uses every member of the format.
AXFixture everything() {
    AXFixture f;
    f.app = "Mail";
    f.bundleID = "com.apple.mail";
    f.axTree.role = "AXWindow";
    f.axTree.title = "Re: Lunch";
    f.axTree.frame = AXFixture::Rectangle{0, 25, 1200, 800};
    AXFixture::Node body;
    body.role = "AXTextArea";
    body.subrole = "AXContentArea";
    body.value = "Hi \xF0\x9F\x91\x8B there";
    body.description = "Message body";
    body.placeholder = "Write";
    body.title = "Body";
    body.identifier = "body";
    body.domIdentifier = "editor";
    body.url = "https://mail.example.com";
    body.frame = AXFixture::Rectangle{10, 20, 300};  // three numbers: kept as written, no rectangle
    body.settable = false;
    // Keys are written as location,length, so "5,0" is the empty range at the caret that the focus
    // below names.
    body.bounds = std::map<std::string, AXFixture::Rectangle>{{"5,0", {100, 200, 1, 16}}};
    body.stringRanges = std::map<std::string, std::string>{{"0,2", "Hi"}};
    body.fontName = "Helvetica";
    body.fontSize = 13.5;
    AXFixture::Node leaf;
    // An empty list of children is not the same as none: it has to be written and read back as an
    // empty list for the round trip to compare equal.
    leaf.children = std::vector<AXFixture::Node>{};
    body.children = std::vector<AXFixture::Node>{leaf};
    f.axTree.children = std::vector<AXFixture::Node>{body};
    // The path lists child indexes from the root down, so {0} is the body, with the caret at
    // offset 5.
    f.focused = AXFixture::Focused{{0}, 5};
    AXFixture::Expect e;
    e.kind = "completion";
    e.context = "ctx";
    e.websiteObservation = "WEBSITE_OBSERVATION";
    e.ghost = " friend";
    e.rephraseFinal = "final";
    e.afterCaret = " there";
    e.corrections = std::vector<AXFixture::ExpectedCorrection>{{"teh", "the", "spelling"}};
    e.caretRect = AXFixture::Rectangle{100, 200, 1, 16};
    e.scrolledAwayFromLatest = false;
    f.expect = e;
    f.recordedOCR = std::vector<AXFixture::OCRRow>{{"hello", 0.1, 0.5, 42}};
    f.recordedHeaderText = "3 members";
    f.recordedReplyOCR = "preview";
    f.recordedSignedInEmail = "sam@example.com";
    return f;
}

}  // namespace

TEST(AXFixture, SmallestDocument) {
    auto f = decode(R"({"app": "Finder", "axTree": {}})");
    // The message is evaluated only on failure, when an error is present; calling error() on a
    // decoded fixture would be undefined. The assertion also ends the test before f is
    // dereferenced.
    ASSERT_TRUE(f) << f.error().describe();
    EXPECT_EQ(f->app, "Finder");
    EXPECT_FALSE(f->bundleID);
    EXPECT_EQ(f->axTree, AXFixture::Node{});
    EXPECT_FALSE(f->axTree.children);
    EXPECT_FALSE(f->focused);
    EXPECT_FALSE(f->expect);
    EXPECT_FALSE(f->recordedOCR);
}

TEST(AXFixture, RoundTripKeepsEveryMember) {
    const AXFixture f = everything();
    for (bool pretty : {true, false}) {
        auto back = decode(f.encode(pretty));
        ASSERT_TRUE(back) << back.error().describe();
        EXPECT_EQ(*back, f);
    }
    // Members are written in the order of the format.
    const std::string text = f.encode(false);
    EXPECT_LT(text.find("\"app\""), text.find("\"bundleID\""));
    EXPECT_LT(text.find("\"axTree\""), text.find("\"focused\""));
    EXPECT_LT(text.find("\"recordedReplyOCR\""), text.find("\"recordedSignedInEmail\""));
    // Integers are written as JSON integers.
    EXPECT_NE(text.find("\"focused\":{\"path\":[0],\"caret\":5}"), std::string::npos) << text;
}

TEST(AXFixture, NullReadsAsAbsentAndIsNotWrittenBack) {
    // The nulls stand for optional members here; a null axTree, which is required, is refused in
    // the table of malformed documents.
    auto f = decode(R"({"app": "A", "bundleID": null, "axTree": {"role": null, "children": null}, "focused": null,
                        "recordedOCR": null})");
    ASSERT_TRUE(f) << f.error().describe();
    EXPECT_FALSE(f->bundleID);
    EXPECT_FALSE(f->axTree.role);
    const std::string text = f->encode(false);
    EXPECT_EQ(text, R"({"app":"A","axTree":{}})");
}

TEST(AXFixture, UnknownMembersAreIgnoredAtEveryLevel) {
    // The extra members hold numbers, an object, a string and an array, so they are skipped
    // whatever their type.
    auto f = decode(R"({"app": "A", "extra": 1, "axTree": {"role": "AXWindow", "zIndex": 3,
                        "children": [{"role": "AXButton", "whatever": {"deep": true}}]},
                        "focused": {"path": [0], "note": "x"}, "expect": {"kind": "none", "other": []}})");
    ASSERT_TRUE(f) << f.error().describe();
    EXPECT_EQ(f->axTree.children->at(0).role, "AXButton");
    EXPECT_EQ(f->expect->kind, "none");
}

TEST(AXFixture, MalformedDocumentsFailWithTheFaultNamed) {
    struct Case {
        const char* name;
        std::string json;
        // malformed is for text that doesn't parse as JSON, invalid for JSON that breaks the
        // format.
        AXFixtureError::Kind kind;
        std::string fault;  // must appear in the description
    };
    // Faults are named by the path to the member: list indexes count from 0 and map keys stand in
    // quotes, so axTree.bounds["1,0"][1] is the second number of that rectangle. Values aren't
    // converted to fit: 1 isn't taken for true, nor "2" for a number.
    const std::vector<Case> cases = {
        {"not JSON", R"({"app": "A", "axTree": )", AXFixtureError::Kind::malformed, "parse error"},
        {"top level not an object", R"(["app"])", AXFixtureError::Kind::invalid, "document: expected an object"},
        {"missing app", R"({"axTree": {}})", AXFixtureError::Kind::invalid, "app: required member is missing"},
        {"null tree", R"({"app": "A", "axTree": null})", AXFixtureError::Kind::invalid, "axTree: required member is missing"},
        {"app of the wrong type", R"({"app": 3, "axTree": {}})", AXFixtureError::Kind::invalid, "app: expected a string"},
        {"focus without path", R"({"app": "A", "axTree": {}, "focused": {"caret": 4}})", AXFixtureError::Kind::invalid,
         "focused.path: required member is missing"},
        {"fractional caret", R"({"app": "A", "axTree": {}, "focused": {"path": [], "caret": 4.5}})",
         AXFixtureError::Kind::invalid, "focused.caret: expected an integer"},
        {"fractional path index", R"({"app": "A", "axTree": {}, "focused": {"path": [0, 1.5]}})", AXFixtureError::Kind::invalid,
         "focused.path[1]: expected an integer"},
        {"expectation without kind", R"({"app": "A", "axTree": {}, "expect": {"ghost": "x"}})", AXFixtureError::Kind::invalid,
         "expect.kind: required member is missing"},
        {"number where a Boolean belongs", R"({"app": "A", "axTree": {"settable": 1}})", AXFixtureError::Kind::invalid,
         "axTree.settable: expected true or false"},
        {"deep wrong frame", R"({"app": "A", "axTree": {"children": [{}, {"frame": "10,20"}]}})", AXFixtureError::Kind::invalid,
         "axTree.children[1].frame: expected an array of numbers"},
        {"text in a rectangle", R"({"app": "A", "axTree": {"bounds": {"1,0": [1, "2", 3, 4]}}})", AXFixtureError::Kind::invalid,
         "axTree.bounds[\"1,0\"][1]: expected a number"},
        {"recognised row without width", R"({"app": "A", "axTree": {}, "recordedOCR": [{"text": "x", "xNorm": 0, "yPixel": 1}]})",
         AXFixtureError::Kind::invalid, "recordedOCR[0].wNorm: required member is missing"},
        {"correction without reason",
         R"({"app": "A", "axTree": {}, "expect": {"kind": "k", "corrections": [{"word": "a", "replacement": "b"}]}})",
         AXFixtureError::Kind::invalid, "expect.corrections[0].reason: required member is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = decode(c.json);
        // Only a failed decode has an error to read, so a document that is accepted ends the test
        // here and the later cases don't run.
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().kind, c.kind);
        EXPECT_NE(f.error().describe().find(c.fault), std::string::npos) << f.error().describe();
    }
}

TEST(AXFixture, LoadNamesTheFileAndItsFault) {
    testsupport::TempDir dir;
    auto missing = AXFixture::load(dir / "absent.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, AXFixtureError::Kind::unreadable);
    EXPECT_NE(missing.error().describe().find("absent.json"), std::string::npos);

    auto broken = AXFixture::load(dir.write("broken.json", R"({"app": "A", "axTree": {"title": 7}})"));
    ASSERT_FALSE(broken);
    // The file name goes in front of the member path, so the description alone tells which fixture
    // is at fault.
    EXPECT_NE(broken.error().describe().find("broken.json: axTree.title: expected a string"), std::string::npos)
        << broken.error().describe();

    // The directory macro must expand to a string literal, since it is joined to the one after it
    // at compile time.
    auto good = AXFixture::load(MARLOW_FIXTURES_DIR "/ax/minimal.json");
    ASSERT_TRUE(good) << good.error().describe();
    EXPECT_EQ(good->app, "Finder");
}

TEST(AXFixture, RectanglesNeedExactlyFourNumbers) {
    AXFixture::Node n;
    // Other counts of numbers can be stored, but only four give x, y, width and height; three and
    // five both give no rectangle.
    n.frame = AXFixture::Rectangle{10, 20, 300};
    EXPECT_FALSE(n.cgFrame());
    n.frame = AXFixture::Rectangle{10, 20, 300, 40};
    EXPECT_EQ(n.cgFrame(), Rect::make(10, 20, 300, 40));
    n.frame = AXFixture::Rectangle{10, 20, 300, 40, 5};
    EXPECT_FALSE(n.cgFrame());

    AXFixture::Expect e;
    e.caretRect = AXFixture::Rectangle{1, 2, 3, 4};
    EXPECT_EQ(e.caretCGRect(), Rect::make(1, 2, 3, 4));
    e.caretRect = AXFixture::Rectangle{};
    EXPECT_FALSE(e.caretCGRect());
}

TEST(AXFixture, RecordedAnswersByRangeKey) {
    AXFixture::Node n;
    EXPECT_FALSE(n.recordedBounds({5, 0}));
    EXPECT_FALSE(n.recordedString({0, 2}));
    n.bounds = std::map<std::string, AXFixture::Rectangle>{{"5,0", {100, 200, 1, 16}}, {"6,0", {1, 2, 3}}};
    n.stringRanges = std::map<std::string, std::string>{{"12,0", ""}, {"11,1", "x"}};
    EXPECT_EQ(n.recordedBounds({5, 0}), Rect::make(100, 200, 1, 16));
    // Location and length must both match: {5, 1} looks for "5,1" and finds nothing, though "5,0"
    // is recorded.
    EXPECT_FALSE(n.recordedBounds({5, 1}));
    // The key is found, but its three numbers make no rectangle.
    EXPECT_FALSE(n.recordedBounds({6, 0}));
    EXPECT_EQ(n.recordedString({11, 1}), "x");
    // A recorded empty string is an answer, unlike a key that was never recorded.
    EXPECT_EQ(n.recordedString({12, 0}), "");
    EXPECT_EQ(AXFixture::rangeKey({12, 0}), "12,0");
    // The key is plain text of the two numbers, and a negative location is neither refused nor
    // adjusted.
    EXPECT_EQ(AXFixture::rangeKey({-1, 3}), "-1,3");
}

TEST(AXFixture, FocusPathMayNameTheRootAndExpectationsMayHoldOnlyTheKind) {
    auto f = decode(R"({"app": "A", "axTree": {}, "focused": {"path": []}, "expect": {"kind": "noop"}})");
    ASSERT_TRUE(f) << f.error().describe();
    // An empty path is a focus on the root; no focus at all leaves focused absent.
    EXPECT_TRUE(f->focused->path.empty());
    EXPECT_FALSE(f->focused->caret);
    AXFixture::Expect onlyKind;
    onlyKind.kind = "noop";
    EXPECT_EQ(f->expect, onlyKind);
}

TEST(AXFixtureBuilder, BuildsTreesAndFindsTheFocus) {
    using testsupport::AXNode;
    auto f = testsupport::makeFixture("Notes", "com.apple.Notes",
                                      AXNode("AXWindow").children({
                                          AXNode("AXStaticText").value("Title"),
                                          AXNode("AXGroup").children({AXNode("AXTextArea").value("Body").focus(2)}),
                                      }));
    ASSERT_TRUE(f.focused);
    // The builder works out the path from the node marked with focus(2): index 1 is the group, the
    // second child of the window, and index 0 the text area inside it. The argument becomes the
    // caret.
    EXPECT_EQ(f.focused->path, (std::vector<std::int64_t>{1, 0}));
    EXPECT_EQ(f.focused->caret, 2);
    EXPECT_EQ(f.axTree.children->at(1).children->at(0).value, "Body");
    EXPECT_EQ(testsupport::fixtureFromJSON(f.encode()), f);
}

}  // namespace axfixture_tests
