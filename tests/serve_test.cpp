// The reader served to remote callers on 127.0.0.1 with the real programs from Debian, set up as
// the README's recipes say: a telnet daemon started per connection (by socat, and by inetd) with
// the telnet client in a pseudo-terminal; sshd with a throwaway host key and user key and the ssh
// client in a pseudo-terminal; a door on a socket (socat), whose caller takes the CP437 bytes. In
// each: PageOne, F1 doing nothing, a menu and an article page, Q with the closing screen, and a
// dropped connection ending the reader within a second. Then a hundred door callers at once, and
// a traced door session in which nothing a caller types opens a file.
//
// Each test starts its own daemon on a free loopback port and ends it, and whatever it started,
// when it is done. The daemons and clients come from packages that scripts/test.sh installs.
#include <gtest/gtest.h>

#ifdef QUILL_HAVE_VTERM
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "screen/screen.h"
#include "tests/support/door_session.h"
#include "tests/support/pty_session.h"

namespace {

using testsupport::bare_tour;
using testsupport::Clock;
using testsupport::DoorCaller;
using testsupport::InputWait;
using testsupport::kPatience;
using testsupport::Ms;
using testsupport::PtyOptions;
using testsupport::PtySession;
using testsupport::TourStep;

// A dropped connection must end the reader within this long.
constexpr Ms kDropBound{1000};

std::string real_path(const std::string& p) {
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? std::string(buf) : p;
}

const std::string& reader_path() {
    static const std::string p = real_path(QUILLREST_BINARY);
    return p;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// "" when every program is there, else what is missing.
std::string missing(std::initializer_list<const char*> programs) {
    std::string out;
    for (const char* p : programs)
        if (access(p, X_OK) != 0) out += std::string(out.empty() ? "" : ", ") + p;
    return out.empty() ? out : out + " missing (scripts/test.sh installs them)";
}

// ---- processes, from /proc ----------------------------------------------------------------

std::vector<pid_t> all_pids() {
    std::vector<pid_t> pids;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            char* end;
            const long v = std::strtol(e->d_name, &end, 10);
            if (*end == 0 && v > 0) pids.push_back(pid_t(v));
        }
        closedir(d);
    }
    return pids;
}

pid_t parent_of(pid_t pid) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return 0;
    std::istringstream rest(stat.substr(paren + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

bool runs_program(pid_t pid, const std::string& path) {
    char buf[PATH_MAX];
    const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf);
    return n > 0 && std::string(buf, size_t(n)) == path;
}

bool runs_reader(pid_t pid) { return runs_program(pid, reader_path()); }

// The readers running below the process root (its children, their children ...).
std::vector<pid_t> readers_under(pid_t root) {
    std::vector<pid_t> found;
    for (pid_t p : all_pids()) {
        if (!runs_reader(p) || testsupport::process_state(p) == 0) continue;
        for (pid_t up = parent_of(p); up > 1; up = parent_of(up))
            if (up == root) {
                found.push_back(p);
                break;
            }
    }
    return found;
}

// The one reader below root, or -1 while there is none (or more than one).
pid_t sole_reader(pid_t root) {
    const auto r = readers_under(root);
    return r.size() == 1 ? r[0] : -1;
}

std::vector<pid_t> descendants(pid_t root) {
    std::map<pid_t, pid_t> parent;
    for (pid_t p : all_pids()) parent[p] = parent_of(p);
    std::vector<pid_t> out;
    for (const auto& [p, pp] : parent)
        for (pid_t up = pp; up > 1; up = parent.count(up) ? parent[up] : 0)
            if (up == root) {
                out.push_back(p);
                break;
            }
    return out;
}

// Whether the process ends (or is a zombie) within the time.
bool ends_within(pid_t pid, Ms bound) {
    const auto deadline = Clock::now() + bound;
    while (testsupport::process_state(pid) != 0) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(Ms(5));
    }
    return true;
}

// ---- scratch directory, ports, daemons ----------------------------------------------------

// A directory every account can read, removed with everything in it.
struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/quill-serve-XXXXXX";
        if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
        path = name;
        chmod(name, 0755);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(*this / name, std::ios::binary) << text;
    }
};

int free_port() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// Someone listens on 127.0.0.1:port (read from /proc/net/tcp, so no connection is made).
bool listening(int port) {
    std::ifstream f("/proc/net/tcp");
    std::string line;
    char want[32];
    std::snprintf(want, sizeof want, "0100007F:%04X", port);
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state;
        in >> slot >> local >> remote >> state;
        if (local == want && state == "0A") return true;
    }
    return false;
}

// ---- the README's recipes, read from it, so that these tests run what it tells a board to run

// The lines of the README's serving section.
std::vector<std::string> recipe_lines() {
    std::istringstream in(slurp(std::string(QUILL_SOURCE_DIR) + "/README.md"));
    std::vector<std::string> lines;
    bool on = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("### Serving the reader")) on = true;
        else if (on && line.starts_with("## ")) break;
        else if (on) lines.push_back(line);
    }
    return lines;
}

// The recipe line that begins with `start` after its indentation, without that indentation;
// the test fails when there is none.
std::string recipe_line(std::string_view start) {
    for (const std::string& line : recipe_lines()) {
        const size_t text = line.find_first_not_of(' ');
        if (text >= 4 && text != std::string::npos && std::string_view(line).substr(text).starts_with(start))
            return line.substr(text);
    }
    ADD_FAILURE() << "the README's serving section has no line beginning " << start;
    return std::string(start);
}

// The words of a line.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string x; in >> x;) w.push_back(x);
    return w;
}

// A recipe's word with each $NAME in it replaced by the value the recipe's "NAME=value" line sets.
std::string expanded(std::string word) {
    for (size_t at; (at = word.find('$')) != std::string::npos;) {
        size_t end = at + 1;
        while (end < word.size() && (std::isalnum(static_cast<unsigned char>(word[end])) || word[end] == '_')) ++end;
        const std::string name = word.substr(at + 1, end - at - 1);
        const std::string set = recipe_line(name + "=");
        word.replace(at, end - at, set.substr(name.size() + 1));
    }
    return word;
}

// socat's listening options in the recipe whose line begins `start` ("TCP-LISTEN:2323,
// reuseaddr,..." after the port), on loopback.
std::string socat_listen(std::string_view start) {
    const std::string first = expanded(words(recipe_line(start)).at(1));
    return ",bind=127.0.0.1" + first.substr(first.find(','));
}

bool as_root();

// The options after the program in the recipe's EXEC line that begins `start` (",su=quillrest,
// nofork"), the account as these tests have it: nobody as root, else the user's own.
std::string exec_options(std::string_view start) {
    const std::string line = recipe_line(start);
    std::istringstream options(line.substr(line.find_last_of("\"'") + 1));
    std::string out;
    for (std::string o; std::getline(options, o, ',');) {
        if (o.empty()) continue;
        if (o.starts_with("su=")) o = as_root() ? "su=nobody" : "";
        if (!o.empty()) out += "," + o;
    }
    return out;
}

// The idle limit the door recipe exports.
std::string door_idle() {
    const std::string line = recipe_line("export QUILLREST_IDLE=");
    return line.substr(line.find('=') + 1);
}

// A daemon's command with a variable in its environment (env NAME=value PROGRAM ...), as the
// recipes give the idle limit and the login wait.
std::vector<std::string> with_env(const std::string& name, const std::string& value, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/usr/bin/env", name + "=" + value});
    return argv;
}

// inetd's socket, protocol and wait fields ("stream tcp nowait.600") in the README's inetd.conf
// line, and the server's path, name and arguments after the account.
std::string inetd_fields() {
    const std::vector<std::string> w = words(recipe_line("2323 stream "));
    return w.at(1) + " " + w.at(2) + " " + w.at(3);
}
std::vector<std::string> inetd_command() {
    const std::vector<std::string> w = words(recipe_line("2323 stream "));
    return {w.begin() + 5, w.end()};
}

// The command in the telnet recipe's socat EXEC ("$login /usr/sbin/telnetd -h -E $door").
std::vector<std::string> socat_telnet_command() {
    const std::string line = recipe_line("EXEC:\"");
    const size_t open = line.find('"'), close = line.find('"', open + 1);
    return words(line.substr(open + 1, close - open - 1));
}

// The README's sshd Match block after its first line, each line as it is, the forced command
// running the reader at `reader`.
std::string sshd_match_block(const std::string& reader) {
    std::string block;
    bool on = false;
    for (const std::string& line : recipe_lines()) {
        if (line.find("Match User quillrest") != std::string::npos) on = true;
        else if (on && line.starts_with("        ")) {
            std::string l = line.substr(4);
            if (l.find("ForceCommand ") != std::string::npos) l = "    ForceCommand " + reader + " /0";
            block += l + "\n";
        } else if (on) break;
    }
    EXPECT_NE(block.find("ForceCommand"), std::string::npos) << "no Match block in the README";
    return block;
}

// Runs a program (standard input /dev/null, its output to a log); on destruction ends it and
// everything below it.
class Daemon {
public:
    Daemon(std::vector<std::string> argv, std::string log) : log_(std::move(log)) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_RDONLY);
            const int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(null, 0);
            dup2(out, 1);
            dup2(out, 2);
            setpgid(0, 0);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~Daemon() {
        const std::vector<pid_t> below = descendants(pid_);
        ::kill(pid_, SIGTERM);
        for (pid_t p : below) ::kill(p, SIGKILL);
        const auto deadline = Clock::now() + Ms(3000);
        while (waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (Clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(Ms(5));
        }
    }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    pid_t pid() const { return pid_; }
    std::string log() const { return slurp(log_); }
    // Waits until it listens on 127.0.0.1:port; false if it ends or does not come to.
    bool listens_on(int port) const {
        const auto deadline = Clock::now() + kPatience;
        while (!listening(port)) {
            if (waitpid(pid_, nullptr, WNOHANG) != 0 || Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(Ms(5));
        }
        return true;
    }

private:
    std::string log_;
    pid_t pid_ = -1;
};

bool run_quietly(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execv(args[0], args.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// The telnet recipe's files: the shipped scripts with the built reader beside them.
void lay_out_door(const TempDir& dir) {
    for (const char* script : {"quillrest-door", "quillrest-telnetd"})
        std::filesystem::create_symlink(std::string(QUILL_SOURCE_DIR) + "/contrib/" + script, dir / script);
    std::filesystem::create_symlink(reader_path(), dir / "quillrest");
}

// A recipe's command with its variables expanded and the package's scripts taken from dir, the
// door script being `door`.
std::string in_test_dir(const std::vector<std::string>& command, const TempDir& dir, const std::string& door) {
    constexpr std::string_view libexec = "/usr/libexec/quillrest/";
    std::string out;
    for (std::string word : command) {
        word = expanded(word);
        if (word == std::string(libexec) + "quillrest-door") word = door;
        else if (word.starts_with(libexec)) word = dir / word.substr(libexec.size());
        out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

// As root, the recipes run the reader as an unprivileged account, as the README asks.
bool as_root() { return geteuid() == 0; }

// ---- a caller at a terminal (telnet, ssh) -------------------------------------------------

PtyOptions terminal_client(std::vector<std::string> argv, pid_t daemon) {
    PtyOptions o;
    o.program = argv[0];
    o.args.assign(argv.begin() + 1, argv.end());
    o.key_reader = [daemon] { return sole_reader(daemon); };
    return o;
}

constexpr std::string_view kQuestion = "\x1b[c";

// The bare tour at a terminal: after each step the caller's screen shows what the Screens so far
// draw on the reader's 80x25 model; at PageOne the window grows and the reader, told the new size,
// draws again; F1 writes nothing at all; the last key ends the reader.
void tour_at_terminal(PtySession& s) {
    const std::vector<TourStep> tour = bare_tour();
    screen::ScreenModel model;
    for (size_t i = 0; i < tour.size(); ++i) {
        const TourStep& step = tour[i];
        SCOPED_TRACE("step " + std::to_string(i) + ", keys \"" + testsupport::printable(step.keys) + "\"");
        if (i > 0) {
            const auto before = s.io();
            ASSERT_TRUE(before) << s.describe();
            ASSERT_TRUE(s.press(step.keys)) << s.describe();
            if (step.written.empty()) {
                ASSERT_TRUE(s.wait_for_key_wait()) << s.describe();
                // Nothing drawn: at most the question the reader asks the terminal before its
                // next wait (device attributes, ESC [ c).
                EXPECT_LE(s.io()->wchar - before->wchar, kQuestion.size()) << "the reader drew something";
            }
        }
        model.feed(step.written);
        if (i + 1 < tour.size()) {
            EXPECT_EQ(s.wait_for_model(model), "") << s.describe();
        }
        if (i == 0) {  // a larger window: the size reaches the reader, which draws again
            ASSERT_TRUE(s.wait_for_key_wait()) << s.describe();
            const uint64_t written = s.io()->wchar;
            s.resize(100, 30);
            auto wrote = [&] { return s.io().value_or(testsupport::ProcessIo{}).wchar > written; };
            const auto deadline = Clock::now() + kPatience;
            while (!wrote() && Clock::now() < deadline) std::this_thread::sleep_for(Ms(2));
            EXPECT_TRUE(wrote()) << "no redraw after the window grew\n" << s.describe();
            EXPECT_EQ(s.wait_for_model(model), "") << s.describe();
            // The daemon may pass the new size on more than once: the next step counts what the
            // reader writes for its key only once the redraws are over (it waits for a key, and
            // writes nothing for a while).
            for (uint64_t last = 0; Clock::now() < deadline;) {
                ASSERT_TRUE(s.wait_for_key_wait()) << s.describe();
                const uint64_t now = s.io().value_or(testsupport::ProcessIo{}).wchar;
                if (now == last) break;
                last = now;
                std::this_thread::sleep_for(Ms(250));
            }
        }
    }
    const pid_t reader = s.key_pid();
    EXPECT_TRUE(ends_within(reader, kPatience)) << "the reader is still there after Q\n" << s.describe();
}

// The caller drops the connection (the client is killed) at a section menu.
void drop_at_terminal(PtySession& s) {
    screen::ScreenModel model;
    const std::vector<TourStep> tour = bare_tour();
    model.feed(tour[0].written);
    ASSERT_EQ(s.wait_for_model(model), "") << s.describe();
    ASSERT_TRUE(s.press("E")) << s.describe();
    model.feed(tour[2].written);
    ASSERT_EQ(s.wait_for_model(model), "") << s.describe();
    ASSERT_TRUE(s.wait_for_key_wait()) << s.describe();
    const pid_t reader = s.key_pid();
    s.kill(SIGKILL);
    EXPECT_TRUE(ends_within(reader, kDropBound)) << "the reader outlived its caller\n" << s.describe();
}

// ---- telnet ---------------------------------------------------------------------------------

enum class Launcher { Socat, Inetd };

std::string launcher_name(const testing::TestParamInfo<Launcher>& i) {
    return i.param == Launcher::Socat ? "Socat" : "Inetd";
}

// inetd keeps its pid in /run/inetd.pid, even with its own configuration: a test leaves one that
// is not a test's alone.
bool other_inetd() {
    const pid_t pid = std::atoi(slurp("/run/inetd.pid").c_str());
    return pid > 0 && testsupport::process_state(pid) != 0 &&
           slurp("/proc/" + std::to_string(pid) + "/cmdline").find("/tmp/quill-serve-") == std::string::npos;
}

// telnetd for each connection on a free port, behind the login wait, running the door script.
struct TelnetServer {
    TempDir dir;
    int port = free_port();
    std::unique_ptr<Daemon> daemon;

    // idle: the limit the door is started with ("": the door script's own 600). telnetd passes
    // none of its environment on: a script in front of the door sets it. login_wait: the login
    // wait's QUILLREST_LOGIN_WAIT, from the daemon's environment ("": its own 60).
    explicit TelnetServer(Launcher how, const std::string& idle = "", const std::string& login_wait = "") {
        lay_out_door(dir);
        std::string door = dir / "quillrest-door";
        if (!idle.empty()) {
            dir.write("idle-door", "#!/bin/sh\nQUILLREST_IDLE=" + idle + " exec " + door + "\n");
            chmod((dir / "idle-door").c_str(), 0755);
            door = dir / "idle-door";
        }
        std::vector<std::string> argv;
        if (how == Launcher::Socat) {
            argv = {"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(port) + socat_listen("socat TCP-LISTEN:2323"),
                    "EXEC:" + in_test_dir(socat_telnet_command(), dir, door) + exec_options("EXEC:\"")};
        } else {
            dir.write("inetd.conf", "127.0.0.1:" + std::to_string(port) + " " + inetd_fields() + " " +
                                        (as_root() ? std::string("nobody") : getpwuid(geteuid())->pw_name) +
                                        " " + in_test_dir(inetd_command(), dir, door) + "\n");
            argv = {"/usr/sbin/inetd", "-d", dir / "inetd.conf"};
        }
        if (!login_wait.empty()) argv = with_env("QUILLREST_LOGIN_WAIT", login_wait, argv);
        daemon = std::make_unique<Daemon>(argv, dir / "daemon.log");
    }
    PtyOptions client() const {
        return terminal_client({"/usr/bin/telnet", "127.0.0.1", std::to_string(port)}, daemon->pid());
    }
};

class Telnet : public testing::TestWithParam<Launcher> {
protected:
    void SetUp() override {
        const std::string gone = missing({"/usr/bin/socat", "/usr/sbin/inetd", "/usr/sbin/telnetd", "/usr/bin/telnet"});
        ASSERT_EQ(gone, "");
        if (GetParam() == Launcher::Inetd && other_inetd()) GTEST_SKIP() << "an inetd of the machine's own runs";
        server = std::make_unique<TelnetServer>(GetParam());
        ASSERT_TRUE(server->daemon->listens_on(server->port)) << server->daemon->log();
    }
    std::unique_ptr<TelnetServer> server;
};

TEST_P(Telnet, TourThroughAMenuAndAnArticleToTheClosingScreen) {
    PtySession s(server->client());
    ASSERT_EQ(s.error(), "");
    tour_at_terminal(s);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(s.wait_exit()) << "the telnet client did not end\n" << s.describe();
}

TEST_P(Telnet, ADroppedConnectionEndsTheReader) {
    PtySession s(server->client());
    drop_at_terminal(s);
}

// telnetd throws away what its child wrote but it has not read yet once the child has ended, so
// the reader must not go before its last bytes are through: the caller's screen is the main
// screen again after I, after Q and after SIGTERM. A lost ending is a race, hence the rounds.
TEST_P(Telnet, TheCallersScreenIsGivenBackAfterIQAndSigterm) {
    const std::vector<TourStep> tour = bare_tour();
    for (int round = 0; round < 6; ++round) {
        for (const char* way : {"I", "Q", "SIGTERM"}) {
            SCOPED_TRACE(std::string(way) + ", round " + std::to_string(round + 1));
            PtySession s(server->client());
            ASSERT_EQ(s.error(), "");
            screen::ScreenModel model;
            model.feed(tour[0].written);
            ASSERT_EQ(s.wait_for_model(model), "") << s.describe();
            if (*way == 'S') {
                ASSERT_TRUE(s.wait_for_key_wait()) << s.describe();
                ::kill(s.key_pid(), SIGTERM);
            } else {
                ASSERT_TRUE(s.press(way)) << s.describe();
            }
            if (*way == 'Q') {
                model.feed(tour[7].written);
                ASSERT_EQ(s.wait_for_model(model), "") << s.describe();
                ASSERT_TRUE(s.press("x")) << s.describe();
            }
            ASSERT_TRUE(s.wait_exit()) << "the telnet client did not end\n" << s.describe();
            bool alternate = true, cursor = false;
            s.with_screen([&](const testsupport::VtermScreen& vt) {
                alternate = vt.alternate();
                cursor = vt.cursor_visible();
            });
            EXPECT_FALSE(alternate) << "the caller is left on the alternate screen\n" << s.describe();
            EXPECT_TRUE(cursor) << "the caller's cursor is left hidden";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Launchers, Telnet, testing::Values(Launcher::Socat, Launcher::Inetd),
                         launcher_name);

// ---- callers that hold on: each frees its slot within a bound ------------------------------

constexpr Ms kIdleLimit{2000};        // QUILLREST_IDLE in these tests' daemons
constexpr Ms kFreedBound{8000};       // after the limit or the hang-up, nothing of the caller is left

// Whether nothing runs below the daemon any more within the bound.
bool all_freed(pid_t daemon, Ms bound) {
    const auto deadline = Clock::now() + bound;
    while (!descendants(daemon).empty()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(Ms(20));
    }
    return true;
}

std::string process_list(pid_t daemon) {
    std::string out;
    for (pid_t p : descendants(daemon)) out += slurp("/proc/" + std::to_string(p) + "/cmdline") + "\n";
    return out;
}

// A raw TCP client on 127.0.0.1:port: connects, sends bytes, hangs up after `hold`.
void raw_client(int port, std::string_view bytes, Ms hold) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << strerror(errno);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    std::this_thread::sleep_for(hold);
    close(fd);
}

class TelnetHolders : public testing::TestWithParam<Launcher> {
protected:
    void SetUp() override {
        ASSERT_EQ(missing({"/usr/bin/socat", "/usr/sbin/inetd", "/usr/sbin/telnetd", "/usr/bin/telnet"}), "");
        if (GetParam() == Launcher::Inetd && other_inetd()) GTEST_SKIP() << "an inetd of the machine's own runs";
        server = std::make_unique<TelnetServer>(GetParam(), std::to_string(kIdleLimit.count() / 1000));
        ASSERT_TRUE(server->daemon->listens_on(server->port)) << server->daemon->log();
    }
    std::unique_ptr<TelnetServer> server;
};

// Abort Output (IAC AO) before any negotiation, and a hang-up 2 s later: telnetd answers it
// with an urgent byte, on which a relay could stall; nothing of the connection may stay.
TEST_P(TelnetHolders, AClientThatHangsUpMidNegotiationFreesItsSlot) {
    for (int round = 0; round < 3; ++round) raw_client(server->port, "\xff\xf5", Ms(2000));
    EXPECT_TRUE(all_freed(server->daemon->pid(), kFreedBound)) << "still there:\n" << process_list(server->daemon->pid());
}

// A caller who reaches PageOne and sends no key: the reader says so and ends after the limit,
// and the telnet session with it.
TEST_P(TelnetHolders, AnIdleCallerIsLetGoAfterTheLimit) {
    PtySession s(server->client());
    ASSERT_EQ(s.error(), "");
    screen::ScreenModel model;
    model.feed(bare_tour()[0].written);
    ASSERT_EQ(s.wait_for_model(model), "") << s.describe();
    const auto shown = Clock::now();
    auto end = s.wait_exit();
    ASSERT_TRUE(end) << "the idle caller is still connected\n" << s.describe();
    EXPECT_GE(Clock::now() - shown, kIdleLimit - Ms(500)) << "let go before the limit";
    EXPECT_NE(s.output().find("No key for 2 seconds"), std::string::npos) << s.describe();
    EXPECT_TRUE(all_freed(server->daemon->pid(), kFreedBound)) << "still there:\n" << process_list(server->daemon->pid());
}

INSTANTIATE_TEST_SUITE_P(Launchers, TelnetHolders, testing::Values(Launcher::Socat, Launcher::Inetd),
                         launcher_name);

// ---- the login wait: a caller who never logs in is let go, one who does is left alone -----

constexpr Ms kLoginWait{2000};       // QUILLREST_LOGIN_WAIT in these tests' daemons
constexpr Ms kLoginWaitSlack{3000};  // the script looks once a second; a loaded machine is slow

std::string command_line(pid_t pid) {
    std::string line = slurp("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    return line;
}

// The live processes below the daemon that run the program, or whose command line holds `part`.
std::vector<pid_t> running(pid_t daemon, const std::string& program, std::string_view part = "") {
    std::vector<pid_t> found;
    for (pid_t p : descendants(daemon))
        if (testsupport::process_state(p) != 0 &&
            (runs_program(p, program) || (!part.empty() && command_line(p).find(part) != std::string::npos)))
            found.push_back(p);
    return found;
}

// The signals the process ignores (SigIgn in /proc/PID/status), one bit each from bit 0 for 1.
uint64_t ignored_signals(pid_t pid) {
    const std::string status = slurp("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("SigIgn:\t");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + 8), nullptr, 16);
}

// A raw TCP client on 127.0.0.1:port that sends nothing.
struct SilentClient {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    explicit SilentClient(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << strerror(errno);
    }
    ~SilentClient() { close(fd); }
    // Reads (and drops) what comes until the server hangs up; false if it has not within the time.
    bool hung_up_within(Ms bound) const {
        const auto deadline = Clock::now() + bound;
        for (char buf[256];;) {
            const auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, int(left)) <= 0) return false;
            if (read(fd, buf, sizeof buf) <= 0) return true;
        }
    }
};

class TelnetLoginWait : public testing::TestWithParam<Launcher> {
protected:
    void SetUp() override {
        ASSERT_EQ(missing({"/usr/bin/socat", "/usr/sbin/inetd", "/usr/sbin/telnetd", "/usr/bin/telnet"}), "");
        if (GetParam() == Launcher::Inetd && other_inetd()) GTEST_SKIP() << "an inetd of the machine's own runs";
        server = std::make_unique<TelnetServer>(GetParam(), "", std::to_string(kLoginWait.count() / 1000));
        ASSERT_TRUE(server->daemon->listens_on(server->port)) << server->daemon->log();
    }
    std::unique_ptr<TelnetServer> server;
};

// A client that connects and never answers telnetd's negotiation, and stays: telnetd is ended
// after the wait and the connection closed; of what ran for it (the login wait's script and its
// watcher, telnetd, a sleep) nothing is left, not even outside the daemon's tree.
TEST_P(TelnetLoginWait, AClientThatNeverNegotiatesIsLetGoAfterTheWait) {
    const pid_t daemon = server->daemon->pid();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        const auto connected = Clock::now();
        SilentClient client(server->port);
        const auto deadline = Clock::now() + kPatience;
        while (running(daemon, "/usr/sbin/telnetd").empty() && Clock::now() < deadline)
            std::this_thread::sleep_for(Ms(20));
        std::this_thread::sleep_for(Ms(300));  // the watcher's sleep started too
        const std::vector<pid_t> held = descendants(daemon);
        ASSERT_EQ(running(daemon, "/usr/sbin/telnetd").size(), 1u) << process_list(daemon);
        ASSERT_TRUE(client.hung_up_within(kLoginWait + kLoginWaitSlack)) << "still connected:\n" << process_list(daemon);
        EXPECT_GE(Clock::now() - connected, kLoginWait - Ms(200)) << "let go before the wait";
        for (pid_t p : held)  // by the time the caller sees the hang-up, or just after
            EXPECT_TRUE(ends_within(p, kDropBound)) << "left behind: " << p << " " << command_line(p);
        EXPECT_TRUE(all_freed(daemon, kDropBound)) << "still there:\n" << process_list(daemon);
    }
}

// A caller who reaches the reader keeps reading past the wait, with nothing left watching; a
// SIGTERM to the login wait's script goes on to telnetd and ends the whole session.
TEST_P(TelnetLoginWait, ACallerWhoLogsInKeepsReadingPastTheWait) {
    const pid_t daemon = server->daemon->pid();
    PtySession s(server->client());
    ASSERT_EQ(s.error(), "");
    const std::vector<TourStep> tour = bare_tour();
    screen::ScreenModel model;
    model.feed(tour[0].written);
    ASSERT_EQ(s.wait_for_model(model), "") << s.describe();
    std::this_thread::sleep_for(kLoginWait + Ms(1500));
    ASSERT_TRUE(s.press("E")) << s.describe();
    model.feed(tour[2].written);
    EXPECT_EQ(s.wait_for_model(model), "") << s.describe();
    const std::vector<pid_t> scripts = running(daemon, "", "quillrest-telnetd");
    EXPECT_EQ(scripts.size(), 1u) << "a watcher is left:\n" << process_list(daemon);
    EXPECT_TRUE(running(daemon, "/usr/bin/sleep").empty()) << process_list(daemon);
    ASSERT_FALSE(scripts.empty());
    const pid_t reader = s.key_pid();
    // SIGINT and SIGQUIT reach the reader as the launcher gave them to the script, though a
    // shell's background job starts with both ignored.
    constexpr uint64_t interrupts = 1u << (SIGINT - 1) | 1u << (SIGQUIT - 1);
    EXPECT_EQ(ignored_signals(reader) & interrupts, ignored_signals(scripts[0]) & interrupts);
    ::kill(scripts[0], SIGTERM);
    EXPECT_TRUE(ends_within(reader, kFreedBound)) << "the reader outlived telnetd\n" << s.describe();
    EXPECT_TRUE(s.wait_exit()) << "the telnet client did not end\n" << s.describe();
    EXPECT_TRUE(all_freed(daemon, kFreedBound)) << "still there:\n" << process_list(daemon);
}

INSTANTIATE_TEST_SUITE_P(Launchers, TelnetLoginWait, testing::Values(Launcher::Socat, Launcher::Inetd),
                         launcher_name);

// Started as root, the recipe runs the reader as nobody, in the root directory.
TEST(TelnetDoorScript, RunsTheReaderUnprivilegedInTheRootDirectory) {
    if (!as_root()) GTEST_SKIP() << "needs root to start the daemon as another account";
    ASSERT_EQ(missing({"/usr/bin/socat", "/usr/sbin/telnetd", "/usr/bin/telnet"}), "");
    TelnetServer server(Launcher::Socat);
    ASSERT_TRUE(server.daemon->listens_on(server.port)) << server.daemon->log();
    PtySession s(server.client());
    ASSERT_TRUE(s.wait_for_key_wait()) << s.describe();
    const std::string status = slurp("/proc/" + std::to_string(s.key_pid()) + "/status");
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    EXPECT_NE(status.find("Uid:\t" + std::to_string(nobody->pw_uid) + "\t"), std::string::npos) << status;
    char cwd[PATH_MAX];
    const ssize_t n = readlink(("/proc/" + std::to_string(s.key_pid()) + "/cwd").c_str(), cwd, sizeof cwd);
    EXPECT_EQ(std::string(cwd, size_t(std::max<ssize_t>(n, 0))), "/");
}

// ---- ssh ------------------------------------------------------------------------------------

// sshd on a free port with a throwaway host key, one user key allowed, the reader forced.
struct SshServer {
    TempDir dir;
    int port = free_port();
    std::string user;
    std::unique_ptr<Daemon> daemon;
    std::string problem;

    SshServer() {
        const passwd* pw = getpwuid(geteuid());
        user = pw ? pw->pw_name : "root";
        for (const char* key : {"host_key", "user_key"})
            if (!run_quietly({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir / key}))
                problem = "ssh-keygen failed";
        std::filesystem::copy_file(dir / "user_key.pub", dir / "authorized_keys");
        dir.write("known_hosts", "[127.0.0.1]:" + std::to_string(port) + " " + slurp(dir / "host_key.pub"));
        // What a test in a scratch directory needs, then the README's block for the account.
        dir.write("sshd_config", "ListenAddress 127.0.0.1:" + std::to_string(port) + "\n"
                                 "HostKey " + (dir / "host_key") + "\n"
                                 "PidFile " + (dir / "sshd.pid") + "\n"
                                 "AuthorizedKeysFile " + (dir / "authorized_keys") + "\n"
                                 "StrictModes no\n"  // the key sits in a scratch directory
                                 "UsePAM no\n"
                                 "PasswordAuthentication no\n"
                                 "KbdInteractiveAuthentication no\n"
                                 "PermitRootLogin prohibit-password\n"  // the suite runs as root
                                 "AllowUsers " + user + "\n"
                                 "Match User " + user + "\n" + sshd_match_block(reader_path()));
        // sshd's privilege separation directory, as its package's service makes it (and keeps it:
        // another test's sshd may be using it).
        mkdir("/run/sshd", 0755);
        daemon = std::make_unique<Daemon>(
            std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", dir / "sshd_config"}, dir / "daemon.log");
    }
    PtyOptions client(std::map<std::string, std::string> env = {}) const {
        PtyOptions o = terminal_client({"/usr/bin/ssh", "-tt", "-q", "-F", "/dev/null", "-i", dir / "user_key",
                                        "-p", std::to_string(port), "-o", "IdentitiesOnly=yes",
                                        "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes",
                                        "-o", "UserKnownHostsFile=" + (dir / "known_hosts"),
                                        "-o", "SendEnv=LANG COLORTERM", user + "@127.0.0.1"},
                                       daemon->pid());
        o.env = std::move(env);
        return o;
    }
};

class Ssh : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(missing({"/usr/sbin/sshd", "/usr/bin/ssh", "/usr/bin/ssh-keygen"}), "");
        if (!as_root()) GTEST_SKIP() << "sshd's privilege separation needs root";
        server = std::make_unique<SshServer>();
        ASSERT_EQ(server->problem, "");
        ASSERT_TRUE(server->daemon->listens_on(server->port)) << server->daemon->log();
    }
    std::unique_ptr<SshServer> server;
};

TEST_F(Ssh, TourThroughAMenuAndAnArticleToTheClosingScreen) {
    // COLORTERM goes along when the caller sends it and the server accepts it: true colour.
    PtySession s(server->client({{"COLORTERM", "truecolor"}}));
    ASSERT_EQ(s.error(), "");
    tour_at_terminal(s);
    if (HasFatalFailure()) return;
    auto end = s.wait_exit();
    ASSERT_TRUE(end) << "the ssh client did not end\n" << s.describe();
    EXPECT_TRUE(end->exited && end->code == 0) << end->describe() << "\n" << server->daemon->log();
    EXPECT_NE(s.output().find("\x1b[38;2;"), std::string::npos) << "no true colour: COLORTERM was lost";
    // The caller's screen is given back as it was (blank, on the main screen), with nothing of
    // ssh's own on it.
    EXPECT_TRUE(s.wait_until(
        [](const testsupport::VtermScreen& vt) {
            if (vt.alternate()) return false;
            for (int r = 1; r <= vt.rows(); ++r)
                if (vt.row_text(r, 1, vt.cols()).find_first_not_of(' ') != std::string::npos) return false;
            return true;
        },
        kPatience))
        << s.describe();
}

TEST_F(Ssh, ADroppedConnectionEndsTheReader) {
    PtySession s(server->client());
    drop_at_terminal(s);
}

// ---- a door on a socket -----------------------------------------------------------------------

// socat runs `quillrest /0` for each connection on standard input and output (a socket pair).
struct DoorServer {
    TempDir dir;
    int port = free_port();
    std::unique_ptr<Daemon> daemon;

    // idle: QUILLREST_IDLE in socat's environment ("": the recipe's).
    explicit DoorServer(const std::string& idle = "") {
        const std::string exec = "EXEC:" + reader_path() + " /0" + exec_options("EXEC:'/usr/bin/quillrest");
        daemon = std::make_unique<Daemon>(
            with_env("QUILLREST_IDLE", idle.empty() ? door_idle() : idle,
                     {"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(port) + socat_listen("socat TCP-LISTEN:2324"), exec}),
            dir / "daemon.log");
    }

    // A connection; its local port names its reader (socat sets SOCAT_PEERPORT for it).
    int connect_caller(int& local_port) const {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        local_port = ntohs(a.sin_port);
        return fd;
    }
};

// Which reader serves which caller: every reader below this socat, by its caller's port. One
// look at /proc serves every caller found so far; a miss looks again, at most every 10 ms.
class ReaderIndex {
public:
    explicit ReaderIndex(pid_t socat) : socat_(socat) {}
    pid_t operator()(int peer_port) {
        auto it = by_port_.find(peer_port);
        if (it != by_port_.end()) return it->second;
        if (Clock::now() - last_ < Ms(10)) return -1;
        last_ = Clock::now();
        const std::string parent = "SOCAT_PPID=" + std::to_string(socat_);
        for (pid_t p : all_pids()) {
            if (!runs_reader(p)) continue;
            const std::string env = slurp("/proc/" + std::to_string(p) + "/environ");
            std::istringstream vars(env);
            std::string v;
            int port = 0;
            bool ours = false;
            while (std::getline(vars, v, '\0')) {
                if (v == parent) ours = true;
                if (v.rfind("SOCAT_PEERPORT=", 0) == 0) port = std::atoi(v.c_str() + 15);
            }
            if (ours && port) by_port_[port] = p;
        }
        it = by_port_.find(peer_port);
        return it == by_port_.end() ? -1 : it->second;
    }

private:
    pid_t socat_;
    std::map<int, pid_t> by_port_;
    Clock::time_point last_{};
};

class Door : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(missing({"/usr/bin/socat"}), "");
        ASSERT_TRUE(server.daemon->listens_on(server.port)) << server.daemon->log();
    }
    std::unique_ptr<DoorCaller> call(std::vector<TourStep> tour) {
        int local = 0;
        const int fd = server.connect_caller(local);
        EXPECT_GE(fd, 0) << strerror(errno);
        return std::make_unique<DoorCaller>(fd, std::move(tour), [this, local] { return index(local); });
    }
    DoorServer server;
    ReaderIndex index{server.daemon->pid()};
};

TEST_F(Door, TourThroughAMenuAndAnArticleToTheClosingScreen) {
    std::vector<TourStep> tour = bare_tour();
    // F1 as the PC's own two codes (0, then its scan code) does nothing either.
    tour.insert(tour.begin() + 2, TourStep{std::string("\0\x3b", 2), ""});
    auto c = call(tour);
    ASSERT_TRUE(testsupport::drive({c.get()}, kPatience)) << "step " << c->step() << "\n" << server.daemon->log();
    EXPECT_TRUE(c->finished()) << c->error();
    std::string all;
    for (const TourStep& step : tour) all += step.written;
    EXPECT_EQ(c->received, all);
    EXPECT_TRUE(ends_within(c->reader(), kPatience));
}

TEST_F(Door, ADroppedConnectionEndsTheReader) {
    auto c = call(bare_tour());
    ASSERT_TRUE(testsupport::drive({c.get()}, kPatience, [&] { return c->step() == 2 && c->waiting(); }));
    ASSERT_FALSE(c->failed()) << c->error();
    c->hold = true;
    const pid_t reader = c->reader();
    ASSERT_GT(reader, 0);
    c->hang_up();
    EXPECT_TRUE(ends_within(reader, kDropBound)) << "the reader outlived its caller";
}

// A hundred callers at once, each on the whole tour: they all reach PageOne (a hundred readers
// waiting side by side), then go on together; every byte of every Screen arrives.
TEST_F(Door, AHundredCallersAtOnce) {
    constexpr int kCallers = 100;
    std::vector<std::unique_ptr<DoorCaller>> callers;
    std::vector<DoorCaller*> all;
    for (int i = 0; i < kCallers; ++i) {
        callers.push_back(call(bare_tour()));
        callers.back()->hold = true;
        all.push_back(callers.back().get());
    }
    auto count = [&](auto pred) {
        int n = 0;
        for (auto* c : all) n += pred(*c) ? 1 : 0;
        return n;
    };
    const bool up = testsupport::drive(all, kPatience, [&] {
        return count([](const DoorCaller& c) { return c.waiting() || c.failed(); }) == kCallers;
    });
    for (auto* c : all) ASSERT_FALSE(c->failed()) << c->error();
    ASSERT_TRUE(up) << count([](const DoorCaller& c) { return c.waiting(); }) << " of " << kCallers << " at PageOne";
    std::set<pid_t> readers;
    for (auto* c : all)
        if (testsupport::process_state(c->reader()) != 0) readers.insert(c->reader());
    EXPECT_EQ(readers.size(), size_t(kCallers)) << "readers waiting side by side";
    EXPECT_EQ(readers_under(server.daemon->pid()).size(), size_t(kCallers));

    for (auto* c : all) c->hold = false;
    EXPECT_TRUE(testsupport::drive(all, kPatience));
    std::string want;
    for (const TourStep& step : bare_tour()) want += step.written;
    int done = 0;
    for (auto* c : all) {
        EXPECT_TRUE(c->finished()) << c->error();
        if (c->finished() && c->received == want) ++done;
    }
    EXPECT_EQ(done, kCallers) << "callers whose every Screen came whole";
}

// A door caller who reaches PageOne and sends no key is let go after the limit: the reader says
// so in one line and ends, and its socat child with it.
TEST(DoorHolders, AnIdleCallerIsLetGoAfterTheLimit) {
    ASSERT_EQ(missing({"/usr/bin/socat"}), "");
    DoorServer server(std::to_string(kIdleLimit.count() / 1000));
    ASSERT_TRUE(server.daemon->listens_on(server.port)) << server.daemon->log();
    int local = 0;
    const int fd = server.connect_caller(local);
    ASSERT_GE(fd, 0) << strerror(errno);
    const std::string pageone = bare_tour()[0].written;
    std::string got;
    Clock::time_point shown{};
    char buf[65536];
    for (const auto deadline = Clock::now() + kPatience; Clock::now() < deadline;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;  // the reader has gone
        got.append(buf, size_t(n));
        if (shown == Clock::time_point{} && got.size() >= pageone.size()) shown = Clock::now();
    }
    close(fd);
    ASSERT_NE(shown, Clock::time_point{}) << "PageOne never came";
    EXPECT_GE(Clock::now() - shown, kIdleLimit - Ms(500)) << "let go before the limit";
    EXPECT_EQ(got, pageone + "No key for 2 seconds: Quillrest Magazine has closed.\r\n");
    EXPECT_TRUE(all_freed(server.daemon->pid(), kFreedBound)) << "still there:\n" << process_list(server.daemon->pid());
}

// ---- nothing a caller types touches a file ---------------------------------------------------

// Every extended key as a terminal sends it, and F1 to End as the PC's two codes.
std::vector<std::string> extended_keys(bool every_scan_code) {
    std::vector<std::string> keys = {"\x1bOP", "\x1bOQ", "\x1bOR", "\x1bOS", "\x1b[11~", "\x1b[12~", "\x1b[13~",
                                     "\x1b[14~", "\x1b[15~", "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~",
                                     "\x1b[21~", "\x1b[23~", "\x1b[24~", "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D",
                                     "\x1b[H", "\x1b[F", "\x1b[1~", "\x1b[2~", "\x1b[3~", "\x1b[4~", "\x1b[5~",
                                     "\x1b[6~", "\x1bOH", "\x1bOF"};
    if (every_scan_code) {
        for (int sc = 0; sc < 256; ++sc) keys.push_back(std::string(1, '\0') + char(sc));
    } else {
        for (char sc : {'\x3b', '\x3c', '\x47', '\x49', '\x4f', '\x51'}) keys.push_back(std::string(1, '\0') + sc);
    }
    return keys;
}

// The syscalls of a trace line ("PID name(args) = result"), or "" for signals and exits.
std::string syscall_name(const std::string& line) {
    size_t i = line.find_first_not_of("0123456789 ");
    if (i == std::string::npos || line[i] == '-' || line[i] == '+') return "";
    if (line.compare(i, 5, "<... ") == 0) return line.substr(i + 5, line.find(' ', i + 5) - i - 5);
    return line.substr(i, line.find('(', i) - i);
}

// A door session under strace: once PageOne is written, up to the reader's last write, no call
// names a file (no open, create, stat, rename, unlink ...), whatever the caller types: every
// extended key on PageOne, in a menu and (where F2 would save) in an article, every scan code
// there too.
TEST(DoorAudit, NothingACallerTypesTouchesAFile) {
    ASSERT_EQ(missing({"/usr/bin/strace"}), "");
    TempDir dir;
    int sp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
    const std::string trace = dir / "trace";
    const std::vector<std::string> argv = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=%file,write",
                                           "-e", "signal=none", "-o", trace, reader_path(), "/0"};
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t strace = fork();
    if (strace == 0) {
        dup2(sp[1], 0);
        dup2(sp[1], 1);
        close(sp[0]);
        close(sp[1]);
        if (chdir(dir.path.c_str()) != 0) _exit(126);
        execv(args[0], args.data());
        _exit(127);
    }
    close(sp[1]);

    std::vector<TourStep> tour = bare_tour();
    std::vector<TourStep> audit;
    auto add_keys = [&](bool every) {
        for (const auto& k : extended_keys(every)) audit.push_back({k, ""});
    };
    audit.push_back(tour[0]);  // PageOne
    add_keys(false);
    audit.push_back(tour[2]);  // the menu
    add_keys(false);
    audit.push_back(tour[3]);  // the article's first page
    add_keys(true);
    audit.insert(audit.end(), tour.begin() + 5, tour.end());  // Escape, R, Q, a key
    {
        DoorCaller c(sp[0], audit, [strace] { return sole_reader(strace); });
        EXPECT_TRUE(testsupport::drive({&c}, kPatience)) << "step " << c.step();
        EXPECT_TRUE(c.finished()) << c.error();
    }
    int st = 0;
    waitpid(strace, &st, 0);

    std::ifstream f(trace);
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    size_t first = lines.size(), last = 0;
    for (size_t i = 0; i < lines.size(); ++i)
        if (syscall_name(lines[i]) == "write" && lines[i].find("write(1,") != std::string::npos) {
            first = std::min(first, i);
            last = i;
        }
    ASSERT_LT(first, lines.size()) << "no write to standard output in the trace";
    std::string touched;
    for (size_t i = first; i <= last; ++i) {
        const std::string name = syscall_name(lines[i]);
        if (!name.empty() && name != "write") touched += lines[i] + "\n";
    }
    EXPECT_EQ(touched, "") << "file calls after start-up";
    // The trace holds the whole tour: one write for each step that shows something.
    size_t writes = 0, shown = 0;
    for (size_t i = first; i <= last; ++i) writes += lines[i].find("write(1,") != std::string::npos;
    for (const TourStep& step : audit) shown += !step.written.empty();
    EXPECT_EQ(writes, shown);
}

}  // namespace

#else

TEST(Serving, NeedsLibvterm) { GTEST_SKIP() << "libvterm (libvterm-dev) is not installed"; }

#endif
