#include "screen/screen.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

namespace screen {
namespace {

using State = detail::ParserState;
using enum detail::ParserState;
constexpr int kStates = kParserStates;

// What a byte does besides the state change.
enum Act : uint8_t {
    None,      // consumed
    Print,     // a glyph
    Execute,   // LF or CR
    Clear,     // ESC: a new sequence starts
    Param,     // a digit or ';'
    Collect,   // private marker or intermediate: the CSI gives no action
    Dispatch,  // CSI final byte
};

constexpr uint8_t tr(Act a, State s) { return uint8_t(a << 4 | s); }

using Table = std::array<std::array<uint8_t, 256>, kStates>;
static_assert(std::is_same_v<Table, std::remove_const_t<decltype(detail::kParserTable)>>);
static_assert(Print == 1 && Execute == 2 && Clear == 3 && Param == 4 && Collect == 5 && Dispatch == 6,
              "Parser::step reads the actions by these numbers");

constexpr void set(Table& t, State s, int lo, int hi, Act a, State next) {
    for (int b = lo; b <= hi; ++b) t[s][b] = tr(a, next);
}

// Transitions that hold in every state but ground: ESC restarts, CAN and SUB abort.
constexpr void anywhere(Table& t, State s) {
    set(t, s, 0x18, 0x18, None, Ground);
    set(t, s, 0x1A, 0x1A, None, Ground);
    set(t, s, 0x1B, 0x1B, Clear, Escape);
}

// LF and CR act inside escape and CSI sequences as they do in ground (as in the VT500).
constexpr void executes(Table& t, State s) {
    set(t, s, 0x0A, 0x0A, Execute, s);
    set(t, s, 0x0D, 0x0D, Execute, s);
}

constexpr Table build_table() {
    Table t{};
    for (int s = 0; s < kStates; ++s) set(t, State(s), 0, 255, None, State(s));

    set(t, Ground, 0x00, 0xFF, Print, Ground);
    executes(t, Ground);
    set(t, Ground, 0x1B, 0x1B, Clear, Escape);

    set(t, Escape, 0x20, 0x2F, None, EscInter);
    set(t, Escape, 0x30, 0x7E, None, Ground);  // two-byte escapes: ignored
    set(t, Escape, '[', '[', None, CsiEntry);
    set(t, Escape, ']', ']', None, OscString);
    for (int b : {'P', 'X', '^', '_'}) set(t, Escape, b, b, None, OtherString);
    set(t, Escape, 0x80, 0xFF, None, Ground);

    set(t, EscInter, 0x30, 0x7E, None, Ground);
    set(t, EscInter, 0x80, 0xFF, None, Ground);

    for (State s : {CsiEntry, CsiParam}) {
        set(t, s, '0', '9', Param, CsiParam);
        set(t, s, ';', ';', Param, CsiParam);
        set(t, s, ':', ':', None, CsiIgnore);
        set(t, s, 0x20, 0x2F, Collect, CsiInter);
        set(t, s, 0x40, 0x7E, Dispatch, Ground);
        set(t, s, 0x80, 0xFF, None, CsiIgnore);
    }
    set(t, CsiEntry, '<', '?', Collect, CsiParam);
    set(t, CsiParam, '<', '?', None, CsiIgnore);

    set(t, CsiInter, 0x20, 0x2F, Collect, CsiInter);
    set(t, CsiInter, 0x30, 0x3F, None, CsiIgnore);
    set(t, CsiInter, 0x40, 0x7E, None, Ground);
    set(t, CsiInter, 0x80, 0xFF, None, CsiIgnore);

    set(t, CsiIgnore, 0x40, 0x7E, None, Ground);

    set(t, OscString, 0x07, 0x07, None, Ground);

    for (State s : {Escape, EscInter, CsiEntry, CsiParam, CsiInter, CsiIgnore}) executes(t, s);
    for (int s = Escape; s < kStates; ++s) anywhere(t, State(s));
    return t;
}

}  // namespace

// Built by the compiler: constant data, ready before any code runs.
constexpr Table detail::kParserTable = build_table();

void Parser::reset() {
    state_ = Ground;
    discard_ = false;
    action_ = Action{};
}

void ScreenModel::reset() {
    for (auto& row : cells) std::fill(std::begin(row), std::end(row), Cell{});
    cursor = saved = Pos{};
    attr = kDefaultAttr;
    scrolls = 0;
    parser_.reset();
}

void ScreenModel::feed(std::string_view bytes, Parser& parser) {
    parser.feed(
        bytes,
        [this](const char* p, const char* end) {
            if (end - p == 1) {
                put_glyph(uint8_t(*p));
                return end;
            }
            const char* const stop = Parser::run_end(p, end);
            put_glyphs(std::string_view(p, size_t(stop - p)));
            return stop;
        },
        [this](const Action& a) { apply(a); });
}

void ScreenModel::put_glyph(uint8_t ch) {
    at(cursor.row, cursor.col) = Cell{ch, attr};
    if (++cursor.col > kCols) line_feed();
}

// The same for a run of glyphs, a row's part at a time: each glyph goes in the cursor's cell in
// the current attribute and moves the cursor right; after column 80 the cursor wraps at once
// (scrolling on row 25).
void ScreenModel::put_glyphs(std::string_view run) {
    const char* p = run.data();
    size_t n = run.size();
    while (n > 0) {
        const size_t room = size_t(kCols - cursor.col + 1);
        const size_t k = std::min(n, room);
        Cell* c = &at(cursor.row, cursor.col);
        for (size_t i = 0; i < k; ++i) c[i] = Cell{uint8_t(p[i]), attr};
        p += k;
        n -= k;
        cursor.col += int(k);
        if (cursor.col > kCols) line_feed();
    }
}

void ScreenModel::scroll_up() {
    std::memmove(&cells[0], &cells[1], sizeof(cells[0]) * (kRows - 1));
    std::fill(std::begin(cells[kRows - 1]), std::end(cells[kRows - 1]), Cell{});
    ++scrolls;
}

void ScreenModel::csi(const Action& a) {
    const int p0 = a.nparams > 0 ? a.params[0] : 0;
    const int n = p0 ? p0 : 1;  // a missing or zero count is 1
    switch (a.byte) {
    case 'A': cursor.row = std::max(1, cursor.row - n); break;
    case 'B': cursor.row = std::min(kRows, cursor.row + n); break;
    case 'D': cursor.col = std::max(1, cursor.col - n); break;
    case 'H': {
        const int c = a.nparams > 1 && a.params[1] ? a.params[1] : 1;
        cursor = Pos{std::min(kRows, n), std::min(kCols, c)};
        break;
    }
    case 'J':
        if (p0 != 2) break;  // only the whole-display erase is part of the stream
        for (auto& row : cells) std::fill(std::begin(row), std::end(row), Cell{' ', attr});
        cursor = Pos{};
        break;
    case 's': saved = cursor; break;
    case 'u': cursor = saved; break;
    default: break;  // other finals are not part of the stream ('C' and 'm' are apply's own)
    }
}

}  // namespace screen
