/*
 * Builds the bytes tests expect on the stream, all through one newline conversion.
 */
#include "tests/support/reader_fixture.h"

namespace testing_support {

// Input should hold bare line feeds: "\r\n" would come out as "\r\r\n".
std::string crlf(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string as_sent(std::string_view bytes) { return crlf(bytes) + "\r\n"; }
std::string as_sent(const issue::Screen& s) { return as_sent(s.bytes()); }
std::string prompt() { return crlf(reader::kPagePrompt); }

}  // namespace testing_support
