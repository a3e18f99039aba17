// The content tool: turns the sources (catalogue, texts, pictures) into Screens, checks
// every convention the reader relies on, and writes them out as constant C++ data.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "screen/screen.h"

namespace content {

// A fault in a source, with the place it was found.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- sources -------------------------------------------------------------------------------

std::string read_file(const std::string& path);

// Splits UTF-8 text into lines (the last line feed ends the last line) and converts each to CP437.
// A character without a CP437 glyph is an Error naming file:line:column and the character.
std::vector<std::string> cp437_lines(std::string_view utf8, const std::string& file, int first_line = 1);

// ---- texts ---------------------------------------------------------------------------------

constexpr int kPageLines = 22;
constexpr int kMaxLineChars = 78;

// Checks the lines of a text (no tabs or control bytes, at most 78 characters).
void check_text_lines(const std::vector<std::string>& lines, const std::string& file);
// Cuts a text into pages of 22 lines, each "\e[2J" and its lines ended by line feeds.
std::vector<std::string> cut_pages(const std::vector<std::string>& lines);
// A text screen: "\e[2J" and its lines.
std::string text_screen(const std::vector<std::string>& lines);

// ---- pictures ------------------------------------------------------------------------------

// An 80x25 picture: cells, and which of them are drawn.
struct Canvas {
    screen::Cell cell[screen::kRows][screen::kCols];
    bool drawn[screen::kRows][screen::kCols] = {};
    void put(int row, int col, uint8_t ch, uint8_t attr);  // 1-based
    void text(int row, int col, std::string_view cp437, uint8_t attr);
};

struct Picture {
    std::string file;
    std::string name;  // title, for the art pack
    std::string kind;  // intro, title, closing, page, ad
    int end_row = 23, end_col = 1;
    Canvas canvas;
};

Picture parse_picture(std::string_view utf8, const std::string& file);

// Encodes a picture as a Screen: begin bytes, the drawn cells with colours and cursor moves,
// line feeds compensated where long rows are broken, then the end bytes.
std::string encode_picture(const Canvas& canvas, std::string_view begin, std::string_view end);
std::string encode_picture(const Picture& picture);
// The animated intro: frame and ornaments, upper lettering by columns, lower lettering scattered.
std::string encode_intro(const Picture& picture);
// The order in which the intro draws its glyphs (row, col), for tests.
std::vector<std::pair<int, int>> intro_order(const Canvas& canvas);

// ---- menus ---------------------------------------------------------------------------------

struct FrameEntry {
    int row = 0;
    char letter = 0;
    std::string rest;  // CP437
    bool cyan = false;
};
struct MenuFrame {
    std::vector<FrameEntry> entries;
    std::vector<int> rules;
    int last_row = 19, bottom_row = 20;
    FrameEntry last_pageone, last_menus;
};
MenuFrame parse_frame(std::string_view utf8, const std::string& file);

struct BoxItem {
    char letter;
    std::string label;  // CP437; {word} marks a word in yellow
};
struct ItemBox {
    int top = 0, left = 0;  // top-left corner
    std::vector<BoxItem> items;
    char group_first = 0, group_last = 0;  // cyan bracket over these letters
    char highlight = 0;                     // on a parent box: the one full-colour row
    bool dim_others = false;
    std::vector<std::string> dim_labels;  // replacement labels for dimmed rows ("" keeps the label)
    bool no_gap_for_highlight = false;    // the highlighted label follows ">" directly
};
struct MenuLayout {
    char section = 0;  // the entry in full colour; 0 for PageOne (all in full colour)
    std::vector<ItemBox> boxes;
};
Canvas draw_menu(const MenuFrame& frame, const MenuLayout& layout);
std::string encode_menu(const MenuFrame& frame, const MenuLayout& layout);

// ---- checks --------------------------------------------------------------------------------

struct Rules {
    enum Kind { TextPage, TextScreen, Art, Reset } kind = Art;
    bool page = false;    // an article page: a page prompt follows
    int max_end_row = 0;  // 0: 23 for a page, 24 otherwise
    int end_row = 0, end_col = 0;  // when set: the exact end position
};
// Every fault of a Screen against the conventions, each "name: rule at row r, column c".
std::vector<std::string> check_screen(std::string_view name, std::string_view bytes, const Rules& rules);

// ---- output --------------------------------------------------------------------------------

// A C string literal of the bytes (octal escapes for everything outside printable ASCII).
std::string c_literal(std::string_view bytes);
// An .ans file: the Screen with CR LF line ends, an end-of-file mark and a SAUCE record.
std::string ans_file(std::string_view screen, std::string_view title, std::string_view author,
                     std::string_view group, std::string_view date);

}  // namespace content
