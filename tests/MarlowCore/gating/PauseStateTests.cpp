/*
 * Checks the pause model from end to end: whether a pause end is active at an instant, how global,
 * app and site entries combine in a lookup, how ended entries are pruned, how a chosen duration
 * becomes an end, and how an end is worded and carried through JSON. Instants are built by utc and
 * handed to the calls as arguments, so no result depends on the machine's clock. Most tests walk a
 * table and attach the row's label or JSON text to each failure.
 */
#include "MarlowCore/gating/PauseState.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "MarlowCore/gating/GatingPolicy+JSON.hpp"
#include "platform/foundation/Calendar.hpp"
#include "platform/foundation/Dates.hpp"

namespace pause_state_tests {

using namespace marlow;
using namespace marlow::gating;
using namespace marlow::profiles;

using platform::Calendar;
using platform::WallTime;
using namespace std::chrono;

namespace {

// An instant given in UTC.
WallTime utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    return WallTime(sys_days(year{y} / month{mo} / day{d}) + hours{h} + minutes{mi} + seconds{s});
}

// Noon in UTC, a fixed reference instant: an entry at now - 1h has ended and one at now + 1h is
// active without any clock being read.
const WallTime now = utc(2025, 6, 10, 12);

PauseUntil at(WallTime t) { return PauseUntil::until(t); }

}  // namespace

TEST(PauseStateTest, ActivityAndLookup) {
    EXPECT_FALSE(at(now).isActive(now));  // ending exactly now has ended
    EXPECT_TRUE(at(now + 1s).isActive(now));
    EXPECT_TRUE(PauseUntil::indefinite().isActive(now));

    struct Case {
        const char* label;
        PauseState state;
        std::optional<std::string> bundleID;
        std::optional<std::string> host;
        bool paused;
    };
    // An hour either side of now, so the rows below turn on key matching and not on the exact
    // boundary, which the checks above cover.
    const auto later = at(now + 1h);
    const auto ended = at(now - 1h);
    // Hosts are trimmed, lower-cased and tried parent by parent, while app IDs must match exactly.
    // An ended entry does not stop the search: a.example.com has ended, yet the lookup goes on to
    // example.com and answers true. Stopping at the closest key would lose that pause.
    const Case cases[] = {
        {"parent domain covers subdomain", {.sites = {{"example.com", later}}}, std::nullopt, "a.b.example.com", true},
        {"subdomain does not cover parent", {.sites = {{"a.example.com", later}}}, std::nullopt, "example.com", false},
        {"ended under host, active under parent",
         {.sites = {{"a.example.com", ended}, {"example.com", later}}}, std::nullopt, "a.example.com", true},
        {"ended pause", {.sites = {{"example.com", ended}}}, std::nullopt, "example.com", false},
        {"host is cleaned", {.sites = {{"example.com", later}}}, std::nullopt, " WWW.Example.COM. ", true},
        {"empty host has no keys", {.sites = {{"", later}}}, std::nullopt, "", false},
        {"app exact", {.apps = {{"com.apple.mail", later}}}, "com.apple.mail", std::nullopt, true},
        {"app in other case", {.apps = {{"com.apple.mail", later}}}, "COM.APPLE.MAIL", std::nullopt, false},
        {"app ended", {.apps = {{"com.apple.mail", ended}}}, "com.apple.mail", std::nullopt, false},
        {"global indefinite, no surface", {.global = PauseUntil::indefinite()}, std::nullopt, std::nullopt, true},
        {"global ended", {.global = ended}, "com.apple.mail", "example.com", false},
        {"nothing paused", {}, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // The views point into the case's own strings, which outlive the call. An unset host
        // differs from an empty one: the empty-host row passes a host that is present but yields
        // no keys, so even a site entry under "" does not pause it.
        std::optional<std::string_view> id, host;
        if (c.bundleID) id = *c.bundleID;
        if (c.host) host = *c.host;
        EXPECT_EQ(c.state.isPaused(id, host, now), c.paused) << c.label;
    }
}

// Resuming a site must remove the entry that actually pauses it, which may sit under a parent
// domain of the page's host.
TEST(PauseStateTest, ActiveSitePauseNamesTheKeyThatMatched) {
    PauseState state{.sites = {{"a.example.com", at(now - 1h)}, {"example.com", at(now + 1h)}}};
    // The host itself has no entry and a.example.com has ended, so the match comes two levels up,
    // at example.com.
    auto match = state.activeSitePause("x.a.example.com", now);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->key, "example.com");
    EXPECT_EQ(match->until, at(now + 1h));
    // Erasing by the returned key is what ends the pause. Erasing by the page's host would change
    // nothing, because x.a.example.com is not a key in the map.
    state.sites.erase(match->key);
    EXPECT_FALSE(state.isPaused(std::nullopt, "x.a.example.com", now));
    EXPECT_FALSE(state.activeSitePause("other.org", now));
}

TEST(PauseStateTest, Pruning) {
    PauseState state{
        .global = at(now - 1s),
        .apps = {{"a", PauseUntil::indefinite()}, {"b", at(now)}, {"c", at(now + 1s)}},
        .sites = {{"x.com", at(now - 1h)}, {"y.com", PauseUntil::indefinite()}},
    };
    // Pruning uses the same boundary as isActive: b ends exactly now and is dropped, while c ends
    // one second later and stays. Indefinite entries stay whatever instant is given.
    const PauseState pruned = state.pruned(now);
    EXPECT_EQ(pruned, (PauseState{.apps = {{"a", PauseUntil::indefinite()}, {"c", at(now + 1s)}},
                                  .sites = {{"y.com", PauseUntil::indefinite()}}}));
    EXPECT_FALSE(pruned.isEmpty());
    // An hour on, c has ended as well, which leaves the app a and the site y.com, both indefinite.
    EXPECT_TRUE(pruned.pruned(now + 1h).sites.size() == 1 && pruned.pruned(now + 1h).apps.size() == 1);
    PauseState allEnded{.global = at(now), .apps = {{"b", at(now)}}, .sites = {{"x.com", at(now - 1s)}}};
    EXPECT_TRUE(allEnded.pruned(now).isEmpty());
}

TEST(PauseStateTest, ResolveAcrossMidnightAndClockChanges) {
    const Calendar berlin("Europe/Berlin", "de_DE");
    const Calendar newYork("America/New_York", "en_US");
    struct Case {
        const char* label;
        const Calendar* calendar;
        PauseDuration duration;
        WallTime chosenAt;
        std::optional<WallTime> endsAt;  // nothing: indefinite
    };
    // "today" ends at the start of the next local day, not 24 hours after the choice. In the
    // short-day row 23:00 UTC is midnight in Berlin at UTC+1, and the next midnight, at UTC+2, is
    // 22:00 UTC, 23 hours later. "one hour" is elapsed time: its Berlin row crosses the 01:00 UTC
    // clock change and still ends 60 minutes later.
    const Case cases[] = {
        {"one hour", &berlin, PauseDuration::oneHour, utc(2025, 3, 30, 0, 30), utc(2025, 3, 30, 1, 30)},
        {"one hour in any zone", &newYork, PauseDuration::oneHour, utc(2025, 3, 30, 0, 30), utc(2025, 3, 30, 1, 30)},
        // 23:59:30 in Berlin summer time (UTC+2): the coming midnight.
        {"half a minute before midnight", &berlin, PauseDuration::today, utc(2025, 6, 10, 21, 59, 30), utc(2025, 6, 10, 22)},
        {"same instant, New York", &newYork, PauseDuration::today, utc(2025, 6, 10, 21, 59, 30), utc(2025, 6, 11, 4)},
        // Clocks spring forward in Berlin on 30 March 2025: the day lasts 23 hours.
        {"short day", &berlin, PauseDuration::today, utc(2025, 3, 29, 23), utc(2025, 3, 30, 22)},
        // Clocks fall back on 26 October 2025: the day lasts 25 hours.
        {"long day", &berlin, PauseDuration::today, utc(2025, 10, 25, 22), utc(2025, 10, 26, 23)},
        // São Paulo skipped midnight on 4 November 2018: the next day starts at 01:00.
        {"skipped midnight", nullptr, PauseDuration::today, utc(2018, 11, 4, 1), utc(2018, 11, 4, 3)},
        {"indefinitely", &berlin, PauseDuration::indefinite, now, std::nullopt},
    };
    const Calendar saoPaulo("America/Sao_Paulo", "pt_BR");
    for (const auto& c : cases) {
        // A row with no calendar gets São Paulo, which is declared after the table. There 01:00
        // UTC is 22:00 on 3 November, and the expected end, 03:00 UTC, is 01:00 local time on the
        // 4th, after the skipped hour.
        const PauseUntil until = resolve(c.duration, c.chosenAt, c.calendar ? *c.calendar : saoPaulo);
        if (c.endsAt) EXPECT_EQ(until, PauseUntil::until(*c.endsAt)) << c.label;
        else EXPECT_TRUE(until.isIndefinite()) << c.label;
    }
}

TEST(PauseStateTest, StatusDescriptions) {
    const Calendar newYork("America/New_York", "en_US");
    const Calendar berlin("Europe/Berlin", "de_DE");
    // Noon in New York on 10 June 2025 (UTC-4).
    const WallTime noon = utc(2025, 6, 10, 16);
    struct Case {
        const char* label;
        const Calendar* calendar;
        WallTime now;
        PauseUntil until;
        // The US texts contain U+202F, a narrow no-break space, before AM and PM; an ordinary
        // space would not compare equal.
        std::string expected;
    };
    // An end at local 00:00 reads "until midnight" however many days away it is. Otherwise the
    // local date decides: the time alone for the same day, date and time for another. In the "just
    // past midnight" row the end is 20 minutes ahead, but 23:50 and 00:10 fall on different days,
    // so the date is shown.
    const Case cases[] = {
        {"indefinite", &newYork, noon, PauseUntil::indefinite(), "indefinitely"},
        {"midnight tomorrow", &newYork, noon, at(utc(2025, 6, 11, 4)), "until midnight"},
        {"midnight in three days", &newYork, noon, at(utc(2025, 6, 13, 4)), "until midnight"},
        {"seconds are not looked at", &newYork, noon, at(utc(2025, 6, 11, 4, 0, 45)), "until midnight"},
        {"later today", &newYork, noon, at(utc(2025, 6, 10, 21, 30)), "until 5:30\u202FPM"},
        {"tomorrow morning", &newYork, noon, at(utc(2025, 6, 11, 13)), "until 6/11/25, 9:00\u202FAM"},
        {"just past midnight", &newYork, utc(2025, 6, 11, 3, 50), at(utc(2025, 6, 11, 4, 10)),
         "until 6/11/25, 12:10\u202FAM"},
        // The calendar's zone decides "today": 01:00 in New York is another day, 07:00 in
        // Berlin is the same day.
        {"other day in New York", &newYork, utc(2025, 6, 10, 23), at(utc(2025, 6, 11, 5)), "until 6/11/25, 1:00\u202FAM"},
        {"same day in Berlin", &berlin, utc(2025, 6, 10, 23), at(utc(2025, 6, 11, 5)), "until 07:00"},
        {"midnight in Berlin", &berlin, noon, at(utc(2025, 6, 10, 22)), "until midnight"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.until.statusDescription(*c.calendar, c.now), c.expected) << c.label;
}

TEST(PauseStateTest, JSONForms) {
    namespace Json = platform::Json;
    struct Case {
        const char* text;
        std::optional<PauseUntil> expected;  // nothing: the read fails
    };
    // Exactly one of the two known keys must be present; unknown keys beside it or inside its
    // object are ignored. The value under either key must be an object, and "_0" must be a number,
    // so the string "1" is refused and not converted.
    const Case cases[] = {
        {R"({"indefinite":{}})", PauseUntil::indefinite()},
        {R"({"until":{"_0":0}})", PauseUntil::until(platform::Dates::fromReferenceSeconds(0))},
        {R"({"until":{"_0":12.5,"extra":1}})", PauseUntil::untilReferenceSeconds(12.5)},
        {R"({"indefinite":{},"other":3})", PauseUntil::indefinite()},
        {R"({"indefinite":{"ignored":true}})", PauseUntil::indefinite()},
        {R"({"until":{"_0":1},"indefinite":{}})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"other":{}})", std::nullopt},
        {R"({"until":{}})", std::nullopt},
        {R"({"until":{"_0":"1"}})", std::nullopt},
        {R"({"until":null})", std::nullopt},
        {R"({"indefinite":true})", std::nullopt},
        {R"("indefinite")", std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = Json::decodeText(c.text, GatingCoding::decodePauseUntil);
        if (c.expected) {
            // Stops the test here if the read failed, since the next line dereferences the result.
            ASSERT_TRUE(read) << c.text;
            EXPECT_EQ(*read, *c.expected) << c.text;
        } else {
            EXPECT_FALSE(read) << c.text;
        }
    }

    auto noGlobal = Json::decodeText(R"({"apps":{},"sites":{}})", GatingCoding::decodePauseState);
    ASSERT_TRUE(noGlobal);
    EXPECT_TRUE(noGlobal->isEmpty());
    auto nullGlobal = Json::decodeText(R"({"global":null,"apps":{},"sites":{}})", GatingCoding::decodePauseState);
    ASSERT_TRUE(nullGlobal);
    EXPECT_FALSE(nullGlobal->global);
    // Unlike "global", which may be absent or null, "apps" is required. Reading is all or nothing:
    // one malformed app entry fails the state even though the entry beside it is valid.
    EXPECT_FALSE(Json::decodeText(R"({"sites":{}})", GatingCoding::decodePauseState));
    EXPECT_FALSE(Json::decodeText(R"({"apps":{"a":{"indefinite":{}},"b":{}},"sites":{}})", GatingCoding::decodePauseState));

    // Any state reads back equal, fractions of a second included.
    const PauseState state{
        .global = PauseUntil::untilReferenceSeconds(771234567.123456789),
        .apps = {{"com.apple.mail", PauseUntil::indefinite()}, {"b", at(now + 1ms)}},
        .sites = {{"example.com", PauseUntil::untilReferenceSeconds(0.1 + 0.2)}},
    };
    // Going through text also tests how numbers are written. 0.1 + 0.2 is not the same double as
    // 0.3, so a dump rounded to fewer digits would read back as a different end.
    const std::string text = Json::dump(GatingCoding::encode(state));
    auto back = Json::decodeText(text, GatingCoding::decodePauseState);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, state) << text;
    // An empty state still writes both maps and no "global".
    EXPECT_EQ(Json::dump(GatingCoding::encode(PauseState{})), R"({"apps":{},"sites":{}})");
}

}  // namespace pause_state_tests
