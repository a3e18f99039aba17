/*
 * Passes bytes to the page and suspends until its write promise settles; an empty write leaves
 * pacing armed.
 */
#include "web/xterm_sink.h"

#include <emscripten.h>

namespace web {
namespace {

EM_ASYNC_JS(void, page_write, (const char* data, int n, int paced), {
    await Module.quill.write(HEAPU8.slice(data, data + n), paced !== 0);
});

}  // namespace

void XtermSink::write(const char* data, size_t n) {
    if (!n) return;
    page_write(data, int(n), paced_ ? 1 : 0);
    paced_ = false;
}

}  // namespace web
