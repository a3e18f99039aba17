// issuec ISSUE_DIR OUT.cpp [--export DIR]
// Builds the issue's Screens from its sources, checks them, prints the size report and writes the
// constant records as C++. With --export, also writes every Screen as an .ans file with a SAUCE
// record into DIR.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "issue/tool/build.h"

namespace {

void write_if_changed(const std::string& path, const std::string& text) {
    std::ifstream in(path, std::ios::binary);
    std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in && old == text) return;
    std::ofstream(path, std::ios::binary) << text;
}

std::string file_name(int n, const std::string& name) {
    std::string s;
    for (char c : name) {
        if (std::isalnum((unsigned char)c)) s += char(std::tolower((unsigned char)c));
        else if (!s.empty() && s.back() != '-') s += '-';
    }
    while (!s.empty() && s.back() == '-') s.pop_back();
    char num[16];
    std::snprintf(num, sizeof num, "%03d-", n);
    return num + s + ".ans";
}

void export_pack(const content::BuiltIssue& is, const std::string& dir) {
    std::filesystem::create_directories(dir);
    int n = 0;
    auto put = [&](const content::BuiltScreen& s) {
        if (s.bytes.empty()) return;
        std::string title = s.title.empty() ? s.name : s.title;
        write_if_changed(dir + "/" + file_name(++n, s.name),
                         content::ans_file(s.bytes, title, "Quillrest staff", "Quillrest Magazine", "19950401"));
    };
    put(is.intro);
    put(is.title);
    put(is.pageone);
    for (auto& pages : is.section_pages)
        for (auto& p : pages) put(p);
    for (auto& m : is.menus) {
        put(m.screen);
        for (auto& it : m.items)
            for (auto& p : it.pages) put(p);
    }
    for (auto& c : is.closing) put(c);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: issuec ISSUE_DIR OUT.cpp [--export DIR]\n";
        return 2;
    }
    content::BuiltIssue is = content::build_issue(argv[1]);
    bool pack = argc >= 5 && std::string(argv[3]) == "--export";
    if (pack) export_pack(is, argv[4]);  // what could be built, also while faults remain
    if (!is.faults.empty()) {
        for (const std::string& f : is.faults) std::cerr << "error: " << f << "\n";
        std::cerr << is.faults.size() << " fault(s) in the issue's sources\n";
        return 1;
    }
    std::cout << content::size_report(is);
    write_if_changed(argv[2], content::generate_cpp(is));
    return 0;
}
