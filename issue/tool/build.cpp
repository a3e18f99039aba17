#include "issue/tool/build.h"

#include <cstdio>
#include <filesystem>
#include <set>

namespace content {

namespace {

namespace fs = std::filesystem;

const char* const kTitleBegin = "\x1b[2J\x1b[0;37;40m\x1b[2J";
const char* const kTitleEnd = "\x1b[23;1H\x1b[0m";

struct Builder {
    std::string root;
    BuiltIssue out;
    std::set<std::string> used;  // sources the catalogue names

    std::string path(const std::string& rel) {
        used.insert(rel);
        return root + "/" + rel;
    }
    std::string shown(const std::string& rel) { return "issue/" + rel; }

    void add(const std::vector<std::string>& faults) { out.faults.insert(out.faults.end(), faults.begin(), faults.end()); }

    void expect_ends(const BuiltScreen& s, std::string_view begin, std::string_view end) {
        if (s.bytes.empty()) return;  // already reported
        if (s.bytes.substr(0, begin.size()) != begin) out.faults.push_back(s.name + ": does not begin as its role requires");
        if (s.bytes.size() < end.size() || s.bytes.substr(s.bytes.size() - end.size()) != end)
            out.faults.push_back(s.name + ": does not end as its role requires");
    }

    // A picture file as a Screen, checked.
    BuiltScreen picture(const std::string& rel, const std::string& name, const std::string& kind, Rules rules) {
        BuiltScreen s{name, "", shown(rel), ""};
        try {
            Picture p = parse_picture(read_file(path(rel)), shown(rel));
            if (p.kind != kind) out.faults.push_back(shown(rel) + ": kind is " + p.kind + ", this Screen needs " + kind);
            s.bytes = encode_picture(p);
            s.title = p.name;
            add(check_screen(name, s.bytes, rules));
        } catch (const Error& e) {
            out.faults.push_back(e.what());
        }
        return s;
    }

    std::vector<std::string> text_lines(const std::string& rel) {
        std::vector<std::string> lines = cp437_lines(read_file(path(rel)), shown(rel));
        check_text_lines(lines, shown(rel));
        return lines;
    }

    std::vector<BuiltScreen> article(const CatItem& it, const std::string& name) {
        std::vector<BuiltScreen> pages;
        try {
            std::vector<std::string> texts = cut_pages(text_lines(it.file));
            if (int(texts.size()) != it.pages)
                out.faults.push_back(name + " (" + shown(it.file) + "): the text gives " + std::to_string(texts.size()) +
                                     " pages, the catalogue " + std::to_string(it.pages));
            for (size_t k = 0; k < texts.size(); ++k) {
                BuiltScreen s{name + " page " + std::to_string(k + 1), texts[k], shown(it.file), ""};
                Rules r;
                r.kind = Rules::TextPage;
                r.page = true;
                add(check_screen(s.name, s.bytes, r));
                pages.push_back(s);
            }
        } catch (const Error& e) {
            out.faults.push_back(e.what());
        }
        return pages;
    }

    BuiltScreen single(const CatItem& it, const std::string& name, bool lower_exception) {
        if (it.file.size() > 4 && it.file.substr(it.file.size() - 4) == ".art") {
            Rules r;
            if (lower_exception) r.end_row = 25, r.end_col = 1, r.max_end_row = 25;
            return picture(it.file, name, "ad", r);
        }
        BuiltScreen s{name, "", shown(it.file), ""};
        try {
            std::vector<std::string> lines = text_lines(it.file);
            if (it.lines && int(lines.size()) != it.lines)
                out.faults.push_back(name + " (" + shown(it.file) + "): " + std::to_string(lines.size()) +
                                     " lines, the catalogue " + std::to_string(it.lines));
            s.bytes = text_screen(lines);
            Rules r;
            r.kind = Rules::TextScreen;
            add(check_screen(name, s.bytes, r));
        } catch (const Error& e) {
            out.faults.push_back(e.what());
        }
        return s;
    }
};

std::string section_title(const Catalogue& c, char key) {
    for (const CatSection& s : c.sections)
        if (s.key == key) return s.title;
    return std::string(1, key);
}

ItemBox box_of(const CatMenu& m) {
    ItemBox box;
    box.top = m.box_row;
    box.left = m.box_col;
    box.group_first = m.group_first;
    box.group_last = m.group_last;
    for (const CatItem& it : m.items)
        if (it.listed()) box.items.push_back({it.letter, it.label});
    return box;
}

void check_box_place(const Catalogue& c, const MenuFrame& f, const CatMenu& m, std::vector<std::string>& faults) {
    int want_row = 0;
    if (m.nested) {
        const CatMenu* parent = c.menu_of(m.key);
        if (!parent) return faults.push_back("menu " + m.name + ": no parent menu");
        for (size_t i = 0; i < parent->items.size(); ++i)
            if (parent->items[i].kind == "menu" && parent->items[i].menu == m.name)
                want_row = parent->box_row + 1 + int(i) + 1;
        if (m.box_col != parent->box_col + 17) faults.push_back("menu " + m.name + ": its box stands 17 columns right of its parent's");
    } else {
        for (const FrameEntry& e : f.entries)
            if (e.letter == m.key) want_row = e.row + 1;
    }
    if (want_row != m.box_row)
        faults.push_back("menu " + m.name + ": item box on row " + std::to_string(m.box_row) + ", the frame puts it on row " +
                         std::to_string(want_row));
    int listed = 0;
    for (const CatItem& it : m.items) listed += it.listed();
    if (m.box_row + listed + 1 > 22) faults.push_back("menu " + m.name + ": item box reaches below row 22");
}

}  // namespace

BuiltIssue build_issue(const std::string& root) {
    Builder b{root, {}, {}};
    Catalogue cat;
    MenuFrame frame;
    try {
        cat = parse_catalogue(read_file(b.path("catalogue.txt")), "issue/catalogue.txt");
        frame = parse_frame(read_file(b.path("menu-frame.txt")), "issue/menu-frame.txt");
    } catch (const Error& e) {
        b.out.faults.push_back(e.what());
        return b.out;
    }
    b.add(check_catalogue(cat));
    b.out.sections = cat.sections;

    for (const CatScreen& s : cat.screens) {
        Rules r;
        if (s.role == "intro") {
            b.out.intro = b.picture(s.file, "intro screen", "intro", r);
            b.expect_ends(b.out.intro, "\x1b[2J\x1b[2J", "\x1b[0m\n\n\n\n\n");
            continue;
        }
        r.end_row = 23, r.end_col = 1;
        bool closing = s.role.rfind("closing", 0) == 0;
        BuiltScreen built = b.picture(s.file, closing ? "closing screen " + s.role.substr(7) : "title screen",
                                      closing ? "closing" : "title", r);
        b.expect_ends(built, kTitleBegin, kTitleEnd);
        if (s.role == "title") b.out.title = built;
        else if (closing && s.role.size() == 8 && s.role[7] >= '1' && s.role[7] <= '3') b.out.closing[s.role[7] - '1'] = built;
        else b.out.faults.push_back("catalogue: unknown screen role " + s.role);
    }

    // The menus, all from the one frame.
    {
        MenuLayout pageone;
        b.out.pageone = {"PageOne menu screen", encode_menu(frame, pageone), "", "PageOne"};
        Rules r;
        r.end_row = 23, r.end_col = 1;
        b.add(check_screen(b.out.pageone.name, b.out.pageone.bytes, r));
        b.expect_ends(b.out.pageone, "\x1b[2J\x1b[2J", "\x1b[21;1H\x1b[B\x1b[B\x1b[0m");
    }
    for (const CatMenu& m : cat.menus) {
        check_box_place(cat, frame, m, b.out.faults);
        BuiltMenu bm{m.name, m.key, m.nested, {}, {}, m.bytes};
        std::string title = m.nested ? section_title(cat, m.key) + " " + m.name + " menu" : section_title(cat, m.key) + " menu";
        MenuLayout layout;
        layout.section = m.key;
        if (m.nested) {
            const CatMenu* parent = cat.menu_of(m.key);
            if (parent) {
                ItemBox pb = box_of(*parent);
                for (const CatItem& it : parent->items)
                    if (it.kind == "menu" && it.menu == m.name) pb.highlight = it.letter;
                pb.dim_others = true;
                pb.no_gap_for_highlight = true;
                for (const BoxItem& bi : pb.items) {
                    std::string dim;
                    for (auto& [letter, label] : m.parent_labels)
                        if (letter == bi.letter) dim = label;
                    pb.dim_labels.push_back(dim);
                }
                layout.boxes.push_back(pb);
            }
        }
        layout.boxes.push_back(box_of(m));
        bm.screen = {title + " screen", encode_menu(frame, layout), "", title};
        Rules r;
        r.end_row = 23, r.end_col = 1;
        b.add(check_screen(bm.screen.name, bm.screen.bytes, r));
        for (const CatItem& it : m.items) {
            BuiltItem bi{it.letter, it.kind, {}, it.menu, it.bytes, it.label};
            std::string name = title.substr(0, title.size() - 5) + " " + std::string(1, it.letter);
            if (it.kind == "article") bi.pages = b.article(it, name);
            if (it.kind == "screen") bi.pages.push_back(b.single(it, name, m.key == 'B' && it.letter == 'D'));
            if (!bi.pages.empty() && !it.listed()) bi.label = "(unlisted)";
            if (!bi.pages.empty() && bi.pages[0].title.empty()) bi.pages[0].title = it.label;
            bm.items.push_back(bi);
        }
        b.out.menus.push_back(bm);
    }

    for (const CatSection& s : cat.sections) {
        std::vector<BuiltScreen> pages;
        for (size_t k = 0; k < s.page_files.size(); ++k) {
            Rules r;
            r.page = true;
            bool last_news = s.key == 'N' && k + 1 == s.page_files.size();
            if (last_news) r.end_row = 24, r.end_col = 1, r.max_end_row = 24;
            pages.push_back(b.picture(s.page_files[k].file, s.title + " page " + std::to_string(k + 1), "page", r));
        }
        b.out.section_pages.push_back(pages);
    }

    for (int k = 0; k < 2; ++k) {
        std::string rel = "help/panel" + std::to_string(k + 1) + ".txt";
        try {
            std::vector<std::string> lines = cp437_lines(read_file(b.path(rel)), b.shown(rel));
            for (const std::string& l : lines) b.out.help[k] += l;
            if (lines.size() != 17 || b.out.help[k].size() != 833)
                b.out.faults.push_back(b.shown(rel) + ": a help panel is 17 rows of 49 characters (833)");
            for (unsigned char ch : b.out.help[k])
                if (ch < 0x20) b.out.faults.push_back(b.shown(rel) + ": control byte in a help panel");
        } catch (const Error& e) {
            b.out.faults.push_back(e.what());
        }
    }
    b.out.reset = {"reset string", "\x1b[0;m", "", ""};

    // Every source file is shown on some path.
    for (const char* dir : {"text", "art"}) {
        std::error_code ec;
        for (auto& e : fs::recursive_directory_iterator(root + "/" + dir, ec)) {
            if (!e.is_regular_file()) continue;
            std::string rel = fs::relative(e.path(), root).generic_string();
            std::string ext = e.path().extension().string();
            if ((ext == ".txt" || ext == ".art") && !b.used.count(rel))
                b.out.faults.push_back(b.shown(rel) + ": not in the catalogue, so never shown");
        }
    }
    return b.out;
}

namespace {

size_t total(const std::vector<BuiltScreen>& v) {
    size_t n = 0;
    for (auto& s : v) n += s.bytes.size();
    return n;
}

void report_line(std::string& out, const std::string& what, size_t bytes, int layout, double tolerance) {
    char buf[200];
    double ratio = layout ? double(bytes) / layout : 0;
    bool off = layout && (ratio < 1 - tolerance || ratio > 1 + tolerance);
    std::snprintf(buf, sizeof buf, "  %-44s %7zu %7d  %5.2f%s\n", what.c_str(), bytes, layout, ratio,
                  off ? (tolerance < 0.2 ? "  outside 15%" : "  outside 25%") : "");
    out += buf;
}

}  // namespace

std::string size_report(const BuiltIssue& is) {
    std::string out = "Quillrest issue content (bytes built, bytes in the layout, ratio):\n";
    size_t all = 0;
    auto line = [&](const std::string& what, size_t bytes, int layout, double tol) {
        report_line(out, what, bytes, layout, tol);
        all += bytes;
    };
    line("intro screen", is.intro.bytes.size(), 15194, 0.25);
    line("title screen", is.title.bytes.size(), 1684, 0.25);
    line("PageOne menu screen", is.pageone.bytes.size(), 1242, 0.25);
    const int closing_layout[3] = {567, 1763, 961};
    for (int k = 0; k < 3; ++k) line("closing screen " + std::to_string(k + 1), is.closing[k].bytes.size(), closing_layout[k], 0.25);
    for (size_t s = 0; s < is.sections.size(); ++s) {
        const CatSection& cs = is.sections[s];
        if (cs.has_menu) continue;
        for (size_t k = 0; k < is.section_pages[s].size(); ++k)
            line(is.section_pages[s][k].name, is.section_pages[s][k].bytes.size(), cs.page_files[k].bytes, 0.25);
    }
    for (const BuiltMenu& m : is.menus) {
        line(m.screen.name, m.screen.bytes.size(), m.catalogue_bytes, 0.25);
        for (const BuiltItem& it : m.items) {
            if (it.kind == "menu") continue;
            bool art = !it.pages.empty() && !it.pages[0].title.empty() && it.kind == "screen" &&
                       it.pages[0].source.size() > 4 && it.pages[0].source.substr(it.pages[0].source.size() - 4) == ".art";
            std::string label;
            for (char ch : it.label)
                if (ch != '{' && ch != '}') label += ch;
            std::string what = "  " + std::string(1, it.letter) + " " + label;
            if (it.kind == "article")
                what += " (" + std::to_string(it.pages.size()) + (it.pages.size() == 1 ? " page)" : " pages)");
            line(what, total(it.pages), it.catalogue_bytes, art ? 0.25 : 0.15);
        }
    }
    line("reset string", is.reset.bytes.size(), 5, 0.25);
    char buf[120];
    std::snprintf(buf, sizeof buf, "  %-44s %7zu %7d  %5.2f\n", "all Screens", all, 313421, double(all) / 313421);
    return out + buf;
}

namespace {

struct Emitter {
    std::string out;
    int next = 0;

    std::string screen(const BuiltScreen& s) {
        std::string id = "s" + std::to_string(next++);
        out += "const char " + id + "[] =\n    " + c_literal(s.bytes) + ";\n";
        return "{" + id + ", " + std::to_string(s.bytes.size()) + "u, " + c_literal(s.name) + "}";
    }
    std::string screen_array(const std::vector<BuiltScreen>& pages, const std::string& id) {
        std::vector<std::string> refs;
        for (auto& p : pages) refs.push_back(screen(p));
        out += "const Screen " + id + "[] = {\n";
        for (auto& r : refs) out += "    " + r + ",\n";
        out += "};\n";
        return id;
    }
};

std::string ident(const std::string& s) {
    std::string r;
    for (char c : s) r += std::isalnum((unsigned char)c) ? c : '_';
    return r;
}

}  // namespace

std::string generate_cpp(const BuiltIssue& is) {
    Emitter e;
    e.out = "// Generated from the issue's sources by the content tool. Do not edit.\n"
            "#include \"issue/records.h\"\n\nnamespace issue {\nnamespace {\n\n";
    std::string intro = e.screen(is.intro), title = e.screen(is.title), pageone = e.screen(is.pageone);
    std::string closing[3];
    for (int k = 0; k < 3; ++k) closing[k] = e.screen(is.closing[k]);
    std::string reset = e.screen(is.reset);

    // Nested menus first, so that their parents can point at them.
    std::vector<const BuiltMenu*> order;
    for (auto& m : is.menus) if (m.nested) order.push_back(&m);
    for (auto& m : is.menus) if (!m.nested) order.push_back(&m);
    for (const BuiltMenu* m : order) {
        std::string mid = ident(m->name);
        std::vector<std::string> items;
        for (const BuiltItem& it : m->items) {
            std::string id = mid + "_" + std::string(1, it.letter);
            std::string letter = "'" + std::string(1, it.letter) + "'";
            if (it.kind == "article") {
                e.screen_array(it.pages, "pages_" + id);
                e.out += "const Article article_" + id + " = {pages_" + id + ", " + std::to_string(it.pages.size()) + "};\n";
                items.push_back("{" + letter + ", Item::PagedArticle, &article_" + id + ", nullptr, nullptr}");
            } else if (it.kind == "screen") {
                std::string ref = it.pages.empty() ? "{\"\", 0u, \"\"}" : e.screen(it.pages[0]);
                e.out += "const Screen screen_" + id + " = " + ref + ";\n";
                items.push_back("{" + letter + ", Item::SingleScreen, nullptr, &screen_" + id + ", nullptr}");
            } else {
                items.push_back("{" + letter + ", Item::NestedMenu, nullptr, nullptr, &menu_" + ident(it.menu) + "}");
            }
        }
        std::string ref = e.screen(m->screen);
        e.out += "const Item items_" + mid + "[] = {\n";
        for (auto& i : items) e.out += "    " + i + ",\n";
        e.out += "};\nconst Menu menu_" + mid + " = {" + ref + ", items_" + mid + ", " + std::to_string(items.size()) + "};\n\n";
    }
    std::vector<std::string> sections;
    for (size_t s = 0; s < is.sections.size(); ++s) {
        const CatSection& cs = is.sections[s];
        std::string key = "'" + std::string(1, cs.key) + "'", title = c_literal(cs.title);
        if (cs.has_menu) {
            sections.push_back("{" + key + ", " + title + ", &menu_" + ident(std::string(1, cs.key)) + ", nullptr}");
        } else {
            std::string id = "section_" + std::string(1, cs.key);
            e.screen_array(is.section_pages[s], "pages_" + id);
            e.out += "const Article article_" + id + " = {pages_" + id + ", " + std::to_string(cs.pages) + "};\n";
            sections.push_back("{" + key + ", " + title + ", nullptr, &article_" + id + "}");
        }
    }
    e.out += "const Section sections[] = {\n";
    for (auto& s : sections) e.out += "    " + s + ",\n";
    e.out += "};\n\nconst char help1[] = " + c_literal(is.help[0]) + ";\nconst char help2[] = " + c_literal(is.help[1]) + ";\n\n";
    e.out += "const Issue issue_data = {\n    " + intro + ",\n    " + title + ",\n    " + pageone + ",\n    sections, " +
             std::to_string(sections.size()) + ",\n    {" + closing[0] + ", " + closing[1] + ", " + closing[2] + "},\n    " + reset +
             ",\n    {{help1, " + std::to_string(is.help[0].size()) + "u}, {help2, " + std::to_string(is.help[1].size()) + "u}},\n};\n\n";
    e.out += "}  // namespace\n\nconst Issue& the_issue() { return issue_data; }\n\n}  // namespace issue\n";
    return e.out;
}

}  // namespace content
