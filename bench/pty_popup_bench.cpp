// Help panel 1 over PageOne on a pseudo-terminal, as ratios measured in one run:
//  - bytes written for F1 and for the key that closes the pop-up, against the bytes of PageOne
//    as written to the terminal and against a full redraw from the screen model (SIGCONT);
//  - time from F1 to the panel complete, against a stand-in that writes the same bytes in one
//    write when it reads F1.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"

using namespace bench;
namespace xterm = testsupport::xterm;

int main() {
    PtySession s(normal());
    if (!answer(s, "x").ok) return fail("intro", s), 1;
    Answer pageone = answer(s, " ");
    if (!pageone.ok) return fail("title", s), 1;

    const int rounds = 25;
    std::vector<double> t_show, t_restore, t_replay;
    Replay rep;
    rep.answers.assign(1, "");
    size_t show_bytes = 0, restore_bytes = 0;
    for (int i = 0; i < rounds; ++i) {
        Answer show = answer(s, xterm::F1, show_bytes);
        Answer restore = answer(s, "x", restore_bytes);
        if (!show.ok || !restore.ok) return fail("F1", s), 1;
        if (i == 0) {
            show_bytes = show.bytes.size();
            restore_bytes = restore.bytes.size();
            rep.answers = {"", show.bytes, restore.bytes};
            rep.keys = {xterm::F1.size(), 1};
            continue;
        }
        t_show.push_back(show.last_us);
        t_restore.push_back(restore.last_us);
    }
    for (int i = 1; i < rounds; ++i) {
        PtyOptions o = normal();
        o.child = replayer(rep);
        PtySession p(o);
        Answer a = answer(p, xterm::F1, show_bytes);
        if (!a.ok || !answer(p, "x", restore_bytes).ok) return fail("replay", p), 1;
        t_replay.push_back(a.last_us);
    }

    // A full repaint from the model, as after a stop.
    if (!s.wait_for_key_wait()) return fail("wait", s), 1;
    const size_t mark = s.output_size();
    s.kill(SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s.wait_for_key_wait();
    const size_t redraw = s.output_size() - mark;
    s.press("I");
    s.wait_exit();

    const double page = double(pageone.bytes.size());
    std::printf("help pop-up over PageOne (80x25, UTF-8)\n");
    std::printf("  PageOne as written %zu bytes; full redraw from the model %zu bytes\n",
                pageone.bytes.size(), redraw);
    std::printf("  F1: %zu bytes = %.2fx PageOne, %.2fx a redraw\n", show_bytes,
                ratio(double(show_bytes), page), ratio(double(show_bytes), double(redraw)));
    std::printf("  restore: %zu bytes = %.2fx PageOne, %.2fx a redraw\n", restore_bytes,
                ratio(double(restore_bytes), page), ratio(double(restore_bytes), double(redraw)));
    std::printf("  F1 to panel complete %.1f us, one write of the same bytes %.1f us: %.2fx (median of"
                " %d); restore %.1f us\n\n",
                median(t_show), median(t_replay), ratio(median(t_show), median(t_replay)), rounds - 1,
                median(t_restore));
    return 0;
}
