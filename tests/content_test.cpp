// The content tool: conversion, cutting, the convention checks, the menu frame, the intro's
// drawing order, and the catalogue's structure.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <filesystem>
#include <fstream>
#include <set>

#include "screen/cp437.h"
#include "issue/tool/build.h"
#include "issue/tool/content.h"

using namespace content;

namespace {

// The message of the Error that f throws, or "" when it throws none.
template <class F>
std::string error_of(F&& f) {
    // Only Error is caught. An exception of another type passes through and fails the test that
    // called this, so it can't be mistaken for a message. An Error with an empty message would
    // look the same as no throw.
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

// Gives only the first message of check_screen, so a fixture is judged by what is reported first;
// "" means it broke no rule. The name "fixture" is the prefix of each expected message below.
std::string first_fault(std::string_view bytes, Rules r) {
    auto f = check_screen("fixture", bytes, r);
    return f.empty() ? "" : f[0];
}

// ---- sources ----------------------------------------------------------------------------------

TEST(Sources, Utf8BecomesCp437AndAnUnknownCharacterIsNamedWithItsPlace) {
    // The line feed at the end closes the second line and opens no third one, hence two lines.
    // After conversion each character is one byte, which the cutting, the width checks and the
    // byte counts rely on.
    auto lines = cp437_lines("ab\n─═█ é ½ «»\n", "f.txt");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "\xC4\xCD\xDB \x82 \xAB \xAE\xAF");
    struct Case { std::string text, message; } cases[] = {
        {"ok\nbad “quote”\n", "f.txt:2:5: character U+201C '“' has no CP437 glyph"},
        {"€\n", "f.txt:1:1: character U+20AC '€' has no CP437 glyph"},
        {"x\xFFy\n", "f.txt:1:2: malformed UTF-8"},
    };
    for (auto& c : cases) EXPECT_EQ(error_of([&] { cp437_lines(c.text, "f.txt"); }), c.message);
}

TEST(Sources, TextLinesRefuseTabsControlsAndLongLines) {
    // The column is that of the first offending character. For a line that is too long it is the
    // first one past the limit: 79 characters give column 79.
    struct Case { std::vector<std::string> lines; std::string message; } cases[] = {
        {{"a\tb"}, "t.txt:1:2: tab (use spaces)"},
        {{"fine", "x\x1b[1m"}, "t.txt:2:2: control byte 0x1B"},
        {{std::string(79, 'x')}, "t.txt:1:79: line of 79 characters (at most 78)"},
    };
    for (auto& c : cases) EXPECT_EQ(error_of([&] { check_text_lines(c.lines, "t.txt"); }), c.message);
    // The other side of the limit: exactly 78 characters pass, and so does an empty line.
    EXPECT_NO_THROW(check_text_lines({std::string(78, 'x'), ""}, "t.txt"));
}

TEST(Sources, CuttingByTwentyTwoLinesKeepsBlankLinesAndTrailingBlankPages) {
    // The page count is all lines, the blank tail included, divided by 22 and rounded up. 397
    // lines fill 18 pages (396) and leave 1 for a 19th. 308 lines fill 14 pages, and 31 blank ones
    // add a full page and one of 9, so 16 in all.
    struct Case { int lines, blank_tail; size_t pages; size_t last_lines; } cases[] = {
        {1, 0, 1, 1}, {22, 0, 1, 22}, {23, 0, 2, 1}, {44, 0, 2, 22}, {397, 0, 19, 1}, {308, 31, 16, 9},
    };
    for (auto& c : cases) {
        std::vector<std::string> text;
        for (int i = 0; i < c.lines; ++i) text.push_back("line " + std::to_string(i));
        for (int i = 0; i < c.blank_tail; ++i) text.push_back("");
        auto pages = cut_pages(text);
        ASSERT_EQ(pages.size(), c.pages) << c.lines;
        // Each line of a page ends in a line feed, so counting them counts the lines, blank ones
        // too.
        EXPECT_EQ(size_t(std::count(pages.back().begin(), pages.back().end(), '\n')), c.last_lines);
        for (auto& p : pages) EXPECT_EQ(p.substr(0, 4), "\x1b[2J");
        // A page of nothing but blank lines is still a page: the clear and one line feed for each
        // blank line, here the 9 left over from 31.
        if (c.blank_tail) {
            EXPECT_EQ(pages.back(), "\x1b[2J" + std::string(9, '\n'));
        }
    }
}

// ---- the convention checks --------------------------------------------------------------------

TEST(Checks, EachFixtureBreaksOneRule) {
    // Four sets of rules, each changed only where its fixtures need it. With the defaults a screen
    // may end no lower than row 24, a page no lower than row 23, and rows25 lets the cursor come
    // to rest on row 25.
    Rules art, page, text, rows25;
    rows25.max_end_row = 25;
    page.page = true;
    text.kind = Rules::TextPage;
    text.page = true;
    std::string row80(80, '#');
    // The place in a fault is where the cursor stands when the rule breaks, which is not always
    // where the line began. The long stored line starts on row 2 and wraps: 262 characters are
    // three rows of 80 and 22 more, so the cursor is at row 5, column 23. Apart from the rule
    // under test a fixture should be correct, or another fault may come first and hide the one
    // expected.
    struct Case { const char* name; std::string bytes; Rules rules; std::string fault; } cases[] = {
        {"no clear first", "hi\x1b[0m", art, "fixture: does not begin with \\e[2J at row 1, column 1"},
        {"a carriage return", "\x1b[2Ja\rb\x1b[0m", art, "fixture: forbidden byte 0x0D at row 1, column 2"},
        {"a tab", "\x1b[2J\t\x1b[0m", art, "fixture: forbidden byte 0x09 at row 1, column 1"},
        {"a bell", "\x1b[2J\a\x1b[0m", art, "fixture: forbidden byte 0x07 at row 1, column 1"},
        {"an unknown final", "\x1b[2J\x1b[5n\x1b[0m", art, "fixture: sequence ending in 'n' at row 1, column 1"},
        {"a private marker", "\x1b[2J\x1b[?25l\x1b[0m", art, "fixture: unterminated or malformed control sequence at row 1, column 1"},
        {"erase other than 2J", "\x1b[2J\x1b[K\x1b[0m", art, "fixture: sequence ending in 'K' at row 1, column 1"},
        {"bold off is not allowed", "\x1b[2J\x1b[22mX\x1b[0m", art, "fixture: attribute 22 is not 0, 1, 5, 30-37 or 40-47 at row 1, column 1"},
        {"five attribute parameters", "\x1b[2J\x1b[0;1;5;31;44mX\x1b[0m", art, "fixture: attribute sequence with 5 parameters at row 1, column 1"},
        {"colours left over", "\x1b[2J\x1b[31mX", art, "fixture: last attribute sequence is not \\e[0m at row 1, column 2"},
        {"restore before save", "\x1b[2J\x1b[u\x1b[0m", art, "fixture: \\e[u without an \\e[s before it at row 1, column 1"},
        {"a glyph in column 80 of row 25", "\x1b[2J\x1b[25;80HX\x1b[1;1H\x1b[0m", art, "fixture: glyph in column 80 of row 25 at row 25, column 80"},
        {"scrolls", "\x1b[2J\x1b[25;1H\n\x1b[1;1H\x1b[0m", art, "fixture: scrolls the display at row 25, column 1"},
        {"a page ending on row 24", "\x1b[2J\x1b[24;1H\x1b[0m", page, "fixture: ends lower than row 23 at row 24, column 1"},
        {"a screen ending on row 25", "\x1b[2J\x1b[25;1H\x1b[0m", art, "fixture: ends lower than row 24 at row 25, column 1"},
        {"a long stored line", "\x1b[2J\n" + std::string(262, 'x') + "\n\x1b[1;1H\x1b[0m", art, "fixture: 262 bytes between line feeds (at most 261) at row 5, column 23"},
        {"a sequence on a text page", "\x1b[2Jone\x1b[1mtwo\n", text, "fixture: a text holds a control sequence at row 1, column 4"},
        {"a line of 79 on a text page", "\x1b[2J" + std::string(79, 'x') + "\n", text, "fixture: line longer than 78 characters at row 1, column 79"},
        {"23 lines on a page", "\x1b[2J" + std::string(23, '\n'), text, "fixture: 23 lines on a page (at most 22) at row 24, column 1"},
        {"rows 1 and 25 both used", "\x1b[2Jtop\x1b[25;5Hbottom\x1b[1;1H\x1b[0m", art,
         "fixture: uses both row 1 and row 25 (a 24-row terminal cannot show it) at row 25, column 5"},
        {"row 1 and a coloured blank on row 25", "\x1b[2Jtop\x1b[25;79H\x1b[44m \x1b[1;1H\x1b[0m", art,
         "fixture: uses both row 1 and row 25 (a 24-row terminal cannot show it) at row 25, column 79"},
    };
    for (auto& c : cases) EXPECT_EQ(first_fault(c.bytes, c.rules), c.fault) << c.name;
    // And the forms the issue does use pass.
    EXPECT_EQ(first_fault("\x1b[2J" + row80 + row80 + "\x1b[s\n\x1b[u\x1b[;5H\x1b[7H\x1b[255D\x1b[0;m\x1b[1;30mx\x1b[0m", art), "");
    // A text page needs no closing \e[0m, since it may hold no attribute sequence at all. The
    // empty line between the two others is allowed.
    EXPECT_EQ(first_fault("\x1b[2Jone\n\ntwo\n", text), "");
    // Row 25 alone, or row 1 alone, is fine; so is a Screen whose line feed scrolls row 1 away.
    EXPECT_EQ(first_fault("\x1b[2J\x1b[25;5Hbottom\x1b[1;1H\x1b[0m", art), "");
    // Rows 2 and 24 hold glyphs and the cursor rests on row 25 without drawing there, so the rule
    // about rows 1 and 25 is not touched. It passes because max_end_row is 25; with the default
    // the end row alone would be a fault, as in "a screen ending on row 25" above.
    EXPECT_EQ(first_fault("\x1b[2J\x1b[2;1Hsecond\x1b[24;1Hlast\x1b[25;1H\x1b[0m", rows25), "");
}

// ---- pictures and their encoding -------------------------------------------------------------

TEST(Pictures, ParseAndEncodeKeepTheCells) {
    // The rows under "colors:" lie over the rows under "glyphs:", cell for cell, and each letter
    // there is a palette key. Spaces without a key, such as the two before the box, leave their
    // cells undrawn.
    std::string art =
        "name: test\nkind: ad\nend: 24 1\npalette:\n  a = 14 1\n  b = 12 0 blink\nglyphs:\n"
        "  ╔══╗\n" + std::string(80, '-') + "\nx\ncolors:\n  aaaa\n" + std::string(80, 'b') + "\n";
    Picture p = parse_picture(art, "t.art");
    EXPECT_EQ(p.end_row, 24);
    EXPECT_TRUE(p.canvas.drawn[0][2]);
    EXPECT_FALSE(p.canvas.drawn[0][0]);
    EXPECT_EQ(p.canvas.cell[0][2].ch, 0xC9);
    // An attribute byte is blink (0x80), background times 16, and foreground. Key a is 14 on 1, so
    // 0x10 + 0x0E = 0x1E; key b is 12 on 0 with blink, so 0x80 + 0x0C = 0x8C.
    EXPECT_EQ(p.canvas.cell[0][2].attr, 0x1E);
    EXPECT_EQ(p.canvas.cell[1][79].attr, 0x8C);
    std::string bytes = encode_picture(p);
    EXPECT_EQ(bytes.substr(0, 4), "\x1b[2J");
    // The last 11 bytes are the move to the end position (7 bytes) and the reset (4 bytes). The
    // reset has to come last, or check_screen faults the screen.
    EXPECT_EQ(bytes.substr(bytes.size() - 11), "\x1b[24;1H\x1b[0m");
    Rules r;
    r.end_row = 24, r.end_col = 1;
    EXPECT_EQ(check_screen("t", bytes, r), std::vector<std::string>{});
    // The round trip: the encoded bytes are played into a screen model, and each drawn cell must
    // come back with the same glyph and attribute. Cells not drawn are left out, as the picture
    // says nothing about them. Canvas indices count from 0, model rows and columns from 1.
    screen::ScreenModel m;
    m.feed(bytes);
    for (int row = 1; row <= 3; ++row)
        for (int col = 1; col <= 80; ++col)
            if (p.canvas.drawn[row - 1][col - 1]) {
                EXPECT_EQ(m.at(row, col), p.canvas.cell[row - 1][col - 1]) << row << "," << col;
            }
    EXPECT_EQ(m.at(3, 1).ch, 'x');
}

TEST(Pictures, FormatFaultsNameTheirPlace) {
    struct Case { std::string art, message; } cases[] = {
        {"name: x\nkind: ad\nglyphs:\nab\ncolors:\nz\n", "t.art:6:1: colour key 'z' is not in the palette"},
        {"name: x\nkind: poster\nglyphs:\n", "t.art: kind must be intro, title, closing, page or ad"},
        {"name: x\nkind: ad\npalette:\n  a = 16 0\nglyphs:\n", "t.art:4: colour \"16 0\" is not \"fg(0-15) bg(0-7) [blink]\""},
        {"name: x\nkind: ad\nglyphs:\n" + std::string(81, 'x') + "\n", "t.art:4: row of 81 cells (at most 80)"},
        {"name: x\nkind: ad\n", "t.art: no \"glyphs:\" line"},
    };
    for (auto& c : cases) EXPECT_EQ(error_of([&] { parse_picture(c.art, "t.art"); }), c.message);
}

// ---- the issue as built -----------------------------------------------------------------------

const BuiltIssue& built() {
    // Built on first use and then shared by all tests in the process, so the issue is built once
    // for them. It must stay const: a test that needs a changed issue works on its own copy, as
    // the page count test does. If build_issue throws, nothing is kept and the next call tries
    // again.
    static BuiltIssue is = build_issue(QUILL_SOURCE_DIR "/issue");
    return is;
}

TEST(Issue, BuildsWithoutFaults) {
    // build_issue gathers faults in a list instead of stopping at the first; comparing the whole
    // list makes a failure print them all.
    EXPECT_EQ(built().faults, std::vector<std::string>{});
}

// Each call starts from a fresh model, so nothing drawn by one screen can show through in the
// check of another.
screen::ScreenModel model_of(const std::string& bytes) {
    screen::ScreenModel m;
    m.feed(bytes);
    return m;
}

// Gives the glyph bytes in CP437 and leaves the attributes out. There is no clipping, so col + n -
// 1 must not go past column 80.
std::string text_at(const screen::ScreenModel& m, int row, int col, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char(m.at(row, col + int(i)).ch);
    return s;
}

uint8_t g(char32_t c) { return uint8_t(screen::unicode_to_cp437(c)); }

// The menu frame, cell by cell: header box, entry column, entries in full colour or grey, boxes.
TEST(Issue, MenuScreensFollowTheFrame) {
    // A box is given by its top left corner and its number of item rows. The border adds a row
    // above and one below, and the width is fixed at 37 columns: {9, 14, 10} covers rows 9 to 20
    // and columns 14 to 50.
    struct Box { int top, left, rows; };
    // Section 0 stands for PageOne, where no entry is greyed. "recipes" is a menu inside F, so it
    // keeps the F entry lit and has two boxes. Their order counts: the second is drawn over the
    // first.
    struct MenuCase { std::string name; char section; std::vector<Box> boxes; } cases[] = {
        {"PageOne", 0, {}},
        {"B", 'B', {{9, 14, 10}}}, {"E", 'E', {{11, 14, 2}}}, {"F", 'F', {{13, 14, 5}}},
        {"recipes", 'F', {{13, 14, 5}, {15, 31, 5}}}, {"H", 'H', {{14, 13, 3}}}, {"R", 'R', {{15, 13, 3}}},
        {"S", 'S', {{16, 14, 3}}}, {"V", 'V', {{17, 14, 3}}}, {"W", 'W', {{18, 14, 3}}},
    };
    struct Entry { int row; char letter; } entries[] = {{5, 'A'}, {7, 'N'}, {8, 'B'}, {10, 'E'}, {12, 'F'}, {13, 'H'},
                                                       {14, 'R'}, {15, 'S'}, {16, 'V'}, {17, 'W'}};
    for (auto& c : cases) {
        const BuiltScreen* s = nullptr;
        if (c.name == "PageOne") s = &built().pageone;
        for (auto& m : built().menus)
            if (m.name == c.name) s = &m.screen;
        // An ASSERT, because s is dereferenced next; a menu that was not built ends the test here
        // with its name.
        ASSERT_NE(s, nullptr) << c.name;
        screen::ScreenModel m = model_of(s->bytes);
        // True for a cell under an item box, border included. Such a cell shows the box and not
        // the frame, so the frame checks skip it.
        auto covered = [&](int row, int col) {
            for (auto& b : c.boxes)
                if (row >= b.top && row <= b.top + b.rows + 1 && col >= b.left && col <= b.left + 36) return true;
            return false;
        };
        // Header box: blue lines, the bar.
        EXPECT_EQ(m.at(2, 1), (screen::Cell{g(U'┌'), 0x01})) << c.name;
        EXPECT_EQ(m.at(2, 80), (screen::Cell{g(U'┐'), 0x01})) << c.name;
        EXPECT_EQ(m.at(4, 4), (screen::Cell{g(U'┬'), 0x01})) << c.name;
        EXPECT_EQ(m.at(4, 25), (screen::Cell{g(U'┬'), 0x01})) << c.name;
        EXPECT_EQ(m.at(3, 2), (screen::Cell{g(U'█'), 0x03})) << c.name;
        EXPECT_EQ(m.at(3, 10), (screen::Cell{g(U'█'), 0x04})) << c.name;
        // The header spells the name differently by screen: "PageOne" on the main menu, "Pageone"
        // on the others. The colours of its first two letters change with it, still on the same
        // red background (high digit 4).
        EXPECT_EQ(text_at(m, 3, 11, 7), c.section ? "Pageone" : "PageOne") << c.name;
        EXPECT_EQ(m.at(3, 11).attr, c.section ? 0x4F : 0x4B) << c.name;
        EXPECT_EQ(m.at(3, 12).attr, c.section ? 0x48 : 0x4E) << c.name;
        EXPECT_EQ(m.at(3, 31), (screen::Cell{' ', 0x30})) << c.name;
        EXPECT_EQ(text_at(m, 3, 33, 19), "Quillrest Magazine ") << c.name;
        EXPECT_EQ(m.at(3, 33).attr, 0x3E) << c.name;
        EXPECT_EQ(text_at(m, 3, 66, 12), "Vol.V No. 1 ") << c.name;
        EXPECT_EQ(m.at(3, 66).attr, 0x38) << c.name;
        EXPECT_EQ(m.at(3, 79), (screen::Cell{g(U'█'), 0x03})) << c.name;
        // Entries: full colour for the section's own entry (all on PageOne), else dark grey.
        for (auto& e : entries) {
            if (covered(e.row, 5)) continue;
            // PageOne shows all entries in colour. A section menu lights the one with its own
            // letter and turns the brackets, letter and text of the others to 0x08.
            bool full = c.section == 0 || c.section == e.letter;
            EXPECT_EQ(m.at(e.row, 5), (screen::Cell{'<', uint8_t(full ? 0x04 : 0x08)})) << c.name << " " << e.letter;
            EXPECT_EQ(m.at(e.row, 6), (screen::Cell{uint8_t(e.letter), uint8_t(full ? 0x0A : 0x08)})) << c.name << " " << e.letter;
            // Entry E has a text colour of its own, 0x0B, where the other lit entries have 0x0E.
            EXPECT_EQ(m.at(e.row, 8).attr, !full ? 0x08 : e.letter == 'E' ? 0x0B : 0x0E) << c.name << " " << e.letter;
        }
        // The last entry leads out: Q on PageOne, R on the other menus. Its letter keeps the
        // colour 0x0C on both, so it is never greyed.
        if (!covered(19, 5)) {
            EXPECT_EQ(text_at(m, 19, 5, 3), c.section ? "<R>" : "<Q>") << c.name;
            EXPECT_EQ(m.at(19, 6).attr, 0x0C) << c.name;
        }
        for (int row : {6, 9, 11, 18})
            if (!covered(row, 4)) {
                EXPECT_EQ(m.at(row, 4), (screen::Cell{g(U'├'), 0x01})) << c.name << " rule " << row;
            }
        if (!covered(20, 4)) {
            EXPECT_EQ(m.at(20, 4), (screen::Cell{g(U'└'), 0x01})) << c.name;
        }
        // Item boxes: corners, the letters' colours, nothing below row 22.
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            const Box& b = c.boxes[i];
            // Only boxes after this one in the list can hide its corners. On "recipes" the second
            // box covers rows 15 to 21 and columns 31 to 67, so the first box's bottom right
            // corner at row 19, column 50 is hidden and is not checked.
            auto later_covers = [&](int row, int col) {  // a later box lies over this one
                for (size_t k = i + 1; k < c.boxes.size(); ++k) {
                    const Box& o = c.boxes[k];
                    if (row >= o.top && row <= o.top + o.rows + 1 && col >= o.left && col <= o.left + 36) return true;
                }
                return false;
            };
            struct Corner { int row, col; char32_t glyph; } corners[] = {
                {b.top, b.left, U'┌'}, {b.top, b.left + 36, U'┐'},
                {b.top + b.rows + 1, b.left, U'└'}, {b.top + b.rows + 1, b.left + 36, U'┘'}};
            for (auto& k : corners)
                if (!later_covers(k.row, k.col)) {
                    EXPECT_EQ(m.at(k.row, k.col), (screen::Cell{g(k.glyph), 0x01})) << c.name;
                }
            // The first item stands on the row below the top border, with "<" two columns in from
            // the left border and its letter three in. It must be A in each box.
            EXPECT_EQ(m.at(b.top + 1, b.left + 3).ch, 'A') << c.name;
        }
        for (int row = 23; row <= 25; ++row)
            for (int col = 1; col <= 80; ++col) EXPECT_EQ(m.at(row, col).ch, ' ') << c.name;
        // Each menu leaves the cursor at the start of row 23, under the drawing, with the default
        // attribute, so that what is written next is not coloured by the menu.
        EXPECT_EQ(m.cursor, (screen::Pos{23, 1})) << c.name;
        EXPECT_EQ(m.attr, screen::kDefaultAttr) << c.name;
    }
}

TEST(Issue, MenuDetails) {
    // A name that is not found gives an empty model, so the text checks below fail with readable
    // output instead of a crash.
    auto menu_model = [](const std::string& name) {
        for (auto& m : built().menus)
            if (m.name == name) return model_of(m.screen.bytes);
        return screen::ScreenModel{};
    };
    screen::ScreenModel f = menu_model("F");
    // The box of F has its top border on row 13, so items A to E stand on rows 14 to 18, and B, C
    // and D on rows 15 to 17.
    EXPECT_EQ(f.at(15, 15), (screen::Cell{g(U'┌'), 0x03}));  // the cyan bracket over B, C and D
    EXPECT_EQ(f.at(16, 15), (screen::Cell{g(U'├'), 0x03}));
    EXPECT_EQ(f.at(17, 15), (screen::Cell{g(U'└'), 0x03}));
    EXPECT_EQ(text_at(f, 18, 20, 22), "Our ZureDurez Listings");
    EXPECT_EQ(f.at(18, 20).attr, 0x0B);
    EXPECT_EQ(f.at(18, 24).attr, 0x0E);  // ZureDurez in yellow
    screen::ScreenModel rec = menu_model("recipes");
    EXPECT_EQ(text_at(rec, 14, 16, 28), "<A>Recipes for your Kitchen!");
    EXPECT_EQ(rec.at(14, 17).attr, 0x0A);
    // The item text is cut by the second box, whose left border is at column 31, and what remains
    // of it is grey. Item A on row 14 keeps its full text because that box starts one row lower.
    EXPECT_EQ(text_at(rec, 15, 20, 9), "Fillers B");
    EXPECT_EQ(rec.at(15, 20).attr, 0x08);
    EXPECT_EQ(text_at(rec, 16, 33, 3), "<A>");
    screen::ScreenModel s = menu_model("S"), r = menu_model("R");
    // The bottom border is at top + rows + 1. For S that is 16 + 3 + 1 = 20, for R 15 + 3 + 1 =
    // 19; one more listed item would push it down a row.
    EXPECT_EQ(s.at(20, 14).ch, g(U'└'));  // three listed items: D, E and F are absent
    EXPECT_EQ(r.at(19, 13).ch, g(U'└'));
}

TEST(Issue, IntroDrawsFrameThenUpperByColumnsThenLowerScattered) {
    Picture p = parse_picture(read_file(QUILL_SOURCE_DIR "/issue/art/intro.art"), "intro.art");
    auto order = intro_order(p.canvas);
    // The phase a cell belongs to, with row and column from 1. Phase 1 is the frame: rows 1 and 23
    // and the four columns at each side. Phase 2 is the rest down to row 12, phase 3 what lies
    // below.
    auto phase = [](std::pair<int, int> rc) {
        auto [r, c] = rc;
        if (r == 1 || r == 23 || c <= 4 || c >= 77) return 1;
        return r <= 12 ? 2 : 3;
    };
    size_t drawn = 0;
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) drawn += p.canvas.drawn[r][c];
    // The order has as many entries as the picture has drawn cells.
    ASSERT_EQ(order.size(), drawn);
    std::vector<std::pair<int, int>> upper, lower;
    int last = 1;
    for (auto rc : order) {
        // The phase may only stay or rise along the order, so no frame cell comes after the inside
        // has begun, and no upper cell after a lower one.
        EXPECT_GE(phase(rc), last);
        last = phase(rc);
        (phase(rc) == 2 ? upper : phase(rc) == 3 ? lower : upper).push_back(rc);
    }
    // The loop also put the frame cells into upper. They go out here, since the column order holds
    // for phase 2 alone.
    upper.erase(std::remove_if(upper.begin(), upper.end(), [&](auto rc) { return phase(rc) != 2; }), upper.end());
    auto by_columns = [](auto a, auto b) { return a.second != b.second ? a.second < b.second : a.first < b.first; };
    EXPECT_TRUE(std::is_sorted(upper.begin(), upper.end(), by_columns));
    // Scattered means neither of the two plain orders: not row by row, which is how pairs compare
    // by default, and not column by column.
    EXPECT_FALSE(std::is_sorted(lower.begin(), lower.end()));
    EXPECT_FALSE(std::is_sorted(lower.begin(), lower.end(), by_columns));
    // Several frame strokes grow at once: the first glyphs are not neighbours of each other.
    ASSERT_GE(order.size(), 3u);
    // The distance is rows plus columns, and neighbours in a row or column are 1 apart. A single
    // stroke drawn from one end would give 1.
    EXPECT_GT(std::abs(order[0].first - order[1].first) + std::abs(order[0].second - order[1].second), 1);
    std::string bytes = built().intro.bytes;
    // The intro begins with two clears, 8 bytes, and ends with the reset and five line feeds, 9
    // bytes.
    EXPECT_EQ(bytes.substr(0, 8), "\x1b[2J\x1b[2J");
    EXPECT_EQ(bytes.substr(bytes.size() - 9), "\x1b[0m\n\n\n\n\n");
}

TEST(Issue, CatalogueStructure) {
    Catalogue c = parse_catalogue(read_file(QUILL_SOURCE_DIR "/issue/catalogue.txt"), "catalogue.txt");
    EXPECT_EQ(check_catalogue(c), std::vector<std::string>{});
    // Breaking it shows.
    Catalogue broken = c;
    broken.menus[0].items[1].letter = 'I';
    broken.menus[1].items.pop_back();
    auto faults = check_catalogue(broken);
    std::set<std::string> got(faults.begin(), faults.end());
    EXPECT_TRUE(got.count("menu B item I: I, Q and R are the menus' own keys")) << ::testing::PrintToString(faults);
    EXPECT_TRUE(got.count("catalogue: 26 articles (the issue has 27)")) << ::testing::PrintToString(faults);
}

TEST(Issue, PageCountThatDisagreesWithTheTextFailsTheBuild) {
    std::string root = ::testing::TempDir() + "/quill-issue-copy";
    // A copy left by a broken earlier run goes first, as the copy would fail on files that already
    // exist. The test changes only this copy, never the source tree.
    std::filesystem::remove_all(root);
    std::filesystem::copy(QUILL_SOURCE_DIR "/issue", root, std::filesystem::copy_options::recursive);
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // build has to read the ten added line feeds, which take the text past 22 lines and onto a
        // second page.
        std::ofstream(root + "/text/reviews/about-reviews.txt", std::ios::app) << std::string(10, '\n');
    }
    BuiltIssue is = build_issue(root);
    // Removed before the check, so the copy goes even when the check fails. The faults are already
    // in memory.
    std::filesystem::remove_all(root);
    EXPECT_NE(std::find(is.faults.begin(), is.faults.end(),
                        "Some Reviews C (issue/text/reviews/about-reviews.txt): the text gives 2 pages, the catalogue 1"),
              is.faults.end())
        << ::testing::PrintToString(is.faults);
}

}  // namespace

namespace {

TEST(Issue, NoLongLineOfTheTextsStandsTwice) {
    std::map<std::string, std::string> seen;  // line -> where first
    std::vector<std::string> repeats;
    for (auto& e : std::filesystem::recursive_directory_iterator(QUILL_SOURCE_DIR "/issue/text")) {
        if (e.path().extension() != ".txt") continue;
        std::string rel = e.path().lexically_relative(QUILL_SOURCE_DIR "/issue").generic_string();
        // Lines are compared after conversion, so l.size() counts characters and not UTF-8 bytes,
        // and the limit of 30 below means 30 columns.
        auto lines = cp437_lines(read_file(e.path().string()), rel);
        for (size_t n = 0; n < lines.size(); ++n) {
            const std::string& l = lines[n];
            std::set<char> chars(l.begin(), l.end());
            chars.erase(' ');
            // The set without the space tells a rule from a sentence: a row of dashes has one
            // character left in it and an empty line none, and such lines may repeat.
            if (l.size() < 30 || chars.size() <= 1) continue;  // short lines and rules of one character
            // emplace keeps the entry already there, so a third copy is also reported against the
            // first. The directory order is not fixed, so which file counts as first can differ
            // between systems.
            auto [it, fresh] = seen.emplace(l, rel + ":" + std::to_string(n + 1));
            if (!fresh) repeats.push_back(rel + ":" + std::to_string(n + 1) + " repeats " + it->second + ": " + l);
        }
    }
    EXPECT_EQ(repeats, std::vector<std::string>{});
}

TEST(Issue, EveryItemKeepsTheWeightOfTheLayout) {
    std::vector<std::string> off;
    auto check = [&](const std::string& what, size_t bytes, int layout, double tolerance) {
        // Both limits are inclusive and apply to the ratio of built to planned bytes. PageOne is
        // planned at 1242, so with 0.25 it passes from 932 to 1552 bytes. Misses are collected, so
        // one run lists them all.
        double ratio = double(bytes) / layout;
        if (ratio < 1 - tolerance || ratio > 1 + tolerance)
            off.push_back(what + ": " + std::to_string(bytes) + " bytes for " + std::to_string(layout));
    };
    const BuiltIssue& is = built();
    check("intro", is.intro.bytes.size(), 15194, 0.25);
    check("title", is.title.bytes.size(), 1684, 0.25);
    check("PageOne", is.pageone.bytes.size(), 1242, 0.25);
    const int closing[3] = {567, 1763, 961};
    for (int k = 0; k < 3; ++k) check("closing " + std::to_string(k + 1), is.closing[k].bytes.size(), closing[k], 0.25);
    // Built pages and catalogue entries are matched by index alone: section s, page p on both
    // sides. Both lists must keep the same order.
    for (size_t s = 0; s < is.sections.size(); ++s)
        for (size_t p = 0; p < is.section_pages[s].size(); ++p)
            check(is.section_pages[s][p].name, is.section_pages[s][p].bytes.size(), is.sections[s].page_files[p].bytes, 0.25);
    for (const BuiltMenu& m : is.menus) {
        check(m.screen.name, m.screen.bytes.size(), m.catalogue_bytes, 0.25);
        for (const BuiltItem& it : m.items) {
            // An item that opens another menu is not weighed here; that menu has its own entry in
            // is.menus.
            if (it.kind == "menu") continue;
            size_t bytes = 0;
            for (auto& p : it.pages) bytes += p.bytes.size();
            // A screen item made from a file under /art/ gets the wider 0.25, all other items
            // 0.15. pages[0] is read only for a screen, which must therefore have at least one
            // page.
            bool picture = it.kind == "screen" && it.pages[0].source.find("/art/") != std::string::npos;
            check(m.name + " " + std::string(1, it.letter), bytes, it.catalogue_bytes, picture ? 0.25 : 0.15);
        }
    }
    EXPECT_EQ(off, std::vector<std::string>{});
}

}  // namespace

namespace {

// Reads n bytes, at most 4, as a little-endian number, starting from the highest. The bytes 50 00
// (hex) give 0, then 0x50 = 80. The cast to uint8_t keeps bytes from 0x80 up from becoming
// negative and filling the upper bits.
uint32_t le(const std::string& s, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | uint8_t(s[at + size_t(i)]);
    return v;
}

TEST(ArtPack, SauceRecordFieldByField) {
    const BuiltScreen& title = built().title;
    std::string ans = ans_file(title.bytes, title.title, "Quillrest staff", "Quillrest Magazine", "19950401");
    // One byte for the mark and 128 for the record. It is an ASSERT because the subtractions below
    // would wrap round on a shorter file.
    ASSERT_GE(ans.size(), 129u);
    std::string body = ans.substr(0, ans.size() - 129), sauce = ans.substr(ans.size() - 128);
    EXPECT_EQ(ans[ans.size() - 129], '\x1a');  // end-of-file mark before the record
    EXPECT_EQ(body.find("\n"), body.find("\r\n") + 1);  // CR LF line ends
    EXPECT_EQ(sauce.substr(0, 7), "SAUCE00");
    std::string t = title.title;
    // Text fields have a fixed width and are filled with spaces. resize pads a short title to 35
    // and would cut a longer one, as the field must.
    t.resize(35, ' ');
    EXPECT_EQ(sauce.substr(7, 35), t);
    EXPECT_EQ(sauce.substr(42, 20), "Quillrest staff     ");
    EXPECT_EQ(sauce.substr(62, 20), "Quillrest Magazine  ");
    EXPECT_EQ(sauce.substr(82, 8), "19950401");
    // The size counts neither the record nor the end-of-file mark before it.
    EXPECT_EQ(le(sauce, 90, 4), body.size());  // file size without the record
    EXPECT_EQ(sauce[94], 1);                  // character data
    EXPECT_EQ(sauce[95], 1);                  // ANSi
    EXPECT_EQ(le(sauce, 96, 2), 80u);         // columns
    EXPECT_EQ(le(sauce, 98, 2), 25u);         // rows
    EXPECT_EQ(sauce[104], 0);                 // no comment block
    EXPECT_EQ(sauce[105], 0x04);              // blink stays blink; 9-pixel letters
    EXPECT_EQ(sauce.substr(106, 7), "IBM VGA");
    // The font name's field is filled with zero bytes, not spaces. It is 22 bytes long, 7 for the
    // name and 15 zeros, and ends the record at byte 128.
    EXPECT_EQ(sauce.substr(113), std::string(15, '\0'));
}

}  // namespace
