// Saving an article: the page writer, the dialog's key handling, the file it leaves, failures.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

#include "reader/posix_save_file.h"
#include "tests/support/reader_fixture.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs each test in a fresh empty directory.
class InTempDir : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = fs::current_path();
        char tmpl[] = "/tmp/quillrest-save-XXXXXX";
        dir_ = mkdtemp(tmpl);
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path old_, dir_;
};

std::string window_text(const console::ScreenModel& m) {  // the dialog window, row by row
    std::string s;
    for (int row = 6; row <= 14; ++row) {
        for (int col = 13; col <= 54; ++col) s += char(m.at(row, col).ch);
        s += '\n';
    }
    return s;
}

// ---- page writer ------------------------------------------------------------------------------

std::string page_bytes(std::string_view page) {
    char tmpl[] = "/tmp/quillrest-page-XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    std::string out;
    {
        reader::PosixSaveFile f;
        EXPECT_TRUE(f.open(tmpl));
        reader::write_page(f, page);
        EXPECT_EQ(f.close(), reader::SaveResult::Saved);
    }
    out = slurp(tmpl);
    unlink(tmpl);
    return out;
}

TEST(PageWriter, StripsSequencesAndStoresLineEnds) {
    const std::string x80(80, 'x'), x79(79, 'x');
    struct Case { const char* name; std::string page, want; } cases[] = {
        {"clear, AB, LF, C, LF", "\x1b[2JAB\nC\n", "AB\r\r\nC\r\r\n"},
        {"81 x in a first line", x80 + "x\n", x80 + "\rx\r\r\n"},
        {"a later line of 80", "a\n" + x80 + "\n", "a\r\r\n" + x79 + "\rx\r\r\n"},
        {"a later line of 79", "a\n" + x79 + "\n", "a\r\r\n" + x79 + "\r\r\n"},
        {"a sequence stripped to its letter", "\x1b[1;33mHi\x1b[0m\x1b[10;5H!\n", "Hi!\r\r\n"},
        {"a page that ends inside a sequence", "ok\x1b[12;", "ok"},
        {"blank lines only", "\x1b[2J\n\n\n", "\r\r\n\r\r\n\r\r\n"},
    };
    for (auto& c : cases) EXPECT_EQ(page_bytes(c.page), c.want) << c.name;
}

TEST(PageWriter, HeaderIsExactly73BytesNamingTheIssue) {
    EXPECT_EQ(reader::save_header(), "Quillrest Magazine Vol.V No. 1 - an article saved for offline reading\r\n\r\n");
    EXPECT_EQ(reader::save_header().size(), 73u);
}

// ---- the dialog -------------------------------------------------------------------------------

struct DialogCase {
    const char* name;
    std::string keys;       // typed one by one after the dialog waits
    int answer;             // 0: opened, 1: aborted or cannot open
    std::string file;       // the file it leaves ("" for none)
    std::string shows;      // a text the window shows at the end ("" for none)
};

class Dialog : public InTempDir {};

TEST_F(Dialog, KeyScripts) {
    const std::string n59(59, 'n');
    DialogCase cases[] = {
        {"Escape first", "\x1b", 1, "", "( ESC to abort )"},
        {"Backspace and Enter on an empty name", "\b\rx\r", 0, "x", ">>>>>Saving this article<<<<<"},
        {"A B Backspace C Enter", "AB\bC\r", 0, "AC", ""},
        {"F1 typed into the name", std::string("\0\x3B\r", 3), 0, ";", ""},
        {"59 bytes", n59 + "\r", 0, n59, ""},
        {"a 60th byte is refused", n59 + "mm\r", 0, n59, ""},
        {"a missing directory", "nodir/f\rk", 1, "", "cannot open nodir/f"},
        {"a name is never a format", "nodir/%s%n%x\rk", 1, "", "cannot open nodir/%s%n%x"},
        {"Escape after typing", "abc\x1b", 1, "", ""},
    };
    for (auto& c : cases) {
        for (auto& f : files()) fs::remove(dir_ / f);
        ReaderRun r;
        for (char k : c.keys) r.keys.script.typed(std::string(1, k));
        reader::PosixSaveFile file;
        EXPECT_EQ(reader::save_dialog(r.cx, file), c.answer) << c.name;
        if (c.answer == 0) {
            EXPECT_EQ(file.close(), reader::SaveResult::Saved) << c.name;
        }
        std::vector<std::string> want_files;
        if (!c.file.empty()) want_files.push_back(c.file);
        EXPECT_EQ(files(), want_files) << c.name;
        if (!c.file.empty()) {
            EXPECT_EQ(slurp(dir_ / c.file), reader::save_header()) << c.name;
        }
        if (!c.shows.empty()) {
            EXPECT_NE(window_text(r.display.model()).find(c.shows), std::string::npos) << c.name << "\n" << window_text(r.display.model());
        }
        EXPECT_EQ(r.keys.script.key_waiting(), false) << c.name;
        EXPECT_EQ(r.out(), "") << c.name;  // pop-ups add nothing to the stream off a terminal
    }
}

TEST_F(Dialog, DrawsFrameWindowPromptAndWaitsAtRow11Column20) {
    ReaderRun r;
    console::ScreenModel seen;
    r.keys.on_read = [&](int n) { if (n == 1) seen = r.display.model(); };
    r.keys.script.typed("\x1b");
    reader::PosixSaveFile file;
    reader::save_dialog(r.cx, file);
    for (int row = 5; row <= 15; ++row)
        for (int col = 12; col <= 55; ++col) {
            bool inside = row >= 6 && row <= 14 && col >= 13 && col <= 54;
            EXPECT_EQ(seen.at(row, col).attr & 0x70, inside ? 0x70 : 0x40) << row << "," << col;
            if (inside) {
                EXPECT_EQ(seen.at(row, col).attr & 0x0F, 0) << row << "," << col;
            }
        }
    EXPECT_EQ(seen.cursor, (console::Pos{11, 20}));
    std::string text = window_text(seen);
    EXPECT_NE(text.find("       Save this article as :"), std::string::npos);
    EXPECT_NE(text.find("       ( ESC to abort )"), std::string::npos);
}

TEST_F(Dialog, ExistingFileIsReplaced) {
    std::ofstream("old.txt") << "an older file, longer than the header by far, far, far, far, far";
    ReaderRun r;
    for (char k : std::string("old.txt\r")) r.keys.script.typed(std::string(1, k));
    reader::PosixSaveFile file;
    ASSERT_EQ(reader::save_dialog(r.cx, file), 0);
    ASSERT_EQ(file.close(), reader::SaveResult::Saved);
    EXPECT_EQ(slurp("old.txt"), reader::save_header());
    EXPECT_EQ(files(), std::vector<std::string>{"old.txt"});
}

TEST_F(Dialog, NewFileGetsMode0666LessTheUmask) {
    mode_t old = umask(027);
    ReaderRun r;
    for (char k : std::string("m.txt\r")) r.keys.script.typed(std::string(1, k));
    reader::PosixSaveFile file;
    ASSERT_EQ(reader::save_dialog(r.cx, file), 0);
    ASSERT_EQ(file.close(), reader::SaveResult::Saved);
    umask(old);
    EXPECT_EQ(fs::status("m.txt").permissions() & fs::perms::all, fs::perms(0640));
}

// ---- whole saves through the navigator ---------------------------------------------------------

class Saving : public InTempDir {};

const issue::Article& long_article() { return *issue::find_item(*issue::find_section(issue::the_issue(), 'E')->menu, 'A')->article; }

std::string saved_form(const issue::Article& a) {
    std::string s(reader::save_header());
    for (int p = 0; p < a.count; ++p) s += page_bytes(a.pages[p].bytes());
    return s;
}

TEST_F(Saving, FromTheThirdPageTheFileHoldsEveryPageAndPageZeroFollows) {
    const issue::Article& a = long_article();
    ReaderRun r;
    r.keys.script.typed("D").typed("D").typed(std::string("\0\x3C", 2));
    for (char k : std::string("article.txt\r")) r.keys.script.typed(std::string(1, k));
    r.keys.script.typed("\x1b");
    EXPECT_EQ(reader::navigator(r.cx, a, reader::Origin::Section), reader::Flow::Return);
    std::string file = slurp("article.txt");
    EXPECT_EQ(file, saved_form(a));
    EXPECT_EQ(file.find('\x1b'), std::string::npos);
    EXPECT_EQ(file.find("[2J"), std::string::npos);
    std::string want = "\x1b[2J";
    for (int p : {0, 1, 2, 0}) want += screen(a.pages[p]) + prompt();
    EXPECT_EQ(r.out(), want);
}

TEST_F(Saving, EscapeInTheDialogLeavesTheArticle) {
    const issue::Article& a = long_article();
    ReaderRun r;
    r.keys.script.typed(std::string("\0\x3C", 2)).typed("\x1b").typed("D");
    EXPECT_EQ(reader::navigator(r.cx, a, reader::Origin::Section), reader::Flow::Return);
    EXPECT_EQ(r.keys.script.key_waiting(), false);
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(r.out(), "\x1b[2J" + screen(a.pages[0]) + prompt());
}

TEST_F(Saving, DeviceFullIsReportedAndTheArticleLeft) {
    const issue::Article& a = long_article();
    ReaderRun r;
    console::ScreenModel at_notice;
    r.keys.on_read = [&](int) { at_notice = r.display.model(); };
    r.keys.script.typed(std::string("\0\x3C", 2));
    for (char k : std::string("/dev/full\r")) r.keys.script.typed(std::string(1, k));
    r.keys.script.typed("k").typed("D");
    EXPECT_EQ(reader::navigator(r.cx, a, reader::Origin::Section), reader::Flow::Return);
    EXPECT_NE(window_text(at_notice).find("finish saving /dev/full"), std::string::npos) << window_text(at_notice);
    EXPECT_EQ(r.out(), "\x1b[2J" + screen(a.pages[0]) + prompt());  // no page 0 after a failure
}

TEST_F(Saving, AFailedWriteLeavesNoFileAndKeepsAnOlderOne) {
    std::ofstream("keep.txt") << "the older contents";
    signal(SIGXFSZ, SIG_IGN);
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 1000;  // the article is far larger: the write fails with EFBIG
    setrlimit(RLIMIT_FSIZE, &small);
    for (std::string name : {"new.txt", "keep.txt"}) {
        ReaderRun r;
        r.keys.script.typed(std::string("\0\x3C", 2));
        for (char k : name + "\r") r.keys.script.typed(std::string(1, k));
        r.keys.script.typed("k");
        EXPECT_EQ(reader::navigator(r.cx, long_article(), reader::Origin::Section), reader::Flow::Return);
    }
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(files(), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(slurp("keep.txt"), "the older contents");
}

TEST_F(Saving, RefusalNoticeInPageOneArticlesTouchesNothing) {
    const issue::Article& news = *issue::find_section(issue::the_issue(), 'N')->article;
    ReaderRun r;
    console::ScreenModel at_notice;
    r.keys.on_read = [&](int n) { if (n == 3) at_notice = r.display.model(); };
    r.keys.script.typed("D").typed(std::string("\0\x3C", 2)).typed("k").typed("\x1b");
    EXPECT_EQ(reader::navigator(r.cx, news, reader::Origin::PageOne), reader::Flow::Return);
    std::string text = window_text(at_notice);
    for (const char* line : {"   Sorry.", "   Announcement and", "   ZureDurez Information cannot", "   be saved to a file.",
                             "   Hit any key to continue. . ."})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(r.out(), screen(news.pages[0]) + prompt() + screen(news.pages[1]) + prompt() + screen(news.pages[0]) + prompt());
}

}  // namespace
