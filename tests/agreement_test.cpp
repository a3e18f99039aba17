// Every Screen of the issue, written to an xterm-like terminal (libvterm) the way the reader
// writes it, shows exactly the cells of the screen model, at 80x25, in the corner of 132x43, and
// at 80x24 with the one row it leaves out blank.
#include <gtest/gtest.h>

#include <functional>

#include "issue/records.h"
#include "tests/support/vterm_screen.h"

namespace {

// Every Screen in the order a reader meets them: start, PageOne, each section, closing.
std::vector<std::string_view> all_screens() {
    const issue::Issue& is = issue::the_issue();
    std::vector<std::string_view> s{is.intro.bytes(), is.title.bytes(), is.pageone.bytes()};
    auto article = [&](const issue::Article& a) {
        for (int p = 0; p < a.count; ++p) s.push_back(a.pages[p].bytes());
    };
    std::function<void(const issue::Menu&)> menu = [&](const issue::Menu& m) {
        s.push_back(m.screen.bytes());
        for (int i = 0; i < m.count; ++i) {
            const issue::Item& it = m.items[i];
            if (it.kind == issue::Item::PagedArticle) article(*it.article);
            if (it.kind == issue::Item::SingleScreen) s.push_back(it.screen->bytes());
            if (it.kind == issue::Item::NestedMenu) menu(*it.menu);
        }
    };
    for (int k = 0; k < is.section_count; ++k) {
        if (is.sections[k].menu) menu(*is.sections[k].menu);
        else article(*is.sections[k].article);
    }
    for (auto& c : is.closing) s.push_back(c.bytes());
    s.push_back(is.reset.bytes());
    s.push_back(is.reset.bytes());
    return s;
}

TEST(Agreement, EveryScreenOfTheIssueShowsTheModel) {
#ifndef QUILL_HAVE_VTERM
    GTEST_SKIP() << "libvterm is not installed";
#else
    auto screens = all_screens();
    ASSERT_EQ(screens.size(), 264u + 1);  // the reset string twice, as a quit from PageOne writes it
    struct Size { int cols, rows; bool truecolor; } sizes[] = {{80, 25, false}, {132, 43, false}, {80, 25, true}, {100, 30, true},
                                                       {80, 24, false}, {132, 24, true}};
    for (auto& sz : sizes)
        EXPECT_EQ(testsupport::screens_agree(screens, sz.cols, sz.rows, sz.truecolor), "")
            << sz.cols << "x" << sz.rows << (sz.truecolor ? " true colour" : "");
#endif
}

}  // namespace
