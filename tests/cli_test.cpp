// The command line of the built reader: --help and --version as the first argument print to
// standard output and end with status 0 before anything touches the terminal; every other
// argument starts the magazine as before ("/0" exactly: bare mode).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "issue/records.h"
#include "tests/support/pty_session.h"
#include "tests/support/reader_fixture.h"

namespace {

struct Outcome {
    int status = -1;  // exit code, or -1 when it did not exit normally
    std::string out, err;
};

std::string read_all(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
    close(fd);
    return s;
}

// Runs the reader with standard input at its end; standard output into a pipe, or onto the
// file named by out_path.
Outcome run(const std::vector<std::string>& args, const char* out_path = nullptr) {
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (out_path) {
        posix_spawn_file_actions_addopen(&fa, 1, out_path, O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    }
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    std::vector<char*> argv{const_cast<char*>(QUILLREST_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    Outcome r;
    const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    EXPECT_EQ(spawned, 0);
    r.out = read_all(out[0]);
    r.err = read_all(err[0]);
    int st = 0;
    if (spawned == 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
    return r;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// What --help must say, and how it must look: short, plain, fitting an 80-column terminal.
void expect_usage(const std::string& out) {
    EXPECT_EQ(out.rfind("Usage: quillrest [/0]\n", 0), 0u) << out;
    for (const char* word : {"/0", "--help", "--version", "bare mode", "quillrest(1)"}) {
        EXPECT_NE(out.find(word), std::string::npos) << "the usage does not name " << word;
    }
    const auto ls = lines(out);
    EXPECT_LE(ls.size(), 20u);
    for (const auto& l : ls) {
        EXPECT_LE(l.size(), 79u) << l;
        for (unsigned char c : l) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << int(c) << " in: " << l;
    }
    EXPECT_EQ(out.back(), '\n');
}

void expect_version(const std::string& out) {
    const auto ls = lines(out);
    ASSERT_FALSE(ls.empty());
    EXPECT_EQ(ls[0], "quillrest " QUILL_VERSION);
    EXPECT_LE(ls.size(), 6u);
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

TEST(CommandLine, HelpAndVersionAsTheFirstArgumentPrintAndEndWithStatusZero) {
    struct Case {
        std::vector<std::string> args;
        bool help;
    } cases[] = {
        {{"--help"}, true},
        {{"--help", "/0"}, true},  // the first argument decides; the rest are ignored
        {{"--version"}, false},
        {{"--version", "--help"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        if (c.help) {
            expect_usage(r.out);
        } else {
            expect_version(r.out);
        }
    }
}

// Anything else is no option: the magazine starts as it always did, in normal mode from the
// intro or, for an exact first "/0", in bare mode at PageOne. Standard input is at its end, so
// the reader ends after that first Screen.
TEST(CommandLine, EveryOtherArgumentStartsTheMagazine) {
    const issue::Issue& is = issue::the_issue();
    struct Case {
        std::vector<std::string> args;
        bool bare;
    } cases[] = {
        {{"-h"}, false},         {{"--HELP"}, false},        {{"--help=all"}, false},
        {{"--versio"}, false},   {{"help"}, false},          {{"-V"}, false},
        {{"x", "--help"}, false}, {{"/0", "--help"}, true},  {{"/0", "--version"}, true},
        {{""}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.args[0] + "]" + (c.args.size() > 1 ? " [" + c.args[1] + "]" : ""));
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 0);
        const std::string first = testing_support::as_sent(c.bare ? is.pageone : is.intro);
        EXPECT_EQ(r.out.substr(0, first.size()), first) << "the first Screen is not the "
                                                          << (c.bare ? "PageOne menu" : "intro");
    }
}

// A --help or --version that cannot be written is reported, not passed off as done.
TEST(CommandLine, OutputThatCannotBeWrittenEndsWithStatusOne) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    for (const char* arg : {"--help", "--version"}) {
        SCOPED_TRACE(arg);
        Outcome r = run({arg}, "/dev/full");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("quillrest: cannot write to standard output"), std::string::npos) << r.err;
    }
}

// On a terminal, --help and --version send their text (with the terminal's own CR before each
// line feed) and nothing else, and leave the terminal's modes alone: run as a background job,
// where changing the modes would stop them (SIGTTOU), they still end by themselves.
TEST(CommandLine, HelpAndVersionOnATerminalSendOnlyTheirText) {
    for (const char* arg : {"--help", "--version"}) {
        for (bool background : {false, true}) {
            SCOPED_TRACE(std::string(arg) + (background ? " as a background job" : ""));
            const Outcome piped = run({arg});
            testsupport::PtyOptions o;
            o.args = {arg};
            o.screen = false;
            if (background) {
                o.child = [arg]() -> int {
                    const pid_t pid = fork();
                    if (pid == 0) {
                        setpgid(0, 0);  // a process group of its own: not the foreground one
                        char* argv[] = {const_cast<char*>(QUILLREST_BINARY), const_cast<char*>(arg), nullptr};
                        execv(argv[0], argv);
                        _exit(127);
                    }
                    int st = 0;
                    if (waitpid(pid, &st, WUNTRACED) != pid) return 98;
                    if (WIFSTOPPED(st)) {  // it touched the terminal
                        kill(pid, SIGKILL);
                        waitpid(pid, &st, 0);
                        return 99;
                    }
                    return WIFEXITED(st) ? WEXITSTATUS(st) : 97;
                };
            }
            testsupport::PtySession s(o);
            ASSERT_EQ(s.error(), "");
            auto end = s.wait_exit();
            ASSERT_TRUE(end) << "did not end by itself\n" << s.describe();
            EXPECT_TRUE(end->exited && end->code == 0) << end->describe();
            s.wait_output(testing_support::crlf(piped.out).size(), testsupport::Ms(2000));
            EXPECT_EQ(s.output(), testing_support::crlf(piped.out));
            EXPECT_EQ(testsupport::termios_diff(s.modes(), s.initial_modes()), "");
        }
    }
}

}  // namespace
