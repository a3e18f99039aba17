// Prints the size of the issue as built: the bytes of every Screen (each once) and of the two help
// panels, as "<content bytes> <Screens> <largest Screen bytes>", for bench/content_bench.sh.
#include <cstdio>

#include "tests/support/all_screens.h"

int main() {
    const issue::Issue& is = issue::the_issue();
    size_t bytes = 0, largest = 0;
    const auto screens = testsupport::all_screens(is);
    for (std::string_view s : screens) {
        bytes += s.size();
        largest = std::max(largest, s.size());
    }
    for (std::string_view h : is.help) bytes += h.size();
    std::printf("%zu %zu %zu\n", bytes, screens.size(), largest);
    return 0;
}
