/*
 * Turns the text source of a picture into the ANSI byte stream that draws it. The parser reads
 * header, palette, glyph rows and colour rows onto a Canvas and throws Error at the first fault.
 * The encoder then passes the drawn cells to a Writer, which tracks the cursor and attribute its
 * output leaves behind and so sends moves and colours only where they change. Most pictures are
 * drawn row by row; an intro is drawn in the order intro_order() gives. Undrawn cells are left to
 * the clear at the start of the stream.
 */
#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "issue/tool/content.h"

namespace content {

using screen::kCols;
using screen::kRows;

// Positions count from 1 and those off the grid are ignored. A blank on black also unmarks
// whatever was drawn there before.
void Canvas::put(int row, int col, uint8_t ch, uint8_t attr) {
    if (row < 1 || row > kRows || col < 1 || col > kCols) return;
    cell[row - 1][col - 1] = {ch, attr};
    drawn[row - 1][col - 1] = !(ch == ' ' && (attr & 0xF0) == 0);  // a blank on black is the clear screen
}

// Text running past column 80 is cut off by put(), not wrapped.
void Canvas::text(int row, int col, std::string_view cp437, uint8_t attr) {
    for (char c : cp437) put(row, col++, uint8_t(c), attr);
}

// ---- the .art format -----------------------------------------------------------------------

namespace {

std::string trim(std::string s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::string at(const std::string& file, int line) { return file + ":" + std::to_string(line); }

// "k = fg bg [blink]"
uint8_t parse_colour(const std::string& text, const std::string& place) {
    std::istringstream in(text);
    // A missing number leaves its -1 in place and fails the range check.
    int fg = -1, bg = -1;
    std::string blink;
    in >> fg >> bg >> blink;
    if (fg < 0 || fg > 15 || bg < 0 || bg > 7 || (!blink.empty() && blink != "blink"))
        throw Error(place + ": colour \"" + text + "\" is not \"fg(0-15) bg(0-7) [blink]\"");
    // Foreground in the low four bits, background in the next three, blink on top: "15 1 blink"
    // gives 0x0F | 0x10 | 0x80 = 0x9F.
    return uint8_t(fg | (bg << 4) | (blink.empty() ? 0 : 0x80));
}

}  // namespace

Picture parse_picture(std::string_view utf8, const std::string& file) {
    Picture p;
    p.file = file;
    std::vector<std::string> raw;  // UTF-8 lines, for the header
    {
        std::string cur;
        for (char c : utf8) {
            if (c == '\n') { raw.push_back(cur); cur.clear(); } else cur += c;
        }
        if (!cur.empty()) raw.push_back(cur);
    }
    // A palette line can redefine the dot but not the space, because lines are trimmed before
    // their key is read.
    std::map<char, uint8_t> palette{{' ', screen::kDefaultAttr}, {'.', screen::kDefaultAttr}};
    size_t n = 0;
    bool in_palette = false;
    for (; n < raw.size(); ++n) {
        std::string line = raw[n];
        if (line == "glyphs:") break;
        std::string t = trim(line);
        // This comes before the palette test, so '#' cannot be a palette key, and a blank line
        // does not end the palette.
        if (t.empty() || t[0] == '#') continue;
        // Indentation is what marks a palette entry; the first unindented line closes the palette
        // and is read as "key: value".
        if (in_palette && line.size() > 1 && (line[0] == ' ' || line[0] == '\t')) {
            std::string rest = trim(t.substr(1));
            if (rest.empty() || rest[0] != '=')
                throw Error(at(file, int(n + 1)) + ": palette lines are \"k = fg bg [blink]\"");
            palette[t[0]] = parse_colour(trim(rest.substr(1)), at(file, int(n + 1)));
            continue;
        }
        in_palette = false;
        size_t colon = t.find(':');
        if (colon == std::string::npos) throw Error(at(file, int(n + 1)) + ": expected \"key: value\"");
        std::string key = t.substr(0, colon), value = trim(t.substr(colon + 1));
        if (key == "name") p.name = value;
        else if (key == "kind") p.kind = value;
        else if (key == "end") {
            if (std::sscanf(value.c_str(), "%d %d", &p.end_row, &p.end_col) != 2)
                throw Error(at(file, int(n + 1)) + ": end is \"row column\"");
        } else if (key == "palette") in_palette = true;
        else throw Error(at(file, int(n + 1)) + ": unknown key \"" + key + "\"");
    }
    if (n == raw.size()) throw Error(file + ": no \"glyphs:\" line");
    static const char* kinds[] = {"intro", "title", "closing", "page", "ad"};
    if (std::find(std::begin(kinds), std::end(kinds), p.kind) == std::end(kinds))
        throw Error(file + ": kind must be intro, title, closing, page or ad");
    size_t glyph_start = n + 1, colour_start = raw.size();
    for (size_t k = glyph_start; k < raw.size(); ++k)
        if (raw[k] == "colors:") { colour_start = k + 1; break; }
    size_t glyph_end = colour_start == raw.size() ? raw.size() : colour_start - 1;

    std::string body;
    for (size_t k = glyph_start; k < glyph_end; ++k) body += raw[k] + "\n";
    // After conversion one byte is one cell, which the width checks below rely on. raw counts from
    // 0 and messages from 1, hence the + 1.
    std::vector<std::string> glyphs = cp437_lines(body, file, int(glyph_start + 1));
    std::vector<std::string> colours;
    for (size_t k = colour_start; k < raw.size(); ++k) colours.push_back(raw[k]);
    if (glyphs.size() > size_t(kRows))
        throw Error(file + ": " + std::to_string(glyphs.size()) + " glyph rows (at most 25)");
    // Fewer colour rows are fine: missing rows and short ones read as spaces, the default
    // attribute.
    if (colours.size() > glyphs.size())
        throw Error(at(file, int(colour_start + glyphs.size() + 1)) + ": more colour rows than glyph rows");

    for (size_t r = 0; r < glyphs.size(); ++r) {
        const std::string& g = glyphs[r];
        const std::string c = r < colours.size() ? colours[r] : "";
        if (g.size() > size_t(kCols))
            throw Error(at(file, int(glyph_start + r + 1)) + ": row of " + std::to_string(g.size()) +
                        " cells (at most 80)");
        if (c.size() > size_t(kCols))
            throw Error(at(file, int(colour_start + r + 1)) + ": colour row longer than 80");
        // A colour row may outrun its glyph row: 3 glyphs under 10 keys give 7 more spaces, drawn
        // where their background is not black.
        for (size_t col = 0; col < std::max(g.size(), c.size()); ++col) {
            uint8_t ch = col < g.size() ? uint8_t(g[col]) : ' ';
            char key = col < c.size() ? c[col] : ' ';
            auto it = palette.find(key);
            if (it == palette.end())
                throw Error(at(file, int(colour_start + r + 1)) + ":" + std::to_string(col + 1) +
                            ": colour key '" + std::string(1, key) + "' is not in the palette");
            // Bytes such as escape or line feed would be obeyed by a terminal instead of drawn;
            // just these three low codes pass.
            if (ch < 0x20 && ch != 0x04 && ch != 0x0F && ch != 0x1F)
                throw Error(at(file, int(glyph_start + r + 1)) + ":" + std::to_string(col + 1) +
                            ": control byte in a picture");
            uint8_t attr = it->second;
            // The mask leaves out the blink bit, so a blinking blank on black is skipped too.
            if (ch == ' ' && (attr & 0x70) == 0) continue;  // blank on black: not drawn
            p.canvas.put(int(r + 1), int(col + 1), ch, attr);
        }
    }
    if (p.name.empty()) throw Error(file + ": no name");
    return p;
}

// ---- encoding ------------------------------------------------------------------------------

namespace {

// Counted in bytes since the last line feed, escape sequences included.
constexpr size_t kMaxBetweenLineFeeds = 250;

// Writes cells and moves into a Screen while tracking the cursor and attribute it leaves.
class Writer {
public:
    // begin is not parsed: it must leave the cursor at 1,1 with the default attribute, since
    // tracking starts from there. Its bytes are not counted towards the line length.
    explicit Writer(std::string begin) : out_(std::move(begin)) {}

    void attr(uint8_t a) {
        if (a == attr_) return;
        std::vector<int> params;
        bool bright = a & 0x08, blink = a & 0x80;
        uint8_t cur = attr_;
        // Bright and blink are turned off here by a full reset, which also drops the colours.
        // Continuing from the default attribute makes the tests below send again whatever the
        // reset lost.
        if ((cur & 0x08 && !bright) || (cur & 0x80 && !blink)) {
            params.push_back(0);
            cur = screen::kDefaultAttr;
        }
        if (bright && !(cur & 0x08)) params.push_back(1);
        if (blink && !(cur & 0x80)) params.push_back(5);
        // PC attributes and ANSI number the colours differently, hence the table.
        if ((a & 7) != (cur & 7)) params.push_back(30 + screen::kPcAnsiColour[a & 7]);
        if (((a >> 4) & 7) != ((cur >> 4) & 7)) params.push_back(40 + screen::kPcAnsiColour[(a >> 4) & 7]);
        // One change needs at most four parameters: 0 is sent only when bright or blink goes away,
        // so 0, 1 and 5 never meet.
        for (size_t i = 0; i < params.size(); i += 4) {
            std::string seq = "\x1b[";
            for (size_t k = i; k < params.size() && k < i + 4; ++k)
                seq += (k > i ? ";" : "") + std::to_string(params[k]);
            emit(seq + "m");
        }
        attr_ = a;
    }

    // Moves to (row, col) with the shortest of a line feed, relative moves or a position.
    void move(int row, int col) {
        if (row == row_ && col == col_) return;
        std::vector<std::string> options;
        // Counts on a line feed also returning to column 1. From (5,40) to (6,1) this is 1 byte,
        // against 4 for the position and 8 for relative moves.
        if (row > row_ && row - row_ <= 2) {
            std::string s(size_t(row - row_), '\n');
            if (col > 1) s += right(col - 1);
            options.push_back(s);
        }
        std::string rel;
        if (row < row_) rel += seq(row_ - row, 'A');
        if (row > row_) rel += seq(row - row_, 'B');
        if (col > col_) rel += seq(col - col_, 'C');
        if (col < col_) rel += seq(col_ - col, 'D');
        options.push_back(rel);
        options.push_back("\x1b[" + std::to_string(row) + (col > 1 ? ";" + std::to_string(col) : "") + "H");
        // The first of equally short options wins, so a line feed is preferred, then relative
        // moves.
        auto best = std::min_element(options.begin(), options.end(),
                                     [](auto& a, auto& b) { return a.size() < b.size(); });
        if (best->find('\n') != std::string::npos) {
            line_feed_run(*best);
        } else {
            emit(*best);
        }
        row_ = row;
        col_ = col;
    }

    void glyph(uint8_t ch) {
        if (since_lf_ + 1 > kMaxBetweenLineFeeds) break_line();
        out_ += char(ch);
        ++since_lf_;
        // The tracked cursor wraps after column 80, so a cell at column 1 of the next row needs no
        // move.
        if (++col_ > screen::kCols) {
            col_ = 1;
            ++row_;
        }
    }

    void raw(std::string_view s) { emit(s); }
    int row() const { return row_; }
    int col() const { return col_; }
    uint8_t current_attr() const { return attr_; }
    // Empties the Writer, so call it last.
    std::string take() { return std::move(out_); }

private:
    // A count of 1 is the default and is left out: ESC[C, but ESC[5C.
    static std::string seq(int n, char f) { return "\x1b[" + (n == 1 ? "" : std::to_string(n)) + f; }
    static std::string right(int n) { return seq(n, 'C'); }

    void emit(std::string_view s) {
        // The break goes in before s, so an escape sequence is never cut in two.
        if (since_lf_ + s.size() > kMaxBetweenLineFeeds) break_line();
        out_ += s;
        since_lf_ += s.size();
    }
    void line_feed_run(const std::string& s) {
        // The count restarts at the last line feed; only the sideways move after it is counted.
        size_t lf = s.rfind('\n');
        out_ += s.substr(0, lf + 1);
        since_lf_ = 0;
        emit(s.substr(lf + 1));
    }
    // A line feed that only breaks a long stored line: the cursor comes back to where it was.
    void break_line() {
        if (row_ >= screen::kRows) return;  // a line feed here would scroll; keep the long line
        // Save, line feed, restore: row_ and col_ stay true, but the terminal's saved position is
        // overwritten.
        out_ += "\x1b[s\n\x1b[u";
        // The three bytes of the restore sequence follow the line feed.
        since_lf_ = 3;
    }

    std::string out_;
    size_t since_lf_ = 0;
    int row_ = 1, col_ = 1;
    uint8_t attr_ = screen::kDefaultAttr;
};

// A gap of two costs 2 bytes as spaces but 4 as ESC[2C. Spaces are used only while the current
// background is black and blink is off, as they would show otherwise.
void draw_cells(Writer& w, const Canvas& c) {
    for (int r = 1; r <= kRows; ++r) {
        for (int col = 1; col <= kCols; ++col) {
            if (!c.drawn[r - 1][col - 1]) continue;
            // Short gaps on a black background are written as spaces.
            if (r == w.row() && col > w.col() && col - w.col() <= 3 && (w.current_attr() & 0xF0) == 0) {
                while (w.col() < col) w.glyph(' ');
            }
            w.move(r, col);
            const screen::Cell& cell = c.cell[r - 1][col - 1];
            w.attr(cell.attr);
            w.glyph(cell.ch);
        }
    }
}

}  // namespace

// end goes on after the Writer is done, so it is neither tracked nor broken.
std::string encode_picture(const Canvas& canvas, std::string_view begin, std::string_view end) {
    Writer w{std::string(begin)};
    draw_cells(w, canvas);
    std::string out = w.take();
    return out + std::string(end);
}

namespace {
std::string end_bytes(int row, int col) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H\x1b[0m";
}
}  // namespace

std::string encode_picture(const Picture& p) {
    if (p.kind == "intro") return encode_intro(p);
    // The second clear runs after white on black is set, so an earlier background cannot remain.
    // build_issue() compares these bytes with its own kTitleBegin, so change both together.
    std::string begin = (p.kind == "title" || p.kind == "closing") ? "\x1b[2J\x1b[0;37;40m\x1b[2J" : "\x1b[2J";
    return encode_picture(p.canvas, begin, end_bytes(p.end_row, p.end_col));
}

// ---- the intro -----------------------------------------------------------------------------

namespace {

// The frame is rows 1 and 23 in full and the four outermost columns on each side.
bool is_frame(int r, int c) { return r == 1 || r == 23 || c <= 4 || c >= 77; }

// Splits the frame's cells into strokes (4-connected runs) and interleaves them so that several
// lines grow at once.
std::vector<std::pair<int, int>> frame_order(const Canvas& cv) {
    bool seen[kRows][kCols] = {};
    std::vector<std::vector<std::pair<int, int>>> strokes;
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
            if (!cv.drawn[r - 1][c - 1] || !is_frame(r, c) || seen[r - 1][c - 1]) continue;
            std::vector<std::pair<int, int>> stroke, todo{{r, c}};
            seen[r - 1][c - 1] = true;
            while (!todo.empty()) {  // breadth first: the stroke grows outwards from its start
                auto p = todo.front();
                todo.erase(todo.begin());
                stroke.push_back(p);
                const int d[4][2] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}};
                for (auto& dd : d) {
                    int nr = p.first + dd[0], nc = p.second + dd[1];
                    if (nr < 1 || nr > kRows || nc < 1 || nc > kCols) continue;
                    if (!cv.drawn[nr - 1][nc - 1] || !is_frame(nr, nc) || seen[nr - 1][nc - 1]) continue;
                    // Marked when queued, not when taken, so a cell reachable from two neighbours
                    // joins the stroke once.
                    seen[nr - 1][nc - 1] = true;
                    todo.push_back({nr, nc});
                }
            }
            strokes.push_back(stroke);
        }
    // A stroke as large as the whole frame is split into its rows and columns, so that its edges
    // grow together.
    std::vector<std::vector<std::pair<int, int>>> parts;
    for (auto& s : strokes) {
        if (s.size() < 40) { parts.push_back(s); continue; }
        std::vector<std::pair<int, int>> top, bottom, left, right;
        for (auto p : s) {
            // Rows are tested first, so corner cells belong to the top or bottom edge and not to a
            // side.
            if (p.first == 1) top.push_back(p);
            else if (p.first == 23) bottom.push_back(p);
            else if (p.second <= 4) left.push_back(p);
            else right.push_back(p);
        }
        // The four sorts run clockwise: top rightwards, right side down, bottom leftwards, left
        // side up.
        std::sort(top.begin(), top.end(), [](auto a, auto b) { return a.second < b.second; });
        std::sort(bottom.begin(), bottom.end(), [](auto a, auto b) { return a.second > b.second; });
        std::sort(left.begin(), left.end(), [](auto a, auto b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
        std::sort(right.begin(), right.end());
        for (auto* v : {&top, &right, &bottom, &left})
            if (!v->empty()) parts.push_back(*v);
    }
    std::vector<std::pair<int, int>> order;
    // Takes the i-th cell of each part in turn: parts a b c and x give a x b c. It ends on the
    // first round that adds nothing.
    for (size_t i = 0;; ++i) {
        bool any = false;
        for (auto& s : parts)
            if (i < s.size()) { order.push_back(s[i]); any = true; }
        if (!any) break;
    }
    return order;
}

}  // namespace

// Gives (row, column) pairs in drawing order: the frame, then the upper lettering, then the lower
// rows scattered.
std::vector<std::pair<int, int>> intro_order(const Canvas& cv) {
    std::vector<std::pair<int, int>> order = frame_order(cv);
    for (int c = 1; c <= kCols; ++c)  // upper lettering: by columns, each from the top
        for (int r = 2; r <= 12; ++r)
            if (cv.drawn[r - 1][c - 1] && !is_frame(r, c)) order.push_back({r, c});
    std::vector<std::pair<int, int>> lower;
    for (int r = 13; r <= 22; ++r)
        for (int c = 1; c <= kCols; ++c)
            if (cv.drawn[r - 1][c - 1] && !is_frame(r, c)) lower.push_back({r, c});
    uint32_t seed = 0x51u;  // a fixed scatter, the same on every build
    // A Fisher-Yates shuffle from the back. The shift skips the generator's lowest bits, which
    // repeat with short periods.
    for (size_t i = lower.size(); i > 1; --i) {
        seed = seed * 1103515245u + 12345u;
        std::swap(lower[i - 1], lower[(seed >> 8) % i]);
    }
    order.insert(order.end(), lower.begin(), lower.end());
    return order;
}

std::string encode_intro(const Picture& p) {
    Writer w{"\x1b[2J\x1b[2J"};
    // Fixed, so the same picture encodes to the same bytes each time.
    uint32_t seed = 7;
    for (auto [r, c] : intro_order(p.canvas)) {
        w.move(r, c);
        const screen::Cell& cell = p.canvas.cell[r - 1][c - 1];
        w.attr(cell.attr);
        w.glyph(cell.ch);
        seed = seed * 1103515245u + 12345u;
        // Separate bits of the seed decide whether the count varies (1 in 16) and which of 1 to 4
        // it is.
        int saves = (seed >> 16) % 16 == 0 ? 1 + int((seed >> 20) % 4) : 3;  // mostly three
        // Saving the cursor draws and moves nothing, so the Writer's position holds; three saves
        // add 9 bytes per glyph.
        for (int k = 0; k < saves; ++k) w.raw("\x1b[s");
    }
    // Five line feeds from row 18 leave the cursor on row 23. build_issue() checks for this reset
    // and the feeds at the very end, so nothing may follow them.
    w.move(18, 1);
    w.raw("\x1b[0m");
    return w.take() + "\n\n\n\n\n";
}

}  // namespace content
