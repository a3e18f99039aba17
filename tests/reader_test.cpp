// The reader's loops against scripted keys, with the stream captured as a terminal-less run
// writes it.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "tests/support/reader_fixture.h"
#include "tests/support/vterm_screen.h"

using namespace testing_support;
using reader::Flow;

namespace {

const issue::Issue& the() { return issue::the_issue(); }
const issue::Menu& menu(char key) { return *issue::find_section(the(), key)->menu; }
const std::string kF1 = std::string("\0\x3B", 2), kF2 = std::string("\0\x3C", 2), kHome = std::string("\0\x47", 2),
                  kPgUp = std::string("\0\x49", 2), kEnd = std::string("\0\x4F", 2), kPgDn = std::string("\0\x51", 2),
                  kF3 = std::string("\0\x3D", 2), kUp = std::string("\0\x48", 2);

// ---- arguments ------------------------------------------------------------------------------

TEST(Arguments, OnlyAnExactFirstSlashZeroSelectsBareMode) {
    struct Case { std::vector<const char*> args; bool bare; } cases[] = {
        {{"/0"}, true},   {{"/0", "more"}, true}, {{"/00"}, false}, {{"/0x"}, false}, {{"/O"}, false},
        {{"-0"}, false},  {{"/"}, false},         {{}, false},      {{"x", "/0"}, false}, {{""}, false},
    };
    for (auto& c : cases) {
        std::vector<const char*> argv{"quillrest"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(reader::bare_mode(int(argv.size()), argv.data()), c.bare) << (c.args.empty() ? "(none)" : c.args[0]);
    }
}

// ---- start-up, PageOne and the closing sequence ---------------------------------------------

std::string intro_title_pageone() { return as_sent(the().intro) + as_sent(the().title) + as_sent(the().pageone); }

TEST(StartUp, NormalModeShowsIntroAndTitleAndEachWaitsForAFreshKey) {
    ReaderRun r;
    // "z" typed while the intro is written is discarded; "a" typed ahead of the title wait too;
    // so the title stays until "x", and PageOne reads "i".
    r.keys.script.ahead("z").typed("y").ahead("a").typed("x").typed("i");
    reader::run(r.cx);
    EXPECT_EQ(r.out(), intro_title_pageone());
}

TEST(StartUp, ExtendedKeyAtTheIntroWaitCountsAsOneKey) {
    ReaderRun r;
    r.keys.script.typed(kF1).typed("x").typed("i");  // F1's scan code is drained before the title wait
    reader::run(r.cx);
    EXPECT_EQ(r.out(), intro_title_pageone());
}

TEST(StartUp, BareModeWritesPageOneFirstAndDrainsBeforeIt) {
    ReaderRun r;
    r.cx.bare = true;
    r.keys.script.ahead("a").typed("i");
    reader::run(r.cx);
    EXPECT_EQ(r.out(), as_sent(the().pageone));
}

TEST(StartUp, EndOfInputAtAnyWaitEndsWithNothingMoreWritten) {
    for (int keys = 0; keys <= 2; ++keys) {
        ReaderRun r;
        for (int k = 0; k < keys; ++k) r.keys.script.typed("x");
        reader::run(r.cx);
        std::string want = as_sent(the().intro);
        if (keys >= 1) want += as_sent(the().title);
        if (keys >= 2) want += as_sent(the().pageone);
        EXPECT_EQ(r.out(), want) << keys << " keys";
    }
}

struct QuitCase {
    const char* name;
    bool bare;
    std::vector<std::string> keys;  // each typed after the reader waits
    std::string want;               // after PageOne
};

TEST(Closing, WhatEachWayOfQuittingWrites) {
    const std::string reset = as_sent(the().reset);
    const std::string c1 = as_sent(the().closing[0]), c2 = as_sent(the().closing[1]), c3 = as_sent(the().closing[2]);
    const std::string menu_e = as_sent(menu('E').screen), menu_f = as_sent(menu('F').screen);
    const std::string recipes = as_sent(menu('F').items[0].menu->screen);
    QuitCase cases[] = {
        {"Q on PageOne", false, {"Q", "1", "2", "3"}, c1 + c2 + c3 + reset + reset},
        {"q on PageOne", false, {"q", "1", "2", "3"}, c1 + c2 + c3 + reset + reset},
        {"Q on PageOne, bare", true, {"Q", "3"}, c3 + reset + reset},
        {"Q in a menu", false, {"E", "Q", "1", "2", "3"}, menu_e + c1 + c2 + c3 + reset},
        {"Q in the Recipes menu", false, {"F", "A", "q", "1", "2", "3"}, menu_f + recipes + c1 + c2 + c3 + reset},
        {"Q in a menu, bare", true, {"E", "Q", "3"}, menu_e + c3 + reset},
        {"I on PageOne", false, {"I"}, ""},
        {"i in a menu", false, {"B", "i"}, as_sent(menu('B').screen)},
        {"I in the Recipes menu", false, {"F", "A", "I"}, menu_f + recipes},
        // An extended key at closing screen 1 counts as two keys: screen 2 passes at once.
        {"F1 at closing 1", false, {"Q", kF1, "3"}, c1 + c2 + c3 + reset + reset},
        {"input ends at closing 2", false, {"Q", "1"}, c1 + c2},
    };
    for (auto& c : cases) {
        ReaderRun r;
        r.cx.bare = c.bare;
        for (auto& k : c.keys) r.keys.script.typed(k);
        r.display.write_screen(the().pageone.bytes());
        EXPECT_EQ(reader::pageone_loop(r.cx), Flow::End) << c.name;
        EXPECT_EQ(r.out(), as_sent(the().pageone) + c.want) << c.name;
    }
}

TEST(PageOne, KeyTableOpensEverySectionAndIgnoresTheRest) {
    struct Case { std::string key; std::string opens; } cases[] = {
        {"A", as_sent(the().sections[0].article->pages[0])}, {"a", as_sent(the().sections[0].article->pages[0])},
        {"N", as_sent(issue::find_section(the(), 'N')->article->pages[0])},
        {"n", as_sent(issue::find_section(the(), 'N')->article->pages[0])},
    };
    for (auto& c : cases) {
        ReaderRun r;
        r.keys.script.typed(c.key).typed("\x1b").typed("i");
        reader::pageone_loop(r.cx);
        EXPECT_EQ(r.out(), c.opens + prompt() + as_sent(the().pageone)) << c.key;
    }
    for (char key : std::string("BEFHRSVW")) {
        for (char k : {key, char(key + 32)}) {
            ReaderRun r;
            r.keys.script.typed(std::string(1, k)).typed("\x1b").typed("i");
            reader::pageone_loop(r.cx);
            EXPECT_EQ(r.out(), as_sent(menu(key).screen) + as_sent(the().pageone)) << k;
        }
    }
    // Keys without an entry write nothing: Escape, Enter, Space, digits, Ctrl-C, other letters,
    // 0x80-0xFF, and extended keys other than F1 (whose scan code the filter uses up).
    std::vector<std::string> ignored{"\x1b", "\r", " ", "0", "9", "\x03", "C", "d", "z", "Z", kF2, kPgUp, kHome, kEnd, kPgDn, kF3, kUp};
    for (int b = 0x80; b <= 0xFF; ++b) ignored.push_back(std::string(1, char(b)));
    for (auto& k : ignored) {
        ReaderRun r;
        r.keys.script.typed(k).typed("i");
        EXPECT_EQ(reader::pageone_loop(r.cx), Flow::End);
        EXPECT_EQ(r.out(), "") << "key " << int((unsigned char)k[0]);
        EXPECT_EQ(r.keys.script.reads, int(k.size()) + 1);
    }
}

TEST(PageOne, MenuIsWrittenAgainAfterASectionAndTypeAheadIsDiscarded) {
    ReaderRun r;
    // Escape leaves the menu; "a" typed while PageOne is rewritten is discarded, then "i".
    r.keys.script.typed("V").typed("\x1b").ahead("a").typed("i");
    reader::pageone_loop(r.cx);
    EXPECT_EQ(r.out(), as_sent(menu('V').screen) + as_sent(the().pageone));
}

// ---- the section menus --------------------------------------------------------------------

// What opening an item writes, up to the key that ends it; then the menu is written again.
std::string opened(const issue::Item& it) {
    switch (it.kind) {
    case issue::Item::PagedArticle: return crlf("\x1b[2J") + as_sent(it.article->pages[0]) + prompt();
    case issue::Item::SingleScreen: return as_sent(*it.screen);
    case issue::Item::NestedMenu: return as_sent(it.menu->screen);
    }
    return "";
}

TEST(Menus, EveryLetterOfEveryMenuInEitherCaseOpensItsItem) {
    std::vector<const issue::Menu*> menus;
    for (int s = 0; s < the().section_count; ++s)
        if (the().sections[s].menu) menus.push_back(the().sections[s].menu);
    menus.push_back(menu('F').items[0].menu);  // the Recipes menu
    ASSERT_EQ(menus.size(), 9u);
    for (const issue::Menu* m : menus) {
        for (int i = 0; i < m->count; ++i) {
            const issue::Item& it = m->items[i];
            for (char letter : {it.letter, char(it.letter + 32)}) {
                ReaderRun r;
                r.keys.script.typed(std::string(1, letter)).typed("\x1b").typed("\x1b");
                EXPECT_EQ(reader::menu_loop(r.cx, *m), Flow::Return);
                EXPECT_EQ(r.out(), as_sent(m->screen) + opened(it) + as_sent(m->screen)) << m->screen.name << " " << letter;
            }
        }
        // A letter past the last item, digits, Enter, Space, 0x80-0xFF and extended keys write
        // nothing; "r" returns.
        std::vector<std::string> ignored{std::string(1, char(m->items[m->count - 1].letter + 1)), "0", "5", "\r", " ", kF2, kPgDn, kHome, kEnd, kPgUp, kF3};
        for (int b = 0x80; b <= 0xFF; b += 0x11) ignored.push_back(std::string(1, char(b)));
        for (auto& k : ignored) {
            if (k == "I" || k == "Q" || k == "R") continue;
            ReaderRun r;
            r.keys.script.typed(k).typed("r");
            EXPECT_EQ(reader::menu_loop(r.cx, *m), Flow::Return);
            EXPECT_EQ(r.out(), as_sent(m->screen)) << m->screen.name << " key " << int((unsigned char)k[0]);
        }
    }
}

TEST(Menus, UnlistedItemsOpenLikeListedOnes) {
    for (auto [key, letter] : {std::pair{'S', 'D'}, {'S', 'E'}, {'S', 'F'}, {'R', 'D'}}) {
        const issue::Item* it = issue::find_item(menu(key), letter);
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(it->kind, issue::Item::PagedArticle);
        EXPECT_EQ(it->article->count, 1);
    }
}

TEST(Menus, RecipesMenuReturnsToFillersAndTravel) {
    const issue::Menu& f = menu('F');
    const issue::Menu& recipes = *f.items[0].menu;
    for (std::string back : {"R", "r", "\x1b"}) {
        ReaderRun r;
        r.keys.script.typed("A").typed(back).typed("\x1b");
        EXPECT_EQ(reader::menu_loop(r.cx, f), Flow::Return);
        EXPECT_EQ(r.out(), as_sent(f.screen) + as_sent(recipes.screen) + as_sent(f.screen)) << back;
    }
}

TEST(Menus, SingleScreenTakesTheFirstKeyEvenTypedAheadThenDrains) {
    const issue::Menu& ads = menu('B');
    {   // A key typed while the ad is written ends it at once; the next typed ahead is discarded.
        ReaderRun r;
        r.keys.script.typed("A").ahead("x").ahead("B").typed("\x1b");
        reader::menu_loop(r.cx, ads);
        EXPECT_EQ(r.out(), as_sent(ads.screen) + as_sent(*ads.items[0].screen) + as_sent(ads.screen));
    }
    {   // An extended key ends the single screen with its 0; its scan code (F1) is drained.
        ReaderRun r;
        r.keys.script.typed("C").typed(kF1).typed("r");
        reader::menu_loop(r.cx, ads);
        EXPECT_EQ(r.out(), as_sent(ads.screen) + as_sent(*ads.items[2].screen) + as_sent(ads.screen));
        EXPECT_EQ(r.keys.script.reads, 4);
    }
    {   // Keys typed while the menu is written are discarded before it reads.
        ReaderRun r;
        r.keys.script.ahead("A").typed("r");
        reader::menu_loop(r.cx, ads);
        EXPECT_EQ(r.out(), as_sent(ads.screen));
    }
}

TEST(Menus, ArticleLeftAnyWayRewritesTheMenu) {
    const issue::Menu& e = menu('E');
    const issue::Article& a = *e.items[0].article;
    for (std::string leave : {std::string("\x1b"), std::string("LD")}) {
        ReaderRun r;
        r.keys.script.typed("A");
        for (char c : leave) r.keys.script.typed(std::string(1, c));
        r.keys.script.typed("r");
        reader::menu_loop(r.cx, e);
        std::string want = as_sent(e.screen) + crlf("\x1b[2J") + as_sent(a.pages[0]) + prompt();
        if (leave.size() > 1) want += as_sent(a.pages[a.count - 1]) + prompt();
        EXPECT_EQ(r.out(), want + as_sent(e.screen)) << leave;
    }
}

// On a terminal, at every key wait, what has gone out is what the reader's screen holds: an
// advertisement and back, an article through its last page and back, PageOne.
TEST(Menus, OnATerminalEveryKeyWaitShowsTheScreenModel) {
    const issue::Section* ads = nullptr;
    for (int i = 0; i < the().section_count; ++i) {
        const issue::Menu* m = the().sections[i].menu;
        if (m && m->items[0].kind == issue::Item::SingleScreen && !ads) ads = &the().sections[i];
    }
    ASSERT_NE(ads, nullptr);
    const issue::Menu& e = menu('E');
    ASSERT_EQ(e.items[0].kind, issue::Item::PagedArticle);
    const issue::Article& a = *e.items[0].article;
    screen::StringSink sink;
    terminal::TermCaps caps;
    caps.tty = caps.utf8 = true;
    screen::Display display(sink, caps);
    display.hold_until_flush(true);
    ProbeKeys keys;
    reader::Context cx{display, keys, the(), true};
    keys.script.typed(std::string(1, ads->key)).typed(std::string(1, ads->menu->items[0].letter)).typed("x").typed("r");
    keys.script.typed("E").typed(std::string(1, e.items[0].letter));
    for (int p = 0; p < a.count; ++p) keys.script.typed("D");
    keys.script.typed("r").typed("i");
    testsupport::VtermScreen vt(80, 25);
    size_t fed = 0;
    int waits = 0;
    keys.on_read = [&](int n) {
        waits = n;
        vt.feed(sink.out.substr(fed));
        fed = sink.out.size();
        EXPECT_EQ(testsupport::agreement_diff(display.model(), vt), "") << "at wait " << n;
    };
    display.write_screen(the().pageone.bytes());
    reader::pageone_loop(cx);
    EXPECT_EQ(waits, 4 + 2 + a.count + 2);
}

// ---- the key wait --------------------------------------------------------------------------

// Events as a terminal's key input gives them; Ended (with its signal) once they run out.
struct EventKeys : keys::KeySource {
    std::vector<keys::Event> events;
    size_t at = 0;
    int end_signal = 0;
    keys::Event next() override { return at < events.size() ? events[at++] : keys::Event::ended(end_signal); }
    bool key_waiting() override { return true; }
};

struct LosingSink : screen::StringSink {
    int error = 0;
    int lost() const override { return error; }
};

// The wait takes up what the events ask: a resize is drawn, and while the too-small notice is up
// every key is dropped (an extended key with its scan code; PgDn's is 'Q') but Q, which ends the
// run; the end says why: Q, the input's end, a signal, the output lost.
TEST(KeyWait, WhatEachEventDoesAndWhatEndsTheRun) {
    using keys::Event;
    const Event resized_80x25{Event::Resized, 0, 80, 25};
    auto keys = [](std::string_view codes) {
        std::vector<Event> v;
        for (char c : codes) v.push_back(Event::key(uint8_t(c)));
        return v;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        int end_signal, output_error;
        std::string read;  // the codes read_key gives before kEndOfInput
        reader::Ending ending;
    } cases[] = {
        {"under the notice only Q leaves", keys(std::string("ai\0Q\0;Qx", 9)), 0, 0, "", {}},
        {"q leaves too", keys("zq"), 0, 0, "", {}},
        {"keys act again once the terminal is big enough",
         [&] { auto v = keys("x"); v.push_back(resized_80x25); for (Event e : keys("ez")) v.push_back(e); return v; }(),
         0, 0, "ez", {}},
        {"a signal", {resized_80x25, Event::key('k')}, SIGTERM, 0, "k", {SIGTERM, 0}},
        {"the output lost", keys("k"), 0, EPIPE, "", {0, EPIPE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LosingSink sink;
        sink.error = c.output_error;
        terminal::TermCaps caps;
        caps.tty = true;
        caps.cols = 60;
        caps.rows = 20;
        screen::Display display(sink, caps);
        EventKeys source;
        source.events = c.events;
        source.end_signal = c.end_signal;
        reader::Context cx{display, source, the(), true};
        EXPECT_TRUE(display.too_small());
        std::string read;
        for (int k; (k = reader::read_key(cx)) != keys::kEndOfInput;) read += char(k);
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(reader::read_key(cx), keys::kEndOfInput) << "the end stays";
        EXPECT_EQ(cx.ending.signal, c.ending.signal);
        EXPECT_EQ(cx.ending.output_error, c.ending.output_error);
    }
}

// On a terminal that answers, each key answer goes out in one write, the question behind what was
// drawn, however many screens and texts the reader wrote for the key.
TEST(KeyWait, EachKeyAnswerIsOneWriteWithItsQuestion) {
    struct AnsweringKeys : keys::ScriptedKeys {
        screen::StringSink* sink = nullptr;
        std::vector<int> writes_at_waits;
        keys::Event next() override {
            if (!key_waiting()) writes_at_waits.push_back(sink->writes);
            return ScriptedKeys::next();
        }
        bool may_ask() override { return true; }
    } keys;
    screen::StringSink sink;
    keys.sink = &sink;
    terminal::TermCaps caps;
    caps.tty = caps.utf8 = true;
    screen::Display display(sink, caps);
    display.hold_until_flush(true);
    reader::Context cx{display, keys, the(), false};
    // Intro, title, PageOne, a menu, an article's first page and the next, Escape, R, Q's closing
    // screens.
    for (std::string k : {"x", " ", "E", "A", "D", "\x1b", "R", "Q", "x", "x"}) keys.typed(k);
    reader::run(cx);
    ASSERT_EQ(keys.writes_at_waits.size(), 11u);
    for (size_t i = 0; i < keys.writes_at_waits.size(); ++i)
        EXPECT_EQ(keys.writes_at_waits[i], int(i) + 1) << "at wait " << i;
    EXPECT_NE(sink.out.find("\x1b[c"), std::string::npos) << "the terminal was never asked";
}

// ---- the page navigator -------------------------------------------------------------------

// Small articles of one, two and five pages.
struct Fixture {
    std::vector<std::string> texts;
    std::vector<issue::Screen> pages;
    issue::Article article;
    explicit Fixture(int n) {
        for (int i = 0; i < n; ++i) texts.push_back("\x1b[2Jpage " + std::to_string(i) + "\n");
        for (auto& t : texts) pages.push_back({t.data(), uint32_t(t.size()), "fixture"});
        article = {pages.data(), int16_t(n)};
    }
};

struct NavCase {
    int count;
    reader::Origin origin;
    bool bare;
    std::string setup;  // keys that bring the navigator to its starting page
    std::string key;    // the key under test
    int shows;          // page it writes (with the prompt), or -1 for nothing
    int next;           // page the prompt then waits at, or -1 when the article is left
};

TEST(Navigator, StateTable) {
    using reader::Origin;
    const Origin S = Origin::Section, P = Origin::PageOne;
    NavCase cases[] = {
        // one page: D and PgDn leave; U, PgUp, B, Home, L, End write page 0 again
        {1, S, false, "", "D", -1, -1}, {1, S, false, "", kPgDn, -1, -1}, {1, S, false, "", "u", 0, 0},
        {1, S, false, "", kPgUp, 0, 0}, {1, S, false, "", "b", 0, 0}, {1, S, false, "", kHome, 0, 0},
        {1, S, false, "", "L", 0, 0}, {1, S, false, "", kEnd, 0, 0}, {1, S, false, "", "\x1b", -1, -1},
        // two pages
        {2, S, false, "", "d", 1, 1}, {2, S, false, "D", "D", -1, -1}, {2, S, false, "D", "U", 0, 0},
        {2, S, false, "", "l", 1, 1}, {2, S, false, "L", "L", 1, 1}, {2, S, false, "D", "B", 0, 0},
        // many pages
        {5, S, false, "DD", "D", 3, 3}, {5, S, false, "DD", kPgDn, 3, 3}, {5, S, false, "DD", "U", 1, 1},
        {5, S, false, "DD", kPgUp, 1, 1}, {5, S, false, "DD", kHome, 0, 0}, {5, S, false, "DD", kEnd, 4, 4},
        {5, S, false, "L", "d", -1, -1}, {5, S, false, "DD", "\x1b", -1, -1},
        // keys that give no result: nothing written, the prompt keeps waiting
        {5, S, false, "DD", "X", -1, 2}, {5, S, false, "DD", "\r", -1, 2}, {5, S, false, "DD", "7", -1, 2},
        {5, S, false, "DD", "\xb0", -1, 2}, {5, S, false, "DD", kF3, -1, 2}, {5, S, false, "DD", kUp, -1, 2},
        // F1 opens help and the prompt then waits at the same page, nothing rewritten
        {5, S, false, "DD", kF1 + "x", -1, 2},
        // PageOne origin: no clear-screen before page 0; F2 brings the refusal notice, then page 0
        {5, P, false, "", "D", 1, 1}, {5, P, false, "DD", kF2 + "k", 0, 0},
        // bare mode: every extended key does nothing; letters and Escape work
        {5, S, true, "DD", kPgDn, -1, 2}, {5, S, true, "DD", kF2, -1, 2}, {5, S, true, "DD", kEnd, -1, 2},
        {5, S, true, "DD", kF1, -1, 2}, {5, S, true, "DD", "U", 1, 1}, {5, P, true, "", "\x1b", -1, -1},
    };
    for (const NavCase& c : cases) {
        Fixture f(c.count);
        ReaderRun r;
        r.cx.bare = c.bare;
        // Walk the setup, then the key; then a probe: "D" from page j shows j+1 or leaves.
        std::vector<std::string> keys;
        for (char ch : c.setup) keys.push_back(std::string(1, ch));
        keys.push_back(c.key);
        for (auto& k : keys) r.keys.script.typed(k);
        r.keys.script.typed("D").typed("\x1b").typed("\x1b");
        EXPECT_EQ(reader::navigator(r.cx, f.article, c.origin), Flow::Return);
        // Expected output.
        std::string want = c.origin == reader::Origin::Section ? "\x1b[2J" : "";
        want += as_sent(f.pages[0]) + prompt();
        int page = 0;
        for (char ch : c.setup) {
            page = ch == 'D' ? page + 1 : ch == 'L' ? c.count - 1 : page;
            want += as_sent(f.pages[size_t(page)]) + prompt();
        }
        if (c.shows >= 0) want += as_sent(f.pages[size_t(c.shows)]) + prompt();
        if (c.next >= 0) {
            if (c.next + 1 < c.count) want += as_sent(f.pages[size_t(c.next + 1)]) + prompt();
        }
        std::string label = std::to_string(c.count) + " pages, setup \"" + c.setup + "\", key " +
                            std::to_string(int((unsigned char)c.key[0])) + (c.key.size() > 1 ? "+" + std::to_string(int((unsigned char)c.key[1])) : "");
        EXPECT_EQ(r.out(), want) << label;
    }
}

TEST(Navigator, TypeAheadAtThePromptIsDiscarded) {
    Fixture f(3);
    ReaderRun r;
    r.keys.script.ahead("D").typed("L").ahead("B").ahead("U").typed("\x1b");
    reader::navigator(r.cx, f.article, reader::Origin::Section);
    EXPECT_EQ(r.out(), "\x1b[2J" + as_sent(f.pages[0]) + prompt() + as_sent(f.pages[2]) + prompt());
}

TEST(Navigator, EndOfInputAtThePromptEnds) {
    Fixture f(2);
    ReaderRun r;
    EXPECT_EQ(reader::navigator(r.cx, f.article, reader::Origin::PageOne), Flow::End);
    EXPECT_EQ(r.out(), as_sent(f.pages[0]) + prompt());
}

TEST(Navigator, PromptResults) {
    struct Case { std::string key; int16_t current, count; int want; } cases[] = {
        {"\x1b", 3, 5, reader::kLeave}, {"B", 3, 5, 0}, {"d", 4, 5, 5}, {"L", 0, 5, 4}, {"u", 0, 5, 0},
        {"U", 3, 5, 2}, {kF2, 2, 5, reader::kSave}, {kPgUp, 0, 5, 0}, {kPgDn, 4, 5, 5}, {kHome, 4, 5, 0},
        {kEnd, 0, 20, 19},
    };
    for (auto& c : cases) {
        ReaderRun r;
        r.keys.script.typed(c.key);
        EXPECT_EQ(reader::page_prompt(r.cx, c.current, c.count), c.want) << int((unsigned char)c.key[0]);
        EXPECT_EQ(r.out(), prompt());
    }
}

// ---- help pop-ups -------------------------------------------------------------------------

// The help region's cells as they stand.
std::vector<screen::Cell> region(const screen::ScreenModel& m) {
    std::vector<screen::Cell> cells;
    for (int row = 4; row <= 21; ++row)
        for (int col = 17; col <= 65; ++col) cells.push_back(m.at(row, col));
    return cells;
}

std::string row_text(const screen::ScreenModel& m, int row, int from, int to) {
    std::string s;
    for (int c = from; c <= to; ++c) s += char(m.at(row, c).ch);
    return s;
}

TEST(Help, PanelShowsBlackOnCyanAndEveryCoveredCellComesBack) {
    for (int panel : {1, 2}) {
        ReaderRun r;
        r.display.write_screen(panel == 1 ? the().pageone.bytes() : menu('V').screen.bytes());
        auto before = region(r.display.model());
        std::vector<screen::Cell> during;
        screen::Pos cursor_during;
        r.keys.on_read = [&](int) {
            during = region(r.display.model());
            cursor_during = r.display.model().cursor;
        };
        r.keys.script.typed(std::string("\x3B", 1)).typed("Q");
        EXPECT_EQ(reader::extended_key(r.cx, panel), 0x3B);
        ASSERT_EQ(during.size(), before.size());
        std::string panel_text(the().help[panel - 1]);
        for (int i = 0; i < 17 * 49; ++i) {
            EXPECT_EQ(during[size_t(i)].ch, uint8_t(panel_text[size_t(i)])) << i;
            EXPECT_EQ(during[size_t(i)].attr, 0x30) << i;
        }
        EXPECT_EQ((screen::Pos{21, 17}), cursor_during);
        EXPECT_EQ(region(r.display.model()), before);
        EXPECT_EQ(r.display.window_left(), 1);
        EXPECT_EQ(r.display.window_bottom(), 25);
        EXPECT_EQ(r.display.model().cursor, (screen::Pos{1, 1}));
    }
}

TEST(Help, WithoutMemoryThePanelStaysUp) {
    ReaderRun r;
    r.cx.allocate = [](size_t) -> uint8_t* { return nullptr; };
    r.display.write_screen(the().pageone.bytes());
    r.keys.script.typed(std::string("\x3B", 1)).typed("x");
    EXPECT_EQ(reader::extended_key(r.cx, 1), 0x3B);
    EXPECT_EQ(row_text(r.display.model(), 5, 17, 65), std::string(the().help[0].substr(49, 49)));
}

TEST(Help, FilterResults) {
    struct Case { uint8_t scan; bool bare; int want; } cases[] = {
        {0x3C, false, 0x3C}, {0x47, false, 0x47}, {0x49, false, 0x49}, {0x4F, false, 0x4F}, {0x51, false, 0x51},
        {0x3D, false, 0}, {0x48, false, 0}, {0x86, false, 0},
        {0x3B, true, 0x20}, {0x3C, true, 0x20}, {0x47, true, 0x20}, {0x51, true, 0x20}, {0x48, true, 0x20},
    };
    for (auto& c : cases) {
        ReaderRun r;
        r.cx.bare = c.bare;
        r.keys.script.typed(std::string(1, char(c.scan)));
        auto before = region(r.display.model());
        EXPECT_EQ(reader::extended_key(r.cx, 2), c.want) << int(c.scan);
        EXPECT_EQ(r.keys.script.reads, 1);  // only the scan code was read: no pop-up
        EXPECT_EQ(r.out(), "");
    }
}

TEST(Help, ClosingKeyIsConsumedAndAnExtendedOneLeavesNoEffect) {
    {   // Q closes the help on PageOne and does not quit; "i" then ends.
        ReaderRun r;
        r.keys.script.typed(kF1).typed("Q").typed("i");
        reader::pageone_loop(r.cx);
        EXPECT_EQ(r.out(), "");
        EXPECT_EQ(r.keys.script.reads, 4);
    }
    {   // F1 closes it with its 0; its scan code is drained before the next read.
        ReaderRun r;
        r.keys.script.typed(kF1).typed(kF1).typed("i");
        reader::pageone_loop(r.cx);
        EXPECT_EQ(r.out(), "");
        EXPECT_EQ(r.keys.script.reads, 5);
    }
}

}  // namespace
