// Help panel 1 over PageOne on a pseudo-terminal, as ratios measured in one run:
//  - bytes written for F1 and for the key that closes the pop-up, against the bytes of PageOne
//    as written to the terminal and against a full redraw from the screen model (SIGCONT);
//  - time from F1 to the panel complete and from the closing key to the screen restored, against
//    the stand-in (an exec'd program that writes the same bytes in one write when it reads the
//    same key); goal at most 1.15x.
// The bytes against every Screen the pop-up can cover are screen_bench's.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"

using namespace bench;
namespace xterm = testsupport::xterm;

namespace {

// The timed rounds of a session (kSessionPairs of them), after it learns its answers.
constexpr int kRounds = 50;

struct Times {
    std::vector<double> show, restore, replay_show, replay_restore;
};

// A reader session at PageOne, with PageOne's bytes as written.
std::unique_ptr<PtySession> at_pageone(Answer& pageone) {
    auto s = std::make_unique<PtySession>(normal());
    if (!answer(*s, "x").ok) return fail("intro", *s), nullptr;
    pageone = answer(*s, " ");
    if (!pageone.ok) return fail("title", *s), nullptr;
    return s;
}

// One pair of sessions: F1 and the closing key, the reader's and the stand-in's, interleaved
// (which goes first alternating: both meet the same load). Leaves the reader session open.
bool session_pair(PtySession& s, Answer& show, Answer& restore, Times& t) {
    show = answer(s, xterm::F1);
    restore = answer(s, "x");
    if (!show.ok || !restore.ok) return fail("F1", s), false;
    const size_t show_bytes = show.bytes.size(), restore_bytes = restore.bytes.size();
    Replay rep;
    rep.answers.assign(1, "");
    for (int i = 0; i < kRounds; ++i) {
        rep.answers.insert(rep.answers.end(), {show.bytes, restore.bytes});
        rep.keys.insert(rep.keys.end(), {xterm::F1.size(), 1});
    }
    StandIn stand_in(rep);
    PtySession p(stand_in.options(normal()));
    for (int i = 0; i < kRounds; ++i) {
        Answer a, b, c, d;
        auto reader = [&] { a = answer(s, xterm::F1, show_bytes), b = answer(s, "x", restore_bytes); };
        auto replay = [&] { c = answer(p, xterm::F1, show_bytes), d = answer(p, "x", restore_bytes); };
        if (i % 2) reader(), replay();
        else replay(), reader();
        if (!a.ok || !b.ok) return fail("F1", s), false;
        if (!c.ok || !d.ok) return fail("replay", p), false;
        t.show.push_back(a.last_us);
        t.restore.push_back(b.last_us);
        t.replay_show.push_back(c.last_us);
        t.replay_restore.push_back(d.last_us);
    }
    return true;
}

}  // namespace

int main() {
    share_one_cpu();
    Answer pageone, show, restore;
    Times t;
    std::unique_ptr<PtySession> last;
    for (int session = 0; session < kSessionPairs; ++session) {
        last = at_pageone(pageone);
        if (!last || !session_pair(*last, show, restore, t)) return 1;
    }
    PtySession& s = *last;
    const size_t show_bytes = show.bytes.size(), restore_bytes = restore.bytes.size();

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
    std::printf("  F1 to panel complete %.1f us, one write of the same bytes %.1f us (medians of %zu)\n",
                median(t.show), median(t.replay_show), t.show.size());
    Report report("pty_popup_bench");
    report.at_most("F1 to help pop-up complete, over PageOne", ratio_of_medians(t.show, t.replay_show), 1.15, "x",
                   " one write of the same bytes");
    report.at_most("key to PageOne restored after help", ratio_of_medians(t.restore, t.replay_restore), 1.15, "x", " one write of the same bytes");
    std::printf("\n");
    return 0;
}
