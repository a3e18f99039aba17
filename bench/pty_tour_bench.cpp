// The whole tour on a pseudo-terminal (normal mode: intro, title, every item of every menu,
// every page of every article with D, the Recipes menu last and Q there), as ratios measured
// in one run against the stand-in (an exec'd program that answers the same keys with the same
// bytes, one write each, so its start-up counts too):
//  - key to complete answer for every key of the tour, so for every Screen of the issue: the
//    sum of the keys' median times against the stand-in's (goal at most 1.15x), for all keys,
//    the text pages and the art screens, with the middle half of the keys' own ratios;
//  - CPU time over the tour, each program driven alone (goal at most 1.1x: the reader's work
//    beyond writing; the stand-in takes the terminal's answers in one read and waits for a key
//    with a poll of the terminal and a self-pipe as the reader does), and for reference against
//    a stand-in that blocks in its read, as no program that wakes for signals can;
//  - the reader's own peak resident memory over the tour (VmHWM at its last key wait; goal at
//    most 4096 kB);
//  - line ends on the wire over the tour: every line feed reaches the terminal as one CR LF,
//    never CR CR LF (the reader sends CR LF itself, so the terminal's own output translation
//    must be off; goal 0).
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "issue/records.h"

using namespace bench;

namespace {

void article_keys(std::vector<std::string>& keys, const issue::Article& a) {
    for (int p = 0; p < a.count; ++p) keys.push_back("D");  // the last one leaves
}

void menu_keys(std::vector<std::string>& keys, const issue::Menu& m) {
    for (int k = 0; k < m.count; ++k) {
        const issue::Item& it = m.items[k];
        if (it.kind == issue::Item::NestedMenu) continue;
        keys.push_back(std::string(1, it.letter));
        if (it.kind == issue::Item::PagedArticle)
            article_keys(keys, *it.article);
        else
            keys.push_back("x");
    }
}

std::vector<std::string> tour() {
    const issue::Issue& is = issue::the_issue();
    std::vector<std::string> keys = {"x", " "};
    const issue::Section* last = nullptr;
    const issue::Item* nested = nullptr;
    for (int i = 0; i < is.section_count; ++i) {
        const issue::Section& s = is.sections[i];
        bool holds = false;
        if (s.menu)
            for (int k = 0; k < s.menu->count; ++k)
                if (s.menu->items[k].kind == issue::Item::NestedMenu) holds = true, nested = &s.menu->items[k];
        if (holds) {
            last = &s;
            continue;
        }
        keys.push_back(std::string(1, s.key));
        if (s.article) {
            article_keys(keys, *s.article);
            continue;
        }
        menu_keys(keys, *s.menu);
        keys.push_back("R");
    }
    if (last) {
        keys.push_back(std::string(1, last->key));
        menu_keys(keys, *last->menu);
        keys.push_back(std::string(1, nested->letter));
        menu_keys(keys, *nested->menu);
    }
    for (const char* k : {"Q", "x", "x", "x"}) keys.push_back(k);
    return keys;
}

struct Result {
    double cpu_us = 0;
    bool ok = false;
};

// Drives a session through the keys, each once the program waits for it. With record, learns
// the answers.
Result drive(PtyOptions o, const std::vector<std::string>& keys, Replay* record) {
    Result r;
    PtySession s(o);
    if (!s.wait_for_key_wait()) return fail("start", s), r;
    if (record) {
        record->answers.assign(1, s.output());
        record->keys.clear();
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        const bool last = i + 1 == keys.size();
        if (record && !last) {  // the answer with the bytes still in flight
            Answer a = answer(s, keys[i]);
            if (!a.ok) return fail(keys[i].c_str(), s), r;
            record->keys.push_back(keys[i].size());
            record->answers.push_back(a.bytes);
            continue;
        }
        const size_t mark = s.output_size();
        if (!s.press(keys[i])) return fail(keys[i].c_str(), s), r;
        if (!last && !s.wait_for_key_wait()) return fail(keys[i].c_str(), s), r;
        if (record) {  // what the last key brought, up to the end
            s.wait_exit();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            record->keys.push_back(keys[i].size());
            record->answers.push_back(s.output(mark));
        }
    }
    auto end = s.wait_exit();
    if (!end) return fail("end", s), r;
    const rusage& u = end->usage;
    r.cpu_us = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    r.ok = end->exited && end->code == 0;
    return r;
}

// The reader and the stand-in side by side, key by key: each key goes to the one and then to the
// other (which goes first alternates with the key), timed to the last byte of its answer (of
// the learnt size), so that both meet the same load on the machine. Adds a round to times[k] and returns the reader's peak memory in kB (0
// on failure).
long lockstep(PtyOptions a, PtyOptions b, const std::vector<std::string>& keys, const std::vector<size_t>& sizes,
              std::vector<std::vector<double>>& reader_us, std::vector<std::vector<double>>& replay_us) {
    PtySession r(a), p(b);
    long peak = 0;
    for (size_t k = 0; k < keys.size(); ++k) {
        if (k + 1 == keys.size()) peak = peak_rss_kb(r.pid()).value_or(0);
        Answer x, y;
        if (k % 2) x = answer(r, keys[k], sizes[k]);
        y = answer(p, keys[k], sizes[k]);
        if (k % 2 == 0) x = answer(r, keys[k], sizes[k]);
        if (!x.ok) return fail(keys[k].c_str(), r), 0;
        if (!y.ok) return fail(keys[k].c_str(), p), 0;
        reader_us[k].push_back(x.last_us);
        replay_us[k].push_back(y.last_us);
    }
    return r.wait_exit() && p.wait_exit() ? peak : 0;
}

// Whether the Screen a key brings is text (pages of the menu sections, the recipes) rather than
// art: its answer sets no colour, every attribute sequence resets.
bool text_answer(std::string_view a) {
    for (size_t i = 0; i + 1 < a.size(); ++i) {
        if (a[i] != '\x1b' || a[i + 1] != '[') continue;
        size_t j = i + 2;
        while (j < a.size() && (std::isdigit((unsigned char)a[j]) || a[j] == ';')) ++j;
        if (j < a.size() && a[j] == 'm' && a.substr(i + 2, j - i - 2) != "0" && j > i + 2) return false;
    }
    return true;
}

// The reader's own instructions over one tour under callgrind, start-up included: a figure that
// the machine's load does not move, for telling a change in the reader's work from noise in its
// CPU time. 0 when valgrind is not there.
double tour_instructions(const std::vector<std::string>& keys) {
    if (!have_valgrind()) return 0;
    TempFile out("");
    PtyOptions o = normal();
    o.program = kValgrind;
    o.args = {"--tool=callgrind", "--callgrind-out-file=" + out.path, QUILLREST_BINARY};
    return drive(o, keys, nullptr).ok ? callgrind_total(out.path) : 0;
}

}  // namespace

int main() {
    share_one_cpu();
    const std::vector<std::string> keys = tour();
    Replay rep;
    if (!drive(normal(), keys, &rep).ok) return 1;
    std::vector<size_t> sizes;
    size_t bytes = rep.answers[0].size();
    for (size_t i = 1; i < rep.answers.size(); ++i) {
        sizes.push_back(rep.answers[i].size());
        bytes += rep.answers[i].size();
    }
    StandIn stand_in(rep);
    const int rounds = 9;  // new sessions each: where the machine places a process moves its times
    // The CPU of one tour moves by a fifth from one session to the next on a shared machine: more
    // rounds, the three programs taking turns at going first.
    const int cpu_rounds = 21;
    std::vector<double> c_reader, c_replay, c_blocking;
    for (int i = 0; i < cpu_rounds; ++i) {
        Result r[3];
        for (int k = 0; k < 3; ++k) {
            const int which = (i + k) % 3;
            r[which] = drive(which == 0 ? normal() : stand_in.options(normal(), which == 2), keys, nullptr);
            if (!r[which].ok) return 1;
        }
        c_reader.push_back(r[0].cpu_us);
        c_replay.push_back(r[1].cpu_us);
        c_blocking.push_back(r[2].cpu_us);
    }
    std::vector<std::vector<double>> k_reader(keys.size()), k_replay(keys.size());
    long peak = 0;
    for (int i = 0; i < rounds; ++i) {
        const long kb = lockstep(normal(), stand_in.options(normal()), keys, sizes, k_reader, k_replay);
        if (kb == 0) return 1;
        peak = std::max(peak, kb);
    }
    // Key by key, the median of the rounds; a group's figure is the sum of its keys' medians
    // against the stand-in's, its spread the middle half of the keys' own ratios.
    struct Group {
        double reader = 0, replay = 0;
        std::vector<double> ratios;
        Spread figure() const {
            Spread s = spread(ratios);
            s.median = ratio(reader, replay);
            return s;
        }
    } all, text, art;
    for (size_t k = 0; k < keys.size(); ++k) {
        if (sizes[k] == 0) continue;  // a key that writes nothing
        const double a = median(k_reader[k]), b = median(k_replay[k]);
        for (Group* g : {&all, text_answer(rep.answers[k + 1]) ? &text : &art}) {
            g->reader += a;
            g->replay += b;
            g->ratios.push_back(ratio(a, b));
        }
    }
    std::printf("the tour: %zu keys, %zu answers that write, %zu bytes to the terminal, %d rounds\n", keys.size(),
                all.ratios.size(), bytes, rounds);
    std::printf("  CPU time: reader %.1f ms, stand-in %.1f ms, stand-in blocking in its read %.1f ms (medians):"
                " %s against the last\n",
                median(c_reader) / 1000, median(c_replay) / 1000, median(c_blocking) / 1000,
                describe(ratio_of_medians(c_reader, c_blocking), "x").c_str());
    if (const double n = tour_instructions(keys); n > 0)
        std::printf("  the reader's instructions over the tour under callgrind: %.2f million\n", n / 1e6);
    std::printf("  key to complete answer against one write, key by key: %zu text pages and screens, %zu art screens; over"
                " 1.15x: %zu keys\n",
                text.ratios.size(), art.ratios.size(),
                size_t(std::count_if(all.ratios.begin(), all.ratios.end(), [](double r) { return r > 1.15; })));
    Report report("pty_tour_bench");
    report.at_most("key to complete answer, every key of the tour", all.figure(), 1.15, "x", " one write of the same bytes");
    report.at_most("key to complete answer, text pages and screens", text.figure(), 1.15, "x", " one write of the same bytes");
    report.at_most("key to complete answer, art screens", art.figure(), 1.15, "x", " one write of the same bytes");
    report.at_most("CPU time over the tour", ratio_of_medians(c_reader, c_replay), 1.10, "x",
                   " the stand-in (one write an answer, the terminal's answers in one read, a poll before each key)");
    report.line("peak memory over the tour", "<= 4096 kB", format("%ld kB", peak), peak > 0 && peak <= 4096);
    std::string wire;
    for (const std::string& a : rep.answers) wire += a;
    size_t line_ends = 0, doubled = 0;
    for (size_t i = wire.find("\r\n"); i != std::string::npos; i = wire.find("\r\n", i + 2)) {
        ++line_ends;
        doubled += i > 0 && wire[i - 1] == '\r';
    }
    report.line("CR CR LF on the wire over the tour", "0 line ends (each line one CR LF)",
                format("%zu of %zu line ends", doubled, line_ends), line_ends > 0 && doubled == 0);
    std::printf("\n");
    return 0;
}
