// The built reader in a real pseudo-terminal, its screen read through libvterm (an xterm-like
// terminal). Keys are pressed only once the reader waits for one, as the bytes xterm sends.
// What the screen should show is worked out from the issue's own Screens: a screen model fed
// with the Screens the reader has written so far, in order.
#include <gtest/gtest.h>

#ifdef QUILL_HAVE_VTERM
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "screen/cp437.h"
#include "screen/screen.h"
#include "screen/terminal_view.h"
#include "terminal/terminal_input.h"
#include "issue/records.h"
#include "reader/reader.h"
#include "reader/save.h"
#include "tests/support/pty_session.h"
#include "tests/support/reader_fixture.h"
#include "tests/support/vterm_screen.h"

namespace {

using screen::Pos;
using screen::ScreenModel;
using testsupport::agreement_diff;
using testsupport::given_back_problems;
using testsupport::kPatience;
using testsupport::Ms;
using testsupport::PtyOptions;
using testsupport::PtySession;
using testsupport::termios_diff;
using testsupport::VtCell;
using testsupport::VtermScreen;
namespace xterm = testsupport::xterm;

const issue::Issue& the() { return issue::the_issue(); }

// What the terminal stream has carried so far, as the screen model sees it.
struct Expected {
    ScreenModel m;
    Expected& screen(const issue::Screen& s) { return screen(s.bytes()); }
    Expected& screen(std::string_view bytes) {
        m.feed(bytes);
        m.feed("\n");
        return *this;
    }
    Expected& text(std::string_view t) {
        m.feed(t);
        return *this;
    }
    Expected& page(const issue::Screen& s) { return screen(s).text(reader::kPagePrompt); }
};

// The screen shows the model's cells and cursor (waits for it).
testing::AssertionResult shows(PtySession& s, const ScreenModel& m, std::string_view what,
                               Ms timeout = kPatience) {
    std::string diff;
    if (s.wait_until(
            [&](const VtermScreen& vt) {
                diff = agreement_diff(m, vt);
                return diff.empty();
            },
            timeout))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << what << ": the terminal does not show the model\n"
                                       << diff << s.describe();
}

// The bytes of the reader's last write: the give-back, then the question the reader asks a
// terminal that answers, so as not to end before the terminal has shown them.
const std::string& last_bytes() {
    static const std::string b = std::string(screen::TerminalView::give_back_bytes()) + "\x1b[c";
    return b;
}

// The reader has ended: its last picture was on the alternate screen (the output up to the
// bytes that give the terminal back, replayed on a fresh terminal, shows the model), and the
// terminal shows its main screen again as it was before the reader started: blank, the cursor
// at the top left, the default colours.
testing::AssertionResult left_cleanly(PtySession& s, const ScreenModel* m, std::string_view what) {
    const std::string_view back = screen::TerminalView::give_back_bytes();
    const auto ended = [&s, back] {
        const std::string out = s.output();
        return out.ends_with(back) || out.ends_with(last_bytes());
    };
    const auto deadline = testsupport::Clock::now() + kPatience;
    while (!ended() && testsupport::Clock::now() < deadline) std::this_thread::sleep_for(Ms(2));
    if (!s.wait_until([](const VtermScreen& vt) { return !vt.alternate(); }, Ms(1000)))
        return testing::AssertionFailure() << what << ": still on the alternate screen\n" << s.describe();
    const std::string out = s.output();
    const size_t end = out.rfind(back);
    if (!ended() || end == std::string::npos)
        return testing::AssertionFailure() << what << ": the output does not end in the give-back bytes\n"
                                           << s.describe();
    int cols = 0, rows = 0;
    std::string main_screen;
    s.with_screen([&](const VtermScreen& vt) {
        cols = vt.cols();
        rows = vt.rows();
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                if (vt.cell(r, c).glyph != U' ' || vt.cell(r, c).bg != 0) main_screen = "not blank";
        if (!(vt.cursor() == Pos{1, 1})) main_screen += " cursor not at the top left";
        if (!vt.cursor_visible()) main_screen += " cursor hidden";
        if (vt.pen().fg != 7 || vt.pen().bg != 0) main_screen += " colours not the default";
    });
    if (!main_screen.empty())
        return testing::AssertionFailure() << what << ": the shell's screen is " << main_screen << "\n"
                                           << s.describe();
    if (!m) return testing::AssertionSuccess();
    VtermScreen replay(cols, rows);
    replay.feed(std::string_view(out).substr(0, end));
    const std::string diff = testsupport::view_diff(*m, replay);
    if (!diff.empty())
        return testing::AssertionFailure() << what << ": the last picture was not the model\n" << diff;
    return testing::AssertionSuccess();
}

testing::AssertionResult left_cleanly(PtySession& s, const ScreenModel& m, std::string_view what) {
    return left_cleanly(s, &m, what);
}

testing::AssertionResult pressed(PtySession& s, std::string_view keys) {
    if (s.press(keys)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << s.describe();
}

// The model with a help panel over it, as the pop-up draws it: black on cyan in columns 17 to
// 65, rows 4 to 20, the cursor left on row 21, column 17.
ScreenModel with_panel(ScreenModel m, int panel) {
    const std::string_view text = the().help[panel - 1];
    for (int i = 0; i < int(text.size()); ++i)
        m.at(4 + i / 49, 17 + i % 49) = screen::Cell{uint8_t(text[size_t(i)]), 0x30};
    m.cursor = Pos{21, 17};
    return m;
}

// After a pop-up the console's window is the whole screen again, its cursor top left.
ScreenModel after_popup(ScreenModel m) {
    m.cursor = Pos{1, 1};
    return m;
}

std::vector<VtCell> cells(const PtySession& s, int left, int top, int right, int bottom) {
    std::vector<VtCell> out;
    s.with_screen([&](const VtermScreen& vt) {
        for (int r = top; r <= bottom; ++r)
            for (int c = left; c <= right; ++c) out.push_back(vt.cell(r, c));
    });
    return out;
}

bool same(const VtCell& a, const VtCell& b) {
    return a.glyph == b.glyph && a.fg == b.fg && a.bg == b.bg && a.blink == b.blink;
}

// "" when every cell of the rectangle equals the snapshot taken of it.
std::string rect_diff(const VtermScreen& vt, const std::vector<VtCell>& before, int left, int top,
                      int right, int bottom) {
    std::ostringstream out;
    int bad = 0;
    size_t i = 0;
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c, ++i) {
            const VtCell now = vt.cell(r, c);
            if (same(now, before[i])) continue;
            if (++bad <= 5)
                out << "row " << r << " col " << c << ": was U+" << std::hex << uint32_t(before[i].glyph)
                    << std::dec << " fg " << before[i].fg << " bg " << before[i].bg << ", now U+"
                    << std::hex << uint32_t(now.glyph) << std::dec << " fg " << now.fg << " bg "
                    << now.bg << "\n";
        }
    if (bad > 5) out << bad << " cells differ\n";
    return out.str();
}

// Modes a reader waiting for keys must have put in force.
std::string raw_problems(const termios& t) {
    std::string p;
    if (t.c_lflag & ICANON) p += "ICANON on; ";
    if (t.c_lflag & ECHO) p += "ECHO on; ";
    if (t.c_lflag & ISIG) p += "ISIG on; ";
    if (t.c_lflag & IEXTEN) p += "IEXTEN on; ";
    if (t.c_iflag & ICRNL) p += "ICRNL on; ";
    if (t.c_iflag & IXON) p += "IXON on; ";
    if (t.c_cc[VMIN] != 1) p += "VMIN not 1; ";
    return p;
}

// Normal mode, from the start to PageOne; the model follows.
testing::AssertionResult to_pageone(PtySession& s, Expected& exp) {
    exp.screen(the().intro);
    if (auto r = shows(s, exp.m, "intro"); !r) return r;
    if (auto r = pressed(s, "x"); !r) return r;
    exp.screen(the().title);
    if (auto r = shows(s, exp.m, "title"); !r) return r;
    if (auto r = pressed(s, " "); !r) return r;
    exp.screen(the().pageone);
    return shows(s, exp.m, "PageOne");
}

const issue::Section& section_with_article(bool direct) {
    for (int i = 0; i < the().section_count; ++i) {
        const issue::Section& sec = the().sections[i];
        if (direct && sec.article) return sec;
        if (!direct && sec.menu)
            for (int k = 0; k < sec.menu->count; ++k)
                if (sec.menu->items[k].kind == issue::Item::PagedArticle &&
                    sec.menu->items[k].article->count >= 3)
                    return sec;
    }
    throw std::runtime_error("no such section in the catalogue");
}

const issue::Item& first_long_article(const issue::Menu& menu) {
    for (int k = 0; k < menu.count; ++k)
        if (menu.items[k].kind == issue::Item::PagedArticle && menu.items[k].article->count >= 3)
            return menu.items[k];
    throw std::runtime_error("no article of three pages");
}

std::string temp_dir() {
    char name[] = "/tmp/quill-e2e-XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
    return name;
}

std::vector<std::string> dir_entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

void remove_dir(const std::string& dir) {
    for (const auto& n : dir_entries(dir)) unlink((dir + "/" + n).c_str());
    rmdir(dir.c_str());
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

PtyOptions options(std::vector<std::string> args = {}) {
    PtyOptions o;
    o.args = std::move(args);
    return o;
}

PtyOptions in_dir(const std::string& dir) {
    PtyOptions o;
    o.cwd = dir;
    return o;
}

class EndToEnd : public testing::Test {};

// ---- start-up, PageOne, the closing sequence ------------------------------------------------

TEST_F(EndToEnd, NormalStartShowsIntroThenTitleThenPageOne) {
    PtySession s;
    ASSERT_EQ(s.error(), "");
    Expected exp;
    ASSERT_TRUE(to_pageone(s, exp));
    // The front page names itself.
    bool named = false;
    s.with_screen([&](const VtermScreen& vt) {
        for (int r = 1; r <= 25; ++r) named = named || vt.row_text(r).find("PageOne") != std::string::npos;
    });
    EXPECT_TRUE(named) << s.describe();
    ASSERT_TRUE(pressed(s, "I"));
    auto end = s.wait_exit();
    ASSERT_TRUE(end) << s.describe();
    EXPECT_TRUE(end->exited && end->code == 0) << end->describe();
}

TEST_F(EndToEnd, OnlyAnExactFirstSlashZeroStartsAtPageOne) {
    struct Case {
        std::vector<std::string> args;
        bool bare;
    } cases[] = {{{"/0"}, true}, {{"/0", "more"}, true}, {{"/00"}, false}, {{"/O"}, false},
                 {{"x", "/0"}, false}, {{}, false}};
    for (const Case& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += "[" + a + "]";
        SCOPED_TRACE("arguments " + (label.empty() ? std::string("(none)") : label));
        PtySession s(options(c.args));
        ASSERT_TRUE(s.wait_for_key_wait()) << s.describe();
        // What the first wait shows: PageOne in bare mode, the intro otherwise.
        Expected exp;
        exp.screen(c.bare ? the().pageone : the().intro);
        EXPECT_TRUE(shows(s, exp.m, "first wait"));
        // And the first key acts accordingly: "E" opens Editor's Corner only from PageOne.
        ASSERT_TRUE(pressed(s, "E"));
        if (c.bare) {
            exp.screen(issue::find_section(the(), 'E')->menu->screen);
        } else {
            exp.screen(the().title);
        }
        EXPECT_TRUE(shows(s, exp.m, "after E"));
    }
}

TEST_F(EndToEnd, QuitShowsTheClosingScreensAndEndsWithStatusZero) {
    for (bool bare : {false, true}) {
        SCOPED_TRACE(bare ? "bare mode" : "normal mode");
        PtySession s(bare ? options({"/0"}) : options());
        const termios before = s.initial_modes();
        Expected exp;
        if (bare) {
            exp.screen(the().pageone);
            ASSERT_TRUE(shows(s, exp.m, "PageOne"));
        } else {
            ASSERT_TRUE(to_pageone(s, exp));
        }
        ASSERT_TRUE(pressed(s, "Q"));
        for (int k = bare ? 2 : 0; k < 3; ++k) {
            exp.screen(the().closing[k]);
            ASSERT_TRUE(shows(s, exp.m, "closing screen " + std::to_string(k + 1)));
            if (k == 2) {
                // Row 22 from column 21: the prompt, brackets in red, text in green.
                s.with_screen([&](const VtermScreen& vt) {
                    const std::string text = "Please strike a key to return to DOS";
                    EXPECT_EQ(vt.row_text(22, 21, 21 + int(text.size()) + 1), "[" + text + "]");
                    EXPECT_EQ(vt.cell(22, 21).fg % 8, 4) << "opening bracket";
                    EXPECT_EQ(vt.cell(22, 22 + int(text.size())).fg % 8, 4) << "closing bracket";
                    for (int c = 22; c < 22 + int(text.size()); ++c) {
                        if (vt.cell(22, c).glyph != U' ') {
                            EXPECT_EQ(vt.cell(22, c).fg % 8, 2) << "column " << c;
                        }
                    }
                });
            }
            EXPECT_TRUE(s.running()) << "ended before the key of closing screen " << k + 1;
            ASSERT_TRUE(pressed(s, k == 0 ? xterm::F3 : "x"));  // any key, an extended one too
            if (k == 0) {
                // F3 is two key codes: its scan code ends closing screen 2's wait at once.
                exp.screen(the().closing[1]);
                k = 1;
            }
        }
        // The reset string twice after a quit from PageOne.
        exp.screen(the().reset).screen(the().reset);
        auto end = s.wait_exit();
        ASSERT_TRUE(end) << s.describe();
        EXPECT_TRUE(end->exited && end->code == 0) << end->describe();
        EXPECT_TRUE(left_cleanly(s, exp.m, "after the last closing key"));
        EXPECT_EQ(termios_diff(s.modes(), before), "");
    }
}

TEST_F(EndToEnd, InstantQuitLeavesPageOneOnTheScreen) {
    PtySession s;
    Expected exp;
    ASSERT_TRUE(to_pageone(s, exp));
    ASSERT_TRUE(s.wait_for_key_wait()) << s.describe();
    const size_t before = s.output_size();
    ASSERT_TRUE(pressed(s, "i"));
    auto end = s.wait_exit();
    ASSERT_TRUE(end) << s.describe();
    EXPECT_TRUE(end->exited && end->code == 0) << end->describe();
    // Nothing more is drawn: PageOne was the last picture, and the shell's screen comes back.
    EXPECT_TRUE(left_cleanly(s, exp.m, "after I"));
    EXPECT_EQ(s.output(before), last_bytes()) << "only the give-back and the last question may follow I";
}

// Every way the program ends gives the terminal its modes back, whole, from any depth.
TEST_F(EndToEnd, TerminalModesAreRestoredOnEveryEnding) {
    enum class End { Keys, Signal, CloseInput };
    struct Case {
        const char* name;
        PtyOptions::Input input;
        std::vector<std::string> depth;  // keys that lead there from PageOne (bare mode)
        End how;
        std::vector<std::string> keys;   // End::Keys
        int sig;                         // End::Signal, and how the process must end
    } cases[] = {
        {"Q on PageOne", PtyOptions::Input::Terminal, {}, End::Keys, {"Q", "x"}, 0},
        {"q in the Recipes menu", PtyOptions::Input::Terminal, {"F", "A"}, End::Keys, {"q", "x"}, 0},
        {"I on PageOne", PtyOptions::Input::Terminal, {}, End::Keys, {"I"}, 0},
        {"i in a section menu", PtyOptions::Input::Terminal, {"E"}, End::Keys, {"i"}, 0},
        {"SIGTERM on PageOne", PtyOptions::Input::Terminal, {}, End::Signal, {}, SIGTERM},
        {"SIGTERM in an article", PtyOptions::Input::Terminal, {"E", "A", "D"}, End::Signal, {}, SIGTERM},
        {"SIGHUP in a section menu", PtyOptions::Input::Terminal, {"W"}, End::Signal, {}, SIGHUP},
        {"SIGINT on PageOne", PtyOptions::Input::Terminal, {}, End::Signal, {}, SIGINT},
        {"SIGQUIT in the Recipes menu", PtyOptions::Input::Terminal, {"F", "A"}, End::Signal, {}, SIGQUIT},
        {"end of a piped input", PtyOptions::Input::Pipe, {"E"}, End::CloseInput, {}, 0},
        {"end of input on a terminal", PtyOptions::Input::OtherTerminal, {"E", "A"}, End::CloseInput, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyOptions o = options({"/0"});
        o.input = c.input;
        PtySession s(o);
        const termios before = s.initial_modes();
        const termios input_before = s.initial_input_modes();
        for (const auto& k : c.depth) ASSERT_TRUE(pressed(s, k));
        ASSERT_TRUE(s.wait_for_key_wait()) << s.describe();
        if (c.input != PtyOptions::Input::Pipe) {
            EXPECT_EQ(raw_problems(s.input_modes()), "") << "while waiting for a key";
        }
        switch (c.how) {
        case End::Keys:
            for (const auto& k : c.keys) ASSERT_TRUE(pressed(s, k));
            break;
        case End::Signal: s.kill(c.sig); break;
        case End::CloseInput: s.close_input(); break;
        }
        auto end = s.wait_exit();
        ASSERT_TRUE(end) << "did not end\n" << s.describe();
        if (c.sig) {
            EXPECT_EQ(end->signal, c.sig) << end->describe();
        } else {
            EXPECT_TRUE(end->exited && end->code == 0) << end->describe();
        }
        EXPECT_EQ(termios_diff(s.modes(), before), "");
        if (c.input == PtyOptions::Input::Terminal) {
            EXPECT_EQ(termios_diff(s.input_modes(), input_before), "");
        }
        // And the shell's screen: the alternate screen left, nothing of the reader's on it.
        EXPECT_TRUE(left_cleanly(s, nullptr, c.name));
    }
}

// ---- every way out gives the terminal back ------------------------------------------------

bool shows_text(PtySession& s, std::string_view text, Ms timeout = kPatience) {
    return s.wait_until(
        [&](const VtermScreen& vt) {
            for (int r = 1; r <= vt.rows(); ++r)
                if (vt.row_text(r, 1, vt.cols()).find(text) != std::string::npos) return true;
            return false;
        },
        timeout);
}

// Presses keys that redraw a whole page until the reader's write blocks (the terminal has
// stopped reading); false if it never does.
bool fill_until_blocked(PtySession& s) {
    for (int i = 0; i < 400; ++i) {
        if (s.sleeping_in() == SYS_write) return true;
        if (!s.press(i % 2 ? "B" : "L", Ms(2000)) && s.sleeping_in() != SYS_write) return false;
    }
    return s.sleeping_in() == SYS_write;
}

// One table: how the run ends -> how the process ends; the terminal's modes, its scroll
// region (set, as the terminal has 30 rows) and its screen settings given back.
TEST_F(EndToEnd, EveryWayOutGivesTheTerminalBack) {
    const std::string dir = temp_dir();
    const issue::Section& sec = section_with_article(false);
    const std::string to_article = std::string(1, sec.key) + first_long_article(*sec.menu).letter;
    // Keys that lead somewhere, then the signal once the reader waits there.
    auto signal_after = [](std::vector<std::string> keys, int sig) {
        return [keys, sig](PtySession& s) {
            for (const auto& k : keys)
                if (auto r = pressed(s, k); !r) return r;
            if (!s.wait_for_key_wait()) return testing::AssertionFailure() << s.describe();
            s.kill(sig);
            return testing::AssertionSuccess();
        };
    };
    struct Case {
        const char* name;
        bool bare;
        PtyOptions::Output output;
        std::vector<std::pair<decltype(RLIMIT_AS), rlim_t>> limits;
        std::function<testing::AssertionResult(PtySession&)> act;
        int signal;  // the process ends by this signal, or (0) with status 0
        Ms within;   // a generous bound on how long it may take to end after the act
        bool output_blocked = false;
        bool fault = false;  // a sanitizer reports it and ends the process its own way
    } cases[] = {
        {"Q on PageOne", true, PtyOptions::Output::Terminal, {},
         [](PtySession& s) { return pressed(s, "Q") && pressed(s, "x") ? testing::AssertionSuccess() : pressed(s, ""); },
         0, kPatience},
        {"SIGPIPE: the output's reader has gone, then a key", true, PtyOptions::Output::Pipe, {},
         [](PtySession& s) {
             if (!s.wait_for_key_wait()) return testing::AssertionFailure() << s.describe();
             s.close_output();
             return pressed(s, "E");
         },
         SIGPIPE, kPatience},
        {"SIGXFSZ: a save past the file-size limit fails as a save, the reader goes on", false,
         PtyOptions::Output::Terminal, {{RLIMIT_FSIZE, 4096}},
         [&](PtySession& s) {
             for (std::string_view k : {std::string_view("x"), std::string_view(" ")}) {
                 if (auto r = pressed(s, k); !r) return r;
             }
             for (char k : to_article)
                 if (auto r = pressed(s, std::string(1, k)); !r) return r;
             if (auto r = pressed(s, xterm::F2); !r) return r;
             for (char k : std::string("keep.txt\r"))
                 if (auto r = pressed(s, std::string(1, k)); !r) return r;
             if (!shows_text(s, "Nothing was saved."))
                 return testing::AssertionFailure() << "no failure notice\n" << s.describe();
             if (auto r = pressed(s, "k"); !r) return r;
             if (!shows_text(s, "<R>"))  // back in the section menu
                 return testing::AssertionFailure() << "not back in the menu\n" << s.describe();
             if (!dir_entries(dir).empty())
                 return testing::AssertionFailure() << "a file was left: " << dir_entries(dir)[0];
             return pressed(s, "I");
         },
         0, kPatience},
        {"SIGTERM while the output is blocked", true, PtyOptions::Output::Terminal, {},
         [&](PtySession& s) {
             for (char k : to_article)
                 if (auto r = pressed(s, std::string(1, k)); !r) return r;
             s.hold_output(true);
             if (!fill_until_blocked(s))
                 return testing::AssertionFailure() << "the write never blocked\n" << s.describe();
             s.kill(SIGTERM);
             return testing::AssertionSuccess();
         },
         SIGTERM, Ms(10000), true},
        {"SIGUSR1 in a section menu", true, PtyOptions::Output::Terminal, {}, signal_after({"W"}, SIGUSR1),
         SIGUSR1, kPatience},
        {"SIGALRM on PageOne", true, PtyOptions::Output::Terminal, {}, signal_after({}, SIGALRM), SIGALRM,
         kPatience},
        {"SIGSEGV from outside", true, PtyOptions::Output::Terminal, {}, signal_after({}, SIGSEGV), SIGSEGV,
         kPatience, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyOptions o = c.bare ? options({"/0"}) : options();
        o.rows = 30;
        o.cwd = dir;
        o.output = c.output;
        o.limits = c.limits;
        PtySession s(o);
        ASSERT_EQ(s.error(), "");
        ASSERT_TRUE(c.act(s));
        const auto acted = testsupport::Clock::now();
        auto end = s.wait_exit(c.within);
        const auto took = std::chrono::duration_cast<Ms>(testsupport::Clock::now() - acted);
        ASSERT_TRUE(end) << "still running " << c.within.count() << " ms after\n" << s.describe();
        std::printf("  %s: ended %lld ms after\n", c.name, static_cast<long long>(took.count()));
#ifdef QUILL_SANITIZED
        const bool sanitizer_ends_it = c.fault;
#else
        const bool sanitizer_ends_it = false;
#endif
        if (sanitizer_ends_it) {
            EXPECT_TRUE(end->signal || end->code != 0) << end->describe();
        } else if (c.signal) {
            EXPECT_EQ(end->signal, c.signal) << end->describe();
        } else {
            EXPECT_TRUE(end->exited && end->code == 0) << end->describe();
        }
        EXPECT_EQ(termios_diff(s.modes(), s.initial_modes()), "");
        s.hold_output(false);
        if (c.output == PtyOptions::Output::Terminal) {
            // A terminal that stopped reading may answer the reader's last device-attributes
            // question only after it is gone, and the shell's terminal then echoes the answer:
            // there the settings are checked, not the shell's screen.
            if (!c.output_blocked && !sanitizer_ends_it) {  // its report is on the shell's screen
                EXPECT_TRUE(left_cleanly(s, nullptr, c.name));
            }
            std::string problems = "no output";
            for (auto t = testsupport::Clock::now(); !problems.empty() && testsupport::Clock::now() - t < Ms(5000);
                 std::this_thread::sleep_for(Ms(20)))
                problems = given_back_problems(s.output());
            EXPECT_EQ(problems, "") << s.describe();
            EXPECT_TRUE(s.wait_until([](const VtermScreen& vt) { return !vt.alternate(); }, Ms(5000)));
            EXPECT_NE(s.output().find("\x1b[1;25r"), std::string::npos) << "the scroll region was never set";
        }
    }
    remove_dir(dir);
}

// QUILLREST_IDLE: keys keep the reader going; once that long has passed without one it says so
// in one line, on the shell's screen, and ends as on I. Text that is no number of seconds is said
// before the terminal is touched, and the door's 600 seconds apply.
TEST_F(EndToEnd, TheIdleLimitEndsAReaderThatGetsNoKey) {
    PtyOptions o = options({"/0"});
    o.env = {{"QUILLREST_IDLE", "3"}};
    PtySession s(o);
    for (std::string_view k : {"E", "R", "E", "R"}) {  // each within the limit of the last
        std::this_thread::sleep_for(Ms(1000));
        ASSERT_TRUE(pressed(s, k));
    }
    const auto last_key = s.sent_at();  // the reader read it later
    auto end = s.wait_exit();
    ASSERT_TRUE(end) << s.describe();
    EXPECT_GE(testsupport::Clock::now() - last_key, Ms(3000)) << "ended before the limit";
    EXPECT_TRUE(end->exited && end->code == 0) << end->describe();
    EXPECT_EQ(termios_diff(s.modes(), s.initial_modes()), "");
    const std::string line = "No key for 3 seconds: Quillrest Magazine has closed.";
    EXPECT_TRUE(shows_text(s, line)) << s.describe();
    const std::string out = s.output();
    EXPECT_NE(out.find(std::string(screen::TerminalView::give_back_bytes()) + line), std::string::npos)
        << "the line comes right after the give-back\n" << s.describe();

    PtyOptions bad = options({"/0"});
    bad.env = {{"QUILLREST_IDLE", "10m"}};
    PtySession b(bad);
    ASSERT_TRUE(b.wait_for_key_wait()) << b.describe();
    EXPECT_EQ(b.output().find("quillrest: QUILLREST_IDLE=10m is not a whole number of seconds; 600 it is"), 0u)
        << b.describe();
    EXPECT_TRUE(pressed(b, "I"));
    EXPECT_TRUE(b.wait_exit());
}

// A terminal that never answers the device-attributes question: the reader stops waiting for
// the answer within half a second, so a key 0.6 s after PageOne is taken.
TEST_F(EndToEnd, ATerminalThatNeverAnswersLosesNoKeyAfterHalfASecond) {
    PtyOptions o = options({"/0"});
    o.silent = true;
    PtySession s(o);
    Expected exp;
    exp.screen(the().pageone);
    ASSERT_TRUE(shows(s, exp.m, "PageOne"));
    std::this_thread::sleep_for(Ms(600));
    s.send("E");
    exp.screen(issue::find_section(the(), 'E')->menu->screen);
    EXPECT_TRUE(shows(s, exp.m, "the menu of the key sent 0.6 s after PageOne", Ms(5000)));
    s.send("I");
    EXPECT_TRUE(s.wait_exit());
}

// At the end of a slow link (the terminal's answers come 300 or 600 ms late) the reader waits
// for the answer to its last question, after I and after Q: nothing is left on the terminal's
// input for the shell to read once the reader has gone.
TEST_F(EndToEnd, NoAnswerIsLeftForTheShellAtTheEndOfASlowLink) {
    for (int late : {300, 600}) {
        for (const char* way : {"I", "Q"}) {
            SCOPED_TRACE(std::string(way) + ", answers " + std::to_string(late) + " ms late");
            PtyOptions o = options({"/0"});
            o.answer_delay = Ms(late);
            PtySession s(o);
            ASSERT_TRUE(pressed(s, way));
            if (*way == 'Q') {
                ASSERT_TRUE(s.wait_for_key_wait()) << s.describe();  // the closing screen
                ASSERT_TRUE(pressed(s, "x"));
            }
            auto end = s.wait_exit();
            ASSERT_TRUE(end) << s.describe();
            EXPECT_TRUE(end->exited && end->code == 0) << end->describe();
            std::this_thread::sleep_for(Ms(2000));
            EXPECT_EQ(s.unread_input(), 0u) << "bytes the shell would read";
        }
    }
}

// One write of typed-ahead keys, the one that ends the reader first and a signal key past the
// 4 kB the terminal's line buffer holds (so still unread when the reader ends): once the modes
// are back nothing of it raises a signal, which would throw away the output the terminal has
// not shown yet, the give-back among it. The terminal answers no question (so the reader does
// not read on until an answer), and shows nothing until the reader has gone.
TEST_F(EndToEnd, ABurstOfTypeAheadRaisesNoSignalOverTheGiveBack) {
    struct Case {
        const char* name;
        char key;
        size_t at;
    } cases[] = {
        {"Ctrl-C at 4100", '\x03', 4100}, {"Ctrl-C at 5900", '\x03', 5900},
        {"Ctrl-\\ at 4150", '\x1c', 4150}, {"Ctrl-Z at 4150", '\x1a', 4150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyOptions o = options({"/0"});
        o.silent = true;
        PtySession s(o);
        const auto deadline = testsupport::Clock::now() + kPatience;  // past the wait for an answer
        while (testsupport::input_wait(s.pid()) != testsupport::InputWait::ForKey && testsupport::Clock::now() < deadline)
            std::this_thread::sleep_for(Ms(10));
        ASSERT_EQ(testsupport::input_wait(s.pid()), testsupport::InputWait::ForKey) << s.describe();
        // Past the time the end would still wait for the unanswered question (reading on as it
        // does): the burst is still unread when the modes come back.
        std::this_thread::sleep_for(Ms(terminal::TerminalKeys::kAnswerWaitMs));
        std::string burst(6000, 'x');
        burst[0] = 'I';
        burst[c.at] = c.key;
        // The whole burst is in before the reader sees its first byte: on a busy machine the
        // kernel could hand the reader the first part while the rest is still being written.
        s.kill(SIGSTOP);
        while (s.state() != 'T' && testsupport::Clock::now() < deadline) std::this_thread::sleep_for(Ms(2));
        s.hold_output(true);
        s.send(burst);
        s.kill(SIGCONT);
        auto end = s.wait_exit();
        s.hold_output(false);
        ASSERT_TRUE(end) << s.describe();
        EXPECT_TRUE(end->exited && end->code == 0) << end->describe();
        EXPECT_EQ(termios_diff(s.modes(), s.initial_modes()), "");
        EXPECT_TRUE(s.wait_until([](const VtermScreen& vt) { return !vt.alternate(); }, kPatience)) << s.describe();
        EXPECT_EQ(given_back_problems(s.output()), "") << s.describe();
        EXPECT_TRUE(s.output().ends_with(screen::TerminalView::give_back_bytes())) << s.describe();
    }
}

// Under an address-space limit the reader either runs or ends at once with status 1 and a
// word on standard error, its terminal as it was; never by a signal, never with the terminal
// raw. The limits swept reach from well below what a normal run maps to just above it.
TEST_F(EndToEnd, UnderAnAddressSpaceLimitItRunsOrEndsCleanly) {
#ifdef QUILL_SANITIZED
    GTEST_SKIP() << "a sanitizer's shadow memory needs far more address space than any limit here";
#else
    long peak_kb = 0;
    {
        PtySession s(options({"/0"}));
        ASSERT_TRUE(s.wait_for_key_wait()) << s.describe();
        std::ifstream status("/proc/" + std::to_string(s.pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmPeak:", 0) == 0) peak_kb = std::stol(line.substr(7));
        ASSERT_TRUE(pressed(s, "I"));
        ASSERT_TRUE(s.wait_exit());
    }
    ASSERT_GT(peak_kb, 0);
    int ran = 0, refused = 0;
    for (long kb = peak_kb - 400; kb <= peak_kb + 40; kb += 20) {
        SCOPED_TRACE("limit " + std::to_string(kb) + " kB");
        PtyOptions o = options({"/0"});
        o.limits = {{RLIMIT_AS, rlim_t(kb) * 1024}};
        PtySession s(o);
        if (s.wait_for_key_wait(Ms(5000))) {
            ++ran;
            EXPECT_TRUE(pressed(s, "I"));
        }
        auto end = s.wait_exit();
        ASSERT_TRUE(end) << s.describe();
        EXPECT_TRUE(end->exited) << end->describe() << "\n" << s.describe();
        if (end->exited && end->code == 1) {
            ++refused;
            bool said = false;
            for (int i = 0; i < 200 && !said; ++i, std::this_thread::sleep_for(Ms(10)))
                said = s.output().find("quillrest: ") != std::string::npos;
            EXPECT_TRUE(said) << s.describe();
        }
        EXPECT_EQ(termios_diff(s.modes(), s.initial_modes()), "");
    }
    std::printf("  VmPeak %ld kB: %d limits ran, %d ended with status 1\n", peak_kb, ran, refused);
    EXPECT_GT(ran, 0);
    EXPECT_GT(refused, 0) << "no limit made the reader itself fail: the sweep tested nothing";
#endif
}

// A terminal that cannot move the cursor is told what is needed, in lines that fit its 80
// columns (no word broken at the edge), and nothing else.
TEST_F(EndToEnd, DumbTerminalIsToldWhatIsNeededAndStatusOne) {
    PtyOptions o = options({"/0"});
    o.env = {{"TERM", "dumb"}};
    PtySession s(o);
    auto end = s.wait_exit();
    ASSERT_TRUE(end) << s.describe();
    EXPECT_TRUE(end->exited && end->code == 1) << end->describe();
    std::string want;  // the terminal's own output translation gives each line feed its CR
    for (char c : screen::TerminalView::cannot_move_text(80) + "\n") want += c == '\n' ? "\r\n" : std::string(1, c);
    ASSERT_TRUE(s.wait_output(want.size(), kPatience));
    std::this_thread::sleep_for(Ms(50));
    EXPECT_EQ(s.output(), want);
    std::string rows;  // as the 80 columns show it: the words, each line whole
    s.with_screen([&](const VtermScreen& vt) {
        for (int r = 1; r <= vt.rows(); ++r) {
            std::string row = vt.row_text(r, 1, vt.cols());
            row.erase(row.find_last_not_of(' ') + 1);
            if (!row.empty()) rows += (rows.empty() ? "" : "|") + row;
        }
    });
    EXPECT_EQ(rows.find("TERM=d|"), std::string::npos) << rows;
    std::string lines = screen::TerminalView::cannot_move_text(80);
    for (char& c : lines)
        if (c == '\n') c = '|';
    EXPECT_EQ(rows, lines);
    EXPECT_GT(std::count(rows.begin(), rows.end(), '|'), 0) << "the text is longer than one line";
    EXPECT_EQ(termios_diff(s.modes(), s.initial_modes()), "");
}

// Below 80x24 the notice is up and only Q acts; the picture comes back when the terminal grows.
TEST_F(EndToEnd, TooSmallTerminalShowsTheNoticeAndOnlyQLeaves) {
    PtyOptions o = options({"/0"});
    o.cols = 60;
    o.rows = 20;
    PtySession s(o);
    auto notice_up = [&](int cols) {
        return s.wait_until(
            [&](const VtermScreen& vt) {
                std::string all;
                for (int r = 1; r <= vt.rows(); ++r) all += vt.row_text(r, 1, vt.cols()) + " ";
                return all.find("or press Q to leave.") != std::string::npos &&
                       all.find(std::to_string(cols) + "x") != std::string::npos;
            },
            kPatience);
    };
    ASSERT_TRUE(notice_up(60)) << s.describe();
    for (std::string_view k : {std::string_view("E"), std::string_view("i"), xterm::PgDn, xterm::F1})
        ASSERT_TRUE(pressed(s, k));
    ASSERT_TRUE(s.wait_for_key_wait()) << s.describe();
    EXPECT_TRUE(s.running()) << "a key acted behind the notice";
    Expected exp;
    exp.screen(the().pageone);
    s.resize(80, 24);
    EXPECT_TRUE(s.wait_until([&](const VtermScreen& vt) { return testsupport::view_diff(exp.m, vt).empty(); },
                             kPatience))
        << "PageOne did not come back\n" << s.describe();
    ASSERT_TRUE(s.wait_for_key_wait());
    s.resize(40, 30);
    ASSERT_TRUE(notice_up(40)) << s.describe();
    ASSERT_TRUE(pressed(s, "q"));
    auto end = s.wait_exit();
    ASSERT_TRUE(end) << s.describe();
    EXPECT_TRUE(end->exited && end->code == 0) << end->describe();
    EXPECT_TRUE(left_cleanly(s, nullptr, "Q under the notice"));
    EXPECT_EQ(termios_diff(s.modes(), s.initial_modes()), "");
}

// Started with standard input closed, the reader has no keys to wait for: it shows PageOne
// and ends as at the end of input (a descriptor it opens itself must not stand in for it).
TEST_F(EndToEnd, NoStandardInputEndsAfterPageOne) {
    PtyOptions o = options({"/0"});
    o.input = PtyOptions::Input::Closed;
    PtySession s(o);
    Expected exp;
    exp.screen(the().pageone);
    auto end = s.wait_exit(Ms(10000));
    ASSERT_TRUE(end) << "still waiting with no standard input\n" << s.describe();
    EXPECT_TRUE(end->exited && end->code == 0) << end->describe();
    EXPECT_TRUE(left_cleanly(s, exp.m, "PageOne, then the end"));
    EXPECT_EQ(termios_diff(s.modes(), s.initial_modes()), "");
}

TEST_F(EndToEnd, HangingUpTheTerminalEndsTheReader) {
    PtySession s(options({"/0"}));
    ASSERT_TRUE(pressed(s, "H"));
    ASSERT_TRUE(s.wait_for_key_wait()) << s.describe();
    s.hang_up();
    auto end = s.wait_exit();
    ASSERT_TRUE(end) << "still running after the hang-up: it must not wait or spin\n" << s.describe();
    EXPECT_TRUE((end->exited && end->code == 0) || end->signal == SIGHUP) << end->describe();
}

TEST_F(EndToEnd, StoppedReaderGivesTheTerminalBackAndTakesItAgainWhenContinued) {
    PtyOptions o = options({"/0"});
    o.job_control = true;
    PtySession s(o);
    ASSERT_EQ(s.error(), "");
    const termios cooked = s.initial_modes();
    Expected exp;
    exp.screen(the().pageone);
    ASSERT_TRUE(shows(s, exp.m, "PageOne"));
    ASSERT_TRUE(s.wait_for_key_wait()) << s.describe();
    const termios raw = s.modes();
    ASSERT_EQ(raw_problems(raw), "");

    // Every stop signal: the keyboard's, and the terminal's for a reader in the background.
    for (int sig : {SIGTSTP, SIGTTOU, SIGTTIN, SIGTSTP}) {
        SCOPED_TRACE(std::string("stopped by ") + sigabbrev_np(sig));
        s.kill(sig);
        const auto deadline = testsupport::Clock::now() + kPatience;
        while (s.state() != 'T' && testsupport::Clock::now() < deadline)
            std::this_thread::sleep_for(Ms(2));
        ASSERT_EQ(s.state(), 'T') << "did not stop\n" << s.describe();
        EXPECT_EQ(termios_diff(s.modes(), cooked), "") << "modes while stopped";
        EXPECT_TRUE(s.wait_until([](const VtermScreen& vt) { return !vt.alternate(); }, kPatience))
            << "the shell's screen is not back while stopped\n" << s.describe();
        s.kill(SIGCONT);
        const auto again = testsupport::Clock::now() + kPatience;
        while (!termios_diff(s.modes(), raw).empty() && testsupport::Clock::now() < again)
            std::this_thread::sleep_for(Ms(2));
        EXPECT_EQ(termios_diff(s.modes(), raw), "") << "modes after continuing";
        EXPECT_NE(s.state(), 'T');
        // The picture is again PageOne, on the alternate screen, and keys work.
        EXPECT_TRUE(shows(s, exp.m, "PageOne after continuing"));
        s.with_screen([](const VtermScreen& vt) { EXPECT_TRUE(vt.alternate()); });
    }
    // SIGSTOP cannot be caught: the picture stays on the alternate screen, and the redraw after
    // it must not enter that screen again, which would save the cursor anew over the shell's.
    const auto entries = [&] {
        const std::string out = s.output();
        size_t n = 0;
        for (size_t at = out.find("\x1b[?1049h"); at != std::string::npos; at = out.find("\x1b[?1049h", at + 1)) ++n;
        return n;
    };
    const size_t before = entries();
    s.kill(SIGSTOP);
    for (const auto deadline = testsupport::Clock::now() + kPatience;
         s.state() != 'T' && testsupport::Clock::now() < deadline;)
        std::this_thread::sleep_for(Ms(2));
    const size_t shown = s.output().size();
    s.kill(SIGCONT);
    for (const auto deadline = testsupport::Clock::now() + kPatience;
         s.output().size() == shown && testsupport::Clock::now() < deadline;)
        std::this_thread::sleep_for(Ms(2));
    EXPECT_GT(s.output().size(), shown) << "no redraw after SIGCONT\n" << s.describe();
    EXPECT_TRUE(shows(s, exp.m, "PageOne after SIGSTOP"));
    EXPECT_EQ(entries(), before);
    ASSERT_TRUE(pressed(s, "E"));
    exp.screen(issue::find_section(the(), 'E')->menu->screen);
    EXPECT_TRUE(shows(s, exp.m, "Editor's Corner menu"));
    ASSERT_TRUE(pressed(s, "I"));
    auto end = s.wait_exit();
    ASSERT_TRUE(end) << s.describe();
    EXPECT_TRUE(end->exited && end->code == 0) << end->describe();
    EXPECT_EQ(termios_diff(s.modes(), cooked), "");
}

// ---- help panel 1 on PageOne ----------------------------------------------------------------

TEST_F(EndToEnd, HelpPanelOneCoversItsRegionAndTheClosingKeyPutsItBack) {
    struct Case {
        const char* name;
        std::string_view key;
    } cases[] = {
        {"a letter", "x"},
        {"Q, which must not quit", "Q"},
        {"F1 again, whose scan code must do nothing", xterm::F1},
        {"PgDn", xterm::PgDn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("closed by ") + c.name);
        PtySession s;
        Expected exp;
        ASSERT_TRUE(to_pageone(s, exp));
        ASSERT_TRUE(s.wait_for_key_wait());
        const std::vector<VtCell> before = cells(s, 17, 4, 65, 21);
        ASSERT_TRUE(pressed(s, xterm::F1));
        ASSERT_TRUE(shows(s, with_panel(exp.m, 1), "help panel 1"));
        s.with_screen([&](const VtermScreen& vt) {
            EXPECT_NE(vt.row_text(5, 17, 65).find("Welcome To Quillrest Magazine"), std::string::npos);
            for (int r = 4; r <= 20; ++r)
                for (int col = 17; col <= 65; ++col) {
                    const VtCell cell = vt.cell(r, col);
                    ASSERT_TRUE(cell.fg == 0 && cell.bg == 3) << "black on cyan at row " << r << " col " << col;
                }
            // Row 21 belongs to the window but the panel leaves it alone.
            std::vector<VtCell> row21(before.end() - 49, before.end());
            EXPECT_EQ(rect_diff(vt, row21, 17, 21, 65, 21), "");
        });
        ASSERT_TRUE(pressed(s, c.key));
        std::string diff;
        EXPECT_TRUE(s.wait_until(
            [&](const VtermScreen& vt) {
                diff = rect_diff(vt, before, 17, 4, 65, 21);
                return diff.empty();
            },
            kPatience))
            << diff << s.describe();
        EXPECT_TRUE(shows(s, after_popup(exp.m), "PageOne after the pop-up"));
        // The key was the pop-up's: the reader is on PageOne and waits, nothing more written.
        ASSERT_TRUE(s.wait_for_key_wait()) << s.describe();
        EXPECT_TRUE(s.running());
        const size_t quiet = s.output_size();
        std::this_thread::sleep_for(Ms(100));
        EXPECT_EQ(s.output_size(), quiet) << "output after the pop-up closed";
        ASSERT_TRUE(pressed(s, "e"));
        exp.screen(issue::find_section(the(), 'E')->menu->screen);
        EXPECT_TRUE(shows(s, exp.m, "Editor's Corner menu"));
    }
}

TEST_F(EndToEnd, BareModeShowsNoHelp) {
    PtySession s(options({"/0"}));
    Expected exp;
    exp.screen(the().pageone);
    ASSERT_TRUE(shows(s, exp.m, "PageOne"));
    ASSERT_TRUE(s.wait_for_key_wait());
    const size_t before = s.output_size();
    ASSERT_TRUE(pressed(s, xterm::F1));
    ASSERT_TRUE(s.wait_for_key_wait()) << s.describe();
    // Nothing at all: with nothing drawn the drain before the next key asks the terminal nothing.
    EXPECT_EQ(s.output(before), "") << "F1 wrote something in bare mode";
    EXPECT_TRUE(shows(s, exp.m, "PageOne"));
}

// ---- the tour -------------------------------------------------------------------------------

// Steps through an article whose opening key has just been pressed, with D (in its three
// forms) until the article is left and `back` is written; returns the page prompts seen, or -1
// (after a failure) when the screen is neither what should come nor `back`.
int read_through(PtySession& s, Expected& exp, const issue::Article& a, bool section,
                 const issue::Screen& back, const std::string& label) {
    if (section) exp.text("\x1b[2J");
    const std::string prompt(reader::kPagePrompt.substr(1));
    int seen = 0;
    for (int i = 0; i <= a.count + 1; ++i) {
        Expected page = exp, left = exp;
        if (i < a.count) page.page(a.pages[i]);
        left.screen(back);
        int which = 0;
        std::string d_page, d_left;
        const bool ok = s.wait_until(
            [&](const VtermScreen& vt) {
                if (i < a.count) {
                    d_page = agreement_diff(page.m, vt);
                    const Pos c = vt.cursor();
                    if (d_page.empty() && vt.row_text(c.row, 1, int(prompt.size())) == prompt) {
                        which = 1;
                        return true;
                    }
                }
                // Before page 0 the screen still shows the menu: only a page can come first.
                if (i == 0) return false;
                d_left = agreement_diff(left.m, vt);
                if (d_left.empty()) which = 2;
                return which != 0;
            },
            kPatience);
        if (!ok) {
            ADD_FAILURE() << label << ": neither page " << i << " nor the menu after it\npage: " << d_page
                          << "menu: " << d_left << s.describe();
            return -1;
        }
        if (which == 2) {
            exp = left;
            return seen;
        }
        ++seen;
        exp = page;
        const std::string_view keys[] = {"D", "d", xterm::PgDn};
        if (!s.press(keys[i % 3])) {
            ADD_FAILURE() << label << s.describe();
            return -1;
        }
    }
    ADD_FAILURE() << label << ": never left";
    return -1;
}

void open_single(PtySession& s, Expected& exp, const issue::Item& item, const issue::Menu& menu,
                 const std::string& label) {
    exp.screen(*item.screen);
    ASSERT_TRUE(shows(s, exp.m, label));
    ASSERT_TRUE(pressed(s, "x"));
    exp.screen(menu.screen);
    EXPECT_TRUE(shows(s, exp.m, label + ", back on its menu"));
}

std::string letter(char c, int k) { return std::string(1, k % 2 ? char(c - 'A' + 'a') : c); }

// Opens every item of a menu but its nested menus, adding up pages and page prompts seen.
void open_items(PtySession& s, Expected& exp, const issue::Menu& menu, const std::string& where,
                int& pages, int& prompts) {
    for (int k = 0; k < menu.count; ++k) {
        const issue::Item& it = menu.items[k];
        if (it.kind == issue::Item::NestedMenu) continue;
        const std::string label = where + " item " + it.letter;
        ASSERT_TRUE(pressed(s, letter(it.letter, k))) << label;
        if (it.kind == issue::Item::PagedArticle) {
            const int seen = read_through(s, exp, *it.article, true, menu.screen, label);
            ASSERT_NE(seen, -1);
            EXPECT_EQ(seen, it.article->count) << label << ": page prompts seen against its page count";
            pages += it.article->count;
            prompts += seen;
        } else {
            open_single(s, exp, it, menu, label);
        }
        if (testing::Test::HasFatalFailure()) return;
    }
}

TEST_F(EndToEnd, TourOpensEveryItemOfEveryMenuAndQuitsFromTheRecipesMenu) {
    PtySession s;
    Expected exp;
    ASSERT_TRUE(to_pageone(s, exp));
    int pages = 0, prompts = 0;

    const issue::Section* last = nullptr;  // the section whose menu holds the nested menu
    for (int i = 0; i < the().section_count; ++i) {
        const issue::Section& sec = the().sections[i];
        const std::string label = std::string("section ") + sec.key;
        if (sec.menu)
            for (int k = 0; k < sec.menu->count; ++k)
                if (sec.menu->items[k].kind == issue::Item::NestedMenu) last = &sec;
        if (last == &sec) continue;
        ASSERT_TRUE(pressed(s, std::string(1, sec.key))) << label;
        if (sec.article) {
            const int seen = read_through(s, exp, *sec.article, false, the().pageone, label);
            ASSERT_NE(seen, -1);
            EXPECT_EQ(seen, sec.article->count) << label;
            pages += sec.article->count;
            prompts += seen;
            ASSERT_FALSE(HasFatalFailure());
            continue;
        }
        exp.screen(sec.menu->screen);
        ASSERT_TRUE(shows(s, exp.m, label + " menu"));
        open_items(s, exp, *sec.menu, label, pages, prompts);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(pressed(s, i % 2 ? "R" : xterm::Escape)) << label;
        exp.screen(the().pageone);
        ASSERT_TRUE(shows(s, exp.m, "PageOne after " + label));
    }
    ASSERT_NE(last, nullptr) << "no menu holds a nested menu";

    const issue::Menu& parent = *last->menu;
    const std::string label = std::string("section ") + last->key;
    ASSERT_TRUE(pressed(s, std::string(1, char(last->key - 'A' + 'a'))));
    exp.screen(parent.screen);
    ASSERT_TRUE(shows(s, exp.m, label + " menu"));
    open_items(s, exp, parent, label, pages, prompts);
    ASSERT_FALSE(HasFatalFailure());
    const issue::Item* nested = nullptr;
    for (int k = 0; k < parent.count; ++k)
        if (parent.items[k].kind == issue::Item::NestedMenu) nested = &parent.items[k];
    // Into the nested menu, every item, back with "r" to its parent (not PageOne), in again.
    for (int visit = 0; visit < 2; ++visit) {
        ASSERT_TRUE(pressed(s, std::string(1, nested->letter)));
        exp.screen(nested->menu->screen);
        ASSERT_TRUE(shows(s, exp.m, "nested menu"));
        if (visit == 1) break;
        open_items(s, exp, *nested->menu, "nested menu", pages, prompts);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(pressed(s, "r"));
        exp.screen(parent.screen);
        ASSERT_TRUE(shows(s, exp.m, label + " menu after the nested one"));
    }
    EXPECT_EQ(prompts, pages);

    // Q in the nested menu: the closing screens, one reset string, status 0.
    ASSERT_TRUE(pressed(s, "Q"));
    for (int k = 0; k < 3; ++k) {
        exp.screen(the().closing[k]);
        ASSERT_TRUE(shows(s, exp.m, "closing screen " + std::to_string(k + 1)));
        ASSERT_TRUE(pressed(s, "x"));
    }
    exp.screen(the().reset);
    auto end = s.wait_exit();
    ASSERT_TRUE(end) << s.describe();
    EXPECT_TRUE(end->exited && end->code == 0) << end->describe();
    EXPECT_TRUE(left_cleanly(s, exp.m, "after the quit"));
}

// ---- saving ---------------------------------------------------------------------------------

// A page as the saved file stores it: sequences stripped to nothing up to their letter, a lone
// CR once 80 bytes stand on a line, each line feed as CR, then CR LF.
std::string stored(std::string_view page) {
    std::string out;
    int count = 0;
    for (size_t i = 0; i < page.size(); ++i) {
        const unsigned char b = page[i];
        if (b == 0x1b) {
            ++i;
            while (i < page.size() && !std::isalpha(static_cast<unsigned char>(page[i]))) ++i;
            continue;
        }
        if (count >= 80 || b == '\n') {
            out += '\r';
            count = 0;
        }
        out += b == '\n' ? std::string("\r\n") : std::string(1, char(b));
        ++count;
    }
    return out;
}

struct Text {
    int row, col;
    std::string text;
};

// "" when the dialog frame is drawn: a red border round columns 12-55, rows 5-15, the light
// grey window inside with black text, the given texts, and nothing else touched.
std::string dialog_diff(const VtermScreen& vt, const std::vector<VtCell>& whole_before,
                        const std::vector<Text>& texts) {
    std::ostringstream out;
    int bad = 0;
    auto fail = [&](int r, int c, const std::string& what) {
        if (++bad <= 6) out << "row " << r << " col " << c << ": " << what << "\n";
    };
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) {
            const VtCell cell = vt.cell(r, c);
            const bool frame = r >= 5 && r <= 15 && c >= 12 && c <= 55;
            const bool window = r >= 6 && r <= 14 && c >= 13 && c <= 54;
            if (!frame) {
                if (!same(cell, whole_before[size_t((r - 1) * 80 + c - 1)])) fail(r, c, "changed outside the frame");
                continue;
            }
            if (!window) {
                if (cell.bg != 4 || cell.glyph != U' ') fail(r, c, "not a red border cell");
                continue;
            }
            char32_t want = U' ';
            for (const Text& t : texts)
                if (r == t.row && c >= t.col && c < t.col + int(t.text.size()))
                    want = char32_t(static_cast<unsigned char>(t.text[size_t(c - t.col)]));
            if (cell.bg != 7 || cell.fg != 0) fail(r, c, "not black on light grey");
            if (cell.glyph != want) fail(r, c, "glyph U+" + std::to_string(uint32_t(cell.glyph)));
        }
    if (bad > 6) out << bad << " cells wrong\n";
    return out.str();
}

TEST_F(EndToEnd, SaveDialogWritesEveryPageToTheNamedFileThenShowsPageZero) {
    const std::string dir = temp_dir();
    {
        PtySession s(in_dir(dir));
        Expected exp;
        ASSERT_TRUE(to_pageone(s, exp));
        const issue::Section& sec = section_with_article(false);
        const issue::Item& item = first_long_article(*sec.menu);
        const issue::Article& a = *item.article;
        ASSERT_TRUE(pressed(s, std::string(1, sec.key)));
        exp.screen(sec.menu->screen);
        ASSERT_TRUE(pressed(s, std::string(1, item.letter)));
        exp.text("\x1b[2J").page(a.pages[0]);
        ASSERT_TRUE(pressed(s, "D"));
        ASSERT_TRUE(pressed(s, "D"));
        exp.page(a.pages[1]).page(a.pages[2]);
        ASSERT_TRUE(shows(s, exp.m, "page 3"));
        ASSERT_TRUE(s.wait_for_key_wait());
        const std::vector<VtCell> before = cells(s, 1, 1, 80, 25);

        ASSERT_TRUE(pressed(s, xterm::F2));
        const std::vector<Text> prompt = {{8, 20, "Save this article as :"}, {9, 20, "( ESC to abort )"}};
        std::string diff;
        EXPECT_TRUE(s.wait_until(
            [&](const VtermScreen& vt) {
                diff = dialog_diff(vt, before, prompt);
                if (diff.empty() && !(vt.cursor() == Pos{11, 20})) diff = "cursor not at row 11, column 20\n";
                return diff.empty();
            },
            kPatience))
            << diff << s.describe();

        const std::string name = "storm-notes.txt";
        for (char ch : name) ASSERT_TRUE(pressed(s, std::string(1, ch)));
        std::vector<Text> typed = prompt;
        typed.push_back({11, 20, name});
        EXPECT_TRUE(s.wait_until(
            [&](const VtermScreen& vt) {
                diff = dialog_diff(vt, before, typed);
                if (diff.empty() && !(vt.cursor() == Pos{11, 20 + int(name.size())})) diff = "cursor not after the name\n";
                return diff.empty();
            },
            kPatience))
            << diff << s.describe();
        EXPECT_TRUE(dir_entries(dir).empty()) << "a file before Enter";

        ASSERT_TRUE(pressed(s, xterm::Enter));
        exp.page(a.pages[0]);
        ASSERT_TRUE(shows(s, exp.m, "page 0 after saving"));

        const std::string file = slurp(dir + "/" + name);
        const std::string_view header = reader::save_header();
        EXPECT_EQ(header.size(), 73u);
        EXPECT_NE(header.find("Quillrest Magazine"), std::string::npos);
        EXPECT_NE(header.find("Vol.V No. 1"), std::string::npos);
        EXPECT_EQ(header.substr(header.size() - 2), "\r\n");
        for (size_t i = 0; i < header.size(); ++i) {
            if (header[i] == '\n') {
                EXPECT_EQ(header[i - 1], '\r') << "header line feed at " << i;
            }
        }
        std::string want(header);
        for (int p = 0; p < a.count; ++p) want += stored(a.pages[p].bytes());
        EXPECT_EQ(file.size(), want.size());
        EXPECT_TRUE(file == want) << "the saved file is not the header and every page";
        EXPECT_EQ(file.find('\x1b'), std::string::npos);
        EXPECT_EQ(dir_entries(dir), std::vector<std::string>{name}) << "only the saved file";

        // The article goes on from page 0.
        ASSERT_TRUE(pressed(s, "D"));
        exp.page(a.pages[1]);
        EXPECT_TRUE(shows(s, exp.m, "page 1 after saving"));
        ASSERT_TRUE(pressed(s, xterm::Escape));
        exp.screen(sec.menu->screen);
        EXPECT_TRUE(shows(s, exp.m, "menu"));
        ASSERT_TRUE(pressed(s, "I"));
        auto end = s.wait_exit();
        ASSERT_TRUE(end);
        EXPECT_TRUE(end->exited && end->code == 0) << end->describe();
    }
    remove_dir(dir);
}

// On a UTF-8 terminal a typed character beyond ASCII is one key, its CP437 code: the dialog
// echoes its glyph, Backspace takes it away whole, and the file gets the name as typed, in
// UTF-8. A character CP437 lacks is not taken. One table: typed -> the echo, the name on disk.
TEST_F(EndToEnd, SaveDialogTakesTypedCharactersAsTheirGlyphs) {
    const std::string dir = temp_dir();
    const struct {
        std::vector<std::string> keys;  // each pressed once the reader waits
        std::string echo, file;         // UTF-8
    } cases[] = {
        {{"c", "a", "f", "\xc3\xa9", ".", "t", "x", "t"}, "caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
        {{"n", "\xc3\xa9", xterm::Backspace.data(), "x"}, "nx", "nx"},
        {{"\xc2\xbd", "\xc3\xbc", "\xc2\xa3", "\xe2\x82\xac", "!"}, "\xc2\xbd\xc3\xbc\xc2\xa3!",
         "\xc2\xbd\xc3\xbc\xc2\xa3!"},  // ½ ü £, then € (none in CP437), then !
        {{"\xce\xa9", "\xe2\x88\x9e"}, "\xce\xa9\xe2\x88\x9e", "\xce\xa9\xe2\x88\x9e"},  // Ω ∞
    };
    {
        PtySession s(in_dir(dir));
        Expected exp;
        ASSERT_TRUE(to_pageone(s, exp));
        const issue::Section& sec = section_with_article(false);
        const issue::Item& item = first_long_article(*sec.menu);
        ASSERT_TRUE(pressed(s, std::string(1, sec.key)));
        exp.screen(sec.menu->screen);
        ASSERT_TRUE(pressed(s, std::string(1, item.letter)));
        exp.text("\x1b[2J").page(item.article->pages[0]);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.file);
            ASSERT_TRUE(shows(s, exp.m, "page 1"));
            ASSERT_TRUE(pressed(s, xterm::F2));
            for (const std::string& k : c.keys) ASSERT_TRUE(pressed(s, k));
            std::string echo;
            EXPECT_TRUE(s.wait_until(
                [&](const VtermScreen& vt) {
                    echo = vt.row_text(11, 20, 50);
                    echo.erase(echo.find_last_not_of(' ') + 1);
                    return echo == c.echo;
                },
                kPatience))
                << "the name field shows \"" << echo << "\"\n" << s.describe();
            ASSERT_TRUE(pressed(s, xterm::Enter));
            exp.page(item.article->pages[0]);
            ASSERT_TRUE(shows(s, exp.m, "page 1 after saving"));
            EXPECT_EQ(dir_entries(dir), std::vector<std::string>{c.file});
            for (const auto& n : dir_entries(dir)) unlink((dir + "/" + n).c_str());
        }
        ASSERT_TRUE(pressed(s, xterm::Escape));  // to the menu, where I ends the reader
        ASSERT_TRUE(pressed(s, "I"));
        ASSERT_TRUE(s.wait_exit());
    }
    remove_dir(dir);
}

TEST_F(EndToEnd, PageOneArticlesShowTheRefusalNoticeAndTouchNoFile) {
    for (int i = 0; i < the().section_count; ++i) {
        const issue::Section& sec = the().sections[i];
        if (!sec.article) continue;
        SCOPED_TRACE(std::string("section ") + sec.key);
        const std::string dir = temp_dir();
        {
            PtySession s(in_dir(dir));
            Expected exp;
            ASSERT_TRUE(to_pageone(s, exp));
            ASSERT_TRUE(pressed(s, std::string(1, sec.key)));
            exp.page(sec.article->pages[0]);
            if (sec.article->count > 1) {
                ASSERT_TRUE(pressed(s, "D"));
                exp.page(sec.article->pages[1]);
            }
            ASSERT_TRUE(shows(s, exp.m, "article"));
            ASSERT_TRUE(s.wait_for_key_wait());
            const std::vector<VtCell> before = cells(s, 1, 1, 80, 25);
            ASSERT_TRUE(pressed(s, xterm::F2));
            const std::vector<Text> notice = {{8, 16, "Sorry."},
                                              {9, 16, "Announcement and"},
                                              {10, 16, "ZureDurez Information cannot"},
                                              {11, 16, "be saved to a file."},
                                              {13, 16, "Hit any key to continue. . ."}};
            std::string diff;
            EXPECT_TRUE(s.wait_until(
                [&](const VtermScreen& vt) {
                    diff = dialog_diff(vt, before, notice);
                    if (diff.empty() && !(vt.cursor() == Pos{13, 44})) diff = "cursor not after the notice\n";
                    return diff.empty();
                },
                kPatience))
                << diff << s.describe();
            ASSERT_TRUE(pressed(s, "x"));
            exp.page(sec.article->pages[0]);
            EXPECT_TRUE(shows(s, exp.m, "page 0 after the notice"));
            ASSERT_TRUE(pressed(s, xterm::Escape));
            exp.screen(the().pageone);
            EXPECT_TRUE(shows(s, exp.m, "PageOne"));
            ASSERT_TRUE(pressed(s, "I"));
            ASSERT_TRUE(s.wait_exit());
        }
        EXPECT_TRUE(dir_entries(dir).empty());
        remove_dir(dir);
    }
}

// ---- keys over a slow link ---------------------------------------------------------------------

// A terminal at the end of a slow link answers the reader's question late, and the link splits
// a key after its Escape: the first such key of the session already decodes whole (the wait
// for the rest grows with the answer's round trip), while a lone Escape still leaves the
// article, at once on a local terminal; a split key whose Escape did act still never becomes
// letters. One table, a fresh session each: in an article page.
TEST_F(EndToEnd, KeysSplitByASlowLinkDecodeWholeFromTheFirst) {
    const issue::Section& sec = section_with_article(false);
    const issue::Item& item = first_long_article(*sec.menu);
    enum class After { NextPage, Help, Menu };
    const struct Case {
        const char* what;
        int answer_ms;                                      // the terminal's answer comes this late
        std::vector<std::pair<int, std::string>> pieces;   // gap before each piece (ms), bytes
        After after;
    } cases[] = {
        // The answer 50 ms late: the wait is 100 ms, well over the gaps (25 ms would not be),
        // also on a machine so busy that a gap comes out longer than meant.
        {"PgDn: ESC | 30 | [6~", 50, {{0, "\x1b"}, {30, "[6~"}}, After::NextPage},
        {"F1: ESC | 30 | OP", 50, {{0, "\x1b"}, {30, "OP"}}, After::Help},
        {"F1: ESC | 30 | O | 30 | P", 50, {{0, "\x1b"}, {30, "O"}, {30, "P"}}, After::Help},
        {"F1: ESC | 40 | OP", 50, {{0, "\x1b"}, {40, "OP"}}, After::Help},
        {"a lone Escape over that link", 50, {{0, "\x1b"}}, After::Menu},
        {"a lone Escape on a local terminal", 0, {{0, "\x1b"}}, After::Menu},
        // A multiplexer answers at once, between the Escape (which leaves: the gap is longer
        // than any wait the reader learns, 200 ms, however slow the machine makes the answer
        // look) and the rest of F2, which is still F2, not Q: the menu stays, no closing screen.
        {"F2 after a quick answer: ESC | 250 | O | 30 | Q", 0, {{0, "\x1b"}, {250, "O"}, {30, "Q"}}, After::Menu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtyOptions o;
        o.answer_delay = Ms(c.answer_ms);
        PtySession s(o);
        Expected exp;
        ASSERT_TRUE(to_pageone(s, exp));
        ASSERT_TRUE(pressed(s, std::string(1, sec.key)));
        exp.screen(sec.menu->screen);
        ASSERT_TRUE(pressed(s, std::string(1, item.letter)));
        exp.text("\x1b[2J").page(item.article->pages[0]);
        ASSERT_TRUE(shows(s, exp.m, "page 1"));
        ASSERT_TRUE(pressed(s, c.pieces[0].second));
        auto at = s.sent_at();
        for (size_t k = 1; k < c.pieces.size(); ++k) {
            at += Ms(c.pieces[k].first);
            std::this_thread::sleep_until(at);
            s.send(c.pieces[k].second);
        }
        std::this_thread::sleep_for(Ms(200));  // whatever the key does is done
        ScreenModel want = exp.m;
        if (c.after == After::NextPage) want = exp.page(item.article->pages[1]).m;
        if (c.after == After::Help) want = with_panel(exp.m, 2);
        if (c.after == After::Menu) want = exp.screen(sec.menu->screen).m;
        EXPECT_TRUE(shows(s, want, "after the key", Ms(5000)));
        s.kill(SIGTERM);
        ASSERT_TRUE(s.wait_exit());
    }
}

// ---- the terminal agrees with the screen model, at 80x25 and larger -------------------------

TEST_F(EndToEnd, TerminalShowsTheScreenModelAtTwoSizes) {
    const issue::Section& sec = section_with_article(false);
    const issue::Item& item = first_long_article(*sec.menu);
    for (auto [cols, rows] : {std::pair{80, 25}, std::pair{132, 43}}) {
        SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
        PtyOptions o = options();
        o.cols = cols;
        o.rows = rows;
        PtySession s(o);
        Expected exp;
        ASSERT_TRUE(to_pageone(s, exp));  // intro, title, PageOne
        ASSERT_TRUE(pressed(s, xterm::F1));
        EXPECT_TRUE(shows(s, with_panel(exp.m, 1), "help panel 1"));
        ASSERT_TRUE(pressed(s, "x"));
        EXPECT_TRUE(shows(s, after_popup(exp.m), "PageOne after help"));
        ASSERT_TRUE(pressed(s, std::string(1, sec.key)));
        exp.screen(sec.menu->screen);
        EXPECT_TRUE(shows(s, exp.m, "menu"));
        ASSERT_TRUE(pressed(s, xterm::F1));
        EXPECT_TRUE(shows(s, with_panel(exp.m, 2), "help panel 2 over the menu"));
        ASSERT_TRUE(pressed(s, "x"));
        EXPECT_TRUE(shows(s, after_popup(exp.m), "menu after help"));
        ASSERT_TRUE(pressed(s, std::string(1, item.letter)));
        exp.text("\x1b[2J").page(item.article->pages[0]);
        EXPECT_TRUE(shows(s, exp.m, "page 0"));
        ASSERT_TRUE(pressed(s, xterm::End));
        exp.page(item.article->pages[item.article->count - 1]);
        EXPECT_TRUE(shows(s, exp.m, "last page"));
        ASSERT_TRUE(pressed(s, xterm::F1));
        EXPECT_TRUE(shows(s, with_panel(exp.m, 2), "help panel 2 over a page"));
        ASSERT_TRUE(pressed(s, "x"));
        EXPECT_TRUE(shows(s, after_popup(exp.m), "page after help"));
        ASSERT_TRUE(pressed(s, xterm::PgUp));
        exp.page(item.article->pages[item.article->count - 2]);
        EXPECT_TRUE(shows(s, exp.m, "page before the last"));
        ASSERT_TRUE(pressed(s, xterm::Home));
        exp.page(item.article->pages[0]);
        EXPECT_TRUE(shows(s, exp.m, "page 0 again"));
        ASSERT_TRUE(pressed(s, "r"));  // a menu key in the page prompt: nothing
        ASSERT_TRUE(pressed(s, xterm::Escape));
        exp.screen(sec.menu->screen);
        EXPECT_TRUE(shows(s, exp.m, "menu after the article"));
        ASSERT_TRUE(pressed(s, "r"));
        exp.screen(the().pageone);
        EXPECT_TRUE(shows(s, exp.m, "PageOne again"));
        ASSERT_TRUE(pressed(s, "q"));
        for (int k = 0; k < 3; ++k) {
            exp.screen(the().closing[k]);
            EXPECT_TRUE(shows(s, exp.m, "closing screen " + std::to_string(k + 1)));
            ASSERT_TRUE(pressed(s, "x"));
        }
        exp.screen(the().reset).screen(the().reset);
        auto end = s.wait_exit();
        ASSERT_TRUE(end);
        EXPECT_TRUE(end->exited && end->code == 0) << end->describe();
        EXPECT_TRUE(left_cleanly(s, exp.m, "after the quit"));
    }
}

TEST_F(EndToEnd, ResizedTerminalIsRedrawnFromTheModel) {
    PtySession s(options({"/0"}));
    Expected exp;
    exp.screen(the().pageone);
    ASSERT_TRUE(shows(s, exp.m, "PageOne at 80x25"));
    for (auto [cols, rows] : {std::pair{132, 43}, std::pair{100, 30}, std::pair{80, 25}}) {
        SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
        ASSERT_TRUE(s.wait_for_key_wait());
        s.resize(cols, rows);
        EXPECT_TRUE(shows(s, exp.m, "PageOne after the resize"));
    }
    ASSERT_TRUE(pressed(s, "E"));
    exp.screen(issue::find_section(the(), 'E')->menu->screen);
    EXPECT_TRUE(shows(s, exp.m, "menu"));
    ASSERT_TRUE(pressed(s, "I"));
    ASSERT_TRUE(s.wait_exit());
}

// ---- every terminal a reader has: sizes, locales, multiplexers --------------------------------

// One key at a wait: the key codes the reader takes, and the bytes xterm sends for it.
struct Key {
    std::string codes, bytes;
};
Key key(char c) { return {std::string(1, c), std::string(1, c)}; }
Key ext_key(uint8_t scan, std::string_view xterm_bytes) { return {std::string{'\0', char(scan)}, std::string(xterm_bytes)}; }

// The screen model at each key wait of a run with these keys, as the reader itself keeps it.
std::vector<ScreenModel> models_at_waits(const std::vector<Key>& keys) {
    testing_support::ReaderRun run;
    std::vector<ScreenModel> models;
    run.keys.on_read = [&](int) { models.push_back(run.display.model()); };
    for (const Key& k : keys) run.keys.script.typed(k.codes);
    reader::run(run.cx);
    return models;
}

// The cells that take the terminal's own colours (whatever its theme makes of them), or "".
std::string theme_coloured_cells(const VtermScreen& vt) {
    std::string cells;
    int n = 0;
    for (int r = 1; r <= vt.rows(); ++r)
        for (int c = 1; c <= vt.cols(); ++c)
            if (vt.cell(r, c).theme_colour && n++ < 6) cells += " " + std::to_string(r) + ";" + std::to_string(c);
    return n ? std::to_string(n) + " cells in the terminal's own colours, at" + cells : "";
}

constexpr std::string_view kEnterAlternateScreen = "\x1b[?1049h";

// The bytes of the first row the reader draws (PageOne's box top), escape sequences left out.
std::string first_row(const std::string& out) {
    const size_t start = out.find(kEnterAlternateScreen);
    if (start == std::string::npos) return "";
    const size_t end = out.find("\r\n", start);
    std::string row;
    for (size_t i = start; i < std::min(end, out.size()); ++i) {
        if (out[i] != '\x1b') {
            row += out[i];
            continue;
        }
        for (i += 2; i < out.size() && !(out[i] >= 0x40 && out[i] <= 0x7E); ++i) {
        }
    }
    return row;
}

// QUILLREST_CHARSET beats TERM and the locale; a name iconv does not know is said on standard
// error before the terminal is touched (it stays on the shell's screen) and the usual rules
// apply. Each case: PageOne's box top, "┌──...", as the terminal gets it.
TEST_F(EndToEnd, TheCharsetOverrideBeatsTermAndTheLocale) {
    ScreenModel pageone;
    pageone.feed(the().pageone.bytes());
    ASSERT_EQ(pageone.at(2, 1).ch, 0xDA);  // the box's corner, then its line
    ASSERT_EQ(pageone.at(2, 2).ch, 0xC4);
    const std::string utf8 = "\u250c\u2500\u2500", raw = "\xda\xc4\xc4", ascii = "+--";
    struct Case {
        const char* charset;  // "": unset
        const char* term;
        const char* lang;
        const std::string& row;
        bool warned;
    } cases[] = {
        {"", "xterm-256color", "C.UTF-8", utf8, false},
        {"", "ansi", "C.UTF-8", raw, false},
        {"utf-8", "ansi", "C.UTF-8", utf8, false},
        {"UTF8", "ansi", "en_US.CP437", utf8, false},
        {"cp437", "xterm-256color", "C.UTF-8", raw, false},
        {"IBM437", "xterm-256color", "de_DE.ISO-8859-1", raw, false},
        {"ISO-8859-1", "xterm-256color", "C.UTF-8", ascii, false},
        {"ISO-8859-1", "ansi", "en_US.CP437", ascii, false},
        {"CP850", "ansi", "C.UTF-8", raw, false},  // its own box lines, by the 8-bit table
        {"no-such-charset", "ansi", "C.UTF-8", raw, true},
        {"no-such-charset", "xterm-256color", "C.UTF-8", utf8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("QUILLREST_CHARSET=") + c.charset + " TERM=" + c.term + " LANG=" + c.lang);
        PtyOptions o = options({"/0"});
        o.env = {{"QUILLREST_CHARSET", c.charset}, {"TERM", c.term}, {"LANG", c.lang}};
        PtySession s(o);
        ASSERT_TRUE(s.wait_for_key_wait()) << s.describe();
        const std::string out = s.output();
        EXPECT_EQ(first_row(out).substr(0, c.row.size()), c.row) << testsupport::printable(first_row(out));
        const std::string before = out.substr(0, out.find(kEnterAlternateScreen));
        EXPECT_EQ(before.find("quillrest: QUILLREST_CHARSET=no-such-charset names no charset") == 0, c.warned)
            << testsupport::printable(before);
        EXPECT_TRUE(pressed(s, "I"));
        EXPECT_TRUE(s.wait_exit());
    }
}

TEST_F(EndToEnd, EveryCellShowsOnEveryTerminalOfTheMatrix) {
    using keys::scan::End;
    using keys::scan::F1;
    using keys::scan::F2;
    const std::vector<Key> keys = {
        key('x'), key(' '),                                    // intro, title
        ext_key(F1, xterm::F1), key('x'),                      // PageOne, help panel 1
        key('N'), ext_key(End, xterm::End), key('\x1b'),       // ZureDurez News page 1, page 4
        key('B'), key('D'), key('x'), key('\x1b'),             // the ads menu, ad D
        key('E'), ext_key(F1, xterm::F1), key('x'),            // Editor's Corner, help panel 2
        key('A'), ext_key(F2, xterm::F2), key('\x1b'),         // a page and its prompt, the save dialog
        key('I'),
    };
    const char* what[] = {"intro", "title", "PageOne", "help panel 1", "PageOne after help",
                          "ZureDurez News page 1", "ZureDurez News page 4", "PageOne again",
                          "the ads menu", "advertisement D", "the ads menu again", "PageOne once more",
                          "Editor's Corner", "help panel 2", "the menu after help", "page 1 and its prompt",
                          "the save dialog", "the menu after the dialog"};
    const std::vector<ScreenModel> models = models_at_waits(keys);
    ASSERT_EQ(models.size(), keys.size());
    struct Case {
        int cols, rows;
        const char *lang, *term, *colorterm;
        bool truecolor;  // 24-bit colour codes are to be sent
        bool light_theme = false;  // no cell in the terminal's own colours, which may be dark on light
    } cases[] = {
        {80, 25, "C.UTF-8", "xterm-256color", "", false, true},
        {80, 25, "C.UTF-8", "xterm-256color", "truecolor", true, true},
        {80, 24, "C.UTF-8", "xterm-256color", "", false},
        {80, 25, "C.UTF-8", "xterm-256color", "", false},
        {80, 24, "", "xterm-256color", "", false},                  // LANG unset
        {80, 25, "", "xterm-256color", "truecolor", true},
        {80, 24, "C.UTF-8", "screen", "truecolor", false},          // GNU screen drops 24-bit colour
        {80, 25, "en_US.UTF-8", "screen-256color", "truecolor", false},
    };
    for (const Case& c : cases) {
        const std::string label = std::to_string(c.cols) + "x" + std::to_string(c.rows) + " LANG=" + c.lang +
                                  " TERM=" + c.term + " COLORTERM=" + c.colorterm + (c.light_theme ? " light theme" : "");
        SCOPED_TRACE(label);
        PtyOptions o;
        o.cols = c.cols;
        o.rows = c.rows;
        o.env = {{"LANG", c.lang}, {"TERM", c.term}, {"COLORTERM", c.colorterm}};
        PtySession s(o);
        for (size_t i = 0; i < keys.size(); ++i) {
            std::string diff;
            const bool ok = s.wait_until(
                [&](const VtermScreen& vt) {
                    diff = testsupport::view_diff(models[i], vt);
                    if (diff.empty() && c.light_theme) diff = theme_coloured_cells(vt);
                    return diff.empty();
                },
                kPatience);
            ASSERT_TRUE(ok) << what[i] << ": " << diff << s.describe();
            ASSERT_TRUE(pressed(s, keys[i].bytes)) << what[i];
        }
        auto end = s.wait_exit();
        ASSERT_TRUE(end) << s.describe();
        EXPECT_TRUE(end->exited && end->code == 0) << end->describe();
        EXPECT_TRUE(left_cleanly(s, models.back(), "after I"));
        const std::string out = s.output();
        EXPECT_EQ(out.find("38;2;") != std::string::npos, c.truecolor);
        EXPECT_NE(out.find("\x1b[3"), std::string::npos) << "no colour at all";
    }
}

}  // namespace

#else

TEST(EndToEnd, NeedsLibvterm) { GTEST_SKIP() << "libvterm (libvterm-dev) is not installed"; }

#endif
