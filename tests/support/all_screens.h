// Every Screen of the issue in the order a reader meets them: intro, title, PageOne, each section
// (its menu, then each item: an article's pages, a single screen, a nested menu in place), the
// closing screens and the reset string. Used by the agreement test and the benchmarks.
#pragma once
#include <functional>
#include <string_view>
#include <vector>

#include "issue/records.h"

namespace testsupport {

inline std::vector<std::string_view> all_screens(const issue::Issue& is = issue::the_issue()) {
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
    return s;
}

}  // namespace testsupport
