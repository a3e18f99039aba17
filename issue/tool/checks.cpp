// Every Screen is run through the screen model when it is built; a break of a convention the
// reader relies on fails the build.
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "issue/tool/content.h"

namespace content {

namespace {

// Walks one Screen's bytes twice over in a single pass: run() checks the raw bytes and hands each
// whole control sequence to sequence(), while feed() plays the same bytes through the screen
// model. Faults are collected rather than thrown, so one pass reports several. The model's cursor
// supplies the position for most faults, and its final state decides the end checks.
struct Checker {
    std::string_view name;
    const Rules& rules;
    std::vector<std::string> faults;
    screen::ScreenModel model;
    screen::Parser parser;
    bool saved = false;
    std::string last_sgr;

    void fault(const std::string& rule, int row, int col) {
        faults.push_back(std::string(name) + ": " + rule + " at row " + std::to_string(row) + ", column " +
                         std::to_string(col));
    }
    // Takes the place from the model. While run() is examining a byte, that byte is not yet fed,
    // so this is the cursor before it takes effect.
    void fault(const std::string& rule) { fault(rule, model.cursor.row, model.cursor.col); }

    // An empty parameter passes, as in "0;". The length limit rejects padded forms such as "031",
    // which atoi alone would read as 31.
    static bool sgr_param_ok(const std::string& p) {
        if (p.empty()) return true;
        int v = std::atoi(p.c_str());
        return p.size() <= 2 && (v == 0 || v == 1 || v == 5 || (v >= 30 && v <= 37) || (v >= 40 && v <= 47));
    }

    // Checks one control sequence s (from ESC to its final letter).
    void sequence(const std::string& s) {
        bool text = rules.kind == Rules::TextPage || rules.kind == Rules::TextScreen;
        char final = s.back();
        // Drops ESC and [ in front and the final letter behind: "\e[1;33m" is 7 bytes, so 4 are
        // kept, "1;33". The caller must pass at least those three bytes, or the length would wrap
        // round.
        std::string body = s.substr(2, s.size() - 3);
        std::vector<std::string> params{""};
        for (char c : body) {
            if (c == ';') params.push_back("");
            else params.back() += c;
        }
        // Splitting an empty body still leaves one empty string; clearing it makes "\e[H" count as
        // no parameters, and "\e[m" a fault below.
        if (body.empty()) params.clear();
        if (text && s != "\x1b[2J") return fault("a text holds a control sequence");
        switch (final) {
        case 'J':
            if (body != "2") fault("erase other than \\e[2J");
            break;
        case 'm':
            if (params.empty() || params.size() > 4) fault("attribute sequence with " + std::to_string(params.size()) + " parameters");
            for (auto& p : params)
                if (!sgr_param_ok(p)) fault("attribute " + p + " is not 0, 1, 5, 30-37 or 40-47");
            last_sgr = s;
            break;
        case 'H':
            if (params.size() > 2) fault("cursor position with more than two parameters");
            break;
        case 'A': case 'B': case 'C': case 'D':
            if (params.size() > 1) fault("cursor move with more than one parameter");
            break;
        case 's':
            if (!body.empty()) fault("\\e[s with parameters");
            // Stays set after a restore, so one save allows several restores.
            saved = true;
            break;
        case 'u':
            if (!body.empty()) fault("\\e[u with parameters");
            if (!saved) fault("\\e[u without an \\e[s before it");
            break;
        default:
            fault(std::string("sequence ending in '") + final + "'");
        }
    }

    void run(std::string_view bytes) {
        if (bytes.empty()) return fault("empty Screen", 1, 1);
        if (rules.kind != Rules::Reset && bytes.substr(0, 4) != "\x1b[2J")
            fault("does not begin with \\e[2J", 1, 1);
        size_t since_lf = 0;
        int lines = 0, line_chars = 0;
        bool text = rules.kind == Rules::TextPage || rules.kind == Rules::TextScreen;
        // A sequence is checked whole at its ESC, then its remaining bytes are only counted and
        // fed, so its digits and letters are not taken for text characters.
        size_t sequence_end = 0;  // bytes up to here belong to a control sequence
        for (size_t i = 0; i < bytes.size(); ++i) {
            unsigned char b = bytes[i];
            if (i < sequence_end) {
                ++since_lf;
                feed(b);
                continue;
            }
            if (b == 0x1B) {
                size_t j = i + 1;
                if (j >= bytes.size() || bytes[j] != '[') { fault("ESC not followed by ["); }
                else {
                    ++j;
                    while (j < bytes.size() && (std::isdigit((unsigned char)bytes[j]) || bytes[j] == ';')) ++j;
                    if (j >= bytes.size() || !std::isalpha((unsigned char)bytes[j])) fault("unterminated or malformed control sequence");
                    else sequence(std::string(bytes.substr(i, j - i + 1)));
                    sequence_end = j + 1;
                }
            } else if (b == '\n') {
                ++lines;
                line_chars = 0;
                if (rules.kind == Rules::Art && since_lf > 261) fault(std::to_string(since_lf) + " bytes between line feeds (at most 261)");
                // The line feed itself is not counted: a run of 261 bytes passes and 262 fails.
                // Bytes of control sequences do count.
                since_lf = 0;
            } else if (b < 0x20 && b != 0x04 && b != 0x0F && b != 0x1F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "0x%02X", b);
                fault(std::string("forbidden byte ") + buf);
            } else if (text && ++line_chars > kMaxLineChars) {
                // Reported only at the 79th character, so an overlong line gives one fault instead
                // of one for each further character.
                if (line_chars == kMaxLineChars + 1) fault("line longer than 78 characters");
            }
            if (b != '\n') ++since_lf;
            feed(b);
        }
        if (rules.kind == Rules::Art && since_lf > 261) fault(std::to_string(since_lf) + " bytes after the last line feed (at most 261)");
        if (rules.kind == Rules::TextPage && lines > kPageLines) fault(std::to_string(lines) + " lines on a page (at most 22)");
        if (text && !bytes.empty() && bytes.back() != '\n') fault("a text that does not end with a line feed");
        // Compares the exact bytes, so "\e[0;0m" as the last attribute sequence is a fault too.
        if (rules.kind == Rules::Art && last_sgr != "\x1b[0m") fault("last attribute sequence is not \\e[0m");
        if (model.attr != screen::kDefaultAttr) fault("ends in other than the default colours");
        // An explicit limit wins; otherwise a page must end by row 23 and other Screens by row 24.
        int max_row = rules.max_end_row ? rules.max_end_row : rules.page ? 23 : 24;
        if (rules.kind != Rules::Reset && model.cursor.row > max_row)
            fault("ends lower than row " + std::to_string(max_row));
        if (rules.end_row && (model.cursor.row != rules.end_row || model.cursor.col != rules.end_col))
            fault("ends elsewhere than row " + std::to_string(rules.end_row) + ", column " + std::to_string(rules.end_col));
        if (rules.kind != Rules::Reset) rows_for_24();
    }

    // A 24-row terminal shows the picture by leaving out row 1 or row 25: with the reader's
    // line feed after it, a Screen may use one of them but not both.
    void rows_for_24() {
        // Works on a copy, so the added line feed leaves the checked model as it was.
        screen::ScreenModel after = model;
        after.feed("\n");
        auto used = [&after](int row) {
            for (int c = 1; c <= screen::kCols; ++c) {
                const screen::Cell& x = after.at(row, c);
                if ((x.ch != ' ' && x.ch != 0 && x.ch != 0xFF) || (x.attr & 0x70)) return c;
            }
            return 0;
        };
        // Each holds the column of the first used cell, or 0 for an unused row. Blanks on a
        // coloured background count as used.
        const int first = used(1), last = used(screen::kRows);
        if (first && last) fault("uses both row 1 and row 25 (a 24-row terminal cannot show it)", screen::kRows, last);
    }

    void feed(uint8_t b) {
        // Nothing is applied until the parser completes an action, so the middle bytes of a
        // sequence end here.
        if (!parser.step(b)) return;
        const screen::Action& a = parser.action();
        if (a.kind == screen::Action::Glyph && model.cursor == screen::Pos{screen::kRows, screen::kCols})
            fault("glyph in column 80 of row 25");
        int before = model.scrolls;
        // Kept before apply() moves the cursor, so a scroll is reported where it was caused.
        screen::Pos at = model.cursor;
        model.apply(a);
        if (model.scrolls != before) fault("scrolls the display", at.row, at.col);
    }
};

}  // namespace

// An empty result means the Screen passed. The checker refers to the caller's name, bytes and
// rules without copying them, and lives only for this call. The initialisers follow the order of
// Checker's fields, so a field added or moved there must be matched here.
std::vector<std::string> check_screen(std::string_view name, std::string_view bytes, const Rules& rules) {
    Checker c{name, rules, {}, {}, {}, false, {}};
    c.model.reset();
    c.run(bytes);
    return c.faults;
}

}  // namespace content
