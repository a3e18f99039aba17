// The issue as constant data: Screens, Articles, Items, Menus and Sections. Filled by the content
// tool from the sources in this folder when the program is built; nothing changes at run time.
#pragma once
#include <cstdint>
#include <string_view>

namespace issue {

// CP437 bytes with ANSI sequences, never 0; written whole and followed by one line feed.
struct Screen {
    const char* data;
    uint32_t size;
    const char* name;  // where it comes from, e.g. "editors/A page 3"
    std::string_view bytes() const { return {data, size}; }
};

struct Article {
    const Screen* pages;
    int16_t count;  // 1..20 in this issue
};

struct Menu;

struct Item {
    enum Kind : uint8_t { PagedArticle, SingleScreen, NestedMenu };
    char letter;  // upper case, never I, Q or R
    Kind kind;
    const Article* article;  // PagedArticle
    const Screen* screen;    // SingleScreen
    const Menu* menu;        // NestedMenu
};

struct Menu {
    Screen screen;
    const Item* items;
    int count;
};

struct Section {
    char key;           // PageOne letter, upper case
    const char* title;  // as PageOne draws it
    const Menu* menu;        // a menu section, or
    const Article* article;  // a direct-article section (opened as a PageOne article)
};

struct Issue {
    Screen intro;
    Screen title;
    Screen pageone;
    const Section* sections;
    int section_count;
    Screen closing[3];
    Screen reset;              // "\e[0;m"
    std::string_view help[2];  // panels 1 and 2: 833 CP437 characters each, no line ends
};

const Issue& the_issue();

// Lookups used by the reader's key tables.
const Section* find_section(const Issue& issue, char key);  // key in either case
const Item* find_item(const Menu& menu, char letter);       // letter in either case

}  // namespace issue
