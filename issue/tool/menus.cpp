// The menu frame shared by all menu Screens, and the item boxes drawn over it.
#include <sstream>

#include "screen/cp437.h"
#include "issue/tool/content.h"

namespace content {

namespace {

// Attributes: foreground | background << 4.
constexpr uint8_t kBlue = 0x01, kCyan = 0x03, kRed = 0x04, kDarkGrey = 0x08, kBrightGreen = 0x0A,
                  kBrightCyan = 0x0B, kBrightRed = 0x0C, kYellow = 0x0E;

// unicode_to_cp437 gives a negative number for a character without a CP437 code, and the cast
// would hide it, so pass only glyphs that CP437 has.
uint8_t g(char32_t c) { return uint8_t(screen::unicode_to_cp437(c)); }

void hline(Canvas& cv, int row, int col, int n, uint8_t attr) {
    for (int i = 0; i < n; ++i) cv.put(row, col + i, g(U'─'), attr);
}

// Draws rows 2 to 4 as a box over columns 1 to 80. The tees at columns 4 and 25 of row 4 meet the
// bars that entry_column starts in row 5.
void header(Canvas& cv, bool pageone) {
    const uint8_t block = g(U'█');
    cv.put(2, 1, g(U'┌'), kBlue);
    hline(cv, 2, 2, 78, kBlue);
    cv.put(2, 80, g(U'┐'), kBlue);

    cv.put(3, 1, g(U'│'), kBlue);
    // c walks along row 3, and the runs below must add up to 78 cells to end at column 79: 17 up
    // to the second red block, then 12 + 1 + 1 + 19, then 14 + 12 + 2.
    int c = 2;
    auto blocks = [&](int n, uint8_t attr) { for (int i = 0; i < n; ++i) cv.put(3, c++, block, attr); };
    auto text = [&](std::string_view s, uint8_t attr) { cv.text(3, c, s, attr); c += int(s.size()); };
    blocks(8, kCyan);
    blocks(1, kRed);
    if (pageone) {
        text("P", 0x4B);       // bright cyan on red
        text("ageOne", 0x4E);  // yellow on red
    } else {
        text("P", 0x4F);       // white on red
        text("ageone", 0x48);  // dark grey on red
    }
    blocks(1, kRed);
    blocks(12, kCyan);
    text(" ", 0x30);  // a blank on cyan
    blocks(1, kCyan);
    text("Quillrest Magazine ", 0x3E);
    blocks(14, kCyan);
    text("Vol.V No. 1 ", 0x38);
    blocks(2, kCyan);
    cv.put(3, 80, g(U'│'), kBlue);

    cv.put(4, 1, g(U'└'), kBlue);
    hline(cv, 4, 2, 2, kBlue);
    cv.put(4, 4, g(U'┬'), kBlue);
    hline(cv, 4, 5, 20, kBlue);
    cv.put(4, 25, g(U'┬'), kBlue);
    hline(cv, 4, 26, 54, kBlue);
    cv.put(4, 80, g(U'┘'), kBlue);
}

// With full false the entry is all dark grey, whatever last and e.cyan say. The text starts in
// column 8, which leaves 17 cells before the bar in column 25.
void entry(Canvas& cv, const FrameEntry& e, bool full, bool last) {
    uint8_t bracket = full ? kRed : kDarkGrey;
    uint8_t letter = !full ? kDarkGrey : last ? kBrightRed : kBrightGreen;
    uint8_t rest = !full ? kDarkGrey : (last || e.cyan) ? kBrightCyan : kYellow;
    cv.put(e.row, 5, '<', bracket);
    cv.put(e.row, 6, uint8_t(e.letter), letter);
    cv.put(e.row, 7, '>', bracket);
    cv.text(e.row, 8, e.rest, rest);
}

void entry_column(Canvas& cv, const MenuFrame& f, const MenuLayout& layout) {
    for (int r = 5; r < f.bottom_row; ++r) {
        cv.put(r, 4, g(U'│'), kBlue);
        cv.put(r, 25, g(U'│'), kBlue);
    }
    // Rules come after the bars, so that their tees replace the plain bar in columns 4 and 25.
    for (int r : f.rules) {
        cv.put(r, 4, g(U'├'), kBlue);
        hline(cv, r, 5, 20, kBlue);
        cv.put(r, 25, g(U'┤'), kBlue);
    }
    cv.put(f.bottom_row, 4, g(U'└'), kBlue);
    hline(cv, f.bottom_row, 5, 20, kBlue);
    cv.put(f.bottom_row, 25, g(U'┘'), kBlue);
    // Section 0 keeps every entry in colour, another section only the entry with that letter; the
    // last entry is never greyed.
    for (const FrameEntry& e : f.entries) entry(cv, e, layout.section == 0 || layout.section == e.letter, false);
    entry(cv, layout.section == 0 ? f.last_pageone : f.last_menus, true, true);
}

// A label with {word} marks drawn in yellow, the rest in base.
void label(Canvas& cv, int row, int col, const std::string& text, uint8_t base, bool marks) {
    // A mark changes attr and takes no column: {ab}c fills three cells, two in yellow and one in
    // base.
    uint8_t attr = base;
    for (char ch : text) {
        if (marks && ch == '{') { attr = kYellow; continue; }
        if (marks && ch == '}') { attr = base; continue; }
        cv.put(row, col++, uint8_t(ch), attr);
    }
}

void item_box(Canvas& cv, const ItemBox& box) {
    // The box is 37 columns wide and n + 2 rows high: top 8 with 3 items puts borders in rows 8
    // and 12, items in rows 9 to 11.
    const int left = box.left, right = box.left + 36, n = int(box.items.size());
    for (int r = box.top; r <= box.top + n + 1; ++r)  // the box covers what lies under it
        for (int c = left; c <= right; ++c) cv.put(r, c, ' ', screen::kDefaultAttr);
    cv.put(box.top, left, g(U'┌'), kBlue);
    hline(cv, box.top, left + 1, 35, kBlue);
    cv.put(box.top, right, g(U'┐'), kBlue);
    for (int i = 0; i < n; ++i) {
        const BoxItem& it = box.items[size_t(i)];
        int row = box.top + 1 + i;
        cv.put(row, left, g(U'│'), kBlue);
        cv.put(row, right, g(U'│'), kBlue);
        bool dim = box.dim_others && it.letter != box.highlight;
        // For a group from C to E, C gets the upper corner, D the tee and E the lower corner. A
        // group of one letter gets the upper corner, and group_first 0 means no group.
        if (box.group_first && it.letter >= box.group_first && it.letter <= box.group_last) {
            char32_t b = it.letter == box.group_first ? U'┌' : it.letter == box.group_last ? U'└' : U'├';
            cv.put(row, left + 1, g(b), dim ? kDarkGrey : kCyan);
        }
        cv.put(row, left + 2, '<', dim ? kDarkGrey : kRed);
        cv.put(row, left + 3, uint8_t(it.letter), dim ? kDarkGrey : kBrightGreen);
        cv.put(row, left + 4, '>', dim ? kDarkGrey : kRed);
        std::string text = it.label;
        if (dim && size_t(i) < box.dim_labels.size() && !box.dim_labels[size_t(i)].empty())
            text = box.dim_labels[size_t(i)];
        int col = (box.no_gap_for_highlight && it.letter == box.highlight) ? left + 5 : left + 6;
        if (dim) {  // a dimmed label keeps no yellow word
            std::string plain;
            for (char ch : text)
                if (ch != '{' && ch != '}') plain += ch;
            cv.text(row, col, plain, kDarkGrey);
        } else {
            label(cv, row, col, text, kBrightCyan, true);
        }
    }
    int bottom = box.top + n + 1;
    cv.put(bottom, left, g(U'└'), kBlue);
    hline(cv, bottom, left + 1, 35, kBlue);
    cv.put(bottom, right, g(U'┘'), kBlue);
}

}  // namespace

// Lines may come in any order. Entries and rules add up in the order read, while a repeated bottom
// or last replaces the one before.
MenuFrame parse_frame(std::string_view utf8, const std::string& file) {
    MenuFrame f;
    std::vector<std::string> lines = cp437_lines(utf8, file);
    auto quoted = [&](std::istringstream& in, size_t n) {
        std::string s;
        // The first read drops what stands before the opening quote; the second takes the text and
        // leaves the stream behind the closing quote, where entry reads its flag.
        std::getline(in, s, '"');
        std::getline(in, s, '"');
        if (s.empty()) throw Error(file + ":" + std::to_string(n + 1) + ": expected a quoted text");
        return s;
    };
    for (size_t n = 0; n < lines.size(); ++n) {
        std::istringstream in(lines[n]);
        std::string word;
        if (!(in >> word) || word[0] == '#') continue;
        int row = 0;
        in >> row;
        // row starts at 0, so a line without a number is refused here, before its word is looked
        // at.
        if (row < 5 || row > 22) throw Error(file + ":" + std::to_string(n + 1) + ": row out of the frame");
        if (word == "entry") {
            FrameEntry e;
            e.row = row;
            in >> e.letter;
            e.rest = quoted(in, n);
            std::string flag;
            in >> flag;
            e.cyan = flag == "cyan";
            f.entries.push_back(e);
        } else if (word == "rule") {
            f.rules.push_back(row);
        } else if (word == "bottom") {
            f.bottom_row = row;
        } else if (word == "last") {
            f.last_row = row;
            std::string key;
            // The text before each = is read past unchecked, so the order decides: first the
            // letter and text of last_pageone, then those of last_menus.
            std::getline(in, key, '=');
            in >> f.last_pageone.letter;
            f.last_pageone.rest = quoted(in, n);
            std::getline(in, key, '=');
            in >> f.last_menus.letter;
            f.last_menus.rest = quoted(in, n);
            f.last_pageone.row = f.last_menus.row = row;
        } else {
            throw Error(file + ":" + std::to_string(n + 1) + ": unknown word \"" + word + "\"");
        }
    }
    if (f.entries.empty() || !f.last_pageone.letter) throw Error(file + ": no entries");
    return f;
}

// Boxes are drawn last, each blanking its own area, so where two overlap the later one in the list
// shows.
Canvas draw_menu(const MenuFrame& frame, const MenuLayout& layout) {
    Canvas cv;
    header(cv, layout.section == 0);
    entry_column(cv, frame, layout);
    for (const ItemBox& b : layout.boxes) item_box(cv, b);
    return cv;
}

std::string encode_menu(const MenuFrame& frame, const MenuLayout& layout) {
    Canvas cv = draw_menu(frame, layout);
    // Both last arguments lead to row 23, column 1: this one goes to row 21 and then down twice,
    // 21 + 1 + 1.
    if (layout.section == 0) return encode_picture(cv, "\x1b[2J\x1b[2J", "\x1b[21;1H\x1b[B\x1b[B\x1b[0m");
    return encode_picture(cv, "\x1b[2J", "\x1b[23;1H\x1b[0m");
}

}  // namespace content
