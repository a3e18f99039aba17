// The Display: the terminal stream off and on a terminal, the text-window console, and
// agreement of what goes to an xterm-like terminal (libvterm) with the screen model.
#include "screen/display.h"
#include "screen/glyph_encoding.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/all_screens.h"
#include "tests/support/vterm_screen.h"
#include "tests/support/reader_fixture.h"

namespace {

using screen::Cell;
using screen::Display;
using screen::Pos;
using screen::ScreenModel;
using screen::Sink;
using screen::StringSink;
using terminal::TermCaps;

// Rows and columns count from 1, row first: cup(5, 4) is ESC [5;4H. Console calls such as
// set_window take the column first.
std::string cup(int row, int col) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

using testing_support::crlf;

// Fields not set here keep their TermCaps defaults. Setting tty is what sends a Display down the
// terminal path, so the tests of the plain byte stream pass TermCaps{} instead.
TermCaps tty_caps(int cols, int rows, bool truecolor = false, bool utf8 = true) {
    TermCaps c;
    c.tty = true;
    c.utf8 = utf8;
    c.truecolor = truecolor;
    c.cols = cols;
    c.rows = rows;
    return c;
}

// Keeps the size of each write beside the joined bytes, since the block tests must tell two writes
// of 512 bytes from one of 1024.
struct BlockSink : Sink {
    void write(const char* data, size_t n) override {
        out.append(data, n);
        sizes.push_back(n);
    }
    std::string out;
    std::vector<size_t> sizes;
};

// One write of the terminal stream.
struct Step {
    // The kind picks the Display call. write_screen adds a line feed after the bytes and
    // write_text does not, so code that builds an expected result from a Step has to add it for
    // Screen.
    enum Kind { Screen, Text } kind;
    std::string bytes;
};
Step screen_step(std::string s) { return {Step::Screen, std::move(s)}; }
Step text_step(std::string s) { return {Step::Text, std::move(s)}; }

void write(Display& d, const Step& s) {
    if (s.kind == Step::Screen) d.write_screen(s.bytes);
    else d.write_text(s.bytes);
}

// Compares characters and attributes byte for byte. The cursor and the current attribute are not
// part of it, so a test that depends on them has to check them as well.
bool same_cells(const ScreenModel& a, const ScreenModel& b) {
    return std::memcmp(a.cells, b.cells, sizeof a.cells) == 0;
}

// ---------------------------------------------------------------- off a terminal

TEST(StreamOffTerminal, BytesGoOutWithCrLfIn512ByteBlocks) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Each text is four bytes once its line feed has become CR LF, so the 300 of them make 1200
    // bytes: two full blocks and a rest of 176.
    std::vector<Step> many_texts(300, text_step("ab\n"));
    std::string big;
    // The 120 lines come to 5170 bytes with CR LF, so a single write_screen has to fill about ten
    // blocks.
    for (int i = 0; i < 120; ++i) big += "\x1b[1;33mA line of a long screen, number " + std::to_string(i) + "\n";
    // The sizes sit around the block edge. 511 glyphs and a line feed make 513 bytes, so CR ends
    // one block and LF starts the next; 510 and a line feed make exactly 512, and the "y" belongs
    // to the second block.
    const Case cases[] = {
        {"one small Screen", {screen_step("\x1b[2JHello")}},
        {"a text of 511 bytes then a line feed", {text_step(std::string(511, 'x') + "\n")}},
        {"CR LF ending exactly on the block boundary", {text_step(std::string(510, 'x') + "\ny")}},
        {"exactly one block", {text_step(std::string(512, 'z'))}},
        {"many small texts", many_texts},
        {"large Screens", {screen_step(big), screen_step(big), text_step("\nPage 2 of 9")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlockSink sink;
        std::string expected;
        {
            // The inner scope ends the Display before the last check, so that anything its
            // destructor sent would show up in the sink.
            Display d(sink, TermCaps{});
            for (const auto& s : c.steps) {
                write(d, s);
                expected += crlf(s.bytes) + (s.kind == Step::Screen ? "\r\n" : "");
                // Before finish() the sink may hold whole blocks and nothing else. With 513 bytes
                // written so far, 512 must be out and one held back; the second check catches
                // output that is late, the third output that is wrong.
                for (size_t n : sink.sizes) ASSERT_EQ(n, 512u);
                ASSERT_EQ(sink.out.size(), expected.size() / 512 * 512);
                ASSERT_EQ(sink.out, expected.substr(0, sink.out.size()));
            }
            d.finish();
            EXPECT_EQ(sink.out, expected);
            const size_t rest = expected.size() % 512;
            // finish() sends the rest as one short block. When the total is a multiple of 512
            // there is no rest, and it must not add an empty write.
            EXPECT_EQ(sink.sizes.size(), expected.size() / 512 + (rest ? 1 : 0));
            if (rest) {
                EXPECT_EQ(sink.sizes.back(), rest);
            }
        }
        EXPECT_EQ(sink.out, expected);  // destruction delivers nothing more
    }
}

TEST(StreamOffTerminal, LineFeedsAfterScreensAndTexts) {
    struct Case {
        Step step;
        std::string out;
    };
    // A line feed at the end of a Screen does not replace the one write_screen adds: "abc\n" gives
    // two CR LF pairs. A Text gets none added, and escape sequences pass through as they are.
    const Case cases[] = {
        {screen_step("abc"), "abc\r\n"},
        {screen_step("abc\n"), "abc\r\n\r\n"},
        {screen_step("abc\n\n"), "abc\r\n\r\n\r\n"},
        {text_step("\x1b[2J"), "\x1b[2J"},
        {text_step("\nPage 1 of 3"), "\r\nPage 1 of 3"},
        {screen_step("\xc4\x04\x0f\x1f\xdb"), "\xc4\x04\x0f\x1f\xdb\r\n"},  // CP437 bytes unchanged
    };
    for (const auto& c : cases) {
        StringSink sink;
        Display d(sink, TermCaps{});
        write(d, c.step);
        d.finish();
        EXPECT_EQ(sink.out, c.out) << c.step.bytes;
    }
}

TEST(StreamOffTerminal, ModelFollowsAndConsoleAddsNothing) {
    const std::string page = "\x1b[2J\x1b[1;31mRed line\n\x1b[0mPlain line\n";
    // Both displays get the same stream, and only popup gets console calls in between. Equal
    // output at the end shows that the console calls left no bytes in the stream.
    StringSink plain_sink, popup_sink;
    Display plain(plain_sink, TermCaps{}), popup(popup_sink, TermCaps{});
    plain.write_screen(page);
    popup.write_screen(page);
    popup.set_text_color(0);
    popup.set_text_background(3);
    ASSERT_TRUE(popup.set_window(17, 4, 65, 21));
    popup.clear_window();
    popup.write_string("Help text");
    popup.write_formatted("%s", "more");
    ASSERT_TRUE(popup.set_window(1, 1, 80, 25));
    plain.write_text("\nPrompt");
    popup.write_text("\nPrompt");
    plain.finish();
    popup.finish();
    EXPECT_EQ(popup_sink.out, plain_sink.out);
    // Of the two line feeds between page and prompt, the first is the one write_screen adds and
    // the second is the prompt's own.
    EXPECT_EQ(popup_sink.out, crlf(page + "\n\nPrompt"));

    ScreenModel reference;
    reference.reset();
    reference.feed(page + "\n\nPrompt");
    EXPECT_TRUE(same_cells(plain.model(), reference));
    // The cursor is compared for plain alone, because the console calls move the cursor of popup's
    // model.
    EXPECT_EQ(plain.model().cursor, reference.cursor);
    // set_window takes left and top, at() takes row and column, so the window's first cell is
    // at(4, 17). 0x30 is background 3 in the high half and text colour 0 in the low half.
    EXPECT_EQ(popup.model().at(4, 17), (Cell{'H', 0x30}));  // the console did draw, in the model
}

// ---------------------------------------------------------------- on a terminal

#ifdef QUILL_HAVE_VTERM
using testsupport::agreement_diff;
using testsupport::VtermScreen;

// A Display on a pretend terminal and libvterm fed with everything the Display writes.
struct Rig {
    // Members are built in this order and destroyed in reverse, so the sink exists before the
    // Display that writes to it and outlives it.
    StringSink sink;
    Display display;
    VtermScreen vt;
    // How much of sink.out libvterm has seen. A test that feeds vt from the sink by itself must
    // move this on too, or the next agree() feeds the same bytes twice. It must not exceed the
    // size of sink.out, because substr would throw.
    size_t fed = 0;
    explicit Rig(TermCaps caps) : display(sink, caps), vt(caps.cols, caps.rows) {}
    // Feeds libvterm what was written since the last call; "" when it shows the model.
    std::string agree() {
        vt.feed(std::string_view(sink.out).substr(fed));
        fed = sink.out.size();
        return agreement_diff(display.model(), vt);
    }
    // The same for any terminal of 24 rows or more.
    std::string shows() {
        // Needed for 80x24, where the terminal has one row fewer than the 25 of the model and a
        // cell by cell match of the whole picture is not possible.
        vt.feed(std::string_view(sink.out).substr(fed));
        fed = sink.out.size();
        return testsupport::view_diff(display.model(), vt);
    }
};

struct Mode {
    int cols, rows;
    bool truecolor;
};
// 80x25 has its edges where the model has them. On 132x43 the terminal's own wrapping, clamping
// and scrolling happen elsewhere, so the Display has to produce the effects at column 80 and row
// 25 itself.
const Mode kModes[] = {{80, 25, false}, {132, 43, false}, {80, 25, true}, {132, 43, true}};

// Each of the three box rows is exactly 80 glyphs and has no line feed after it: the next row
// starts where it does because column 80 wraps. The first is 1 + 78 + 1. A changed text in the
// second row must keep the total, or the frame shifts.
std::string menu_header() {
    std::string s = "\x1b[2J\n\x1b[0;34m\xda" + std::string(78, '\xc4') + "\xbf";
    s += "\xb3\x1b[36m" + std::string(8, '\xdb') + "\x1b[31m\xdb\x1b[0;41;1;36mP\x1b[33mageOne";
    s += "\x1b[0;31m\xdb\x1b[36m" + std::string(12, '\xdb') + "\x1b[46m \x1b[40m\xdb";
    s += "\x1b[1;33;46mQuillrest Magazine \x1b[0;36m" + std::string(14, '\xdb');
    s += "\x1b[1;30;46mVol.V No. 1 \x1b[0;36m\xdb\xdb\x1b[34m\xb3";
    s += "\xc0\xc4\xc4\xc2" + std::string(20, '\xc4') + "\xc2" + std::string(54, '\xc4') + "\xd9";
    return s + "\x1b[5;4H\xb3\x1b[0;31m<\x1b[1;32mA\x1b[0;31m>\x1b[1;33mnnouncements\x1b[23;1H\x1b[0m";
}

// The number of lines decides whether the prompt scrolls. After 22 lines the cursor is on row 23,
// the line feed of write_screen takes it to 24 and the prompt's own to 25. With 23 lines that last
// line feed falls on row 25 and scrolls.
std::string text_page(int lines) {
    std::string s = "\x1b[2J";
    for (int i = 1; i <= lines; ++i)
        s += "Line " + std::to_string(i) + " of a text page about the spring picnic at the board\n";
    return s;
}

// Each row carries its own number and a colour from 31 to 37, so a scroll by one row too many or
// too few changes the cells.
std::string numbered_rows() {
    std::string s = "\x1b[2J";
    for (int r = 1; r <= 25; ++r)
        s += cup(r, 1) + "\x1b[" + std::to_string(31 + r % 7) + "mrow " + std::to_string(r);
    return s;
}

struct AgreementCase {
    const char* name;
    std::vector<Step> steps;
};

// The cases sit where an 80x25 screen and an xterm-like terminal can part ways. Such a terminal
// holds back the wrap after a glyph in its last column until the next glyph comes, and clamps
// moves at its own edges, which are further out at 132x43. The last case cuts sequences between
// writes, so the parser's state has to survive from one call to the next.
std::vector<AgreementCase> agreement_cases() {
    return {
        {"full-width rows back to back", {screen_step(menu_header())}},
        {"glyph in column 80, then cursor moves",
         {screen_step("\x1b[2J\x1b[5;80HX\x1b[AY\x1b[2CZ\x1b[8;80HW\x1b[BV\x1b[3DU"
                 "\x1b[10;80HQ\x1b[s\x1b[12;1H\x1b[uR\x1b[14;80HS\nT\x1b[16;80Hab"
                 "\x1b[18;80HP\x1b[A\x1b[5CO\x1b[20;80HN\x1b[A\x1b[D\x1b[DM")}},
        {"2J with a background colour",
         {screen_step("\x1b[44m\x1b[2J\x1b[33mText on blue\x1b[10;10H\x1b[41;1mMore\x1b[0m"),
          text_step("\x1b[42m\x1b[2J"), text_step("\x1b[0mafter")}},
        {"relative moves that would clamp differently on a larger terminal",
         {screen_step("\x1b[2J\x1b[5;70H\x1b[20CX\x1b[20;5H\x1b[10BY\x1b[1;1H\x1b[200CZ"
                 "\x1b[24;80H\x1b[99B\x1b[5DW\x1b[3;3H\x1b[99A\x1b[99DV")}},
        {"line feeds on row 25 scroll",
         {screen_step(numbered_rows() + "\x1b[25;1H\x1b[42mgreen\n\n\x1b[0mplain\n\x1b[5;33mblink\n"),
          text_step("\x1b[0m")}},
        {"80 glyphs on row 25 scroll, 80 glyphs then a line feed leave a blank row",
         {screen_step(numbered_rows() + "\x1b[25;1H\x1b[44m" + std::string(80, '=') + "next" +
                 "\x1b[3;1H" + std::string(80, '-') + "\nafter")}},
        {"saved cursor across line feeds and compensated moves",
         {screen_step("\x1b[2J\x1b[5;10H\x1b[sabc\n\x1b[uX\x1b[A\n\x1b[9CY\x1b[7;1H\x1b[s\n\x1b[uZ")}},
        {"a text page and the page prompt",
         {text_step("\x1b[2J"), screen_step(text_page(22)), text_step("\nPage 1 of 3: D next, U previous")}},
        {"a page that ends on row 24 scrolls with the prompt",
         {screen_step(text_page(23)), text_step("\nPage 2 of 3: D next, U previous")}},
        {"low glyphs and high bytes",
         {screen_step(std::string("\x1b[2J\x04\x0f\x1f\x80\x9b\x9f\xff\x7f\x01\x02", 12) +
                 std::string(1, '\0') + "\xb0\xb1\xb2\xdb\xfe")}},
        {"colours",
         {screen_step("\x1b[2J\x1b[1;30mgrey\x1b[5;31mblinkred\x1b[0;33mbrown\x1b[1mbright"
                 "\x1b[0;;mreset\x1b[37;44mgrey-on-blue\x1b[40;5;1;37mwhite\x1b[0m"
                 "\x1b[2;1H\x1b[30;47mblack on grey\x1b[m\x1b[3;1H\x1b[36;41mcyan on red\x1b[0m")}},
        {"sequences outside the vocabulary",
         {screen_step("\x1b[2J\x1b[?25l\x1b]0;title\x07\x1b[2 qab\x1b[5;5f\x1b[Kc\x1b(0d\x1b" "7e")}},
        {"a sequence split across writes",
         {text_step("\x1b[2J\x1b[1"), text_step("0;20HX\x1b"), text_step("[1;3"), text_step("2mY"), text_step("\x1b[0m")}},
    };
}

TEST(StreamOnTerminal, AgreesWithAnXtermLikeTerminal) {
    for (const auto& c : agreement_cases())
        for (const Mode& m : kModes) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(m.cols) + "x" +
                         std::to_string(m.rows) + (m.truecolor ? " truecolor" : ""));
            Rig rig(tty_caps(m.cols, m.rows, m.truecolor));
            for (const auto& s : c.steps) {
                write(rig.display, s);
                // Compared after each step, so that a failure names the write that caused it and a
                // later clear cannot hide a wrong picture.
                ASSERT_EQ(rig.agree(), "") << "after " << s.bytes;
            }
            // The model itself follows the stream's semantics, whatever went to the terminal.
            ScreenModel reference;
            reference.reset();
            // The reference model gets the bytes directly. It must be given the line feed that
            // write_screen adds, or the cells part at the first Screen that scrolls.
            for (const auto& s : c.steps) reference.feed(s.bytes + (s.kind == Step::Screen ? "\n" : ""));
            EXPECT_TRUE(same_cells(rig.display.model(), reference));
        }
}

TEST(StreamOnTerminal, ScreensAgreeHelperReportsTheFirstDisagreement) {
    // An empty string means agreement. Returning to the menu after the page checks that a Screen
    // also comes out right when it replaces a different one.
    const std::string menu = menu_header(), page = text_page(22);
    EXPECT_EQ(testsupport::screens_agree({menu, page, menu}, 80, 25), "");
    EXPECT_EQ(testsupport::screens_agree({menu, page}, 132, 43, true), "");
    // A 79-column terminal gets the size notice instead of the picture: that must be reported.
    const std::string diff = testsupport::screens_agree({menu}, 79, 25);
    EXPECT_NE(diff.find("Screen 0:"), std::string::npos) << diff;
}

// Builds at least size bytes from six equally likely kinds of piece; the last piece may run past
// the size. The weights lean towards cursor moves, which take two of the six.
std::string random_stream(std::mt19937& rng, size_t size) {
    std::string s;
    // Gives 0 to n - 1, so n has to be at least 1.
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    while (s.size() < size) {
        switch (pick(6)) {
        case 0:
            // Up to 29 bytes of any value, ESC and control bytes included, so that broken and
            // unfinished sequences occur as well.
            for (int k = pick(30); k > 0; --k) s += char(rng());
            break;
        case 1:
        case 2:
            // One or two numbers from 0 to 89, which reach past column 80 and past the last row of
            // both terminal sizes. J stands twice among the ten final letters and so comes up
            // twice as often as the others.
            s += "\x1b[" + std::to_string(pick(90)) + (pick(2) ? ";" + std::to_string(pick(90)) : "") +
                 "ABCDHJmsuJ"[pick(10)];
            break;
        case 3:
            // The first number runs from 30 to 47, which covers text and background colours and
            // the values in between.
            s += "\x1b[" + std::to_string(30 + pick(18)) + ";" + std::to_string(pick(6)) + "m";
            break;
        case 4:
            // Up to 99 copies of one glyph from 0x20 to 0xFF: more than a row holds, so a run can
            // cross the right edge and, near the bottom, scroll.
            s += std::string(size_t(pick(100)), char(0x20 + pick(0xE0)));
            break;
        default:
            s += "\n";
        }
    }
    return s;
}

TEST(StreamOnTerminal, RandomStreamsAgree) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(std::to_string(m.cols) + "x" + std::to_string(m.rows));
        // The seed is fixed for each mode, for example 1995 + 132 + 1 = 2128 for the larger size
        // in truecolor, so a failure comes back on the next run while the four modes get different
        // streams.
        std::mt19937 rng(1995 + m.cols + m.truecolor);
        const std::string stream = random_stream(rng, 150000);
        Rig rig(tty_caps(m.cols, m.rows, m.truecolor));
        for (size_t off = 0; off < stream.size();) {
            // Pieces of 1 to 1500 bytes cut the stream without regard to sequences, so many are
            // split over two writes. The 1 also keeps the loop moving.
            const size_t n = std::min(stream.size() - off, size_t(1 + rng() % 1500));
            rig.display.write_text(std::string_view(stream).substr(off, n));
            off += n;
            ASSERT_EQ(rig.agree(), "") << "after byte " << off;
        }
    }
}

TEST(StreamOnTerminal, EachWriteReachesTheSinkInOneCall) {
    // More than 200000 bytes in one Screen, to show that a large amount of output is not split
    // into several sink calls either.
    std::string huge;
    while (huge.size() < 200000) huge += "\x1b[1;3" + std::to_string(huge.size() % 8) + "mSome text \xdb\xb1\n";
    Rig rig(tty_caps(80, 25));
    const std::vector<Step> steps = {screen_step(menu_header()), text_step("\x1b[2J"), screen_step(text_page(22)),
                                     text_step("\nPage 1 of 3"), screen_step(huge), screen_step("abc\n\n")};
    for (const auto& s : steps) {
        // The counter is read before each step and compared with a difference of one, which
        // catches a step that writes nothing as well as one that writes twice.
        const int before = rig.sink.writes;
        write(rig.display, s);
        EXPECT_EQ(rig.sink.writes, before + 1);
    }
    // Console operations that change the screen: one write each; a colour change: none.
    uint8_t buf[49 * 18 * 2];
    // The operations run in this order on one display and build on each other: the window set
    // first is the one cleared and written to, and restore puts back what was saved under it.
    const std::vector<std::pair<const char*, std::function<void(Display&)>>> ops = {
        {"set window", [](Display& d) { d.set_window(17, 4, 65, 21); }},
        {"clear window", [](Display& d) { d.clear_window(); }},
        {"write string", [](Display& d) { d.write_string(std::string(300, '\xb0')); }},
        {"write char", [](Display& d) { d.write_char('k'); }},
        {"formatted", [](Display& d) { d.write_formatted("File: %s", "NOTES.TXT"); }},
        {"restore", [&buf](Display& d) { d.restore_rect(17, 4, 65, 21, buf); }},
    };
    rig.display.set_text_background(3);  // no cell changes: nothing written
    EXPECT_EQ(rig.sink.writes, int(steps.size()));
    // Has to come before the operations, while the page is still whole, because restore reads this
    // buffer. It holds 49 columns by 18 rows at two bytes a cell.
    ASSERT_TRUE(rig.display.save_rect(17, 4, 65, 21, buf));
    for (const auto& [name, op] : ops) {
        const int before = rig.sink.writes;
        op(rig.display);
        EXPECT_EQ(rig.sink.writes, before + 1) << name;
    }
    EXPECT_EQ(rig.agree(), "");
}

TEST(StreamOnTerminal, HeldOutputGoesOutInOneWriteOnFlushOrFinish) {
    // flush() and finish() must both send what is held; they differ in that finish() also gives
    // the terminal back.
    for (bool finish : {false, true}) {
        Rig rig(tty_caps(132, 43));
        rig.display.hold_until_flush(true);
        rig.display.write_screen(text_page(22));
        rig.display.write_text("\nPage 1 of 3");
        rig.display.set_window(17, 4, 65, 21);
        rig.display.write_string("held");
        EXPECT_EQ(rig.sink.writes, 0);
        if (finish) rig.display.finish();
        else rig.display.flush();
        EXPECT_EQ(rig.sink.writes, 1);
        rig.display.flush();  // nothing more to send
        EXPECT_EQ(rig.sink.writes, 1);
        if (finish) {  // the held output, then the terminal given back
            const std::string_view back = screen::TerminalView::give_back_bytes();
            // The closing bytes are cut off before agree() feeds libvterm, since they would take
            // the held picture away again. The check with ends_with comes first so that resize
            // removes these bytes and nothing else.
            ASSERT_TRUE(rig.sink.out.ends_with(back));
            rig.sink.out.resize(rig.sink.out.size() - back.size());
        }
        EXPECT_EQ(rig.agree(), "") << (finish ? "finish" : "flush");
    }
}

// The device-attributes question goes out behind the held output, in the same write; with
// nothing written since the last question there is nothing to ask. Off a terminal, never.
TEST(StreamOnTerminal, QuestionGoesOutInTheSameWriteAsTheHeldOutput) {
    Rig rig(tty_caps(80, 25));
    rig.display.hold_until_flush(true);
    rig.display.write_screen(text_page(22));
    rig.display.write_text("\nPage 1 of 3");
    // True means that the question is queued, not sent: the sink has still seen no write until
    // flush().
    EXPECT_TRUE(rig.display.ask("\x1b[c"));
    EXPECT_EQ(rig.sink.writes, 0);
    rig.display.flush();
    EXPECT_EQ(rig.sink.writes, 1);
    EXPECT_TRUE(rig.sink.out.ends_with("\nPage 1 of 3\x1b[c"));
    // No output has followed the last question, so this one is refused and the flush after it has
    // nothing to send.
    EXPECT_FALSE(rig.display.ask("\x1b[c"));
    rig.display.flush();
    EXPECT_EQ(rig.sink.writes, 1);
    rig.display.set_window(17, 4, 65, 21);
    rig.display.write_string("help");  // the console draws: a question again
    EXPECT_TRUE(rig.display.ask("\x1b[c"));
    rig.display.flush();
    EXPECT_EQ(rig.sink.writes, 2);
    EXPECT_TRUE(rig.sink.out.ends_with("\x1b[c"));
    EXPECT_EQ(rig.agree(), "");

    StringSink pipe;
    TermCaps off;
    // With file false the five bytes are expected right after flush(), although they are far short
    // of a 512-byte block, and without the question behind them.
    off.file = false;
    Display d(pipe, off);
    d.write_screen("abc");
    EXPECT_FALSE(d.ask("\x1b[c"));
    d.flush();
    EXPECT_EQ(pipe.out, "abc\r\n");
}

TEST(StreamOnTerminal, ScreensWithAndWithoutTrailingLineFeeds) {
    struct Case {
        std::string screen;
        Pos cursor;
    };
    // In the stream a line feed also returns to column 1: after "abc" and the added line feed the
    // cursor is at 2;1, not 2;4. The console keeps the column instead, as its own cases show.
    const Case cases[] = {
        {"\x1b[2Jabc", {2, 1}},
        {"\x1b[2Jabc\n", {3, 1}},
        {"\x1b[2Jabc\n\n", {4, 1}},
        {"\x1b[2J\x1b[25;1Habc", {25, 1}},  // the added line feed scrolls
    };
    for (const auto& c : cases)
        for (const Mode& m : kModes) {
            Rig rig(tty_caps(m.cols, m.rows, m.truecolor));
            rig.display.write_screen(c.screen);
            EXPECT_EQ(rig.display.model().cursor, c.cursor) << c.screen;
            EXPECT_EQ(rig.agree(), "") << c.screen;
        }
}

TEST(StreamOnTerminal, ColourForms) {
    struct Case {
        std::string screen;
        bool truecolor;
        std::string must_contain;
    };
    // Attributes of the model map to colours, not to text styles: "1;30" must become 90, or
    // 85;85;85 in truecolor. Plain 33 is 170;85;0, with less green than red, which is what makes
    // it brown.
    const Case cases[] = {
        // After the clear to grey on black only what changes: dark grey as a bright colour, not
        // as bold; brown, not yellow.
        {"\x1b[1;30mX", false, "\x1b[90mX"},
        {"\x1b[1;33mX", false, "\x1b[93mX"},
        {"\x1b[33mX", false, "\x1b[33mX"},
        {"\x1b[5;34;47mX", false, "\x1b[5;34;47mX"},
        {"\x1b[33mX", true, "\x1b[38;2;170;85;0mX"},
        {"\x1b[1;30;44mX", true, "\x1b[38;2;85;85;85;48;2;0;0;170mX"},
        {"\x1b[1;37mX", true, "\x1b[38;2;255;255;255mX"},
    };
    for (const auto& c : cases) {
        Rig rig(tty_caps(80, 25, c.truecolor));
        rig.display.write_text(c.screen);
        EXPECT_NE(rig.sink.out.find(c.must_contain), std::string::npos) << rig.sink.out;
        // Bold is looked for both in the bytes and, below, in the cell libvterm shows, since a
        // terminal may draw bold text in another weight or colour.
        EXPECT_EQ(rig.sink.out.find("\x1b[1;"), std::string::npos) << "bold emitted";
        EXPECT_EQ(rig.agree(), "");
        EXPECT_FALSE(rig.vt.cell(1, 1).bold);
        // Bit 0x80 of the attribute is blink, so "5;34;47" has to blink on the terminal and the
        // other cases must not.
        EXPECT_EQ(rig.vt.cell(1, 1).blink, (rig.display.model().at(1, 1).attr & 0x80) != 0);
    }
}

TEST(StreamOnTerminal, GlyphsAsUtf8OrRawBytes) {
    // The literal is split before the A because a hex escape takes in each hex digit that follows:
    // "\xdbA" would be read as one number.
    const std::string bytes = "\xc4\x04\x0f\x1f\xdb" "A\xff";
    StringSink utf8_sink, raw_sink;
    {
        Display utf8(utf8_sink, tty_caps(80, 25, false, true));
        Display raw(raw_sink, tty_caps(80, 25, false, false));
        utf8.write_text(bytes);
        raw.write_text(bytes);
    }
    EXPECT_NE(utf8_sink.out.find("\u2500\u2666\u263C\u25BC\u2588A\u00A0"), std::string::npos);
    EXPECT_NE(raw_sink.out.find(bytes), std::string::npos);
    // 0xE2 starts the UTF-8 form of the line and block glyphs and does not occur in the input, so
    // finding none shows that the raw display encoded nothing.
    EXPECT_EQ(raw_sink.out.find("\xe2"), std::string::npos);
}

// The run copy takes plain ASCII only, in whole blocks of sixteen, then of eight, and leaves the cells and the bytes a
// glyph at a time would: a block with one byte outside 0x20-0x7E anywhere in it is left alone.
TEST(StreamOnTerminal, AsciiCopyAgreesWithGlyphByGlyph) {
    const screen::GlyphEncoding glyphs(tty_caps(80, 25));
    // The lengths lie on and beside the multiples of eight and sixteen, where the block loops
    // start and stop, and end with a full row of 80.
    for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 40, 48, 80})
        for (size_t odd = 0; odd <= n; ++odd)
            for (uint8_t b : {0x1F, 0x20, 0x41, 0x7E, 0x7F, 0x80, 0xDB}) {
                std::string text;
                // Steps through the printable range and wraps inside it: i = 13 gives 0x7B, i = 14
                // gives 0x23. Neighbours differ, so a block copied to the wrong place is noticed.
                for (size_t i = 0; i < n; ++i) text += char(0x20 + (i * 7) % 0x5F);
                if (odd < n) text[odd] = char(b);
                Cell cells[screen::kCols] = {};
                char out[screen::kCols * screen::kMaxUtf8 + 16] = {};
                size_t k = 0;
                // Returns the end of what was written to out and leaves in k the number of glyphs
                // copied; the caller has to deal with the text from k onwards.
                char* const end = screen::copy_ascii(out, cells, text.data(), n, 0x1E, k);
                SCOPED_TRACE("length " + std::to_string(n) + ", byte " + std::to_string(b) + " at " +
                             std::to_string(odd));
                const size_t ascii = b >= 0x20 && b <= 0x7E ? n : odd;  // the plain ASCII before the first other byte
                // With length 31 and the other byte at 25, one block of sixteen and one of eight
                // fit before it, so k is 24. With the byte at 12 the sixteen is refused, the first
                // eight still go, and k is 8.
                EXPECT_EQ(k, ascii / 8 * 8);  // every block of sixteen, then of eight, before the other byte
                std::string expected;
                for (size_t i = 0; i < k; ++i) {
                    char g[screen::kMaxUtf8 + 1];
                    expected.append(g, glyphs.encode(g, uint8_t(text[i])));
                    EXPECT_EQ(cells[i], (Cell{uint8_t(text[i]), 0x1E}));
                }
                EXPECT_EQ(std::string(out, size_t(end - out)), expected);
                // Cells from k onwards must be as they were: a refused block may not leave part of
                // its glyphs behind.
                for (size_t i = k; i < size_t(screen::kCols); ++i) EXPECT_EQ(cells[i], Cell{});
            }
}

// No byte 0x80-0x9F reaches a terminal that would take it as a C1 control: through an 8-bit
// locale's charset (the save dialog's echo of typed C1 bytes included), or as UTF-8, where
// such bytes only continue a character. A PC font gets the CP437 bytes as they are.
TEST(StreamOnTerminal, NoC1ControlsOffAPcFont) {
    terminal::TermEnv latin1;
    latin1.lang = "de_DE.ISO-8859-1";
    TermCaps eight = terminal::caps_from_environment(latin1);
    // caps_from_environment leaves tty false, so it is set here to make the Display draw as on a
    // terminal.
    eight.tty = true;
    TermCaps utf8 = tty_caps(80, 25), pc = tty_caps(80, 25, false, false);
    std::string all;
    // 224 glyphs starting at 0x20, so all[i] is the byte 0x20 + i. The control bytes are left out
    // because the stream would act on some of them.
    for (int b = 0x20; b < 0x100; ++b) all += char(b);
    for (const TermCaps& caps : {eight, utf8, pc}) {
        SCOPED_TRACE(caps.utf8 ? "UTF-8" : caps.eight_bit ? "Latin-1" : "PC font");
        StringSink sink;
        Display d(sink, caps);
        d.write_screen("\x1b[2J" + all);
        d.set_window(13, 6, 54, 14);
        // Typed characters take the console's path to the terminal and not the stream's, so the C1
        // values are sent that way too.
        for (uint8_t typed : {0x9B, 0x90, 0x9D, 0x85}) d.write_char(typed);
        d.finish();
        for (size_t i = 0; i < sink.out.size(); ++i) {
            const uint8_t b = uint8_t(sink.out[i]);
            if (caps.utf8) {
                // Walks character by character, so that a continuation byte is not mistaken for a
                // C1 control. C2 9B would decode to U+009B and fail, while C2 A2 is U+00A2 and
                // passes.
                if (b >= 0xC2 && b < 0xE0 && i + 1 < sink.out.size()) {
                    const char32_t cp = char32_t((b & 0x1F) << 6 | (uint8_t(sink.out[i + 1]) & 0x3F));
                    EXPECT_FALSE(cp >= 0x80 && cp < 0xA0) << "U+" << std::hex << uint32_t(cp);
                    // Steps over the continuation byte just decoded; left in place, the next round
                    // would report it as a bare one.
                    ++i;
                } else if (b >= 0xE0 && b < 0xF0) {
                    i += 2;  // three bytes: never U+0080-U+009F
                } else if (b >= 0x80 && b < 0xA0) {
                    ADD_FAILURE() << "a bare continuation byte";
                }
            } else if (!caps.eight_bit) {
                continue;
            } else {
                EXPECT_FALSE(b >= 0x80 && b < 0xA0) << "byte " << int(b) << " at " << i;
            }
        }
        if (!caps.utf8 && !caps.eight_bit) {
            // The byte 0x9B stands at index 0x9B - 0x20, so this looks for 0x9B to 0x9F next to
            // each other, unchanged.
            EXPECT_NE(sink.out.find(all.substr(0x9B - 0x20, 5)), std::string::npos) << "CP437 bytes raw";
        }
        if (caps.eight_bit) {
            EXPECT_NE(sink.out.find("\xE9"), std::string::npos) << "é as Latin-1";
            EXPECT_NE(sink.out.find("\xA2\xC9"), std::string::npos) << "the echo of 0x9B 0x90 as ¢ É";
        }
    }
}

// ---------------------------------------------------------------- text-window console

char bg_char(int row) { return char('a' + row % 26); }
constexpr uint8_t kBgAttr = 0x79;  // bright blue on grey

// Every cell filled, so that any change shows; (25, 80) stays blank so nothing scrolls.
std::string background() {
    std::string s = "\x1b[2J\x1b[1;34;47m";
    // The last row gets 79 glyphs. An 80th would take the cursor past the bottom corner and scroll
    // the rows, and bg_cell() would no longer describe them.
    for (int r = 1; r <= 25; ++r) s += cup(r, 1) + std::string(r == 25 ? 79 : 80, bg_char(r));
    // Puts the stream back to attribute 0x07 and the cursor to 1;1. The cases count on both:
    // check_console_case expects the stream attribute 0x07, and cases that set no window start at
    // 1;1.
    return s + "\x1b[0m\x1b[H";
}

// Has to match background() cell for cell. Each row has its own letter, row 1 "b" and row 25 "z",
// so bg_cell(6, 10) found on row 5 proves a scroll by one.
Cell bg_cell(int row, int col) {
    return row == 25 && col == 80 ? Cell{} : Cell{uint8_t(bg_char(row)), kBgAttr};
}

struct CellCheck {
    int row, col;
    Cell cell;
};

struct Rect {
    // With right below left, contains() is false for each cell. A case that gives {} as its
    // touched area therefore claims that the whole background is intact.
    int left = 0, top = 0, right = -1, bottom = -1;  // empty by default
    bool contains(int r, int c) const { return c >= left && c <= right && r >= top && r <= bottom; }
};

// Cases fill these fields by position. The expected values describe the state after run. Take care
// with the order of numbers: a Rect is left, top, right, bottom, while cursor and cells are row,
// column.
struct ConsoleCase {
    const char* name;
    std::function<void(Display&)> run;
    Pos cursor;
    uint8_t text_attr;
    Rect window;
    Rect touched;  // cells outside it keep the background
    std::vector<CellCheck> cells;
};

const Rect kWhole{1, 1, 80, 25};

// 17 rows of 49 glyphs without line feeds, which fall into place only in a window 49 columns wide.
// The cross line on the second row wins over the side line in the second column.
std::string panel_text() {
    std::string s;
    for (int row = 0; row < 17; ++row)
        for (int col = 0; col < 49; ++col) s += char(row == 1 ? '\xcd' : col == 1 ? '\xba' : 'h');
    return s;
}

std::vector<ConsoleCase> console_cases() {
    return {
        {"window past row 25 is refused",
         [](Display& d) {
             ASSERT_TRUE(d.set_window(5, 5, 20, 10));
             d.write_string("ab");
             // A refused window must leave the earlier one and the cursor alone, so the cursor is
             // still behind "ab" at 5;7.
             EXPECT_FALSE(d.set_window(1, 1, 80, 26));
         },
         {5, 7}, 0x07, {5, 5, 20, 10}, {5, 5, 6, 5}, {{5, 5, {'a', 0x07}}}},
        {"window with left beyond right is refused",
         [](Display& d) {
             ASSERT_TRUE(d.set_window(3, 3, 9, 9));
             // Three ways to be refused: left beyond right, column 0, and top below bottom.
             EXPECT_FALSE(d.set_window(50, 1, 40, 25));
             EXPECT_FALSE(d.set_window(0, 1, 40, 25));
             EXPECT_FALSE(d.set_window(1, 9, 40, 8));
         },
         {3, 3}, 0x07, {3, 3, 9, 9}, {}, {}},
        {"LF then CR go to the left column of the next row",
         [](Display& d) {
             d.set_window(13, 5, 54, 20);
             // The line feed goes down to row 6 at column 15, and the CR then returns to the
             // window's left column, 13, not to column 1.
             d.write_string("ab\n\r");
         },
         {6, 13}, 0x07, {13, 5, 54, 20}, {13, 5, 14, 5}, {{5, 13, {'a', 0x07}}, {5, 14, {'b', 0x07}}}},
        {"LF alone keeps the column",
         [](Display& d) {
             d.set_window(13, 5, 54, 20);
             d.write_string("ab\ncd");
         },
         {6, 17}, 0x07, {13, 5, 54, 20}, {13, 5, 16, 6}, {{6, 15, {'c', 0x07}}, {6, 16, {'d', 0x07}}}},
        {"text reaching the right column goes on at the left column",
         [](Display& d) {
             d.set_window(13, 5, 54, 20);
             // Columns 13 to 54 are 42 wide, so the x's fill the row exactly and the "y" opens the
             // next.
             d.write_string(std::string(42, 'x') + "y");
         },
         {6, 14}, 0x07, {13, 5, 54, 20}, {13, 5, 54, 6}, {{5, 54, {'x', 0x07}}, {6, 13, {'y', 0x07}}}},
        {"text passing the bottom row scrolls only the window",
         [](Display& d) {
             d.set_text_background(2);
             d.set_window(10, 5, 20, 7);
             // The window is 11 columns by 3 rows, so A, B and C fill it. Going past the last cell
             // scrolls it by one: B and C move up, the A row is lost, and "D" starts a new row
             // whose other cells are blanks in 0x27.
             d.write_string(std::string(11, 'A') + std::string(11, 'B') + std::string(11, 'C') + "D");
         },
         {7, 11}, 0x27, {10, 5, 20, 7}, {10, 5, 20, 7},
         {{5, 10, {'B', 0x27}}, {6, 20, {'C', 0x27}}, {7, 10, {'D', 0x27}}, {7, 11, {' ', 0x27}},
          {7, 20, {' ', 0x27}}, {4, 10, bg_cell(4, 10)}, {8, 10, bg_cell(8, 10)}}},
        {"a line feed on the bottom row scrolls the window",
         [](Display& d) {
             d.set_window(10, 5, 20, 7);
             // Two line feeds reach the bottom row and the third scrolls. The "A" leaves at the
             // top, what was on row 6 is now on row 5, and "B" lands in column 11 because the
             // column was kept.
             d.write_string("A\n\n\nB");
         },
         {7, 12}, 0x07, {10, 5, 20, 7}, {10, 5, 20, 7},
         {{5, 10, bg_cell(6, 10)}, {6, 10, bg_cell(7, 10)}, {7, 10, {' ', 0x07}}, {7, 11, {'B', 0x07}}}},
        {"backspace stops at the left column",
         [](Display& d) {
             d.set_window(13, 5, 54, 20);
             // At the left column the backspace has nowhere to go, so X is written at column 13.
             // In the next write it steps back onto the "b" at 15, which the Y replaces.
             d.write_string("\bX");
             d.write_string("ab\bY");
         },
         {5, 16}, 0x07, {13, 5, 54, 20}, {13, 5, 15, 5}, {{5, 13, {'X', 0x07}}, {5, 15, {'Y', 0x07}}}},
        {"a bell ends the write and puts the cursor back",
         [](Display& d) {
             d.set_window(13, 5, 54, 20);
             // "cd" is not written, and the cursor returns to 5;13, where this write began,
             // although "ab" stays on the screen.
             d.write_string("ab\acd");
         },
         {5, 13}, 0x07, {13, 5, 54, 20}, {13, 5, 14, 5},
         {{5, 13, {'a', 0x07}}, {5, 14, {'b', 0x07}}, {5, 15, bg_cell(5, 15)}}},
        {"text colour 0x84 after background 7 is 0xF4",
         [](Display& d) {
             d.set_text_background(7);
             // Bit 0x80 belongs to the text colour and not to the background: 0x70 from the
             // background, 0x80 and 4 from the colour make 0xF4.
             d.set_text_color(0x84);
             d.write_string("R");
         },
         {1, 2}, 0xF4, kWhole, {1, 1, 1, 1}, {{1, 1, {'R', 0xF4}}}},
        {"colour and background keep each other's bits",
         [](Display& d) {
             // Followed through: 0x0E, then 0x1E with background 1, then 0x9C with colour 0x8C.
             // Background 0x0A counts as 2, since its bit 3 is dropped, and the blink bit stays:
             // 0xAC.
             d.set_text_color(0x0E);
             d.set_text_background(1);
             d.set_text_color(0x8C);
             d.set_text_background(0x0A);
         },
         {1, 1}, 0xAC, kWhole, {}, {}},
        {"save then restore brings back characters and colours",
         [](Display& d) {
             std::vector<uint8_t> buf(49 * 18 * 2);
             ASSERT_TRUE(d.save_rect(17, 4, 65, 21, buf.data()));
             d.set_text_background(3);
             d.set_window(17, 4, 65, 21);
             d.clear_window();
             // The window holds 882 cells, so 900 glyphs make it scroll. The restore therefore has
             // to bring back cells that were overwritten and moved as well.
             d.write_string(std::string(900, '\xdb'));
             d.restore_rect(17, 4, 65, 21, buf.data());
             d.set_window(1, 1, 80, 25);
         },
         {1, 1}, 0x37, kWhole, {}, {}},
        {"save keeps character then attribute, row by row",
         [](Display& d) {
             uint8_t buf[2 * 2 * 2];
             ASSERT_TRUE(d.save_rect(79, 24, 80, 25, buf));
             // The rectangle takes in the blank corner at 25;80, so the last pair is a space in
             // 0x07 and not the letter of row 25.
             const uint8_t expected[] = {uint8_t(bg_char(24)), kBgAttr, uint8_t(bg_char(24)), kBgAttr,
                                         uint8_t(bg_char(25)), kBgAttr, ' ', 0x07};
             EXPECT_EQ(std::memcmp(buf, expected, sizeof expected), 0);
         },
         {1, 1}, 0x07, kWhole, {}, {}},
        {"a rectangle that does not fit is not saved",
         [](Display& d) {
             uint8_t buf[64];
             // The fill value would show a refused save that had already written part of its
             // rectangle.
             std::memset(buf, 0xAB, sizeof buf);
             // Each rectangle breaks one rule: left 0, right 81, left beyond right, bottom 26, top
             // 0.
             const int rects[][4] = {{0, 1, 10, 1}, {1, 1, 81, 1}, {5, 1, 4, 1}, {1, 25, 1, 26}, {1, 0, 1, 1}};
             for (const auto& r : rects) EXPECT_FALSE(d.save_rect(r[0], r[1], r[2], r[3], buf));
             for (uint8_t b : buf) ASSERT_EQ(b, 0xAB);
             d.restore_rect(0, 1, 10, 1, buf);  // nor restored
         },
         {1, 1}, 0x07, kWhole, {}, {}},
        {"clear fills the window with spaces in the text attribute",
         [](Display& d) {
             d.set_text_background(4);
             d.set_window(30, 10, 40, 12);
             d.write_string("zz");
             // Clearing also takes the cursor back to the window's top left cell, so it ends at
             // 10;30 and not behind "zz".
             d.clear_window();
         },
         {10, 30}, 0x47, {30, 10, 40, 12}, {30, 10, 40, 12},
         {{10, 30, {' ', 0x47}}, {12, 40, {' ', 0x47}}, {11, 35, {' ', 0x47}}, {9, 30, bg_cell(9, 30)}}},
        {"ESC, TAB and NUL are glyphs in the window",
         [](Display& d) { d.write_string(std::string("\x1b[2J\t\0", 6)); },
         {1, 7}, 0x07, kWhole, {1, 1, 6, 1},
         {{1, 1, {0x1B, 0x07}}, {1, 2, {'[', 0x07}}, {1, 5, {0x09, 0x07}}, {1, 6, {0x00, 0x07}}}},
        {"the formatted write takes its argument as data",
         [](Display& d) {
             d.set_window(1, 3, 80, 25);
             // The argument is full of conversions that must come out as text: "N %s%d%n!" is nine
             // glyphs. The next write adds the seven of " 100% x", which leaves the cursor at
             // column 17.
             d.write_formatted("N %s!", "%s%d%n");
             d.write_formatted(" 100%% %s", "x");
         },
         {3, 17}, 0x07, {1, 3, 80, 25}, {1, 3, 16, 3},
         {{3, 1, {'N', 0x07}}, {3, 3, {'%', 0x07}}, {3, 4, {'s', 0x07}}, {3, 8, {'n', 0x07}},
          {3, 9, {'!', 0x07}}, {3, 14, {'%', 0x07}}, {3, 15, {' ', 0x07}}, {3, 16, {'x', 0x07}}}},
        {"a help panel of 833 characters fills 17 rows of a 49-column window",
         [](Display& d) {
             d.set_text_color(0);
             d.set_text_background(3);
             d.set_window(17, 4, 65, 21);
             // 833 glyphs fill 17 of the 18 rows exactly. The cursor moves on to 21;17 without a
             // scroll, so the last row still shows the background.
             d.write_string(panel_text());
         },
         {21, 17}, 0x30, {17, 4, 65, 21}, {17, 4, 65, 20},
         {{4, 17, {'h', 0x30}}, {5, 40, {0xCD, 0x30}}, {20, 18, {0xBA, 0x30}}, {20, 65, {'h', 0x30}},
          {21, 17, bg_cell(21, 17)}}},
        {"a cursor the stream left outside the window starts at the nearest window cell",
         [](Display& d) {
             d.set_window(17, 4, 65, 21);
             // The stream ignores the window and can put the shared cursor outside it. The next
             // console write begins at the nearest cell inside, here the corner 4;17.
             d.write_text("\x1b[1;1H");
             d.write_char('Z');
         },
         {4, 18}, 0x07, {17, 4, 65, 21}, {17, 4, 17, 4}, {{4, 17, {'Z', 0x07}}}},
    };
}

void check_console_case(const ConsoleCase& c, const Display& d) {
    const ScreenModel& m = d.model();
    EXPECT_EQ(m.cursor, c.cursor) << m.cursor.row << ";" << m.cursor.col;
    // Cast to int so that a failure prints numbers and not characters.
    EXPECT_EQ(int(d.text_attr()), int(c.text_attr));
    EXPECT_EQ(d.window_left(), c.window.left);
    EXPECT_EQ(d.window_top(), c.window.top);
    EXPECT_EQ(d.window_right(), c.window.right);
    EXPECT_EQ(d.window_bottom(), c.window.bottom);
    for (const auto& k : c.cells) EXPECT_EQ(m.at(k.row, k.col), k.cell) << k.row << ";" << k.col;
    // Counts the changed cells and checks once, so a scroll gone wrong gives one message and not
    // up to 2000.
    int changed_outside = 0;
    for (int r = 1; r <= 25; ++r)
        for (int col = 1; col <= 80; ++col)
            if (!c.touched.contains(r, col) && !(m.at(r, col) == bg_cell(r, col))) ++changed_outside;
    EXPECT_EQ(changed_outside, 0);
    EXPECT_EQ(m.attr, 0x07);  // the stream's attribute is not the console's
}

TEST(Console, EdgeCasesOffTerminal) {
    for (const auto& c : console_cases()) {
        SCOPED_TRACE(c.name);
        StringSink sink;
        Display d(sink, TermCaps{});
        d.write_text(background());
        const size_t before = sink.out.size();
        c.run(d);
        check_console_case(c, d);
        // One case also writes stream text, and the size still holds. The background is 2186
        // bytes, of which 2048 have gone out and 138 wait; the six bytes of that case join them
        // without filling a block.
        EXPECT_EQ(sink.out.size(), before);
    }
}

TEST(Console, EdgeCasesOnTerminalAgree) {
    for (const auto& c : console_cases())
        for (const Mode& m : kModes) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(m.cols) + "x" + std::to_string(m.rows));
            Rig rig(tty_caps(m.cols, m.rows, m.truecolor));
            rig.display.write_text(background());
            c.run(rig.display);
            // The same expected values as off a terminal, since what the model holds does not
            // depend on the output. agree() then adds that the terminal shows it.
            check_console_case(c, rig.display);
            EXPECT_EQ(rig.agree(), "");
        }
}

TEST(Console, BellRingsOnTheTerminalOnly) {
    Rig rig(tty_caps(80, 25));
    rig.display.write_string("a\ab");
    EXPECT_NE(rig.sink.out.find('\a'), std::string::npos);
    StringSink file;
    Display off(file, TermCaps{});
    off.write_string("a\ab");
    // finish() would send anything held back, so the empty result shows that neither the text nor
    // the bell was queued for the file.
    off.finish();
    EXPECT_EQ(file.out, "");
}

// The help pop-up as the reader draws it: over a busy Screen, in the middle of the stream's
// own colours, then restored; afterwards the stream continues as if nothing had happened.
// Over a busy page and a nearly blank one (where drawing back the cells the panel covered
// would take more than repainting the page): the terminal shows the model, and the restore
// never writes more than a repaint of the page.
TEST(Console, HelpPopupDrawAndRestore) {
    const std::string busy = menu_header() + numbered_rows() + "\x1b[22;5H\x1b[1;33;44mwaiting";
    const std::string blank = "\x1b[2J\x1b[3;5Hone short line\x1b[22;5H\x1b[1;33;44mwaiting";
    for (const std::string& page : {busy, blank})
    for (const Mode& m : kModes) {
        SCOPED_TRACE(std::to_string(m.cols) + "x" + std::to_string(m.rows) + (&page == &busy ? " busy" : " blank"));
        Rig rig(tty_caps(m.cols, m.rows, m.truecolor));
        StringSink plain_sink;
        // A second display gets the same stream and no pop-up. It supplies the size of a full
        // repaint and the cells to expect once the stream goes on.
        Display plain(plain_sink, tty_caps(m.cols, m.rows, m.truecolor));
        rig.display.write_screen(page);
        plain.write_screen(page);
        ASSERT_EQ(rig.agree(), "");
        const ScreenModel before = rig.display.model();

        Display& d = rig.display;
        // 49 columns by 18 rows by two bytes: the size save_rect needs for this window.
        std::vector<uint8_t> buf(1764);
        d.set_text_color(0);
        d.set_text_background(3);
        // Has to be saved before the panel is written, as the buffer is the sole source of the
        // covered cells.
        ASSERT_TRUE(d.save_rect(17, 4, 65, 21, buf.data()));
        ASSERT_TRUE(d.set_window(17, 4, 65, 21));
        d.write_string(panel_text());
        ASSERT_EQ(rig.agree(), "") << "panel shown";
        EXPECT_EQ(rig.vt.cell(4, 17).bg, 3);
        // Marks the output just before the restore and measures just after it, so the bytes of the
        // set_window that follows are not counted.
        const size_t mark = rig.sink.out.size();
        d.restore_rect(17, 4, 65, 21, buf.data());
        const size_t restored = rig.sink.out.size() - mark;
        ASSERT_TRUE(d.set_window(1, 1, 80, 25));
        ASSERT_EQ(rig.agree(), "") << "restored";
        EXPECT_TRUE(same_cells(d.model(), before));
        const size_t plain_mark = plain_sink.out.size();
        plain.redraw();
        EXPECT_LE(restored, plain_sink.out.size() - plain_mark);

        // The stream goes on in its own colours from where its next bytes put the cursor.
        const std::string more = "\x1b[22;12H still\n\x1b[0m";
        d.write_text(more);
        plain.write_text(more);
        EXPECT_EQ(rig.agree(), "");
        EXPECT_TRUE(same_cells(d.model(), plain.model()));
        EXPECT_EQ(d.model().at(22, 12).attr, 0x1E);
    }
}

// ---------------------------------------------------------------- sizes

// The notice as the terminal shows it, rows joined by spaces.
std::string shown_notice(const VtermScreen& vt) {
    std::string text;
    for (int r = 1; r <= vt.rows(); ++r) {
        // Trailing blanks are dropped and empty rows skipped, so where the notice stands
        // vertically does not matter. Blanks at the start of a row would stay and show up in the
        // comparison.
        std::string row = vt.row_text(r, 1, vt.cols());
        while (!row.empty() && row.back() == ' ') row.pop_back();
        if (row.empty()) continue;
        if (!text.empty()) text += ' ';
        text += row;
    }
    return text;
}

TEST(TerminalSize, TooSmallShowsANoticeThenRepaintsWhenBigEnough) {
    Rig rig(tty_caps(60, 20));
    rig.display.write_screen(menu_header());
    EXPECT_TRUE(rig.display.too_small());
    // Fed by hand and not through agree(), because the terminal shows the notice and the model
    // holds the page. fed is moved on to match.
    rig.vt.feed(rig.sink.out);
    rig.fed = rig.sink.out.size();
    EXPECT_EQ(shown_notice(rig.vt), "Quillrest Magazine needs a terminal of at least 80 columns and 24 rows; "
                                    "this one is 60x20. Make the window larger to read on, or press Q to leave.");
    const int writes = rig.sink.writes;
    // Output is suppressed while the terminal is too small, but the model must go on following
    // both the stream and the console, as the repaint after the resize is made from it.
    rig.display.write_screen(numbered_rows());
    rig.display.write_string("pop");
    EXPECT_EQ(rig.sink.writes, writes);  // nothing more while too small

    rig.display.resized(100, 30);
    // libvterm has to have the new size before agree() feeds it the repaint, which is laid out for
    // 100x30.
    rig.vt.resize(100, 30);
    EXPECT_FALSE(rig.display.too_small());
    EXPECT_EQ(rig.sink.writes, writes + 1);
    EXPECT_EQ(rig.agree(), "");
    // numbered_rows() ends on row 25, and the line feed after it scrolls and leaves the cursor at
    // 25;1, so "pop" starts there. Its attribute is the console's 0x07 and not the colour of the
    // last row.
    EXPECT_EQ(rig.display.model().at(25, 1), (Cell{'p', 0x07}));  // the console's write was kept
    EXPECT_EQ(rig.display.model().at(25, 3), (Cell{'p', 0x07}));

    rig.display.resized(79, 30);
    rig.vt.resize(79, 30);
    // Called to feed the notice. The result is dropped, since a terminal showing the notice cannot
    // match the model.
    rig.agree();
    EXPECT_NE(shown_notice(rig.vt).find("this one is 79x30"), std::string::npos);
    rig.display.resized(80, 25);
    rig.vt.resize(80, 25);
    EXPECT_EQ(rig.agree(), "");
}

// The notice fits the width without breaking a word, and always says how to leave.
TEST(TerminalSize, NoticeFitsTheWidthWholeWords) {
    const std::string words = screen::TerminalView::notice_text(200, 1);
    // Each size misses a limit: 79x40 is one column too narrow with rows to spare, 200x23 one row
    // too short with columns to spare, and the three in the middle fail both.
    for (auto [cols, rows] : {std::pair{79, 40}, std::pair{60, 20}, std::pair{40, 10}, std::pair{20, 12},
                              std::pair{200, 23}}) {
        SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
        Rig rig(tty_caps(cols, rows));
        rig.display.write_screen(menu_header());
        rig.agree();
        std::string joined;
        for (int r = 1; r <= rows; ++r) {
            std::string row = rig.vt.row_text(r, 1, cols);
            while (!row.empty() && row.back() == ' ') row.pop_back();
            EXPECT_LE(int(row.size()), cols);
            if (row.empty()) continue;
            if (!joined.empty()) joined += ' ';
            joined += row;
        }
        // The notice quotes the size, so the expected text must be made for these columns and
        // rows; the text in words names 200x1.
        std::string expected = screen::TerminalView::notice_text(cols, rows);
        for (char& c : expected)
            if (c == '\n') c = ' ';
        EXPECT_EQ(joined, expected);  // every line break stands where a space was
        EXPECT_NE(joined.find("press Q to leave"), std::string::npos);
    }
    EXPECT_EQ(words.find('\n'), std::string::npos);
}

// What a terminal that cannot move the cursor is told fits its width (80 when it reports none),
// broken only between words.
TEST(TerminalSize, CannotMoveTextFitsTheWidthWholeWords) {
    // 1000 columns are wide enough for the text to stay on one line, which makes it the reference
    // for the wrapped forms.
    const std::string one_line = screen::TerminalView::cannot_move_text(1000);
    EXPECT_EQ(one_line.find('\n'), std::string::npos);
    EXPECT_NE(one_line.find("TERM=dumb"), std::string::npos);
    EXPECT_EQ(screen::TerminalView::cannot_move_text(), screen::TerminalView::cannot_move_text(80));
    for (int cols : {80, 60, 40, 132}) {
        SCOPED_TRACE(cols);
        const std::string text = screen::TerminalView::cannot_move_text(cols);
        std::string joined;
        size_t lines = 0;
        // The last line has no line feed after it: find() then gives npos, min() turns that into
        // the end of the text, and end + 1 ends the loop.
        for (size_t i = 0; i <= text.size(); ++lines) {
            const size_t end = std::min(text.find('\n', i), text.size());
            EXPECT_LE(int(end - i), cols);
            EXPECT_NE(text[i], ' ');
            joined += (joined.empty() ? "" : " ") + text.substr(i, end - i);
            i = end + 1;
        }
        EXPECT_EQ(joined, one_line);  // every break stands where a space was
        // The division rounds up: 100 characters at 40 columns would call for at least 3 lines.
        // This catches a text that lost its breaks.
        EXPECT_GE(lines, (one_line.size() + size_t(cols) - 1) / size_t(cols));
    }
}

TEST(TerminalSize, RedrawRepaintsEverythingInOneWrite) {
    for (const Mode& m : kModes) {
        Rig rig(tty_caps(m.cols, m.rows, m.truecolor));
        // Leaves a blinking colour in the stream, then a console window with its own background
        // and cursor, so the repaint has more than one kind of state to bring back.
        rig.display.write_screen(menu_header() + "\x1b[10;10H\x1b[5;35;42mblink");
        rig.display.set_text_background(1);
        rig.display.set_window(30, 8, 50, 12);
        rig.display.clear_window();
        rig.display.write_string("over the menu");
        const size_t from = rig.sink.out.size();
        const int writes = rig.sink.writes;
        rig.display.redraw();
        EXPECT_EQ(rig.sink.writes, writes + 1);
        VtermScreen fresh(m.cols, m.rows);  // a terminal that saw only the repaint
        fresh.feed(std::string_view(rig.sink.out).substr(from));
        EXPECT_EQ(agreement_diff(rig.display.model(), fresh), "");
    }
}

TEST(TerminalSize, FinishGivesBackTheWholeTerminal) {
    // One terminal larger than the model, one of the same size and one a row shorter.
    for (auto [cols, rows] : {std::pair{132, 43}, std::pair{80, 25}, std::pair{80, 24}}) {
        SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
        Rig rig(tty_caps(cols, rows));
        // Goes straight to libvterm and not through the sink, as it stands for output from before
        // the Display existed.
        rig.vt.feed("shell prompt$ ");  // the shell's screen before the reader
        // Leaves the cursor in the middle of the screen and bright colours switched on, which
        // finish() has to undo for the checks on cursor and pen to hold.
        rig.display.write_screen(menu_header() + "\x1b[12;40H\x1b[1;33;44m");
        // shows() and not agree(), because 80x24 cannot hold the model's 25 rows.
        ASSERT_EQ(rig.shows(), "");
        EXPECT_TRUE(rig.vt.alternate());
        const int writes = rig.sink.writes;
        rig.display.finish();
        EXPECT_EQ(rig.sink.writes, writes + 1);
        // Here to feed the closing bytes; the comparison itself means nothing once the main screen
        // is back.
        rig.agree();
        // The main screen again, as the shell left it, in the default colours.
        EXPECT_FALSE(rig.vt.alternate());
        EXPECT_EQ(rig.vt.row_text(1, 1, 14), "shell prompt$ ");
        EXPECT_EQ(rig.vt.row_text(2, 1, 5), "     ");
        // The prompt is 14 characters long, so the cursor has to be back in column 15.
        EXPECT_EQ(rig.vt.cursor(), (Pos{1, 15}));
        EXPECT_TRUE(rig.vt.cursor_visible());
        EXPECT_EQ(rig.vt.pen().fg, 7);
        EXPECT_EQ(rig.vt.pen().bg, 0);
        // The whole terminal scrolls again: a line feed on row 25 of a taller one moves down.
        if (rows > 25) {
            // Had a scroll region ending at row 25 been left behind, this line feed would scroll
            // and the cursor would stay on row 25.
            rig.vt.feed("\x1b[25;1H\r\n");
            EXPECT_EQ(rig.vt.cursor(), (Pos{26, 1}));
        }
        rig.display.finish();  // once only
        EXPECT_EQ(rig.sink.writes, writes + 1);
    }
}
#endif  // QUILL_HAVE_VTERM

// ---------------------------------------------------------------- capabilities

TEST(TermCaps, CharsetColourAndCursorFromTheEnvironment) {
    using terminal::TermEnv;
    enum Glyphs { Utf8, Raw, EightBit };
    struct Case {
        const char* name;
        TermEnv env;
        Glyphs glyphs;
        bool truecolor, can_move;
    };
    // Starts from xterm-256color, so a case names just the variables it is about, and may override
    // TERM. A key not in the list below is ignored without a message. tmux_rgb is a separate
    // argument because it is a plain flag in TermEnv and not one of the named variables.
    auto with = [](std::initializer_list<std::pair<const char*, const char*>> vars, bool rgb = false) {
        TermEnv e;
        e.term = "xterm-256color";
        for (auto [k, v] : vars) {
            const std::string_view key = k;
            if (key == "LC_ALL") e.lc_all = v;
            if (key == "LC_CTYPE") e.lc_ctype = v;
            if (key == "LANG") e.lang = v;
            if (key == "TERM") e.term = v;
            if (key == "COLORTERM") e.colorterm = v;
            if (key == "STY") e.sty = v;
            if (key == "TMUX") e.tmux = v;
        }
        e.tmux_rgb = rgb;
        return e;
    };
    // What the cases pin down: LC_ALL goes before LC_CTYPE and that before LANG, so POSIX in
    // LC_ALL hides a Latin-1 LANG. A TERM of the ansi family gives raw bytes even in a UTF-8
    // locale. Under GNU screen, or a tmux without the flag, COLORTERM is not enough for truecolor.
    const Case cases[] = {
        {"UTF-8 locale", with({{"LANG", "en_US.UTF-8"}}), Utf8, false, true},
        {"utf8 spelt otherwise", with({{"LANG", "de_DE.utf8"}, {"COLORTERM", "truecolor"}}), Utf8, true, true},
        {"no locale at all", with({}), Utf8, false, true},
        {"C", with({{"LANG", "C"}, {"COLORTERM", "24bit"}}), Utf8, true, true},
        {"POSIX in LC_ALL over a Latin-1 LANG", with({{"LC_ALL", "POSIX"}, {"LANG", "de_DE.ISO-8859-1"}}), Utf8, false, true},
        {"no charset named", with({{"LANG", "en_US"}}), Utf8, false, true},
        {"LC_CTYPE before LANG", with({{"LC_CTYPE", "fr_FR.ISO-8859-15@euro"}, {"LANG", "C.UTF-8"}}), EightBit, false, true},
        {"Latin-1", with({{"LANG", "de_DE.ISO-8859-1"}, {"COLORTERM", "TrueColor"}}), EightBit, true, true},
        {"a CP437 locale", with({{"LANG", "en_US.CP437"}}), Raw, false, true},
        {"TERM=ansi over a UTF-8 locale", with({{"TERM", "ansi"}, {"LANG", "en_US.UTF-8"}}), Raw, false, true},
        {"ansi-bbs", with({{"TERM", "ansi-bbs"}}), Raw, false, true},
        {"syncterm", with({{"TERM", "syncterm"}, {"COLORTERM", "truecolor"}}), Raw, true, true},
        {"pcansi", with({{"TERM", "pcansi-25"}}), Raw, false, true},
        {"the BSD console", with({{"TERM", "cons25"}}), Raw, false, true},
        {"linux keeps UTF-8", with({{"TERM", "linux"}}), Utf8, false, true},
        {"GNU screen by TERM", with({{"TERM", "screen"}, {"COLORTERM", "truecolor"}}), Utf8, false, true},
        {"GNU screen by STY", with({{"TERM", "xterm-256color"}, {"STY", "123.pts-0"}, {"COLORTERM", "truecolor"}}), Utf8, false, true},
        {"tmux that passes 24-bit colour", with({{"TERM", "screen"}, {"TMUX", "/tmp/t,1,0"}, {"COLORTERM", "truecolor"}}, true), Utf8, true, true},
        {"tmux that does not", with({{"TERM", "tmux-256color"}, {"TMUX", "/tmp/t,1,0"}, {"COLORTERM", "truecolor"}}), Utf8, false, true},
        {"256 colours asked", with({{"COLORTERM", "256color"}}), Utf8, false, true},
        {"dumb", with({{"TERM", "dumb"}}), Utf8, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TermCaps caps = terminal::caps_from_environment(c.env);
        EXPECT_EQ(caps.utf8, c.glyphs == Utf8);
        EXPECT_EQ(caps.eight_bit, c.glyphs == EightBit);
        EXPECT_EQ(caps.truecolor, c.truecolor);
        EXPECT_EQ(caps.can_move, c.can_move);
        // The environment says nothing about the descriptor written to, so a caller that wants
        // terminal output has to set tty itself, as the C1 test does.
        EXPECT_FALSE(caps.tty);
        if (c.glyphs != EightBit) continue;
        // Latin-1 and Latin-9 have these letters; box lines and blocks become ASCII.
        EXPECT_EQ(caps.charset[0x82], 0xE9);  // é
        EXPECT_EQ(caps.charset[0x81], 0xFC);  // ü
        EXPECT_EQ(caps.charset[0xC4], '-');
        EXPECT_EQ(caps.charset[0xCD], '=');
        EXPECT_EQ(caps.charset[0xB3], '|');
        EXPECT_EQ(caps.charset[0xDB], '#');
        EXPECT_EQ(caps.charset['A'], 'A');
        // Goes through the whole table, entries for control bytes included: whichever byte is
        // looked up, the result must be printable and not a C0 control, DEL or a C1 control.
        for (int b = 0; b < 256; ++b) {
            EXPECT_FALSE(caps.charset[b] >= 0x80 && caps.charset[b] < 0xA0) << "C1 byte for " << b;
            EXPECT_FALSE(caps.charset[b] < 0x20 || caps.charset[b] == 0x7F) << "control byte for " << b;
        }
    }
}

TEST(TermCaps, DetectReadsTheWindowSizeOfATerminal) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A pipe has no window size, so the 80x25 defaults must remain.
    const TermCaps pipe_caps = TermCaps::detect(fds[1]);
    EXPECT_FALSE(pipe_caps.tty);
    EXPECT_EQ(pipe_caps.cols, 80);
    EXPECT_EQ(pipe_caps.rows, 25);
    close(fds[0]);
    close(fds[1]);

    int master, slave;
    winsize ws{};
    ws.ws_col = 132;
    ws.ws_row = 43;
    // openpty gives the new terminal this window size, so the test does not depend on the terminal
    // it is run from, if there is one.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    const TermCaps pty = TermCaps::detect(slave);
    EXPECT_TRUE(pty.tty);
    EXPECT_EQ(pty.cols, 132);
    EXPECT_EQ(pty.rows, 43);
    close(slave);
    close(master);
}

}  // namespace
