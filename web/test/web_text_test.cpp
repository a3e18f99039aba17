// Typed characters as key codes, and which typed names can become a download.
#include "web/web_text.h"

#include <gtest/gtest.h>

namespace {

TEST(CP437Keys, TypedCharactersBecomeTheirPcCodes) {
    const struct { const char* utf8; std::string codes; } cases[] = {
        {"Az09 ~", "Az09 ~"},
        {"\x1bOP", "\x1bOP"},                   // F1's sequence passes to the key decoder
        {"\xc3\xa9t\xc3\xa9", "\x82t\x82"},      // é
        {"\xc2\xa3\xc3\x91", "\x9c\xa5"},        // £ Ñ
        {"\xe2\x82\xac", ""},                    // € has no CP437 code
        {"\xe2\x98\xba", ""},                    // ☺ is the glyph of a control code, not a key
        {"a\xc3", "a"},                          // cut short
        {"\xa9z", "z"},                          // a continuation byte alone
        {"\xf0\x9f\x98\x80!", "!"},              // outside CP437, four bytes long
    };
    for (const auto& c : cases) EXPECT_EQ(web::cp437_keys(c.utf8), c.codes) << c.utf8;
}

TEST(DownloadName, UsableNamesKeepTheirGlyphs) {
    EXPECT_EQ(web::download_name("ARTICLE.TXT"), "ARTICLE.TXT");
    EXPECT_EQ(web::download_name("my notes"), "my notes");
    EXPECT_EQ(web::download_name("a~b.txt"), "a~b.txt");
    EXPECT_EQ(web::download_name("my..notes"), "my..notes");
    EXPECT_EQ(web::download_name("x\xffy"), "x\xc2\xa0y");  // a no-break space inside
    EXPECT_EQ(web::download_name("caf\x82.txt"), "caf\xc3\xa9.txt");  // CP437 é
    EXPECT_EQ(web::download_name("CONSOLE.TXT"), "CONSOLE.TXT");
    EXPECT_EQ(web::download_name("COM0"), "COM0");
}

TEST(DownloadName, NamesNoBrowserKeepsAreRefused) {
    for (const char* name : {"a/b.txt", "/etc/passwd", "..\\up.txt", "dir\\file", "a:b", "what?",
                             "star*", "<x>", "pipe|", "say\"", "tab\there", "del\x7f", ".", "..",
                             "   ", "name.", "name ", "con", "NUL.TXT", "Lpt1", "aux .txt", "COM9",
                             // a browser would change these: no hidden file, nothing blank or ~ at an end
                             ".hidden", ".profile", "..x", " lead", "\xfflead", "trail\xff", "\xff", "~",
                             "~tilde", "backup~"})
        EXPECT_EQ(web::download_name(name), "") << name;
}

}  // namespace
