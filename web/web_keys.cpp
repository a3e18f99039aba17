#include "web/web_keys.h"

#include <emscripten.h>

#include <cstdint>
#include <string>

#include "web/web_text.h"

namespace web {
namespace {

// The oldest queued piece of input, at most cap bytes of it, and its arrival time in ms
// (performance.now()); -1 when nothing is queued.
EM_JS(int, page_take_input, (char* buf, int cap, double* arrived), {
    const piece = Module.quill.takeInput(cap);
    if (!piece) return -1;
    HEAPU8.set(piece.bytes, buf);
    HEAPF64[arrived >> 3] = piece.time;
    return piece.bytes.length;
});

// Waits until the page has input queued, or timeout_ms have passed (never, when negative).
EM_ASYNC_JS(void, page_wait_for_input, (double timeout_ms), {
    await Module.quill.waitForInput(timeout_ms);
});

int64_t now_ms() { return int64_t(emscripten_get_now()); }

}  // namespace

void WebKeys::take_arrived() {
    char buf[1024];
    double arrived = 0;
    for (int n; (n = page_take_input(buf, sizeof buf, &arrived)) >= 0;)
        decoder_.feed(cp437_keys(std::string_view(buf, size_t(n))), int64_t(arrived));
}

keys::Event WebKeys::next() {
    for (;;) {
        take_arrived();
        uint8_t code;
        if (decoder_.next(code, now_ms())) return keys::Event::key(code);
        const int64_t deadline = decoder_.deadline();
        page_wait_for_input(deadline < 0 ? -1.0 : double(std::max<int64_t>(deadline - now_ms(), 0)));
    }
}

// True when a key is decoded, or when held bytes will give one once their delay runs out (a lone
// Escape just pressed): the drain then takes it, as a terminal's would after waiting it out.
bool WebKeys::key_waiting() {
    take_arrived();
    decoder_.advance(now_ms());
    if (decoder_.ready() || !decoder_.pending()) return decoder_.ready();
    keys::KeyDecoder resolved = decoder_;
    resolved.finish();
    return resolved.ready();
}

}  // namespace web
