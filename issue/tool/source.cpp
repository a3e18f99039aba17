/*
 * Turns UTF-8 source text into CP437 Screens and writes Screens out as C++ literals or .ans files.
 * Text goes from read_file through cp437_lines, which leaves one byte per character, to cut_pages
 * or text_screen, which put a clear-screen sequence in front. cp437_lines lets control bytes
 * through and check_text_lines throws on them, so the check belongs between converting and
 * building. Faults in the text are thrown as Error with file, line and column.
 */
#include <cstdio>
#include <fstream>
#include <sstream>

#include "screen/cp437.h"
#include "issue/tool/content.h"

namespace content {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(path + ": cannot be read");
    std::ostringstream s;
    // An empty file sets the fail bit on s, as nothing is inserted, but str() is still empty and
    // is returned as such.
    s << in.rdbuf();
    return s.str();
}

namespace {

std::string where(const std::string& file, int line, int col) {
    return file + ":" + std::to_string(line) + ":" + std::to_string(col);
}

// Decodes one UTF-8 character at s[i]; advances i. Returns -1 on a malformed sequence.
long decode_utf8(std::string_view s, size_t& i) {
    unsigned char b = s[i++];
    if (b < 0x80) return b;
    int extra = (b >= 0xF0 && b < 0xF8) ? 3 : (b >= 0xE0) ? 2 : (b >= 0xC0) ? 1 : -1;
    if (extra < 0) return -1;
    // The mask keeps the lead byte's payload: 5, 4 or 3 bits for 1, 2 or 3 further bytes. E2 94 80
    // gives 2, then 0x94, then 0x2500.
    long c = b & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return -1;
        c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    return c;
}

std::string describe(long c) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "U+%04lX", c);
    return buf;
}

}  // namespace

std::vector<std::string> cp437_lines(std::string_view utf8, const std::string& file, int first_line) {
    std::vector<std::string> lines;
    std::string cur;
    int line = first_line, col = 1;
    size_t i = 0;
    while (i < utf8.size()) {
        size_t start = i;
        long c = decode_utf8(utf8, i);
        if (c == '\n') {
            lines.push_back(cur);
            cur.clear();
            ++line;
            col = 1;
            continue;
        }
        if (c < 0) throw Error(where(file, line, col) + ": malformed UTF-8");
        int b = screen::unicode_to_cp437(char32_t(c));
        if (c < 0x20 || c == 0x7F) b = int(c);  // control bytes pass; the text checks judge them
        if (b < 0)
            throw Error(where(file, line, col) + ": character " + describe(c) + " '" +
                        std::string(utf8.substr(start, i - start)) + "' has no CP437 glyph");
        cur.push_back(char(b));
        ++col;
    }
    // A last line without a newline still counts, and a final newline adds no empty line: "a\nb"
    // and "a\nb\n" both give two lines.
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

void check_text_lines(const std::vector<std::string>& lines, const std::string& file) {
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string& l = lines[n];
        for (size_t c = 0; c < l.size(); ++c) {
            unsigned char b = l[c];
            if (b == '\t') throw Error(where(file, int(n + 1), int(c + 1)) + ": tab (use spaces)");
            if (b == '\r') throw Error(where(file, int(n + 1), int(c + 1)) + ": carriage return");
            // Escape is among these, so text cannot bring its own sequences. b is unsigned, which
            // keeps glyphs from 0x80 up out of this test.
            if (b < 0x20 || b == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "0x%02X", b);
                throw Error(where(file, int(n + 1), int(c + 1)) + ": control byte " + buf);
            }
        }
        if (l.size() > size_t(kMaxLineChars))
            throw Error(where(file, int(n + 1), kMaxLineChars + 1) + ": line of " + std::to_string(l.size()) +
                        " characters (at most " + std::to_string(kMaxLineChars) + ")");
    }
}

// No lines give no pages, and the last page may be short: kPageLines + 1 lines make two pages, the
// second with one line.
std::vector<std::string> cut_pages(const std::vector<std::string>& lines) {
    std::vector<std::string> pages;
    for (size_t first = 0; first < lines.size(); first += kPageLines) {
        std::string page = "\x1b[2J";
        for (size_t n = first; n < lines.size() && n < first + kPageLines; ++n) page += lines[n] + "\n";
        pages.push_back(page);
    }
    return pages;
}

std::string text_screen(const std::vector<std::string>& lines) {
    std::string s = "\x1b[2J";
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

std::string c_literal(std::string_view bytes) {
    std::string out = "\"";
    size_t since_break = 0;
    for (unsigned char b : bytes) {
        if (b == '"' || b == '\\') {
            out += '\\';
            out += char(b);
        } else if (b >= 0x20 && b < 0x7F && b != '?') {
            out += char(b);
        } else {
            char buf[8];
            // An octal escape ends after three digits, so a digit that follows stays a character
            // of its own: Escape and 2 become \0332. Question marks come here too, as two in a row
            // could start a trigraph.
            std::snprintf(buf, sizeof buf, "\\%03o", b);
            out += buf;
        }
        if (++since_break >= 100 || b == '\n') {  // keep generated lines short
            out += "\"\n    \"";
            since_break = 0;
        }
    }
    return out + "\"";
}

namespace {
void field(std::string& out, std::string_view s, size_t width) {
    // Cuts or pads to exactly width bytes, since the fields of the record are found by their
    // offsets.
    std::string f(s.substr(0, width));
    f.resize(width, ' ');
    out += f;
}
void le(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
}
}  // namespace

std::string ans_file(std::string_view screen, std::string_view title, std::string_view author,
                     std::string_view group, std::string_view date) {
    std::string out;
    for (char c : screen) {
        if (c == '\n') out += '\r';
        out += c;
    }
    // Taken before the end-of-file byte and the record are added, so it counts the picture alone,
    // with its added carriage returns.
    uint32_t file_size = uint32_t(out.size());
    out += '\x1a';
    out += "SAUCE00";
    field(out, title, 35);
    field(out, author, 20);
    field(out, group, 20);
    field(out, date, 8);       // CCYYMMDD
    le(out, file_size, 4);
    out += char(1);            // data type: character
    out += char(1);            // file type: ANSi
    le(out, 80, 2);            // width
    le(out, 25, 2);            // rows
    le(out, 0, 2);
    le(out, 0, 2);
    out += char(0);            // no comments
    out += char(0x04);         // flags: blink as blink, 9-pixel letter spacing
    std::string font = "IBM VGA";
    font.resize(22, '\0');
    out += font;
    return out;
}

}  // namespace content
