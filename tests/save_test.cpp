// Saving an article: the page writer, the dialog's key handling, the file it leaves, failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "terminal/ending.h"
#include "screen/terminal_view.h"

#include "reader/posix_save_file.h"
#include "tests/support/reader_fixture.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Reads in binary so that the CR CR LF line ends come back byte for byte. A file that cannot be
// opened gives an empty string, the same as an empty file, so tests that care whether a file
// exists compare files() as well.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs each test in a fresh empty directory.
class InTempDir : public ::testing::Test {
protected:
    // The dialog is given relative names such as "x" or "nodir/f", so the working directory itself
    // has to be the fresh one.
    void SetUp() override {
        old_ = fs::current_path();
        // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/quillrest-save-XXXXXX";
        dir_ = mkdtemp(tmpl);
        fs::current_path(dir_);
    }
    void TearDown() override {
        // Steps out before the removal. A process left standing in a deleted directory would make
        // the next SetUp fail when it asks for the current path.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    // Names of everything in the test's directory, links and subdirectories included. The
    // iterator's order is unspecified, so the names are sorted and can be compared with a fixed
    // list.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path old_, dir_;
};

// Gives nine rows of 42 characters, each ended by a line feed. A search in the result therefore
// finds a text only if it lies within one row of the window.
std::string window_text(const screen::ScreenModel& m) {  // the dialog window, row by row
    std::string s;
    for (int row = 6; row <= 14; ++row) {
        for (int col = 13; col <= 54; ++col) s += char(m.at(row, col).ch);
        s += '\n';
    }
    return s;
}

// ---- page writer ------------------------------------------------------------------------------

std::string page_bytes(std::string_view page) {
    // mkstemp makes the file to reserve a free name. Its descriptor is closed at once because
    // PosixSaveFile opens the file again by name, as an existing file.
    char tmpl[] = "/tmp/quillrest-page-XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    std::string out;
    {
        reader::PosixSaveFile f;
        EXPECT_TRUE(f.open(tmpl));
        reader::write_page(f, page);
        // The result of close is checked before the file is read back, so the comparison is made
        // on a finished save.
        EXPECT_EQ(f.close(), reader::SaveResult::Saved);
    }
    out = slurp(tmpl);
    unlink(tmpl);
    return out;
}

// The wanted strings fix two rules. A line feed is stored as CR CR LF, and an overlong line gets a
// lone CR before the character that no longer fits: after 80 characters in a page's first line,
// after 79 in a later one. So 80 x's in a second line become 79, CR, x, while 79 x's there stay
// whole.
TEST(PageWriter, StripsSequencesAndStoresLineEnds) {
    const std::string x80(80, 'x'), x79(79, 'x');
    // The page that ends inside a sequence has no closing letter to stop at; the unfinished part
    // is dropped and just "ok" is stored.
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
    // 69 characters of text and two CR LF pairs make 73. The header's line ends are plain CR LF,
    // unlike the CR CR LF of the pages.
    EXPECT_EQ(reader::save_header().size(), 73u);
}

// ---- the dialog -------------------------------------------------------------------------------

struct DialogCase {
    const char* name;
    // May hold NUL bytes, since a function or cursor key is a NUL followed by a code byte. Such
    // scripts are built with an explicit length; a bare literal would end at the NUL.
    std::string keys;       // typed one by one after the dialog waits
    int answer;             // 0: opened, 1: aborted or cannot open
    std::string file;       // the file it leaves ("" for none)
    std::string shows;      // a text the window shows at the end ("" for none)
    const char* field;      // the name field's row at the end, as far as it holds anything (nullptr: not looked at)
};

// The seven blanks between the window's edge at column 13 and the name at column 20 stay in the
// result, which is why the wanted fields begin with them. Trailing blanks are cut. On a blank row
// the search gives npos, and npos + 1 is 0, so the result is empty.
std::string field_row(const screen::ScreenModel& m) {  // screen row 11, the dialog window's width
    std::string s;
    for (int col = 13; col <= 54; ++col) s += char(m.at(11, col).ch);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

// The empty subclass gives these tests a suite name of their own; the temporary directory comes
// from the base.
class Dialog : public InTempDir {};

// Runs the dialog alone, without the navigator, so a file that was opened holds the header and no
// pages.
TEST_F(Dialog, KeyScripts) {
    // 59 bytes is the longest name the dialog takes. From column 20 just 35 cells are left in the
    // window's row, so the cases with this name do not look at the field.
    const std::string n59(59, 'n');
    // In the dialog a NUL adds nothing, and the code byte after it is taken as a typed character.
    // In "a b Left Backspace Backspace c" the Left key adds K, the first Backspace removes that K,
    // the second removes b, and c makes "ac". The names with % signs must turn up unchanged in
    // both the message and the field.
    DialogCase cases[] = {
        {"Escape first", "\x1b", 1, "", "( ESC to abort )", "       \x1b"},
        {"Backspace and Enter on an empty name", "\b\rx\r", 0, "x", ">>>>>Saving this article<<<<<", "x"},
        {"A B Backspace C Enter", "AB\bC\r", 0, "AC", "", "       AC"},
        {"F1 typed into the name", std::string("\0\x3B\r", 3), 0, ";", "", "       ;"},
        {"k F1 Enter", std::string("k\0;\r", 4), 0, "k;", "", "       k;"},
        {"a b Left Backspace Backspace c Enter", std::string("ab\0K\b\bc\r", 8), 0, "ac", "", "       ac"},
        {"Home then Backspace takes out what Home added", std::string("x\0G\b\r", 5), 0, "x", "", "       x"},
        {"a bell and a line feed add nothing", "n\ax\ny\r", 0, "nxy", "", "       nxy"},
        {"59 bytes", n59 + "\r", 0, n59, "", nullptr},
        {"a 60th byte is refused", n59 + "mm\r", 0, n59, "", nullptr},
        {"a cursor key after the 59th byte adds nothing", n59 + std::string("\0K\r", 3), 0, n59, "", nullptr},
        {"a missing directory", "nodir/f\rk", 1, "", "cannot open nodir/f", "       nodir/f"},
        {"a name is never a format", "nodir/%s%n%x\rk", 1, "", "cannot open nodir/%s%n%x", "       nodir/%s%n%x"},
        {"Escape after typing", "abc\x1b", 1, "", "", "       abc\x1b"},
    };
    for (auto& c : cases) {
        // The cases share one directory, so a file left by the case before would spoil the list
        // compared below.
        for (auto& f : files()) fs::remove(dir_ / f);
        ReaderRun r;
        // Each byte is a key press of its own, so a NUL and its code byte arrive as two reads. The
        // one-character string is built by count, which keeps a NUL.
        for (char k : c.keys) r.keys.script.typed(std::string(1, k));
        reader::PosixSaveFile file;
        EXPECT_EQ(reader::save_dialog(r.cx, file), c.answer) << c.name;
        // An answer other than 0 means that no file was opened, so there is no save to close.
        if (c.answer == 0) {
            EXPECT_EQ(file.close(), reader::SaveResult::Saved) << c.name;
        }
        std::vector<std::string> want_files;
        if (!c.file.empty()) want_files.push_back(c.file);
        // The whole directory is compared, so a stray temporary file fails the case just as a
        // missing or misnamed file does.
        EXPECT_EQ(files(), want_files) << c.name;
        if (!c.file.empty()) {
            EXPECT_EQ(slurp(dir_ / c.file), reader::save_header()) << c.name;
        }
        if (!c.shows.empty()) {
            // The window is printed along with a failure, because the search result alone would
            // not tell what was on the screen.
            EXPECT_NE(window_text(r.display.model()).find(c.shows), std::string::npos) << c.name << "\n" << window_text(r.display.model());
        }
        if (c.field) {
            EXPECT_EQ(field_row(r.display.model()), c.field) << c.name;
        }
        // A key still waiting would mean that the dialog ended before it had taken the whole
        // script.
        EXPECT_EQ(r.keys.script.key_waiting(), false) << c.name;
        EXPECT_EQ(r.out(), "") << c.name;  // pop-ups add nothing to the stream off a terminal
    }
}

// The name is typed in CP437 (a typed é arrives as 0x82) and made in the charset of the
// platform's names: UTF-8, an 8-bit locale's charset, or CP437 itself. A character the charset
// lacks makes a name that cannot be opened; the 59 bytes are CP437 bytes, as typed.
TEST_F(Dialog, TheNameIsMadeInTheCharsetOfTheLocale) {
    using Kind = screen::Charset::Kind;
    terminal::TermEnv latin1_env;
    latin1_env.lang = "de_DE.ISO-8859-1";
    // A default Charset serves as UTF-8. The Latin-1 one is derived from a locale name, so these
    // cases also go through locale_charset.
    const screen::Charset utf8, latin1 = terminal::locale_charset(latin1_env), cp437{Kind::Cp437, {}};
    // Stops here if the locale was not recognised; the Latin-1 rows below would otherwise be run
    // with some other charset.
    ASSERT_EQ(latin1.kind, Kind::EightBit);
    // The same letter is 0x82 in CP437, 0xE9 in Latin-1 and the two bytes C3 A9 in UTF-8.
    const std::string e59(59, '\x82');
    std::string e59_utf8, e59_latin1(59, '\xe9');
    // The UTF-8 name comes to 118 bytes. It is accepted because the limit of 59 is counted on the
    // typed bytes, before the conversion.
    for (int i = 0; i < 59; ++i) e59_utf8 += "\xc3\xa9";
    struct Case {
        const char* what;
        // A reference, so the three charsets have to outlive the table; they are declared above it
        // in the same scope.
        const screen::Charset& names;
        std::string typed, file;  // "": cannot be opened
    } cases[] = {
        {"caf\u00e9.txt, UTF-8", utf8, "caf\x82.txt", "caf\xc3\xa9.txt"},
        {"caf\u00e9.txt, Latin-1", latin1, "caf\x82.txt", "caf\xe9.txt"},
        {"caf\u00e9.txt, CP437", cp437, "caf\x82.txt", "caf\x82.txt"},
        {"n \u00e9 Backspace x, UTF-8", utf8, "n\x82\bx", "nx"},
        {"n \u00e9 Backspace x, Latin-1", latin1, "n\x82\bx", "nx"},
        {"\u00bd \u00fc \u00a3, UTF-8", utf8, "\xab\x81\x9c", "\xc2\xbd\xc3\xbc\xc2\xa3"},
        {"\u00bd \u00fc \u00a3, Latin-1", latin1, "\xab\x81\x9c", "\xbd\xfc\xa3"},
        {"a box line, UTF-8", utf8, "\xc4.txt", "\xe2\x94\x80.txt"},
        {"a box line, which Latin-1 lacks", latin1, "\xc4.txt", ""},
        {"59 \u00e9, a 60th refused, UTF-8", utf8, e59 + "\x82", e59_utf8},
        {"59 \u00e9, a 60th refused, Latin-1", latin1, e59 + "\x82", e59_latin1},
    };
    // Backspace works on typed bytes too: in "n é Backspace x" one Backspace removes the whole é,
    // although its UTF-8 form is two bytes, and the file is named "nx".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto& f : files()) fs::remove(dir_ / f);
        ReaderRun r;
        for (char k : c.typed + "\r") r.keys.script.typed(std::string(1, k));
        if (c.file.empty()) r.keys.script.typed("k");  // the key after the cannot-open message
        reader::PosixSaveFile file(c.names);
        const int answer = reader::save_dialog(r.cx, file);
        if (c.file.empty()) {
            EXPECT_EQ(answer, 1);
            EXPECT_EQ(files(), std::vector<std::string>{});
            // The message repeats the name as it was typed, in CP437, even though that name has no
            // form in Latin-1.
            EXPECT_NE(window_text(r.display.model()).find("cannot open \xc4.txt"), std::string::npos)
                << window_text(r.display.model());
            // Nothing was opened, so the checks on a finished save do not apply.
            continue;
        }
        ASSERT_EQ(answer, 0);
        ASSERT_EQ(file.close(), reader::SaveResult::Saved);
        EXPECT_EQ(files(), std::vector<std::string>{c.file});
    }
}

TEST_F(Dialog, DrawsFrameWindowPromptAndWaitsAtRow11Column20) {
    ReaderRun r;
    screen::ScreenModel seen;
    // Copies the screen as the dialog asks for its first key. After the Escape the window would
    // already hold the echoed key.
    r.keys.on_read = [&](int n) { if (n == 1) seen = r.display.model(); };
    r.keys.script.typed("\x1b");
    reader::PosixSaveFile file;
    reader::save_dialog(r.cx, file);
    // Goes one cell beyond the window on each side, so that the frame is checked together with the
    // inside.
    for (int row = 5; row <= 15; ++row)
        for (int col = 12; col <= 55; ++col) {
            bool inside = row >= 6 && row <= 14 && col >= 13 && col <= 54;
            // The bits 0x70 of a text attribute are its background: 0x70 is light grey inside,
            // 0x40 is red for the frame. The frame's foreground is left unchecked, so 0x40 and
            // 0x47 would both pass there.
            EXPECT_EQ(seen.at(row, col).attr & 0x70, inside ? 0x70 : 0x40) << row << "," << col;
            if (inside) {
                // The low four bits are the foreground, and 0 is black.
                EXPECT_EQ(seen.at(row, col).attr & 0x0F, 0) << row << "," << col;
            }
        }
    EXPECT_EQ(seen.cursor, (screen::Pos{11, 20}));
    std::string text = window_text(seen);
    EXPECT_NE(text.find("       Save this article as :"), std::string::npos);
    EXPECT_NE(text.find("       ( ESC to abort )"), std::string::npos);
}

TEST_F(Dialog, ExistingFileIsReplaced) {
    // The stream is a temporary that is closed at the end of this statement, so the text is on
    // disk before the dialog opens the file.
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
    // A mask unlike the common 022 shows that the mode follows the umask: 0666 without the bits of
    // 027 is 0640.
    mode_t old = umask(027);
    ReaderRun r;
    for (char k : std::string("m.txt\r")) r.keys.script.typed(std::string(1, k));
    reader::PosixSaveFile file;
    ASSERT_EQ(reader::save_dialog(r.cx, file), 0);
    ASSERT_EQ(file.close(), reader::SaveResult::Saved);
    // The umask belongs to the whole process, so it is put back for the tests that follow.
    umask(old);
    EXPECT_EQ(fs::status("m.txt").permissions() & fs::perms::all, fs::perms(0640));
}

// ---- whole saves through the navigator ---------------------------------------------------------

class Saving : public InTempDir {};

// Follows the issue's tree to item A of section E and dereferences each lookup unchecked, so both
// must exist. The tests below also need the article to have at least three pages and to fill more
// than 4096 bytes once saved.
const issue::Article& long_article() { return *issue::find_item(*issue::find_section(issue::the_issue(), 'E')->menu, 'A')->article; }

// Builds the expected file with write_page itself. Comparing against it shows which pages were
// saved and in what order; the byte rules within a page are fixed by the PageWriter tests.
std::string saved_form(const issue::Article& a) {
    std::string s(reader::save_header());
    for (int p = 0; p < a.count; ++p) s += page_bytes(a.pages[p].bytes());
    return s;
}

TEST_F(Saving, FromTheThirdPageTheFileHoldsEveryPageAndPageZeroFollows) {
    const issue::Article& a = long_article();
    ReaderRun r;
    // Two D's go on to the third page, and the NUL with 0x3C is F2, which opens the dialog. It is
    // typed as one string because the navigator takes it as one key, unlike the dialog.
    r.keys.script.typed("D").typed("D").typed(std::string("\0\x3C", 2));
    for (char k : std::string("article.txt\r")) r.keys.script.typed(std::string(1, k));
    // After the save the article is still open, so it takes one more Escape to leave it.
    r.keys.script.typed("\x1b");
    EXPECT_EQ(reader::navigator(r.cx, a, reader::Origin::Section), reader::Flow::Return);
    std::string file = slurp("article.txt");
    EXPECT_EQ(file, saved_form(a));
    EXPECT_EQ(file.find('\x1b'), std::string::npos);
    // Looks for what would remain of a clear-screen sequence if just its escape byte had been
    // dropped.
    EXPECT_EQ(file.find("[2J"), std::string::npos);
    std::string want = "\x1b[2J";
    // Pages 0, 1 and 2 are sent on the way to the save and page 0 once more after it. The dialog
    // itself adds nothing to the stream.
    for (int p : {0, 1, 2, 0}) want += as_sent(a.pages[p]) + prompt();
    EXPECT_EQ(r.out(), want);
}

TEST_F(Saving, EscapeInTheDialogLeavesTheArticle) {
    const issue::Article& a = long_article();
    ReaderRun r;
    // The D after the Escape must be gone from the script at the end, yet it turns no page: page 0
    // is the sole page in the output.
    r.keys.script.typed(std::string("\0\x3C", 2)).typed("\x1b").typed("D");
    EXPECT_EQ(reader::navigator(r.cx, a, reader::Origin::Section), reader::Flow::Return);
    EXPECT_EQ(r.keys.script.key_waiting(), false);
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(r.out(), "\x1b[2J" + as_sent(a.pages[0]) + prompt());
}

TEST_F(Saving, DeviceFullIsReportedAndTheArticleLeft) {
    const issue::Article& a = long_article();
    ReaderRun r;
    screen::ScreenModel at_notice;
    // Overwritten at each key, so it ends up holding the screen as it was when the last key was
    // asked for.
    r.keys.on_read = [&](int) { at_notice = r.display.model(); };
    r.keys.script.typed(std::string("\0\x3C", 2));
    // /dev/full can be opened like a file, but writes to it fail with "no space left", so the
    // failure comes after the name was accepted.
    for (char k : std::string("/dev/full\r")) r.keys.script.typed(std::string(1, k));
    r.keys.script.typed("k").typed("D");
    EXPECT_EQ(reader::navigator(r.cx, a, reader::Origin::Section), reader::Flow::Return);
    EXPECT_NE(window_text(at_notice).find("finish saving /dev/full"), std::string::npos) << window_text(at_notice);
    EXPECT_EQ(r.out(), "\x1b[2J" + as_sent(a.pages[0]) + prompt());  // no page 0 after a failure
}

TEST_F(Saving, AFailedWriteLeavesNoFileAndKeepsAnOlderOne) {
    std::ofstream("keep.txt") << "the older contents";
    // Going past the file-size limit raises SIGXFSZ, which ends the process by default. Once it is
    // ignored, the write returns an error instead.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be set
    // again below.
    small.rlim_cur = 1000;  // the article is far larger: the write fails with EFBIG
    setrlimit(RLIMIT_FSIZE, &small);
    // One name is new and one exists already: the first must leave nothing behind, the second must
    // keep its old contents.
    for (std::string name : {"new.txt", "keep.txt"}) {
        ReaderRun r;
        r.keys.script.typed(std::string("\0\x3C", 2));
        for (char k : name + "\r") r.keys.script.typed(std::string(1, k));
        r.keys.script.typed("k");
        EXPECT_EQ(reader::navigator(r.cx, long_article(), reader::Origin::Section), reader::Flow::Return);
    }
    // The limit holds for every file this process writes, so it is lifted as soon as both saves
    // are done.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
    // Also shows that no temporary file was left beside keep.txt.
    EXPECT_EQ(files(), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(slurp("keep.txt"), "the older contents");
}

TEST_F(Saving, RefusalNoticeInPageOneArticlesTouchesNothing) {
    const issue::Article& news = *issue::find_section(issue::the_issue(), 'N')->article;
    ReaderRun r;
    screen::ScreenModel at_notice;
    // The reads are D, F2 and then the key that answers the notice, so the third one sees the
    // notice on the screen.
    r.keys.on_read = [&](int n) { if (n == 3) at_notice = r.display.model(); };
    r.keys.script.typed("D").typed(std::string("\0\x3C", 2)).typed("k").typed("\x1b");
    EXPECT_EQ(reader::navigator(r.cx, news, reader::Origin::PageOne), reader::Flow::Return);
    std::string text = window_text(at_notice);
    // Each text is looked for on its own because the search works within one row of the window.
    for (const char* line : {"   Sorry.", "   Announcement and", "   ZureDurez Information cannot", "   be saved to a file.",
                             "   Hit any key to continue. . ."})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_TRUE(files().empty());
    // Page 0, page 1, then page 0 again after the notice. Entered from page one, the output does
    // not begin with a clear-screen sequence, as it does from a section.
    EXPECT_EQ(r.out(), as_sent(news.pages[0]) + prompt() + as_sent(news.pages[1]) + prompt() + as_sent(news.pages[0]) + prompt());
}

// ---- save targets: what the reader is told and what the disk holds afterwards ---------------

enum class Told { Saved, CannotOpen, NothingSaved, Incomplete, Hung, Other };

// Turns the outcome into words, so that a failed comparison prints a text and not a number.
const char* told_name(Told t) {
    switch (t) {
    case Told::Saved: return "saved";
    case Told::CannotOpen: return "cannot open";
    case Told::NothingSaved: return "nothing was saved";
    case Told::Incomplete: return "may be incomplete";
    case Told::Hung: return "hung";
    default: return "something else";
    }
}

// The three known endings are tested first and "Sorry" last, so Other stands for a refusal with
// none of those texts. A window without any of these texts counts as Saved, which is why each case
// also checks the disk.
Told told_by(const std::string& window) {
    if (window.find("cannot open") != std::string::npos) return Told::CannotOpen;
    if (window.find("Nothing was saved.") != std::string::npos) return Told::NothingSaved;
    if (window.find("The file may be incomplete.") != std::string::npos) return Told::Incomplete;
    if (window.find("Sorry") != std::string::npos) return Told::Other;
    return Told::Saved;
}

// In a child, as the reader runs (terminal::guard_process: SIGXFSZ ignored), with the given
// file-size limit and user: F2 in the long article, the name, Enter, then one more key, which
// must be answered. What the window showed before that key says how the save went. With
// one_descriptor, the save has one free descriptor, enough for the named file alone.
Told save_in_child(const std::string& typed, uid_t uid, rlim_t fsize, bool one_descriptor) {
    // Carries a single byte, the Told value, from the child to the parent.
    int report[2];
    if (pipe(report) != 0) return Told::Other;
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        terminal::guard_process();
        rlimit l{fsize, fsize};
        // Sets the hard limit as well as the soft one. The child ends after one save and has no
        // need to raise it again.
        if (setrlimit(RLIMIT_FSIZE, &l) != 0) _exit(2);
        // Groups go first, then the group, then the user: after setuid the process no longer has
        // the right to change the other two. If a step fails the child exits without writing its
        // byte, and the parent then reports Hung.
        if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(3);
        ReaderRun r;
        std::string last;
        // F2 is one read although it is two bytes. For "report.txt" that gives 12: F2 is read 1,
        // the ten letters are reads 2 to 11, and Enter is read 12.
        const int enter = int(typed.size()) + 2;  // F2, the name's keys, Enter
        r.keys.on_read = [&](int n) {
            // Refreshed at each read, so in the end it shows the window just before the last key,
            // which is where a failure notice would stand.
            last = window_text(r.display.model());
            if (n == enter && one_descriptor) {
                // dup returns the lowest free descriptor number. With the limit one above it, that
                // number is the only one left to open: if 0 to 5 are in use, lowest is 6 and the
                // limit 7. It is done at Enter so that the preparation of the run does not feel
                // the limit.
                const int lowest = dup(0);
                close(lowest);
                rlimit l{rlim_t(lowest) + 1, rlim_t(lowest) + 1};
                if (setrlimit(RLIMIT_NOFILE, &l) != 0) _exit(5);
            }
        };
        r.keys.script.typed(std::string("\0\x3C", 2));
        for (char k : typed + "\r") r.keys.script.typed(std::string(1, k));
        // Answers the notice if the save failed and leaves the article if it succeeded, so one key
        // suits both outcomes.
        r.keys.script.typed("\x1b");
        const reader::Flow flow = reader::navigator(r.cx, long_article(), reader::Origin::Section);
        // The run counts only if the navigator returned and took every key; otherwise the outcome
        // is Other, whatever the window says.
        const bool answered = flow == reader::Flow::Return && !r.keys.script.key_waiting();
        const char t = char(answered ? told_by(last) : Told::Other);
        // _exit skips the exit handlers and does not flush the output buffers copied from the
        // parent, which would print the test's output twice.
        _exit(write(report[1], &t, 1) == 1 ? 0 : 4);
    }
    // With the parent's copy of the write end closed, a child that dies without reporting gives
    // end of file here at once and not a wait of 20 seconds.
    close(report[1]);
    pollfd p{report[0], POLLIN, 0};
    char t = char(Told::Hung);
    // Waits 20 seconds at most. A timeout and an end of file without a byte both come out as Hung.
    if (poll(&p, 1, 20000) != 1 || read(report[0], &t, 1) != 1) {
        kill(pid, SIGKILL);
        t = char(Told::Hung);
    }
    close(report[0]);
    // Collects the child, killed or finished, so that no zombie remains. Its exit status is not
    // used.
    waitpid(pid, nullptr, 0);
    return Told(t);
}

// What the disk checks need to know about one path. For a path that does not exist, the bytes are
// empty and the stat fields are zero.
struct FileFacts {
    bool exists = false;
    std::string bytes;
    struct stat st {};
};

FileFacts facts(const fs::path& p) {
    FileFacts f;
    // lstat describes a symbolic link itself and not the file it names.
    f.exists = lstat(p.c_str(), &f.st) == 0;
    // Contents are read from regular files alone, since opening a FIFO for reading would wait for
    // a writer.
    if (f.exists && S_ISREG(f.st.st_mode)) f.bytes = slurp(p);
    return f;
}

void write_file(const fs::path& p, std::string_view text, mode_t mode = 0644) {
    std::ofstream(p, std::ios::binary) << text;
    // The mode is set afterwards because the umask trims the mode of a new file: 0666 under 022
    // would end up as 0644.
    chmod(p.c_str(), mode);
}

// The customary number of the user "nobody", used as user and as group. It is neither root nor the
// owner of what root's setups create, unless they hand it over.
constexpr uid_t kNobody = 65534;

// Runs what in a child as that user (its own group, no others), as another person at the same
// machine would.
void as_user(uid_t uid, const std::function<void()>& what) {
    // A child is used because giving up root cannot be undone within the test process. What the
    // function does to the disk lasts; changes it makes to variables are lost with the child.
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(3);
        what();
        _exit(0);
    }
    int status = 0;
    // A setup step that failed must not pass unnoticed, or the case would test another situation
    // than its name says.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the other user's step failed");
}

// The link has to be made by that user because the cases turn on who owns the link itself. The
// target is stored as text and is resolved from the link's own directory.
void symlink_as(uid_t uid, const char* to, const fs::path& link) {
    as_user(uid, [&] {
        if (symlink(to, link.c_str()) != 0) _exit(1);
    });
}

// Takes every inode a filesystem has left, with empty files named fill-N.
void use_every_inode(const fs::path& dir) {
    for (int i = 0;; ++i) {
        // O_EXCL makes sure that each round creates a new file and so takes one more inode.
        const int fd = open((dir / ("fill-" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) {
            // "No space left" is the expected end of the loop. Another error would mean that the
            // filesystem is not really full, so it is thrown.
            if (errno != ENOSPC) throw std::runtime_error("filling the inodes: " + std::string(strerror(errno)));
            return;
        }
        close(fd);
    }
}

// A small tmpfs on a directory for one case, taken off again however the case ends.
class Tmpfs {
public:
    // Without options nothing is mounted and no directory is made, so the loop can declare one for
    // each case. Mounting needs root.
    Tmpfs(const fs::path& at, const char* options) : at_(at) {
        if (!options) return;
        fs::create_directory(at);
        if (mount("tmpfs", at.c_str(), "tmpfs", 0, options) != 0)
            throw std::runtime_error("mount tmpfs: " + std::string(strerror(errno)));
        // Set after the mount has succeeded, so the destructor unmounts only what was mounted
        // here.
        mounted_ = true;
    }
    ~Tmpfs() {
        // A detached unmount succeeds even if something in it is still open. The empty directory
        // stays and goes with the next clean-up.
        if (mounted_) umount2(at_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same directory a second time.
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

private:
    fs::path at_;
    bool mounted_ = false;
};

// A pseudo-terminal whose output can be stopped, as ^S stops it; the save names its slave,
// which passes bytes on as they are.
class StoppedTerminal {
public:
    StoppedTerminal() {
        // O_NOCTTY keeps the terminal from becoming this process's controlling one. O_NONBLOCK
        // lets the reading in received() end when nothing is left.
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("pty");
        path_ = ptsname(master_);
        // The slave stays open as long as the object lives: output is stopped and started through
        // it, and the master is not hung up when the save closes its own descriptor.
        slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        if (slave_ < 0 || tcgetattr(slave_, &t) != 0) throw std::runtime_error("pty slave");
        // Without raw mode the terminal would turn each line feed into CR LF on the way out, and
        // the bytes would no longer equal the saved form.
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
    }
    ~StoppedTerminal() {
        // The thread has to be joined before the slave is closed, because it still uses that
        // descriptor. Destroying a thread that was not joined would also end the program.
        if (starter_.joinable()) starter_.join();
        close(slave_);
        close(master_);
    }
    StoppedTerminal(const StoppedTerminal&) = delete;
    StoppedTerminal& operator=(const StoppedTerminal&) = delete;
    const std::string& path() const { return path_; }
    void stop() const { tcflow(slave_, TCOOFF); }
    // Stops output now and starts it again after the pause, as ^Q would.
    void stop_for(std::chrono::milliseconds pause) {
        // Output is stopped before the thread starts, so the save that follows cannot slip its
        // bytes through first.
        stop();
        // The thread runs in the parent while the save runs in a forked child. Both work on the
        // same terminal, so starting it here releases the child's writes.
        starter_ = std::thread([this, pause] {
            std::this_thread::sleep_for(pause);
            tcflow(slave_, TCOON);
        });
    }
    // Output started again (if it was not): everything the save sent, which the terminal holds.
    std::string received() {
        // Waits out a pending pause first, so the thread does not touch the terminal while it is
        // being read.
        if (starter_.joinable()) starter_.join();
        tcflow(slave_, TCOON);
        std::string got;
        char b[4096];
        // Reads piece by piece until the non-blocking master has nothing more to give.
        for (ssize_t n; (n = read(master_, b, sizeof b)) > 0;) got.append(b, size_t(n));
        return got;
    }

private:
    int master_ = -1, slave_ = -1;
    std::string path_;
    std::thread starter_;
};

class SaveTargets : public InTempDir {};

TEST_F(SaveTargets, OutcomeAndDiskAfterwards) {
    const std::string saved = saved_form(long_article());
    const std::string old(120, 'o');  // an older file, far shorter than the article
    // The umask can be read only by setting it, so some value is put in and the old one restored
    // at once.
    const mode_t mask = umask(022);
    umask(mask);
    // Opened in the setup of the FIFO case and read and closed in its disk check, so it has to
    // outlive both functions.
    int keep_open = -1;  // a reader held on a FIFO while the save runs
    // These exist before the table because the table copies their paths as the names to type.
    StoppedTerminal tty, paused_tty;
    const std::string secret = "root's own, mode 600";
    // A file name may have 255 bytes on the usual Linux filesystems, so a temporary name that adds
    // more than five to this one cannot be made.
    const std::string long_name(250, 'L');  // leaves no room for a longer name beside it
    // Root's file "victim" beside a link the other user made in the save's directory, d made
    // sticky and world-writable (the system's temporary directory).
    auto sticky_with_victim = [&](const fs::path& d, const char* link_to) {
        chmod(d.c_str(), 01777);
        write_file(d / "victim", secret, 0600);
        // The cases below fix one rule. A link is refused if its directory is sticky and
        // world-writable and its owner is neither the saving user nor the directory's owner.
        // Change one of these conditions and the link is followed.
        symlink_as(kNobody, link_to, d / "report.txt");
    };
    auto only_in = [](const fs::path& d, std::vector<std::string> want) {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        // The wanted names are sorted as well, so callers may list them in any order.
        std::sort(want.begin(), want.end());
        return names == want;
    };
    // The check of a link case: the directory (and sub, when named) hold just those names, and
    // the victim holds those bytes.
    auto victim_holds = [&](const std::string& bytes, std::vector<std::string> top, std::string sub = "",
                            std::vector<std::string> in_sub = {}) {
        // The returned check runs long after this call has ended, so the arguments are captured by
        // value. The rest is captured by reference and belongs to the test, which outlives the
        // table.
        return [&, bytes, top, sub, in_sub](const fs::path& d, const std::vector<std::string>&) -> std::string {
            if (!only_in(d, top) || (!sub.empty() && !only_in(d / sub, in_sub))) return "files added or taken";
            if (facts(d / "victim").bytes == bytes) return "";
            // The bytes tell which outcome was wanted: the secret means the victim had to be left
            // alone, anything else that the save had to reach it.
            return bytes == secret ? "the victim was written" : "the file the link names does not hold the article";
        };
    };
    auto victim_kept = [&](const fs::path& d, const std::vector<std::string>& names) -> std::string {
        // A save that put a file in place of the link would leave the victim whole too, so the
        // link is checked first. The list of names below also catches a made.txt created through
        // the dangling link.
        if (!fs::is_symlink(d / "report.txt")) return "the link was replaced";
        return victim_holds(secret, {"report.txt", "victim"})(d, names);
    };
    auto fills = [](const fs::path& d) {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(d))
            if (e.path().filename().string().rfind("fill-", 0) == 0) names.push_back(e.path().filename().string());
        return names;
    };
    // Adds the filler files that are really there, since how many fit is up to the filesystem.
    auto with_fills = [&](const fs::path& d, std::vector<std::string> names) {
        for (auto& f : fills(d)) names.push_back(f);
        return names;
    };
    // One save and its outcome. setup prepares the directory, typed is the name given to the
    // dialog, told is what the window must say, and disk returns a reason if the files are not as
    // they should be.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> setup;
        std::string typed;
        uid_t uid;    // who saves: 0 root, else that user
        rlim_t fsize; // the file-size limit
        Told told;
        // "" when the disk is as it must be afterwards; sees every entry of the directory.
        std::function<std::string(const fs::path&, const std::vector<std::string>&)> disk;
        const char* tmpfs = nullptr;  // mount options of a tmpfs on "disk" for the case
        bool one_descriptor = false;  // the save has one free descriptor, for the named file
    } cases[] = {
        {"another user's link in a sticky world-writable directory: refused",
         [&](const fs::path& d) { sticky_with_victim(d, "victim"); }, "report.txt", 0, RLIM_INFINITY, Told::CannotOpen,
         victim_kept},
        {"another user's dangling link in a sticky world-writable directory: refused, nothing made",
         [&](const fs::path& d) { sticky_with_victim(d, "made.txt"); }, "report.txt", 0, RLIM_INFINITY,
         Told::CannotOpen, victim_kept},
        {"the user's own link to another user's link in a sticky directory: refused at the second",
         [&](const fs::path& d) {
             // The chain is mine.txt, then tmp/report.txt, then victim. The first link is the
             // saver's own and is followed; the second is another user's in a sticky directory.
             // Checking just the typed name would miss it.
             fs::create_directory(d / "tmp");
             chmod((d / "tmp").c_str(), 01777);
             write_file(d / "victim", secret, 0600);
             symlink_as(kNobody, "../victim", d / "tmp" / "report.txt");
             fs::create_symlink("tmp/report.txt", d / "mine.txt");
         },
         "mine.txt", 0, RLIM_INFINITY, Told::CannotOpen,
         victim_holds(secret, {"mine.txt", "tmp", "victim"}, "tmp", {"report.txt"})},
        {"the user's own link in a sticky world-writable directory: followed",
         [&](const fs::path& d) {
             chmod(d.c_str(), 01777);
             write_file(d / "victim", secret, 0600);
             // The test runs as root, so this link belongs to the same user who saves.
             fs::create_symlink("victim", d / "report.txt");
         },
         "report.txt", 0, RLIM_INFINITY, Told::Saved,
         victim_holds(saved, {"report.txt", "victim"})},
        {"another user's link in a sticky directory of that user: followed",
         [&](const fs::path& d) {
             fs::create_directory(d / "box");
             chmod((d / "box").c_str(), 01777);
             // Now the directory and the link have the same owner, which is what allows the link
             // to be followed although the saver is someone else.
             chown((d / "box").c_str(), kNobody, kNobody);
             write_file(d / "victim", secret, 0600);
             symlink_as(kNobody, "../victim", d / "box" / "report.txt");
         },
         "box/report.txt", 0, RLIM_INFINITY, Told::Saved,
         victim_holds(saved, {"box", "victim"}, "box", {"report.txt"})},
        {"another user's link in a world-writable directory that is not sticky: followed",
         [&](const fs::path& d) {
             // World-writable as before, but without the sticky bit 01000, so the rule for links
             // does not apply.
             chmod(d.c_str(), 0777);
             write_file(d / "victim", secret, 0600);
             symlink_as(kNobody, "victim", d / "report.txt");
         },
         "report.txt", 0, RLIM_INFINITY, Told::Saved,
         victim_holds(saved, {"report.txt", "victim"})},
        {"an existing file, no inodes left: nothing saved, the old file whole",
         [&](const fs::path& d) {
             // The old file needs an inode itself, so it has to be made before the rest are used
             // up.
             write_file(d / "disk" / "old.txt", old);
             use_every_inode(d / "disk");
         },
         "disk/old.txt", 0, RLIM_INFINITY, Told::NothingSaved,
         [&](const fs::path& d, const std::vector<std::string>&) -> std::string {
             // The filler files are expected to be there still; anything beyond them and old.txt
             // would be a leftover of the save.
             if (!only_in(d / "disk", with_fills(d / "disk", {"old.txt"}))) return "files added or taken";
             return facts(d / "disk" / "old.txt").bytes == old ? "" : "the old file was changed";
         },
         "size=1m,nr_inodes=8"},
        {"a new name, no inodes left: cannot be opened",
         [&](const fs::path& d) { use_every_inode(d / "disk"); }, "disk/new.txt", 0, RLIM_INFINITY, Told::CannotOpen,
         [&](const fs::path& d, const std::vector<std::string>&) -> std::string {
             return only_in(d / "disk", fills(d / "disk")) ? "" : "a file was made";
         },
         "size=1m,nr_inodes=8"},
        {"an existing file, no room for the article: nothing saved, the old file whole",
         [&](const fs::path& d) { write_file(d / "disk" / "old.txt", old); }, "disk/old.txt", 0, RLIM_INFINITY,
         Told::NothingSaved,
         [&](const fs::path& d, const std::vector<std::string>&) -> std::string {
             // With pages of 4 KiB the 8k hold two, one of them taken by the old file. The other
             // is too small for the article, so the write of the replacement fails while old.txt
             // is still untouched.
             if (!only_in(d / "disk", {"old.txt"})) return "files added or taken";
             return facts(d / "disk" / "old.txt").bytes == old ? "" : "the old file was changed";
         },
         "size=8k"},
        {"a hard-linked file, no inodes left: rewritten in place, as it must be",
         [&](const fs::path& d) {
             write_file(d / "disk" / "a.txt", old);
             // Made before the filling because tmpfs counts a further hard link against its inodes
             // too.
             fs::create_hard_link(d / "disk" / "a.txt", d / "disk" / "b.txt");
             use_every_inode(d / "disk");
         },
         "disk/a.txt", 0, RLIM_INFINITY, Told::Saved,
         [&](const fs::path& d, const std::vector<std::string>&) -> std::string {
             if (!only_in(d / "disk", with_fills(d / "disk", {"a.txt", "b.txt"}))) return "files added or taken";
             // The save was given a.txt, and the check reads b.txt: it holds the article only if
             // the shared file itself was rewritten.
             return facts(d / "disk" / "b.txt").bytes == saved ? "" : "not the article";
         },
         "size=1m,nr_inodes=8"},
        {"an existing file, no descriptor for a new one: nothing saved, the old file whole",
         [&](const fs::path& d) { write_file(d / "keep.txt", old); }, "keep.txt", 0, RLIM_INFINITY, Told::NothingSaved,
         [&](const fs::path& d, const std::vector<std::string>& names) -> std::string {
             if (names != std::vector<std::string>{"keep.txt"}) return "files added or taken";
             return facts(d / "keep.txt").bytes == old ? "" : "the old file was changed";
         },
         nullptr, true},
        {"a link to a file whose name is too long for a longer one beside it: saved",
         [&](const fs::path& d) {
             write_file(d / long_name, old);
             // The dialog takes no more than 59 bytes, so the file of 250 is reached through a
             // link with a short name.
             fs::create_symlink(long_name, d / "l");
         },
         "l", 0, RLIM_INFINITY, Told::Saved,
         [&](const fs::path& d, const std::vector<std::string>& names) -> std::string {
             // Capital letters sort before small ones, so the long name of L's comes before "l".
             if (names != std::vector<std::string>{long_name, "l"}) return "files added or taken";
             return facts(d / long_name).bytes == saved ? "" : "not the article";
         }},
        {"a terminal whose output is stopped: given up on, nothing sent",
         [&](const fs::path&) { tty.stop(); }, tty.path(), 0, RLIM_INFINITY, Told::NothingSaved,
         [&](const fs::path&, const std::vector<std::string>& names) -> std::string {
             if (!names.empty()) return "files left";
             // received() starts the output again, so bytes still held back by the stop would show
             // up here.
             return tty.received().empty() ? "" : "bytes reached the terminal";
         }},
        {"a terminal stopped for a second, then started: the whole article",
         [&](const fs::path&) { paused_tty.stop_for(std::chrono::milliseconds(1000)); }, paused_tty.path(), 0,
         RLIM_INFINITY, Told::Saved,
         [&](const fs::path&, const std::vector<std::string>& names) -> std::string {
             if (!names.empty()) return "files left";
             return paused_tty.received() == saved ? "" : "not the article";
         }},
        {"a new file: 0666 less the umask", [](const fs::path&) {}, "new.txt", 0, RLIM_INFINITY, Told::Saved,
         [&](const fs::path& d, const std::vector<std::string>& names) -> std::string {
             FileFacts f = facts(d / "new.txt");
             if (names != std::vector<std::string>{"new.txt"}) return "other files left";
             if (f.bytes != saved) return "not the article";
             // With a umask of 022, for example, 0666 becomes 0644.
             return (f.st.st_mode & 07777) == (0666 & ~mask) ? "" : "mode " + std::to_string(f.st.st_mode & 07777);
         }},
        {"an existing file: replaced, its mode kept",
         [&](const fs::path& d) { write_file(d / "keep.txt", old, 0640); }, "keep.txt", 0, RLIM_INFINITY, Told::Saved,
         [&](const fs::path& d, const std::vector<std::string>& names) -> std::string {
             FileFacts f = facts(d / "keep.txt");
             if (names != std::vector<std::string>{"keep.txt"}) return "other files left";
             if (f.bytes != saved) return "not the article";
             // The old mode 0640 differs from the 0644 that a new file gets under the common
             // umask, so a mode that was not carried over is noticed.
             return (f.st.st_mode & 07777) == 0640 ? "" : "mode not kept";
         }},
        {"a symbolic link to a file: the file it names replaced, the link still a link",
         [&](const fs::path& d) {
             fs::create_directory(d / "real");
             write_file(d / "real" / "keep.txt", old);
             fs::create_symlink("real/keep.txt", d / "link.txt");
         },
         "link.txt", 0, RLIM_INFINITY, Told::Saved,
         [&](const fs::path& d, const std::vector<std::string>& names) -> std::string {
             if (names != std::vector<std::string>{"link.txt", "real"}) return "other files left";
             // The text stored in the link is compared too, so a link made anew with another
             // target would fail.
             if (!fs::is_symlink(d / "link.txt") || fs::read_symlink(d / "link.txt") != "real/keep.txt")
                 return "the link is no longer the same link";
             if (fs::directory_iterator(d / "real") != fs::directory_iterator() &&
                 std::distance(fs::directory_iterator(d / "real"), fs::directory_iterator()) != 1)
                 return "files left beside the target";
             return facts(d / "real" / "keep.txt").bytes == saved ? "" : "the target does not hold the article";
         }},
        {"a link to a file, the save past the file-size limit: the target whole, no file left",
         [&](const fs::path& d) {
             fs::create_directory(d / "real");
             write_file(d / "real" / "keep.txt", old);
             fs::create_symlink("real/keep.txt", d / "link.txt");
         },
         "link.txt", 0, 4096, Told::NothingSaved,
         [&](const fs::path& d, const std::vector<std::string>& names) -> std::string {
             if (names != std::vector<std::string>{"link.txt", "real"}) return "other files left";
             if (!fs::is_symlink(d / "link.txt")) return "the link was replaced";
             // Exactly one entry may be in the target's directory. A temporary file for the
             // replacement would lie there and not beside the link.
             if (std::distance(fs::directory_iterator(d / "real"), fs::directory_iterator()) != 1)
                 return "a temporary file left beside the target";
             return facts(d / "real" / "keep.txt").bytes == old ? "" : "the target was changed";
         }},
        {"a dangling link: the file is made where it points",
         [](const fs::path& d) { fs::create_symlink("made.txt", d / "d.txt"); }, "d.txt", 0, RLIM_INFINITY, Told::Saved,
         [&](const fs::path& d, const std::vector<std::string>& names) -> std::string {
             // The link's relative target is resolved from the link's directory, so made.txt
             // appears next to it.
             if (names != std::vector<std::string>{"d.txt", "made.txt"}) return "not the link and its file";
             if (!fs::is_symlink(d / "d.txt")) return "the link was replaced";
             return facts(d / "made.txt").bytes == saved ? "" : "not the article";
         }},
        {"a loop of links: refused", [](const fs::path& d) {
             // The first link is dangling for a moment, which symlink allows; the second closes
             // the loop.
             fs::create_symlink("b", d / "a");
             fs::create_symlink("a", d / "b");
         }, "a", 0, RLIM_INFINITY, Told::CannotOpen,
         [](const fs::path&, const std::vector<std::string>& names) -> std::string {
             return names == std::vector<std::string>{"a", "b"} ? "" : "files added";
         }},
        {"a hard-linked file: rewritten in place, both names hold the article",
         [&](const fs::path& d) {
             write_file(d / "a.txt", old);
             fs::create_hard_link(d / "a.txt", d / "b.txt");
         },
         "a.txt", 0, RLIM_INFINITY, Told::Saved,
         [&](const fs::path& d, const std::vector<std::string>& names) -> std::string {
             FileFacts a = facts(d / "a.txt"), b = facts(d / "b.txt");
             if (names != std::vector<std::string>{"a.txt", "b.txt"}) return "other files left";
             // Replacing a.txt by a new file would give it another inode and leave b.txt with the
             // old contents. The same inode and a link count of 2 rule that out.
             if (a.st.st_ino != b.st.st_ino || a.st.st_nlink != 2) return "the link was broken";
             return a.bytes == saved ? "" : "not the article";
         }},
        {"a hard-linked file, the save past the file-size limit: may be incomplete",
         [&](const fs::path& d) {
             write_file(d / "a.txt", old);
             fs::create_hard_link(d / "a.txt", d / "b.txt");
         },
         "a.txt", 0, 4096, Told::Incomplete,
         [&](const fs::path& d, const std::vector<std::string>& names) -> std::string {
             FileFacts a = facts(d / "a.txt"), b = facts(d / "b.txt");
             if (names != std::vector<std::string>{"a.txt", "b.txt"}) return "other files left";
             if (a.st.st_ino != b.st.st_ino) return "the link was broken";
             // Rewriting in place has no old copy to fall back on. The older 120 bytes are gone
             // and the file stops exactly at the limit, which is why the reader is told that it
             // may be incomplete.
             return a.bytes == saved.substr(0, 4096) ? "" : "not the first 4096 bytes of the article";
         }},
        {"a file of another owner, saved by root: owner, group and mode kept",
         [&](const fs::path& d) {
             write_file(d / "o.txt", old, 0604);
             // Numbers without accounts will do, since ownership is stored as numbers. They differ
             // from root's own, so a replacement that was not handed back to its owner is noticed.
             if (chown((d / "o.txt").c_str(), 12345, 23456) != 0) throw std::runtime_error("chown");
         },
         "o.txt", 0, RLIM_INFINITY, Told::Saved,
         [&](const fs::path& d, const std::vector<std::string>& names) -> std::string {
             FileFacts f = facts(d / "o.txt");
             if (names != std::vector<std::string>{"o.txt"}) return "other files left";
             if (f.st.st_uid != 12345 || f.st.st_gid != 23456) return "owner or group changed";
             if ((f.st.st_mode & 07777) != 0604) return "mode changed";
             return f.bytes == saved ? "" : "not the article";
         }},
        {"a file of another owner, saved by a user: rewritten in place, the owner kept",
         [&](const fs::path& d) {
             fs::create_directory(d / "mine");
             // The user may create files in this directory but could not give a new one to root,
             // who owns g.txt. Keeping the owner therefore means writing into the existing file.
             chown((d / "mine").c_str(), kNobody, kNobody);
             write_file(d / "mine" / "g.txt", old, 0666);
         },
         "mine/g.txt", kNobody, RLIM_INFINITY, Told::Saved,
         [&](const fs::path& d, const std::vector<std::string>&) -> std::string {
             FileFacts f = facts(d / "mine" / "g.txt");
             if (std::distance(fs::directory_iterator(d / "mine"), fs::directory_iterator()) != 1) return "other files left";
             if (f.st.st_uid != 0) return "the owner changed";
             return f.bytes == saved ? "" : "not the article";
         }},
        {"a writable file in a directory the user cannot write: rewritten in place",
         [&](const fs::path& d) {
             fs::create_directory(d / "ro");
             // The user owns the file, but the directory stays root's, so no new file can be made
             // beside it or renamed over it.
             write_file(d / "ro" / "f.txt", old, 0644);
             chown((d / "ro" / "f.txt").c_str(), kNobody, kNobody);
         },
         "ro/f.txt", kNobody, RLIM_INFINITY, Told::Saved,
         [&](const fs::path& d, const std::vector<std::string>&) -> std::string {
             FileFacts f = facts(d / "ro" / "f.txt");
             if (std::distance(fs::directory_iterator(d / "ro"), fs::directory_iterator()) != 1) return "other files left";
             if (f.st.st_uid != kNobody) return "the owner changed";
             return f.bytes == saved ? "" : "not the article";
         }},
        {"a new file in a directory the user cannot write: refused",
         [](const fs::path& d) { fs::create_directory(d / "ro"); }, "ro/new.txt", kNobody, RLIM_INFINITY, Told::CannotOpen,
         [](const fs::path& d, const std::vector<std::string>&) -> std::string {
             return fs::is_empty(d / "ro") ? "" : "a file was made";
         }},
        {"a FIFO without a reader: refused at once",
         [](const fs::path& d) { mkfifo((d / "fifo").c_str(), 0644); }, "fifo", 0, RLIM_INFINITY, Told::CannotOpen,
         [](const fs::path& d, const std::vector<std::string>& names) -> std::string {
             // An ordinary open for writing would wait here until a reader came. The time limit in
             // the loop below catches such a wait.
             if (names != std::vector<std::string>{"fifo"}) return "other files left";
             return fs::is_fifo(d / "fifo") ? "" : "no longer a FIFO";
         }},
        {"a FIFO with a reader: refused at once",
         [&](const fs::path& d) {
             mkfifo((d / "fifo").c_str(), 0644);
             // Opened without blocking, since a plain open for reading would wait for a writer.
             keep_open = open((d / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
         },
         "fifo", 0, RLIM_INFINITY, Told::CannotOpen,
         [&](const fs::path&, const std::vector<std::string>& names) -> std::string {
             char b;
             // Zero means that nobody writes and -1 that nothing has arrived; both show that no
             // byte of the article was sent.
             const bool nothing = read(keep_open, &b, 1) <= 0;
             close(keep_open);
             if (names != std::vector<std::string>{"fifo"}) return "other files left";
             return nothing ? "" : "the article went into the FIFO";
         }},
        {"a socket: refused",
         [](const fs::path& d) {
             int s = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             // One byte less than the array is copied, and the structure starts zeroed, so the
             // path stays ended by a NUL.
             std::strncpy(a.sun_path, (d / "sock").c_str(), sizeof a.sun_path - 1);
             if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
             // Closing the socket leaves its name in the directory, which is all this case needs.
             close(s);
         },
         "sock", 0, RLIM_INFINITY, Told::CannotOpen,
         [](const fs::path& d, const std::vector<std::string>& names) -> std::string {
             return names == std::vector<std::string>{"sock"} && fs::is_socket(d / "sock") ? "" : "the socket was replaced";
         }},
        {"a directory: refused", [](const fs::path& d) { fs::create_directory(d / "sub"); }, "sub", 0, RLIM_INFINITY,
         Told::CannotOpen,
         [](const fs::path& d, const std::vector<std::string>& names) -> std::string {
             return names == std::vector<std::string>{"sub"} && fs::is_empty(d / "sub") ? "" : "the directory was touched";
         }},
        {"/dev/null: written in place", [](const fs::path&) {}, "/dev/null", 0, RLIM_INFINITY, Told::Saved,
         [](const fs::path&, const std::vector<std::string>& names) -> std::string {
             if (!names.empty()) return "files left";
             // Root could rename a regular file over the device, so the check makes sure that a
             // device is still there.
             return fs::is_character_file("/dev/null") ? "" : "/dev/null is no longer a device";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes whole directories too, because many setups make them.
        for (auto& f : files()) fs::remove_all(dir_ / f);
        // Also undoes the 01777 or 0777 of an earlier case; mkdtemp itself made the directory open
        // to its owner alone.
        chmod(dir_.c_str(), 0755);  // the other user may look in
        // Mounted before setup, which puts files into it, and taken off at the end of the round,
        // before the next one clears the directory. A directory with a mount on it could not be
        // removed.
        const Tmpfs disk(dir_ / "disk", c.tmpfs);
        c.setup(dir_);
        const auto t0 = std::chrono::steady_clock::now();
        const Told told = save_in_child(c.typed, c.uid, c.fsize, c.one_descriptor);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        // One side is made a std::string so that the texts are compared and not two pointers.
        EXPECT_EQ(told_name(told), std::string(told_name(c.told)));
        // Lies well above the one-second pause of the stopped terminal and below the 20 seconds
        // after which the child is killed.
        EXPECT_LT(ms.count(), 10000) << "a save that should not wait took " << ms.count() << " ms";
        // Runs while the small filesystem is still mounted, so the checks can look into it.
        EXPECT_EQ(c.disk(dir_, files()), "");
    }
}

}  // namespace
