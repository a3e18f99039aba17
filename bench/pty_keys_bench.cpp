// Keys on a pseudo-terminal, end to end through the built reader, as ratios measured in one run:
//  - key to the complete next page of the longest article, against the stand-in (an exec'd
//    program that writes the same bytes in one write when it reads the same key; goal at most
//    1.15x) and against `less -R` paging the same text on the same terminal (goal no slower);
//  - key to the complete advertisement, each of them, against the stand-in (goal at most 1.15x,
//    the busiest advertisement included);
//  - keys whose answer the reader cannot know before the key (L and B in the article, a section
//    from PageOne and back, PgDn split after its Escape as a slow link splits it, timed from its
//    second part), against the stand-in; goal at most 1.15x each;
//  - write calls per key answer (the kernel's count of write system calls, /proc/PID/io syscw,
//    which is what `strace -c -e write` counts), over a walk that includes the help pop-up;
//    goal 1;
//  - how long a lone Escape takes to act, against a letter key that writes the same Screen
//    (goal: no more than the Escape delay in use, ESCDELAY or 25 ms, plus a tenth).
// "Complete" is the same for every program: the time from the key to the arrival of the last
// byte of its answer, all the output it writes for the key before it waits for the next one
// (learnt in a first round; later rounds wait for that many bytes).
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "screen/cp437.h"
#include "terminal/terminal_input.h"
#include "issue/records.h"

using namespace bench;
namespace xterm = testsupport::xterm;

namespace {

// The timed rounds of a session (kSessionPairs of them); its first round only learns the answers.
constexpr int kRounds = 16;

// The section menu with the most single screens: the advertisements.
const issue::Section* advertisements() {
    const issue::Issue& is = issue::the_issue();
    const issue::Section* best = nullptr;
    int most = 0;
    for (int i = 0; i < is.section_count; ++i) {
        const issue::Menu* m = is.sections[i].menu;
        int n = 0;
        for (int k = 0; m && k < m->count; ++k) n += m->items[k].kind == issue::Item::SingleScreen;
        if (n > most) most = n, best = &is.sections[i];
    }
    return best;
}

int colour_codes(std::string_view s) {
    int n = 0;
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == '\x1b' && s[i + 1] == '[') {
            size_t j = i + 2;
            while (j < s.size() && (std::isdigit((unsigned char)s[j]) || s[j] == ';')) ++j;
            n += j < s.size() && s[j] == 'm';
        }
    return n;
}

// A key split as a slow link splits it: "\x1b|[6~" sends the Escape, and the rest a little later.
constexpr char kSplit = '|';
constexpr auto kSplitGap = std::chrono::milliseconds(3);

// The answer to a split key, timed from its second part: like answer(), once the program has
// read both parts.
Answer split_answer(PtySession& s, std::string_view key, size_t expect) {
    Answer a;
    const size_t cut = key.find(kSplit);
    const size_t mark = s.output_size();
    if (!s.press(key.substr(0, cut))) return a;
    std::this_thread::sleep_for(kSplitGap);
    const auto before = s.io();
    s.send(key.substr(cut + 1));
    const auto sent = Clock::now();
    for (auto now = s.io(); before && now && now->rchar < before->rchar + (key.size() - cut - 1); now = s.io())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (expect > 0 ? !s.wait_output(mark + expect, testsupport::kPatience) : !s.wait_for_key_wait()) return a;
    if (expect == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the last bytes in flight
        s.wait_for_key_wait();
    }
    const size_t end = expect > 0 ? mark + expect : s.output_size();
    a.ok = end > mark;
    if (!a.ok) return a;
    a.first_us = us(s.arrival(mark) - sent);
    a.last_us = us(s.arrival(end - 1) - sent);
    a.bytes = s.output(mark).substr(0, end - mark);
    return a;
}

size_t key_bytes(std::string_view key) { return key.size() - (key.find(kSplit) != std::string_view::npos); }

// One program's answers to a list of keys over the rounds: times[k][round] to the last byte.
struct KeyRun {
    std::vector<std::string> keys;
    std::vector<size_t> sizes;  // learnt in a session's first round
    std::vector<std::string> answers;
    std::vector<std::vector<double>> times;

    explicit KeyRun(std::vector<std::string> k) : keys(std::move(k)), sizes(keys.size()), answers(keys.size()),
                                                  times(keys.size()) {}
    // Presses every key once; false (with a message) when a step fails.
    bool round(PtySession& s, bool learn) {
        for (size_t k = 0; k < keys.size(); ++k) {
            const size_t expect = learn ? 0 : sizes[k];
            Answer a = keys[k].find(kSplit) != std::string::npos ? split_answer(s, keys[k], expect)
                                                                 : answer(s, keys[k], expect);
            if (!a.ok) return fail(keys[k].c_str(), s), false;
            if (learn) {
                sizes[k] = a.bytes.size();
                answers[k] = a.bytes;
            } else {
                times[k].push_back(a.last_us);
            }
        }
        return true;
    }
    // The stand-in's recording: the learnt answers, once for every timed round.
    Replay replay() const {
        Replay r;
        r.answers.assign(1, "");
        for (int round = 0; round < kRounds; ++round)
            for (size_t k = 0; k < keys.size(); ++k) {
                r.answers.push_back(answers[k]);
                r.keys.push_back(key_bytes(keys[k]));
            }
        return r;
    }
    size_t bytes(const std::vector<size_t>& which) const {
        size_t b = 0;
        for (size_t k : which) b += sizes[k];
        return b;
    }
};

// A reader session brought to where the keys start (the article, the menu).
using OpenReader = std::function<std::unique_ptr<PtySession>()>;

// The timed rounds: the reader's keys and the same keys through the stand-in, round after round
// (which goes first alternates), so that both meet the same load on the machine, in kSessionPairs
// pairs of sessions. Each reader session first learns its answers, which its stand-in then
// replays. A peer's session, when given, takes its turn too (one session throughout; the peer
// learnt its answers before).
bool timed_rounds(const OpenReader& open, KeyRun& reader, KeyRun& stand_in, PtyOptions base,
                  PtySession* peer_session = nullptr, KeyRun* peer = nullptr) {
    for (int session = 0; session < kSessionPairs; ++session) {
        std::unique_ptr<PtySession> r = open();
        if (!r || !reader.round(*r, true)) return false;
        StandIn recording(reader.replay());
        PtySession p(recording.options(base));
        stand_in.sizes = reader.sizes;
        for (int round = 0; round < kRounds; ++round) {
            const bool ok = (round + session) % 2 ? reader.round(*r, false) && stand_in.round(p, false)
                                                  : stand_in.round(p, false) && reader.round(*r, false);
            if (!ok || (peer && !peer->round(*peer_session, false))) return false;
        }
    }
    return true;
}

// Key by key, the median time of a against the median time of b over the rounds, and the median
// and middle half of those ratios over the keys `which`; for a single key, its ratio of medians.
Spread key_ratios(const KeyRun& a, const KeyRun& b, const std::vector<size_t>& which) {
    if (which.size() == 1) return ratio_of_medians(a.times[which[0]], b.times[which[0]]);
    std::vector<double> r;
    for (size_t k : which) r.push_back(ratio(median(a.times[k]), median(b.times[k])));
    return spread(r);
}

std::vector<size_t> all_of(size_t n) {
    std::vector<size_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = i;
    return v;
}

// The article's text as a pager shows it: its lines, glyphs in UTF-8.
std::string article_text(const issue::Article& a) {
    std::string text;
    for (int p = 0; p < a.count; ++p) {
        std::string_view page = a.pages[p].bytes();
        if (page.substr(0, 4) == "\x1b[2J") page.remove_prefix(4);
        for (unsigned char b : page) {
            if (b == '\n') text += '\n';
            else screen::append_utf8(text, b);
        }
    }
    return text;
}

int next_page(Report& report) {
    const issue::Section* sec = nullptr;
    const issue::Item* item = longest_article(&sec);
    if (!item) return 1;
    const int count = item->article->count;
    std::printf("key to complete next page: %s (%c %c, %d pages), 80x25 pseudo-terminal, UTF-8\n",
                item->article->pages[0].name, sec->key, item->letter, count);

    const OpenReader open = [sec, item]() -> std::unique_ptr<PtySession> {
        auto r = std::make_unique<PtySession>(bare());
        if (!r->press(std::string(1, sec->key)) || !r->press(std::string(1, item->letter)))
            return fail("opening the article", *r), nullptr;
        return r;
    };
    std::vector<std::string> keys(size_t(count - 1), "D");
    keys.push_back("B");  // back to the first page for the next round (not counted)
    KeyRun reader(keys), stand_in(keys);

    // less -R on the same text, forward a page with the space bar, back to the top with g.
    const std::string text = article_text(*item->article);
    const TempFile file(text);
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    PtyOptions lo;
    lo.program = "/usr/bin/less";
    lo.args = {"-R", file.path};
    lo.env = {{"LESSHISTFILE", "-"}, {"LESSOPEN", ""}, {"LESSCLOSE", ""}, {"LESS", ""}};
    lo.screen = false;
    const size_t less_pages = std::min(size_t(count - 1), (lines - 1) / size_t(lo.rows - 1));
    PtySession l(lo);
    std::vector<std::string> lkeys(less_pages, " ");
    lkeys.push_back("g");  // back to the top (not counted)
    KeyRun less(lkeys);
    if (!less.round(l, true) || !timed_rounds(open, reader, stand_in, bare(), &l, &less)) return 1;
    l.press("q");

    const auto pages = all_of(reader.keys.size() - 1);
    const auto lpages = all_of(less.keys.size() - 1);
    auto per_page = [](const KeyRun& k, const std::vector<size_t>& which) {
        std::vector<double> m;
        for (size_t i : which) m.push_back(median(k.times[i]));
        return median(m);
    };
    std::printf("  reader       %7.1f us a page, median (%zu pages, %zu bytes a page)\n", per_page(reader, pages),
                pages.size(), reader.bytes(pages) / pages.size());
    std::printf("  stand-in     %7.1f us a page (one write of the same bytes)\n", per_page(stand_in, pages));
    std::printf("  less -R      %7.1f us a page (%zu pages of %d lines, %zu bytes a page)\n",
                per_page(less, lpages), lpages.size(), lo.rows - 1, less.bytes(lpages) / lpages.size());
    report.at_most("key to complete next page, text page", key_ratios(reader, stand_in, pages), 1.15, "x",
                   " one write of the same bytes");
    // Page for page in the order shown (the programs' pages differ in number and lines).
    std::vector<double> vs_less;
    for (size_t i = 0; i < std::min(pages.size(), lpages.size()); ++i)
        vs_less.push_back(ratio(median(reader.times[i]), median(less.times[i])));
    report.at_most("key to complete next page, against less -R", spread(vs_less), 1.00, "x",
                   " less -R paging the same text");
    std::printf("\n");
    return 0;
}

int advertisement_screens(Report& report) {
    const issue::Section* sec = advertisements();
    if (!sec) return 1;
    const issue::Menu& m = *sec->menu;
    std::vector<std::string> keys;
    std::vector<const issue::Item*> ads;
    const issue::Item* busiest = nullptr;
    for (int k = 0; k < m.count; ++k) {
        const issue::Item& it = m.items[k];
        if (it.kind != issue::Item::SingleScreen) continue;
        keys.push_back(std::string(1, it.letter));
        keys.push_back("x");
        ads.push_back(&it);
        if (!busiest || it.screen->size > busiest->screen->size) busiest = &it;
    }
    std::printf("key to complete advertisement (%c then each letter, x back to the menu), 80x25, UTF-8\n",
                sec->key);
    const OpenReader open = [sec]() -> std::unique_ptr<PtySession> {
        auto r = std::make_unique<PtySession>(bare());
        if (!r->press(std::string(1, sec->key))) return fail("opening the menu", *r), nullptr;
        return r;
    };
    KeyRun reader(keys), stand_in(keys);
    if (!timed_rounds(open, reader, stand_in, bare())) return 1;

    std::vector<size_t> shown;
    std::printf("  %-28s %6s %6s %7s %9s %9s %7s\n", "advertisement", "bytes", "colour", "to term", "reader us",
                "1 write us", "ratio");
    for (size_t i = 0; i < ads.size(); ++i) {
        const size_t k = 2 * i;
        shown.push_back(k);
        const double a = median(reader.times[k]), b = median(stand_in.times[k]);
        std::printf("  %c %-26s %6u %6d %7zu %9.1f %9.1f %6.2fx\n", ads[i]->letter, ads[i]->screen->name,
                    ads[i]->screen->size, colour_codes(ads[i]->screen->bytes()), reader.sizes[k], a, b, ratio(a, b));
    }
    report.at_most("key to complete advertisement, all of them", key_ratios(reader, stand_in, shown), 1.15, "x",
                   " one write of the same bytes");
    const size_t kb = 2 * size_t(std::find(ads.begin(), ads.end(), busiest) - ads.begin());
    report.at_most(format("key to complete advertisement %c, the busiest", busiest->letter),
                   key_ratios(reader, stand_in, {kb}), 1.15, "x", " one write of the same bytes");
    std::printf("\n");
    return 0;
}

// Keys whose answer depends on more than the page shown: L and B jump over pages, a section key
// opens a menu from PageOne and R leaves it, PgDn comes split after its Escape.
int unguessed_keys(Report& report) {
    const issue::Section* sec = nullptr;
    const issue::Item* item = longest_article(&sec);
    if (!item) return 1;
    std::printf("keys the reader cannot know before they come: in %s (%d pages, normal mode) L, B, PgDn split"
                " after its Escape, U; from PageOne %c and R; 80x25, UTF-8\n",
                item->article->pages[0].name, item->article->count, sec->key);
    const std::string split_pgdn = std::string("\x1b") + kSplit + "[6~";
    const std::vector<std::string> section_keys = {std::string(1, sec->key), "R"};
    const OpenReader open_article = [sec, item]() -> std::unique_ptr<PtySession> {
        auto r = std::make_unique<PtySession>(normal());  // PgDn is no key in bare mode
        for (const std::string& k : {std::string("x"), std::string(" "), std::string(1, sec->key), std::string(1, item->letter)})
            if (!r->press(k)) return fail("opening the article", *r), nullptr;
        return r;
    };
    // Escape and the article's letter only bring the next round back to the first page (not
    // counted).
    const std::vector<std::string> article_keys = {"L", "B", split_pgdn, "U", "\x1b", std::string(1, item->letter)};
    KeyRun reader(article_keys), stand_in(article_keys);
    if (!timed_rounds(open_article, reader, stand_in, normal())) return 1;
    const OpenReader open_pageone = []() -> std::unique_ptr<PtySession> { return std::make_unique<PtySession>(bare()); };
    KeyRun sreader(section_keys), sstand_in(section_keys);
    if (!timed_rounds(open_pageone, sreader, sstand_in, bare())) return 1;
    const char* names[] = {"L", "B", "PgDn split after its Escape", "U"};
    std::printf("  %-30s %9s %9s %7s\n", "key", "reader us", "1 write us", "ratio");
    for (size_t k = 0; k < 4; ++k) {
        const double a = median(reader.times[k]), b = median(stand_in.times[k]);
        std::printf("  %-30s %9.1f %9.1f %6.2fx\n", names[k], a, b, ratio(a, b));
    }
    for (size_t k = 0; k < 2; ++k) {
        const double a = median(sreader.times[k]), b = median(sstand_in.times[k]);
        std::printf("  %-30s %9.1f %9.1f %6.2fx\n", k ? "R back to PageOne" : "section from PageOne", a, b,
                    ratio(a, b));
    }
    report.at_most("key to complete page, L and B", key_ratios(reader, stand_in, {0, 1}), 1.15, "x",
                   " one write of the same bytes");
    report.at_most("key to complete page, PgDn split after its Escape", key_ratios(reader, stand_in, {2}), 1.15, "x",
                   " one write of the same bytes, from the second part");
    report.at_most("key to complete menu, a section from PageOne", key_ratios(sreader, sstand_in, {0}), 1.15, "x",
                   " one write of the same bytes");
    report.at_most("key to complete PageOne, R from a section", key_ratios(sreader, sstand_in, {1}), 1.15, "x",
                   " one write of the same bytes");
    std::printf("\n");
    return 0;
}

int writes_per_answer(Report& report) {
    std::printf("write calls per key answer on a terminal (normal mode, 80x25, UTF-8)\n");
    const std::string_view steps[] = {
        "x", " ", "E", "A", "D", "D", xterm::F1, "x", xterm::End, xterm::Escape, "R", "Q", "x", "x",
    };
    PtySession s(normal());
    if (!s.wait_for_key_wait()) return fail("start", s), 1;
    auto io = s.io();
    if (!io) {
        report.line("write calls per key answer", "<= 1.00", "/proc/PID/io not readable: not measured", false);
        return 0;
    }
    uint64_t writes = io->syscw, prev = io->syscw;
    int answers = s.output_size() > 0;  // the intro screen
    size_t prev_bytes = s.output_size();
    std::printf("  %-10s %6s %10s\n", "key", "writes", "bytes");
    std::printf("  %-10s %6llu %10zu\n", "(start)", (unsigned long long)prev, prev_bytes);
    for (std::string_view key : steps) {
        if (!s.press(key) || !s.wait_for_key_wait()) return fail("step", s), 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        io = s.io();
        if (!io) return fail("io", s), 1;
        const uint64_t w = io->syscw - prev;
        const size_t b = s.output_size() - prev_bytes;
        prev = io->syscw;
        prev_bytes = s.output_size();
        writes += w;
        answers += b > 0;
        std::string name;
        for (char c : key) name += c == '\x1b' ? std::string("ESC") : c == ' ' ? std::string("space") : std::string(1, c);
        std::printf("  %-10s %6llu %10zu\n", name.c_str(), (unsigned long long)w, b);
    }
    s.press("x");
    s.wait_exit();
    const double per = ratio(double(writes), answers);
    report.line("write calls per key answer",
                "<= 1.00 a key answer", format("%.2f (%llu writes for %d answers)", per,
                                              (unsigned long long)writes, answers),
                per <= 1.0);
    std::printf("\n");
    return 0;
}

int lone_escape(Report& report, const char* escdelay) {
    PtyOptions o = bare();
    if (escdelay) o.env["ESCDELAY"] = escdelay;
    PtySession s(o);
    if (!s.press("E")) return fail("E", s), 1;
    std::vector<double> delay;
    const int rounds = 25;
    for (int i = 0; i < rounds; ++i) {
        // Both return from the menu to PageOne and write the same Screen.
        Answer a = answer(s, xterm::Escape);
        if (!a.ok || !answer(s, "E").ok) return fail("Escape", s), 1;
        Answer b = answer(s, "R");
        if (!b.ok || !answer(s, "E").ok) return fail("R", s), 1;
        delay.push_back((a.first_us - b.first_us) / 1000);
    }
    const double configured = terminal::escape_delay_ms(escdelay);
    report.at_most(format("lone Escape acts, ESCDELAY %s", escdelay ? escdelay : "unset"), spread(delay),
                   configured * 1.1, " ms", format(" (the delay in use %.0f ms, plus a tenth) later than R", configured));
    return 0;
}

}  // namespace

int main() {
    share_one_cpu();
    Report report("pty_keys_bench");
    int bad = next_page(report);
    bad |= advertisement_screens(report);
    bad |= unguessed_keys(report);
    bad |= writes_per_answer(report);
    std::printf("lone Escape, from a section menu to PageOne, against R that writes the same Screen (25 rounds)\n");
    bad |= lone_escape(report, nullptr);
    bad |= lone_escape(report, "10");
    bad |= lone_escape(report, "100");
    std::printf("\n");
    return bad;
}
