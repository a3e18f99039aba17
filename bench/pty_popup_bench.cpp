// Help panel 1 over PageOne on a pseudo-terminal, as ratios measured in one run:
//  - bytes written for F1 and for the key that closes the pop-up, against the bytes of PageOne
//    as written to the terminal and against a full redraw from the screen model (SIGCONT);
//  - time from F1 to the panel complete and from the closing key to the screen restored, against
//    the stand-in (an exec'd program that writes the same bytes in one write when it reads the
//    same key); goal at most 1.1x.
// The bytes against every Screen the pop-up can cover are screen_bench's.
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

    const int rounds = 201;  // the first learns the answers
    Answer show = answer(s, xterm::F1), restore = answer(s, "x");
    if (!show.ok || !restore.ok) return fail("F1", s), 1;
    const size_t show_bytes = show.bytes.size(), restore_bytes = restore.bytes.size();
    Replay rep;
    rep.answers.assign(1, "");
    for (int i = 1; i < rounds; ++i) {
        rep.answers.insert(rep.answers.end(), {show.bytes, restore.bytes});
        rep.keys.insert(rep.keys.end(), {xterm::F1.size(), 1});
    }
    StandIn stand_in(rep);
    PtySession p(stand_in.options(normal()));
    std::vector<double> t_show, t_restore, t_replay, t_replay_restore;
    for (int i = 1; i < rounds; ++i) {  // interleaved, the first of the two alternating: both meet the same load
        Answer a, b, c, d;
        auto reader = [&] { a = answer(s, xterm::F1, show_bytes), b = answer(s, "x", restore_bytes); };
        auto replay = [&] { c = answer(p, xterm::F1, show_bytes), d = answer(p, "x", restore_bytes); };
        if (i % 2) reader(), replay();
        else replay(), reader();
        if (!a.ok || !b.ok) return fail("F1", s), 1;
        if (!c.ok || !d.ok) return fail("replay", p), 1;
        t_show.push_back(a.last_us);
        t_restore.push_back(b.last_us);
        t_replay.push_back(c.last_us);
        t_replay_restore.push_back(d.last_us);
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
    std::printf("  F1 to panel complete %.1f us, one write of the same bytes %.1f us (medians of %d)\n",
                median(t_show), median(t_replay), rounds - 1);
    Report report("pty_popup_bench");
    report.at_most("F1 to help pop-up complete, over PageOne", ratio_of_medians(t_show, t_replay), 1.10, "x",
                   " one write of the same bytes");
    report.at_most("key to PageOne restored after help", ratio_of_medians(t_restore, t_replay_restore), 1.10, "x", " one write of the same bytes");
    std::printf("\n");
    return 0;
}
