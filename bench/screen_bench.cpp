// The screen model and the Display on the issue's own Screens, as ratios measured in one run:
//  - the parser and model against libvterm parsing the same Screens into its screen layer (the
//    stream as a terminal gets it: glyphs in UTF-8, line feed as CR LF), goal at least 10x;
//  - the Display (model and translation for an xterm-like UTF-8 terminal) against the same
//    libvterm run, a supporting figure for the translation's cost;
//  - bytes written for the help pop-up and for its restore over every Screen it can cover
//    (PageOne with panel 1; every menu and every article page with its prompt, with panel 2),
//    drawn by the reader's own routine, against a full redraw of that Screen from the model;
//  - the instructions (callgrind, which the machine's load does not move) to draw a text page
//    and advertisement K on their keys, against what they took before drawing was reworked.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "screen/cp437.h"
#include "screen/display.h"
#include "screen/screen.h"
#include "reader/reader.h"
#include "tests/support/all_screens.h"

using namespace bench;

namespace {

double seconds_of(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The terminal's form of a Screen written with write_screen: UTF-8 glyphs outside sequences,
// CR LF line ends, then the Screen's own line feed.
std::string terminal_form(std::string_view screen) {
    std::string out;
    screen::Parser p;
    for (unsigned char b : screen) {
        if (p.in_ground() && b != 0x1B && b != '\n' && b != '\r') {
            screen::append_utf8(out, b);
            continue;
        }
        p.step(b);
        if (b == '\n') out += '\r';
        out += char(b);
    }
    return out + "\r\n";
}

struct CountSink : screen::Sink {
    void write(const char*, size_t n) override { bytes += n; }
    size_t bytes = 0;
};

terminal::TermCaps xterm_caps(bool truecolor) {
    terminal::TermCaps caps;
    caps.tty = caps.utf8 = true;
    caps.truecolor = truecolor;
    return caps;
}

int throughput(Report& report) {
    const auto screens = testsupport::all_screens();
    size_t screen_bytes = 0, largest = 0;
    std::vector<std::string> term;
    for (auto s : screens) {
        screen_bytes += s.size() + 1;
        largest = std::max(largest, s.size());
        term.push_back(terminal_form(s));
    }
    // Enough passes over the issue for a run of tens of milliseconds.
    const int passes = int(std::max<size_t>(1, (8u << 20) / screen_bytes));
    const int rounds = 9;

    VTerm* vt = vterm_new(screen::kRows, screen::kCols);
    vterm_set_utf8(vt, 1);
    VTermScreen* vs = vterm_obtain_screen(vt);
    vterm_screen_reset(vs, 1);
    screen::ScreenModel model;
    CountSink sink;
    std::vector<double> t_model, t_vterm, t_display, vs_model, vs_display;
    for (int r = 0; r < rounds; ++r) {
        const double m = seconds_of([&] {
            model.reset();
            for (int p = 0; p < passes; ++p)
                for (auto s : screens) {
                    model.feed(s);
                    model.feed("\n");
                }
        });
        const double v = seconds_of([&] {
            for (int p = 0; p < passes; ++p)
                for (const auto& s : term) vterm_input_write(vt, s.data(), s.size());
        });
        const double d = seconds_of([&] {
            screen::Display display(sink, xterm_caps(false));
            for (int p = 0; p < passes; ++p)
                for (auto s : screens) display.write_screen(s);
        });
        t_model.push_back(m);
        t_vterm.push_back(v);
        t_display.push_back(d);
        vs_model.push_back(v / m);
        vs_display.push_back(v / d);
    }
    vterm_free(vt);

    const double mib = double(screen_bytes) * passes / (1 << 20);
    std::printf("the issue's %zu Screens, %zu bytes each pass with their line feeds (largest %zu), %d passes,"
                " %d rounds\n",
                screens.size(), screen_bytes, largest, passes, rounds);
    std::printf("  parser + model      %8.1f MiB/s of Screen bytes (median)\n", mib / median(t_model));
    std::printf("  libvterm screen     %8.1f MiB/s of Screen bytes (fed their UTF-8, CR LF form)\n",
                mib / median(t_vterm));
    std::printf("  Display for xterm   %8.1f MiB/s of Screen bytes (%zu bytes out)\n", mib / median(t_display),
                sink.bytes);
    std::printf("  Display against libvterm: %s (supporting figure: the translation's cost)\n",
                describe(spread(vs_display), "x").c_str());
    report.at_least("parser + model against libvterm's screen, the same Screens", spread(vs_model), 10,
                    "x", " libvterm's speed");
    return 0;
}

// Records where the output stood when the pop-up waited for its key; with redraw set, then
// repaints the whole screen (the pop-up on it) and records what that took.
struct MarkKeys : keys::KeySource {
    const screen::StringSink& sink;
    screen::Display* redraw = nullptr;
    size_t at = 0, redraw_bytes = 0;
    explicit MarkKeys(const screen::StringSink& s) : sink(s) {}
    keys::Event next() override {
        at = sink.out.size();
        if (redraw) {
            redraw->redraw();
            redraw_bytes = sink.out.size() - at;
        }
        return keys::Event::key('x');
    }
    bool key_waiting() override { return false; }
};

struct PopupCase {
    const issue::Screen* screen;
    bool page;  // followed by the page prompt
    int panel;
};

// The Screens under which help can pop up: panel 1 on PageOne, panel 2 on the menus and pages.
std::vector<PopupCase> popup_cases() {
    std::vector<PopupCase> c;
    for (const testsupport::ScreenRef& r : testsupport::screen_records()) {
        if (r.kind == testsupport::ScreenRef::PageOne) c.push_back({r.screen, false, 1});
        if (r.kind == testsupport::ScreenRef::Menu) c.push_back({r.screen, false, 2});
        if (r.kind == testsupport::ScreenRef::Page) c.push_back({r.screen, true, 2});
    }
    return c;
}

// The Screen written as the reader writes it, then the pop-up; returns the bytes of the panel,
// of the restore and, with full_redraw, of a full redraw while the panel is up.
struct PopupBytes {
    size_t show = 0, restore = 0, redraw_up = 0, redraw_after = 0;
};

PopupBytes popup_bytes(const PopupCase& c, bool truecolor, bool full_redraw) {
    screen::StringSink sink;
    screen::Display d(sink, xterm_caps(truecolor));
    MarkKeys keys(sink);
    if (full_redraw) keys.redraw = &d;
    reader::Context cx{d, keys, issue::the_issue()};
    d.write_screen(c.screen->bytes());
    if (c.page) d.write_text(reader::kPagePrompt);
    const size_t before = sink.out.size();
    reader::help_popup(cx, c.panel);
    const size_t after = sink.out.size();
    d.redraw();
    return {keys.at - before, after - keys.at - keys.redraw_bytes, keys.redraw_bytes, sink.out.size() - after};
}

void popups(Report& report, bool truecolor) {
    std::vector<double> show, restore;
    size_t worst_show = 0, worst_restore = 0;
    const auto cases = popup_cases();
    for (size_t i = 0; i < cases.size(); ++i) {
        const PopupBytes plain = popup_bytes(cases[i], truecolor, false);
        const PopupBytes up = popup_bytes(cases[i], truecolor, true);
        show.push_back(ratio(double(plain.show), double(up.redraw_up)));
        restore.push_back(ratio(double(plain.restore), double(plain.redraw_after)));
        if (show.back() > show[worst_show]) worst_show = i;
        if (restore.back() > restore[worst_restore]) worst_restore = i;
    }
    const char* colours = truecolor ? "true colour" : "16 colours";
    auto worst = [&](const std::vector<double>& v, size_t at) {
        return format("%.2fx at most, on %s (median %.2fx of %zu Screens)", v[at], cases[at].screen->name,
                      median(v), v.size());
    };
    std::printf("help pop-up over every Screen it can cover (%s), bytes written as the reader draws it\n",
                colours);
    report.line(format("help pop-up shown, every Screen, %s", colours),
                "<= 1.00x a full redraw with the panel up", worst(show, worst_show), show[worst_show] <= 1.0);
    report.line(format("help pop-up restored, every Screen, %s", colours),
                "<= 1.00x a full redraw of the Screen", worst(restore, worst_restore),
                restore[worst_restore] <= 1.0);
}

}  // namespace

// The model or the Display alone over the issue's Screens (those whose name begins with the
// prefix given, that many times), or the help pop-up shown and closed over each Screen it can
// cover, for a profiler:
//   valgrind --tool=callgrind build-bench/bench/screen_bench --profile model
//   perf record build-bench/bench/screen_bench --profile display "BBS ZureDurez Ads K" 2000
//   valgrind --tool=callgrind build-bench/bench/screen_bench --profile popup PageOne
int profile(std::string_view what, std::string_view prefix, int times) {
    if (what == "popup") {
        struct OneKey : keys::KeySource {
            keys::Event next() override { return keys::Event::key('x'); }
            bool key_waiting() override { return false; }
        } keys;
        CountSink sink;
        size_t shown = 0;
        for (int t = 0; t < times; ++t)
            for (const PopupCase& c : popup_cases())
                if (std::string_view(c.screen->name).substr(0, prefix.size()) == prefix) {
                    screen::Display d(sink, xterm_caps(false));
                    d.write_screen(c.screen->bytes());
                    if (c.page) d.write_text(reader::kPagePrompt);
                    reader::Context cx{d, keys, issue::the_issue()};
                    reader::help_popup(cx, c.panel);
                    ++shown;
                }
        std::printf("popup: %zu Screens, %zu bytes\n", shown, sink.bytes);
        return 0;
    }
    std::vector<std::string_view> named, screens;  // the records are looked through once
    for (const testsupport::ScreenRef& r : testsupport::screen_records())
        if (std::string_view(r.screen->name).substr(0, prefix.size()) == prefix) named.push_back(r.screen->bytes());
    for (int t = 0; t < times; ++t) screens.insert(screens.end(), named.begin(), named.end());
    if (what == "model") {
        screen::ScreenModel model;
        model.reset();
        for (auto s : screens) {
            model.feed(s);
            model.feed("\n");
        }
        std::printf("model: %zu Screens, cursor %d;%d\n", screens.size(), model.cursor.row, model.cursor.col);
        return 0;
    }
    if (what == "display") {
        CountSink sink;
        screen::Display display(sink, xterm_caps(false));
        for (auto s : screens) display.write_screen(s);
        std::printf("display: %zu Screens, %zu bytes\n", screens.size(), sink.bytes);
        return 0;
    }
    std::fprintf(stderr, "usage: screen_bench [--profile model|display|popup [NAME [TIMES]]]\n");
    return 2;
}

// The instructions of this program's --profile display run over one Screen drawn `times` times,
// counted by callgrind; 0 when it could not be run.
double profiled_instructions(const char* screen_name, int times) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 0;
    self[n] = 0;
    TempFile out("");
    const std::string out_arg = "--callgrind-out-file=" + out.path, count = std::to_string(times);
    const char* argv[] = {"valgrind", "--tool=callgrind", out_arg.c_str(), self, "--profile", "display",
                          screen_name, count.c_str(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int err = posix_spawn(&pid, kValgrind, &quiet, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&quiet);
    int status = 0;
    if (err != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
    return callgrind_total(out.path);
}

// A Screen drawn on its key onto an xterm-like terminal, in instructions: eleven draws less one,
// over ten, so that start-up and the first paint do not count. The limits are what the same
// Screens took before drawing was reworked.
void drawing_instructions(Report& report) {
    if (!have_valgrind()) {
        std::printf("  no valgrind: the instructions to draw a Screen are not counted\n");
        return;
    }
    struct Case {
        const char* figure;
        const char* screen;
        double limit;
    } const cases[] = {
        {"instructions to draw a text page on its key (Writer's Block C page 2)", "Writer's Block C page 2", 12100},
        {"instructions to draw advertisement K on its key", "BBS ZureDurez Ads K", 285000},
    };
    for (const Case& c : cases) {
        const double one = profiled_instructions(c.screen, 1), eleven = profiled_instructions(c.screen, 11);
        const double each = (eleven - one) / 10;
        report.line(c.figure, format("<= %.0f (before drawing was reworked), under callgrind", c.limit),
                    one > 0 && eleven > 0 ? format("%.0f", each) : "not measured",
                    one > 0 && eleven > 0 && each <= c.limit);
    }
}

int main(int argc, char** argv) {
    if (argc >= 3 && std::string_view(argv[1]) == "--profile")
        return profile(argv[2], argc > 3 ? argv[3] : "", argc > 4 ? std::atoi(argv[4]) : 1);
    Report report("screen_bench");
    int bad = throughput(report);
    popups(report, false);
    popups(report, true);
    drawing_instructions(report);
    std::printf("\n");
    return bad;
}
