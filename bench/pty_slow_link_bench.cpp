// Keys over a slow link, on a pseudo-terminal: the reader's output reaches a terminal at the far
// end of a 9600 baud line (960 bytes a second), which answers the device-attributes question
// (ESC [ c) only once it has shown everything before it, as a real terminal does. D is held down
// in the longest article, 30 a second for 1 s, typed whatever the reader is doing:
//  - pages turned with the question asked, as the reader asks it: only what the terminal could
//    show meanwhile (about a second a page here); goal at most 2 of the 30 D;
//  - the same with the question off, the baseline: the keys come from another terminal than the
//    one the reader draws on, so it cannot ask, and every D turns a page.
// Both on a link that is slow from the start, as a caller's is (the round trip the reader learns
// from its first answer is the link's), and on one that runs at full speed until the article's
// first page is on the screen and then slows (the reader learns it from a late answer).
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "reader/reader.h"

using namespace bench;

namespace {

constexpr double kBytesPerSecond = 960;
constexpr int kKeys = 30;  // 30 a second for 1 s
constexpr auto kKeyGap = std::chrono::microseconds(1000000 / kKeys);

// The terminal at the far end of the link: it takes the reader's output as it arrives and shows
// it at the link's pace once slow() is called; each question is answered as soon as it is shown.
class FarTerminal {
public:
    FarTerminal(PtySession& s, bool slow) : s_(s) {
        if (slow) this->slow();
    }

    void slow() {
        take();
        slow_ = true;
        link_free_ = Clock::now();
    }
    // Takes in what has arrived and sends the answers that are due.
    void poll() {
        take();
        while (!due_.empty() && due_.front() <= Clock::now()) {
            s_.send("\x1b[?1;2c");
            due_.pop_front();
        }
    }
    bool answering() const { return !due_.empty(); }
    int questions() const { return questions_; }

private:
    void take() {
        const size_t size = s_.output_size();
        if (size == seen_) return;
        const std::string bytes = s_.output(seen_).substr(0, size - seen_);
        const Clock::time_point arrived = s_.arrival(seen_);
        const auto byte_time = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / kBytesPerSecond));
        for (char c : bytes) {
            Clock::time_point shown = arrived;
            if (slow_) shown = link_free_ = std::max(link_free_, arrived) + byte_time;
            tail_ = tail_.substr(tail_.size() >= 2 ? tail_.size() - 2 : 0) + c;
            if (tail_ == "\x1b[c") {
                due_.push_back(shown);
                ++questions_;
            }
        }
        seen_ = size;
    }

    PtySession& s_;
    size_t seen_ = 0;
    bool slow_ = false;
    Clock::time_point link_free_{};  // when the link has sent everything so far
    std::string tail_;
    std::deque<Clock::time_point> due_;
    int questions_ = 0;
};

// Keeps the far terminal answering until the reader waits for a key with no answer due.
bool settle(PtySession& s, FarTerminal& t) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        t.poll();
        if (!t.answering() && s.waiting_for_key()) return true;
        if (Clock::now() > deadline || !s.running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Types keys once the reader waits for one, and waits until it has read them.
bool type(PtySession& s, FarTerminal& t, const std::string& keys) {
    if (!settle(s, t)) return false;
    const auto before = s.io();
    s.send(keys);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (before && s.io() && s.io()->rchar < before->rchar + keys.size()) {
        t.poll();
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Run {
    int pages = -1;  // pages turned
    int questions = 0;
    double seconds = 0;  // from the first D until the reader waits for a key again
};

Run held_down(bool question, bool slow_from_start) {
    const issue::Section* sec = nullptr;
    const issue::Item* item = longest_article(&sec);
    PtyOptions o = bare();
    o.silent = true;  // the far terminal answers, at the link's pace
    if (!question) o.input = PtyOptions::Input::OtherTerminal;
    PtySession s(o);
    FarTerminal t(s, slow_from_start);
    Run r;
    if (!item || !type(s, t, std::string(1, sec->key)) || !type(s, t, std::string(1, item->letter)) ||
        !settle(s, t))
        return fail("opening the article", s), r;
    if (!slow_from_start) t.slow();
    const size_t mark = s.output_size();
    const int asked = t.questions();
    const auto start = Clock::now();
    for (int k = 0; k < kKeys; ++k) {
        while (Clock::now() < start + k * kKeyGap) {
            t.poll();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        s.send("D");
    }
    if (!settle(s, t)) return fail("after D held down", s), r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::string out = s.output(mark);
    const std::string prompt = "<D>Pgdown";  // the page prompt after every page
    r.pages = 0;
    for (size_t i = out.find(prompt); i != std::string::npos; i = out.find(prompt, i + 1)) ++r.pages;
    r.questions = t.questions() - asked;
    return r;
}

}  // namespace

int main() {
    share_one_cpu();
    const issue::Section* sec = nullptr;
    const issue::Item* item = longest_article(&sec);
    if (!item) return 1;
    std::printf("D held down (%d a second for 1 s) in %s (%d pages), the reader's output at %.0f bytes a second"
                " to a terminal that answers the device-attributes question once it has shown what came"
                " before\n",
                kKeys, item->article->pages[0].name, item->article->count, kBytesPerSecond);
    const int rounds = 3;
    Report report("pty_slow_link_bench");
    for (bool from_start : {true, false}) {
        std::vector<double> asked, off;
        for (int i = 0; i < rounds; ++i) {
            const Run a = held_down(true, from_start), b = held_down(false, from_start);
            if (a.pages < 0 || b.pages < 0) return 1;
            std::printf("  %s, round %d: question asked: %d pages turned, %d questions, %.1f s until the next"
                        " key wait; question off: %d pages turned, %.1f s\n",
                        from_start ? "slow from the start" : "slow from the article on", i + 1, a.pages,
                        a.questions, a.seconds, b.pages, b.seconds);
            asked.push_back(a.pages);
            off.push_back(b.pages);
        }
        report.at_most(format("pages turned by %d D over a 9600 baud link, %s", kKeys,
                              from_start ? "slow from the start" : "slowing once the article is up"),
                       spread(asked), 2, " pages", format(" (the question off: %.0f pages)", median(off)), 0);
    }
    std::printf("\n");
    return 0;
}
