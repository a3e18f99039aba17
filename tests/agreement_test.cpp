// Every Screen of the issue, written to an xterm-like terminal (libvterm) the way the reader
// writes it, shows exactly the cells of the screen model, at 80x25, in the corner of 132x43, and
// at 80x24 with the one row it leaves out blank.
#include <gtest/gtest.h>

#include "tests/support/all_screens.h"
#include "tests/support/vterm_screen.h"

namespace {

TEST(Agreement, EveryScreenOfTheIssueShowsTheModel) {
#ifndef QUILL_HAVE_VTERM
    GTEST_SKIP() << "libvterm is not installed";
#else
    auto screens = testsupport::all_screens();
    screens.push_back(issue::the_issue().reset.bytes());
    ASSERT_EQ(screens.size(), 264u + 1);  // the reset string twice, as a quit from PageOne writes it
    struct Size { int cols, rows; bool truecolor; } sizes[] = {{80, 25, false}, {132, 43, false}, {80, 25, true}, {100, 30, true},
                                                       {80, 24, false}, {132, 24, true}};
    for (auto& sz : sizes)
        EXPECT_EQ(testsupport::screens_agree(screens, sz.cols, sz.rows, sz.truecolor), "")
            << sz.cols << "x" << sz.rows << (sz.truecolor ? " true colour" : "");
#endif
}

}  // namespace
