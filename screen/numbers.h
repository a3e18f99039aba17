// Decimal numbers in control sequences, written without the C library's formatting.
#pragma once
#include <string_view>

namespace screen {

inline int digits(int v) { return v < 10 ? 1 : v < 100 ? 2 : v < 1000 ? 3 : v < 10000 ? 4 : 5; }

// A whole number 0-99999 in decimal at o; the end.
inline char* put_num(char* o, int v) {
    o += digits(v);
    char* e = o;
    do *--e = char('0' + v % 10); while (v /= 10);
    return o;
}

// A short control sequence built on the stack.
struct Seq {
    char b[24];
    int n = 0;
    Seq& add(const char* s) {
        while (*s) b[n++] = *s++;
        return *this;
    }
    Seq& num(int v) {
        n = int(put_num(b + n, v) - b);
        return *this;
    }
    std::string_view view() const { return {b, size_t(n)}; }
};

}  // namespace screen
