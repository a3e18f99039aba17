/*
 * Shows the page a model's cells and cursor after each write; the bytes themselves never go there.
 * A paced write first feeds its bytes, as time allows, to the sink's own model and shows that
 * between frames. The Display's model then replaces it, if show() has supplied one.
 */
#include "web/page_sink.h"

#include <emscripten.h>

#include <algorithm>

#include "screen/cp437.h"

namespace web {
namespace {

constexpr double kIntroBytesPerMs = 11.52;  // a 115,200 bps line, 10 bits a byte

// The 25x80 cells (a CP437 byte and an attribute byte each) and the cursor, 1-based.
EM_JS(void, page_show, (const uint8_t* cells, int row, int col), {
    Module.quill.show(HEAPU8.subarray(cells, cells + 4000), row, col);
});

EM_ASYNC_JS(void, page_next_frame, (), { await Module.quill.nextFrame(); });

// slice copies the table, which is gone from the stack once the caller returns.
EM_JS(void, page_glyph_table, (const char32_t* table), {
    Module.quill.glyphTable(HEAPU32.slice(table >> 2, (table >> 2) + 256));
});

void show_model(const screen::ScreenModel& m) {
    static_assert(sizeof m.cells == screen::kRows * screen::kCols * 2);
    page_show(&m.cells[0][0].ch, m.cursor.row, m.cursor.col);
}

}  // namespace

void PageSink::write(const char* data, size_t n) {
    if (paced_ && n) {
        write_paced(data, n);
        paced_ = false;
    }
    if (display_) show_model(display_->model());
}

void PageSink::write_paced(const char* data, size_t n) {
    const double start = emscripten_get_now();
    size_t done = 0;
    while (done < n) {
        // At 0 ms elapsed the added 16 gives a first slice of 184 bytes (16 * 11.52).
        const auto due = size_t((emscripten_get_now() - start + 16) * kIntroBytesPerMs);
        const size_t end = std::min(n, std::max(done + 1, due));
        paced_model_.feed(std::string_view(data + done, end - done));
        done = end;
        if (done < n) {
            show_model(paced_model_);
            page_next_frame();
        }
    }
}

void give_page_the_glyph_table() {
    char32_t table[256];
    for (int b = 0; b < 256; ++b) table[b] = screen::cp437_to_unicode(uint8_t(b));
    page_glyph_table(table);
}

}  // namespace web
