// The web edition: the reader in a page, which draws its screen model on a canvas. The page
// starts it with "/0" as its argument for bare mode (the address ends in ?bare) and is told when
// it ends.
#include <emscripten.h>

#include "screen/display.h"
#include "reader/reader.h"
#include "web/page_sink.h"
#include "web/web_keys.h"

namespace {

EM_JS(void, page_reader_ended, (), { Module.quill.ended(); });

}  // namespace

int main(int argc, char** argv) {
    web::give_page_the_glyph_table();
    web::PageSink sink;
    // A terminal of exactly 80x25 that takes CP437 and the plain colours: the bytes only pace the
    // intro; the page draws the model.
    terminal::TermCaps caps;
    caps.tty = true;
    caps.cols = screen::kCols;
    caps.rows = screen::kRows;
    screen::Display display(sink, caps);
    sink.show(display);
    display.hold_until_flush(true);  // a Screen and what follows it go out in one write
    web::WebKeys keys;
    reader::Context cx{display, keys, issue::the_issue(), reader::bare_mode(argc, argv)};
    sink.pace_first_write(!cx.bare);  // the intro comes first: it draws at a modem's pace
    reader::run(cx);
    display.finish();
    page_reader_ended();
    return 0;
}
