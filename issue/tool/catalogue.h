// The catalogue: what the issue holds and where each Screen comes from.
#pragma once
#include <string>
#include <vector>

namespace content {

struct CatItem {
    char letter = 0;
    std::string label;  // "-" for an item the menu does not list
    std::string kind;   // article, screen, menu
    std::string file;   // article or screen source
    std::string menu;   // nested menu name
    int pages = 0, bytes = 0, lines = 0;
    int line_no = 0;
    bool listed() const { return label != "-"; }
};

struct CatMenu {
    std::string name;   // the section key for a section menu, else its own name
    char key = 0;       // section key, or the parent's key for a nested menu
    bool nested = false;
    int bytes = 0, box_row = 0, box_col = 0;
    char group_first = 0, group_last = 0;
    std::vector<CatItem> items;
    std::vector<std::pair<char, std::string>> parent_labels;  // a nested menu's dimmed parent rows
};

struct CatPage {
    std::string file;
    int bytes = 0;
};

struct CatSection {
    char key = 0;
    std::string title;
    bool has_menu = false;
    int pages = 0, bytes = 0;
    std::vector<CatPage> page_files;  // a direct-article section's pictures
};

struct CatScreen {
    std::string role, file;
    int bytes = 0;
};

struct Catalogue {
    std::vector<CatScreen> screens;  // intro, title, closing1-3
    int pageone_bytes = 0;
    std::vector<CatSection> sections;
    std::vector<CatMenu> menus;  // section menus in section order, then nested menus
    const CatMenu* menu_of(char key) const;
    const CatMenu* menu_named(const std::string& name) const;
};

Catalogue parse_catalogue(const std::string& text, const std::string& file);
// The structural rules of the issue (counts, letters, unlisted items); each fault a line.
std::vector<std::string> check_catalogue(const Catalogue& c);

}  // namespace content
