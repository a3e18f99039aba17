// The whole tour on a pseudo-terminal (normal mode: intro, title, every item of every menu,
// every page of every article with D, the Recipes menu last and Q there), as ratios measured
// in one run: total time and CPU time against a stand-in that answers the same keys with the
// same bytes, one write each; peak resident memory of the reader (target at most 4 MB).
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
    double total_us = 0, cpu_us = 0;
    long maxrss_kb = 0;
    bool ok = false;
};

// Drives a session through the keys; the answers are recorded when asked.
Result drive(PtyOptions o, const std::vector<std::string>& keys, Replay* record) {
    Result r;
    const auto t0 = Clock::now();
    PtySession s(o);
    if (!s.wait_for_key_wait()) return fail("start", s), r;
    if (record) {
        record->answers.assign(1, s.output());
        record->keys.clear();
    }
    size_t mark = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        mark = s.output_size();
        if (!s.press(keys[i])) return fail(keys[i].c_str(), s), r;
        if (i + 1 < keys.size() && !s.wait_for_key_wait()) return fail(keys[i].c_str(), s), r;
        if (record) {
            record->keys.push_back(keys[i].size());
            record->answers.push_back(i + 1 < keys.size() ? s.output(mark) : std::string());
        }
    }
    auto end = s.wait_exit();
    if (!end) return fail("end", s), r;
    r.total_us = us(Clock::now() - t0);
    if (record) {  // what the last key brought, up to the end
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        record->answers.back() = s.output(mark);
    }
    const rusage& u = end->usage;
    r.cpu_us = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    r.maxrss_kb = u.ru_maxrss;
    r.ok = end->exited && end->code == 0;
    return r;
}

}  // namespace

int main() {
    const std::vector<std::string> keys = tour();
    Replay rep;
    Result first = drive(normal(), keys, &rep);
    if (!first.ok) return 1;
    size_t bytes = 0;
    for (const auto& a : rep.answers) bytes += a.size();
    const int rounds = 5;
    std::vector<double> t_reader, t_replay, c_reader, c_replay;
    long rss = first.maxrss_kb, rss_replay = 0;
    for (int i = 0; i < rounds; ++i) {
        Result a = drive(normal(), keys, nullptr);
        PtyOptions o = normal();
        o.child = replayer(rep);
        Result b = drive(o, keys, nullptr);
        if (!a.ok || !b.ok) return 1;
        t_reader.push_back(a.total_us);
        t_replay.push_back(b.total_us);
        c_reader.push_back(a.cpu_us);
        c_replay.push_back(b.cpu_us);
        rss = std::max(rss, a.maxrss_kb);
        rss_replay = std::max(rss_replay, b.maxrss_kb);
    }
    std::printf("the tour: %zu keys, %zu bytes to the terminal (median of %d)\n", keys.size(), bytes, rounds);
    std::printf("  total time: reader %.1f ms, stand-in %.1f ms: %.2fx (both paced by waiting for the"
                " key wait)\n",
                median(t_reader) / 1000, median(t_replay) / 1000, ratio(median(t_reader), median(t_replay)));
    std::printf("  CPU time: reader %.1f ms, stand-in %.1f ms: %.2fx\n", median(c_reader) / 1000,
                median(c_replay) / 1000, ratio(median(c_reader), median(c_replay)));
    std::printf("  peak RSS: reader %ld kB, stand-in (a fork of this program) %ld kB (target at most"
                " 4096 kB)\n\n",
                rss, rss_replay);
    return 0;
}
