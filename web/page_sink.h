// Output to the page, which draws the screen model on a canvas: after each write the page is
// shown the Display's model, the cells as they stand once the bytes are on the screen. Each write
// waits (through ASYNCIFY) only while it is paced.
#pragma once
#include "screen/display.h"
#include "screen/screen.h"
#include "screen/sink.h"

namespace web {

class PageSink : public screen::Sink {
public:
    void show(const screen::Display& display) { display_ = &display; }
    void write(const char* data, size_t n) override;
    // When on, the first write (the intro, which the display holds until the first key wait)
    // reaches the page a slice per frame at about the pace of a fast modem, so that it animates as
    // it draws: the slices go into a model of the sink's own (the terminal bytes are CP437 with
    // plain colours, which the model reads), and the Display's model is shown when the write is
    // done. Every other write goes out at once.
    void pace_first_write(bool on) { paced_ = on; }

private:
    void write_paced(const char* data, size_t n);

    const screen::Display* display_ = nullptr;
    bool paced_ = false;  // the next write is paced
    screen::ScreenModel paced_model_;
};

// The page's table of the glyph of each CP437 code as Unicode, for the screen's text.
void give_page_the_glyph_table();

}  // namespace web
