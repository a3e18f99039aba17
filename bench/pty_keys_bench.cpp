// Keys on a pseudo-terminal, end to end through the built reader, as ratios measured in one run:
//  - key to the complete next page, against a stand-in that writes the same bytes in one write
//    when it reads the same key (target at most 1.1x);
//  - write calls per Screen (the kernel's count of write system calls, /proc/PID/io syscw,
//    which is what `strace -c -e write` counts; target 1);
//  - how long a lone Escape takes to act, against a letter key that writes the same Screen
//    (target at most 25 ms; tmux waits 500 ms by default before it passes a lone Escape on).
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "issue/records.h"
#include "tests/support/pty_session.h"

using namespace bench;
namespace xterm = testsupport::xterm;

namespace {

struct Longest {
    const issue::Section* section = nullptr;
    const issue::Item* item = nullptr;
};

Longest longest_article() {
    const issue::Issue& is = issue::the_issue();
    Longest best;
    for (int i = 0; i < is.section_count; ++i) {
        const issue::Menu* m = is.sections[i].menu;
        if (!m) continue;
        for (int k = 0; k < m->count; ++k)
            if (m->items[k].kind == issue::Item::PagedArticle &&
                (!best.item || m->items[k].article->count > best.item->article->count))
                best = {&is.sections[i], &m->items[k]};
    }
    return best;
}

int next_page() {
    const Longest a = longest_article();
    if (!a.item) return 1;
    const int count = a.item->article->count;
    std::printf("key to complete next page (%c %c, %d pages), on a pseudo-terminal\n", a.section->key,
                a.item->letter, count);
    PtySession r(bare());
    if (!r.press(std::string(1, a.section->key)) || !r.press(std::string(1, a.item->letter))) {
        fail("opening the article", r);
        return 1;
    }
    const int rounds = 9;
    std::vector<std::vector<double>> reader_us(static_cast<size_t>(count)), replay_us(static_cast<size_t>(count));
    Replay rep;
    rep.answers.assign(1, "");
    std::vector<size_t> sizes(size_t(count), 0);
    for (int round = 0; round < rounds; ++round) {
        if (!answer(r, "B").ok) return fail("B", r), 1;
        for (int i = 1; i < count; ++i) {
            Answer a = answer(r, "D", sizes[size_t(i)]);
            if (!a.ok) return fail("D", r), 1;
            if (round == 0) {
                sizes[size_t(i)] = a.bytes.size();
                rep.answers.push_back(a.bytes);
                rep.keys.push_back(1);
                continue;  // the first round only learns the answers
            }
            reader_us[size_t(i)].push_back(a.last_us);
        }
        if (round == 0) continue;
        PtyOptions o = bare();
        o.child = replayer(rep);
        PtySession p(o);
        for (int i = 1; i < count; ++i) {
            Answer a = answer(p, "D", sizes[size_t(i)]);
            if (!a.ok) return fail("replay", p), 1;
            replay_us[size_t(i)].push_back(a.last_us);
        }
    }
    double reader_total = 0, replay_total = 0;
    size_t bytes = 0;
    for (int i = 1; i < count; ++i) {
        reader_total += median(reader_us[size_t(i)]);
        replay_total += median(replay_us[size_t(i)]);
        bytes += sizes[size_t(i)];
    }
    const int pages = count - 1;
    std::printf("  reader  %8.1f us a page (median per page, %d pages, %d rounds, %zu bytes a page)\n",
                reader_total / pages, pages, rounds - 1, bytes / size_t(pages));
    std::printf("  one write of the same bytes %8.1f us a page\n", replay_total / pages);
    std::printf("  ratio %.2fx (target at most 1.1x)\n\n", ratio(reader_total, replay_total));
    return 0;
}

int writes_per_screen() {
    std::printf("write calls on a terminal (normal mode, 80x25, UTF-8)\n");
    struct Step {
        std::string_view key;
        const char* what;
        int stream_ops;  // Screens and texts written to the stream (0: pop-up drawing)
    } steps[] = {
        {"x", "title screen", 1},
        {" ", "PageOne", 1},
        {"E", "section menu", 1},
        {"A", "clear + page 0 + prompt", 3},
        {"D", "page + prompt", 2},
        {"D", "page + prompt", 2},
        {xterm::F1, "help pop-up drawn", 0},
        {"x", "help pop-up restored", 0},
        {xterm::End, "last page + prompt", 2},
        {xterm::Escape, "section menu", 1},
        {"R", "PageOne", 1},
        {"Q", "closing screen 1", 1},
        {"x", "closing screen 2", 1},
        {"x", "closing screen 3", 1},
    };
    PtySession s(normal());
    if (!s.wait_for_key_wait()) return fail("start", s), 1;
    auto io = s.io();
    if (!io) {
        std::printf("  /proc/PID/io is not readable here: no figure\n\n");
        return 0;
    }
    uint64_t prev = io->syscw;
    size_t prev_bytes = s.output_size();
    std::printf("  %-26s %6s %8s %10s\n", "step", "writes", "Screens", "bytes");
    std::printf("  %-26s %6llu %8d %10zu\n", "intro screen", (unsigned long long)prev, 1, prev_bytes);
    uint64_t stream_writes = prev;
    int stream_ops = 1;
    for (const Step& st : steps) {
        if (!s.press(st.key) || !s.wait_for_key_wait()) return fail(st.what, s), 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        io = s.io();
        if (!io) return fail("io", s), 1;
        const uint64_t w = io->syscw - prev;
        prev = io->syscw;
        const size_t b = s.output_size() - prev_bytes;
        prev_bytes = s.output_size();
        std::printf("  %-26s %6llu %8d %10zu\n", st.what, (unsigned long long)w, st.stream_ops, b);
        if (st.stream_ops) {
            stream_writes += w;
            stream_ops += st.stream_ops;
        }
    }
    s.press("x");
    s.wait_exit();
    std::printf("  %llu write calls for %d Screens and texts: %.2f a Screen (target 1)\n\n",
                (unsigned long long)stream_writes, stream_ops, double(stream_writes) / stream_ops);
    return 0;
}

int lone_escape(const char* escdelay) {
    PtyOptions o = bare();
    if (escdelay) o.env["ESCDELAY"] = escdelay;
    PtySession s(o);
    if (!s.press("E")) return fail("E", s), 1;
    std::vector<double> esc, letter;
    const int rounds = 25;
    for (int i = 0; i < rounds; ++i) {
        // Both return from the menu to PageOne and write the same Screen.
        Answer a = answer(s, xterm::Escape);
        if (!a.ok || !answer(s, "E").ok) return fail("Escape", s), 1;
        Answer b = answer(s, "R");
        if (!b.ok || !answer(s, "E").ok) return fail("R", s), 1;
        esc.push_back(a.first_us / 1000);
        letter.push_back(b.first_us / 1000);
    }
    const double e = median(esc), l = median(letter);
    std::printf("  ESCDELAY %-6s Escape acts after %6.2f ms, R after %5.2f ms: %.1fx, the Escape delay"
                " itself %.2f ms; tmux's default 500 ms is %.0fx that\n",
                escdelay ? escdelay : "unset", e, l, ratio(e, l), e - l, ratio(500, e - l));
    return 0;
}

}  // namespace

int main() {
    int bad = next_page();
    bad |= writes_per_screen();
    std::printf("lone Escape, from a section menu to PageOne (median of 25; target at most 25 ms)\n");
    bad |= lone_escape(nullptr);
    bad |= lone_escape("10");
    bad |= lone_escape("100");
    std::printf("\n");
    return bad;
}
