// Builds every Screen of the issue from the catalogue and its sources.
#pragma once
#include <string>
#include <vector>

#include "issue/tool/catalogue.h"
#include "issue/tool/content.h"

namespace content {

struct BuiltScreen {
    std::string name;   // for messages, e.g. "Editor's Corner A page 3"
    std::string bytes;
    std::string source;  // the file it came from ("" for generated ones)
    std::string title;   // picture title for the art pack ("" for texts)
};

struct BuiltItem {
    char letter;
    std::string kind;
    std::vector<BuiltScreen> pages;  // article pages, or the one single screen
    std::string menu;                // nested menu name
    int catalogue_bytes = 0;
    std::string label;
};

struct BuiltMenu {
    std::string name;
    char key;
    bool nested;
    BuiltScreen screen;
    std::vector<BuiltItem> items;
    int catalogue_bytes = 0;
};

struct BuiltIssue {
    BuiltScreen intro, title, pageone, closing[3], reset;
    std::vector<CatSection> sections;
    std::vector<std::vector<BuiltScreen>> section_pages;  // per section (direct articles)
    std::vector<BuiltMenu> menus;
    std::string help[2];
    std::vector<std::string> faults;  // every break found; the build fails when any
};

// root: the issue folder (catalogue.txt, menu-frame.txt, help/, text/, art/).
BuiltIssue build_issue(const std::string& root);

// The size report: each item's bytes beside the catalogue's.
std::string size_report(const BuiltIssue& issue);
// The C++ source of the constant records.
std::string generate_cpp(const BuiltIssue& issue);

}  // namespace content
