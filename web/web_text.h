// Text crossing between the page and the reader: typed characters as CP437 key codes, and the
// name a save becomes a download under. No browser calls: tested natively.
#pragma once
#include <string>
#include <string_view>

namespace web {

// UTF-8 from the page as the key codes a PC keyboard gives: ASCII as it is, other characters as
// their CP437 byte; characters CP437 lacks and malformed bytes are dropped.
std::string cp437_keys(std::string_view utf8);

// The typed file name (CP437) as the UTF-8 name of a download, or "" when a browser would not
// save it under exactly that name: empty, a path (/ or \), a control character, a character
// that browsers replace (< > : " | ? *), a dot at either end (a leading one is dropped: no
// hidden files), a space, no-break space or ~ at either end, or a DOS device name (CON, PRN,
// AUX, NUL, COM1-9, LPT1-9, with or without an extension).
std::string download_name(std::string_view typed);

}  // namespace web
