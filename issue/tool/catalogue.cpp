/*
 * Turns the line-based catalogue text into a Catalogue and then tests its structure.
 * parse_catalogue cuts a line into words, sorts the words after the fixed ones into key=value
 * pairs and plain words, and attaches the result to the section or menu opened last, so the order
 * of lines carries meaning. A line it cannot use ends the parse with an Error that gives file and
 * line. check_catalogue works on the finished Catalogue and gathers its faults instead of stopping
 * at the first. The two lookups return pointers into the menus vector, which hold only while that
 * vector is unchanged.
 */
#include "issue/tool/catalogue.h"

#include <map>
#include <set>
#include <sstream>

#include "issue/tool/content.h"

namespace content {

// A nested menu carries its parent's key, so without the nested test one key could match two
// menus. The result is null for a section that is a direct article.
const CatMenu* Catalogue::menu_of(char key) const {
    for (const CatMenu& m : menus)
        if (!m.nested && m.key == key) return &m;
    return nullptr;
}

// Looks at nested menus only: a section menu is named after its key, so asking for "A" does not
// find section A's menu.
const CatMenu* Catalogue::menu_named(const std::string& name) const {
    for (const CatMenu& m : menus)
        if (m.nested && m.name == name) return &m;
    return nullptr;
}

namespace {

// Splits a line into words; "quoted text" (with \" inside) is one word, quotes removed.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') { ++i; continue; }
        std::string w;
        // A quote opens a quoted word only at the start of a word. In key="a b" the quotes stay as
        // plain characters and the blank still splits.
        if (line[i] == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                // A backslash makes the next character literal, so "say \"hi\"" becomes say "hi".
                // As the last character of the line it stands for itself.
                if (line[i] == '\\' && i + 1 < line.size()) ++i;
                w += line[i];
            }
            ++i;
            // An empty quoted word is kept as two quote characters, so no word in the result is
            // empty and callers can read its first character.
            out.push_back(w.empty() ? std::string("\"\"") : w);
            continue;
        }
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') w += line[i++];
        out.push_back(w);
    }
    return out;
}

struct Fields {
    std::map<std::string, std::string> kv;
    std::vector<std::string> plain;
    int num(const std::string& k, const std::string& where) const {
        auto it = kv.find(k);
        if (it == kv.end()) throw Error(where + ": missing " + k + "=");
        return std::atoi(it->second.c_str());
    }
};

// Sorts the words from index from onwards. The split is at the first '=', so a value may itself
// contain one, and a repeated key keeps its last value. For example, text/a.txt bytes=300 gives
// one plain word and kv["bytes"] = "300".
Fields fields(const std::vector<std::string>& w, size_t from) {
    Fields f;
    for (size_t i = from; i < w.size(); ++i) {
        size_t eq = w[i].find('=');
        if (eq == std::string::npos) f.plain.push_back(w[i]);
        else f.kv[w[i].substr(0, eq)] = w[i].substr(eq + 1);
    }
    return f;
}

}  // namespace

Catalogue parse_catalogue(const std::string& text, const std::string& file) {
    Catalogue c;
    std::istringstream in(text);
    std::string line;
    int n = 0;
    // The section and menu that following lines belong to. Both point at the last element of a
    // vector in c, and push_back may move the elements, so each is set again right after its
    // vector grows.
    CatSection* section = nullptr;
    CatMenu* menu = nullptr;
    while (std::getline(in, line)) {
        // Blank and comment lines are counted too, so the number in a message matches the line in
        // the file.
        ++n;
        std::string where = file + ":" + std::to_string(n);
        std::vector<std::string> w = words(line);
        if (w.empty() || w[0][0] == '#') continue;
        if (w[0] == "screen" && w.size() >= 4) {
            c.screens.push_back({w[1], w[2], fields(w, 3).num("bytes", where)});
        } else if (w[0] == "pageone") {
            c.pageone_bytes = fields(w, 1).num("bytes", where);
        } else if (w[0] == "section" && w.size() >= 4) {
            c.sections.push_back({});
            section = &c.sections.back();
            section->key = w[1][0];
            section->title = w[2];
            Fields f = fields(w, 4);
            section->bytes = f.num("bytes", where);
            section->has_menu = w[3] == "menu";
            // Closes the previous menu, so an item line after a direct-article section is refused
            // rather than added to an earlier menu.
            menu = nullptr;
            if (section->has_menu) {
                CatMenu m;
                m.name = std::string(1, section->key);
                m.key = section->key;
                m.bytes = section->bytes;
                // A missing box= reads as an empty string here, which yields no numbers and so
                // ends in the same error as a malformed one.
                if (std::sscanf(f.kv["box"].c_str(), "%d,%d", &m.box_row, &m.box_col) != 2)
                    throw Error(where + ": box=ROW,COL");
                // The value is three characters with the letters at either end: group=C-F gives C
                // and F. With any other length both stay 0.
                if (f.kv.count("group") && f.kv["group"].size() == 3) {
                    m.group_first = f.kv["group"][0];
                    m.group_last = f.kv["group"][2];
                }
                c.menus.push_back(m);
                menu = &c.menus.back();
            } else if (w[3] == "article") {
                section->pages = f.num("pages", where);
            } else {
                throw Error(where + ": a section is a menu or an article");
            }
        } else if (w[0] == "menu" && w.size() >= 2) {
            CatMenu m;
            m.name = w[1];
            m.nested = true;
            Fields f = fields(w, 2);
            m.key = f.kv["parent"].empty() ? 0 : f.kv["parent"][0];
            m.bytes = f.num("bytes", where);
            if (std::sscanf(f.kv["box"].c_str(), "%d,%d", &m.box_row, &m.box_col) != 2)
                throw Error(where + ": box=ROW,COL");
            c.menus.push_back(m);
            menu = &c.menus.back();
            // From here on a page line is refused until another direct-article section opens.
            section = nullptr;
        } else if (w[0] == "parent-label" && menu && menu->nested && w.size() == 3) {
            menu->parent_labels.push_back({w[1][0], w[2]});
        } else if (w[0] == "page" && section && !section->has_menu && w.size() >= 2) {
            section->page_files.push_back({w[1], fields(w, 2).num("bytes", where)});
        } else if (w[0] == "item" && menu && w.size() >= 4) {
            CatItem it;
            it.line_no = n;
            it.letter = w[1][0];
            it.label = w[2];
            it.kind = w[3];
            Fields f = fields(w, 4);
            if (it.kind == "menu") {
                // The plain word after the kind is the nested menu's name. It may be defined
                // further down, so whether it exists is left to check_catalogue.
                if (f.plain.empty()) throw Error(where + ": item ... menu NAME");
                it.menu = f.plain[0];
            } else if (it.kind == "article" || it.kind == "screen") {
                if (f.plain.empty()) throw Error(where + ": the item names no file");
                it.file = f.plain[0];
                it.bytes = f.num("bytes", where);
                if (it.kind == "article") it.pages = f.num("pages", where);
                // Optional, unlike bytes and pages; lines stays 0 when it is not given.
                if (f.kv.count("lines")) it.lines = std::atoi(f.kv["lines"].c_str());
            } else {
                throw Error(where + ": an item is an article, a screen or a menu");
            }
            menu->items.push_back(it);
        } else {
            throw Error(where + ": cannot read \"" + line + "\"");
        }
    }
    return c;
}

std::vector<std::string> check_catalogue(const Catalogue& c) {
    std::vector<std::string> faults;
    auto expect = [&](const std::string& what, int got, int want) {
        if (got != want)
            faults.push_back("catalogue: " + std::to_string(got) + " " + what + " (the issue has " + std::to_string(want) + ")");
    };
    int menu_sections = 0, articles = 0, pages = 0, text_pages = 0, art_pages = 0, singles = 0, unlisted = 0;
    for (const CatSection& s : c.sections) {
        if (s.has_menu) { ++menu_sections; continue; }
        ++articles;
        pages += s.pages;
        art_pages += int(s.page_files.size());
        // A direct-article section lists one picture per page, so its page count has to equal the
        // number of page lines under it.
        if (int(s.page_files.size()) != s.pages)
            faults.push_back(std::string("section ") + s.key + ": " + std::to_string(s.page_files.size()) +
                             " pictures for " + std::to_string(s.pages) + " pages");
    }
    std::set<std::string> nested_used;
    for (const CatMenu& m : c.menus) {
        char expect_letter = 'A';
        std::set<char> seen;
        for (const CatItem& it : m.items) {
            std::string where = "menu " + m.name + " item " + std::string(1, it.letter);
            if (it.letter == 'I' || it.letter == 'Q' || it.letter == 'R')
                faults.push_back(where + ": I, Q and R are the menus' own keys");
            if (it.letter != expect_letter) faults.push_back(where + ": letters run from A in order, skipping I");
            // Continues from the letter found, not the one expected, so a single gap gives a
            // single fault: A, C, D is reported at C only. After H the next letter is J.
            expect_letter = char(it.letter + 1);
            if (expect_letter == 'I') expect_letter = 'J';
            if (it.kind == "article") { ++articles; pages += it.pages; text_pages += it.pages; }
            if (it.kind == "screen") ++singles;
            if (it.kind == "menu") {
                nested_used.insert(it.menu);
                if (!c.menu_named(it.menu)) faults.push_back(where + ": no menu named " + it.menu);
            }
            if (!it.listed()) ++unlisted;
        }
    }
    // Needs the complete set of opened names, so it runs after the items of all menus have been
    // seen.
    for (const CatMenu& m : c.menus)
        if (m.nested && !nested_used.count(m.name)) faults.push_back("menu " + m.name + " is opened from no item");
    for (const CatScreen& s : c.screens)
        if (s.file.empty()) faults.push_back("screen " + s.role + " has no file");
    expect("sections", int(c.sections.size()), 10);
    expect("menu sections", menu_sections, 8);
    expect("menus", int(c.menus.size()), 9);
    // Covers both sorts of article: 10 sections less 8 with menus leave 2 direct articles, and the
    // other 25 are menu items.
    expect("articles", articles, 27);
    expect("pages", pages, 233);
    expect("text pages", text_pages, 224);
    expect("art pages", art_pages, 9);
    expect("single screens", singles, 15);
    expect("unlisted items", unlisted, 4);
    expect("start and closing screens", int(c.screens.size()), 5);
    // With the expected counts this is 10 + 233 + 15 + 5 + 1 = 264. The 10 is fixed and not taken
    // from c.menus, so a change in the number of menus has to be made here as well.
    int screens = 10 + pages + singles + int(c.screens.size()) + 1;  // menus, pages, singles, start/closing, reset
    expect("Screens", screens, 264);
    return faults;
}

}  // namespace content
