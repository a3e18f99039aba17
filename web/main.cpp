// The web edition: the reader in a page, drawn by xterm.js. The page starts it with "/0" as its
// argument for bare mode (the address ends in ?bare) and is told when it ends.
#include <emscripten.h>

#include "screen/display.h"
#include "reader/reader.h"
#include "web/web_keys.h"
#include "web/xterm_sink.h"

namespace {

EM_JS(void, page_reader_ended, (), { Module.quill.ended(); });

}  // namespace

int main(int argc, char** argv) {
    web::XtermSink sink;
    // xterm.js: UTF-8, true colour, exactly 80x25.
    console::TermCaps caps;
    caps.tty = caps.utf8 = caps.truecolor = true;
    caps.cols = console::kCols;
    caps.rows = console::kRows;
    console::Display display(sink, caps);
    display.hold_until_flush(true);  // a Screen and what follows it go out in one write
    web::WebKeys keys;
    reader::Context cx{display, keys, issue::the_issue(), reader::bare_mode(argc, argv)};
    sink.pace_first_write(!cx.bare);  // the intro comes first: it draws at a modem's pace
    reader::run(cx);
    display.finish();
    page_reader_ended();
    return 0;
}
