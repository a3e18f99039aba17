#include "web/web_text.h"

#include <cstdint>

#include "screen/cp437.h"

namespace web {
namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool device_name(std::string_view name) {
    std::string stem;
    for (char c : name.substr(0, name.find('.'))) stem += upper(c);
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
           stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

std::string cp437_keys(std::string_view utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const uint8_t lead = uint8_t(utf8[i]);
        const int n = screen::utf8_length(lead);
        if (n == 1) {
            out += char(lead);
            ++i;
            continue;
        }
        char32_t c = n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
        int k = 1;
        for (; n && k < n && i + k < utf8.size() && (uint8_t(utf8[i + k]) & 0xC0) == 0x80; ++k)
            c = (c << 6) | (uint8_t(utf8[i + k]) & 0x3F);
        if (n == 0 || k < n) {  // not a whole sequence: drop what was read
            i += n == 0 ? 1 : k;
            continue;
        }
        i += n;
        if (const int b = screen::cp437_key(c); b >= 0) out += char(b);
    }
    return out;
}

// Browsers take a dot from the front of a name (a hidden file) and from its end, and put '_'
// for a blank (space, no-break space) or '~' at either end.
bool changed_at_an_end(std::string_view name) {
    constexpr std::string_view kEnds = " \xff~";  // CP437 0xFF: the no-break space
    return name.front() == '.' || name.back() == '.' || kEnds.find(name.front()) != std::string_view::npos ||
           kEnds.find(name.back()) != std::string_view::npos;
}

std::string download_name(std::string_view typed) {
    if (typed.empty() || changed_at_an_end(typed) || device_name(typed)) return "";
    std::string out;
    for (char ch : typed) {
        const uint8_t b = uint8_t(ch);
        if (b < 0x20 || b == 0x7F || std::string_view("/\\<>:\"|?*").find(ch) != std::string_view::npos)
            return "";
        screen::append_utf8(out, b);
    }
    return out;
}

}  // namespace web
