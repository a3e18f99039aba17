// Every Screen of the issue in the order a reader meets them: intro, title, PageOne, each section
// (its menu, then each item: an article's pages, a single screen, a nested menu in place), the
// closing screens and the reset string. Used by the agreement test and the benchmarks.
#pragma once
#include <functional>
#include <string_view>
#include <vector>

#include "issue/records.h"

namespace testsupport {

struct ScreenRef {
    enum Kind { Start, PageOne, Menu, Page, Single, Closing, Reset };
    const issue::Screen* screen;
    Kind kind;
};

inline std::vector<ScreenRef> screen_records(const issue::Issue& is = issue::the_issue()) {
    std::vector<ScreenRef> s{
        {&is.intro, ScreenRef::Start}, {&is.title, ScreenRef::Start}, {&is.pageone, ScreenRef::PageOne}};
    auto article = [&](const issue::Article& a) {
        for (int p = 0; p < a.count; ++p) s.push_back({&a.pages[p], ScreenRef::Page});
    };
    std::function<void(const issue::Menu&)> menu = [&](const issue::Menu& m) {
        s.push_back({&m.screen, ScreenRef::Menu});
        for (int i = 0; i < m.count; ++i) {
            const issue::Item& it = m.items[i];
            if (it.kind == issue::Item::PagedArticle) article(*it.article);
            if (it.kind == issue::Item::SingleScreen) s.push_back({it.screen, ScreenRef::Single});
            if (it.kind == issue::Item::NestedMenu) menu(*it.menu);
        }
    };
    for (int k = 0; k < is.section_count; ++k) {
        if (is.sections[k].menu) menu(*is.sections[k].menu);
        else article(*is.sections[k].article);
    }
    for (auto& c : is.closing) s.push_back({&c, ScreenRef::Closing});
    s.push_back({&is.reset, ScreenRef::Reset});
    return s;
}

inline std::vector<std::string_view> all_screens(const issue::Issue& is = issue::the_issue()) {
    std::vector<std::string_view> s;
    for (const ScreenRef& r : screen_records(is)) s.push_back(r.screen->bytes());
    return s;
}

}  // namespace testsupport
