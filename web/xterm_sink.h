// Output to xterm.js. Each write waits (through ASYNCIFY) until xterm.js has taken the bytes in,
// so that a Screen is on the page before the next key is read, as on a terminal.
#pragma once
#include "screen/sink.h"

namespace web {

class XtermSink : public console::Sink {
public:
    void write(const char* data, size_t n) override;
    // When on, the first write (the intro, which the display holds until the first key wait)
    // reaches xterm.js in slices at about the pace of a fast modem, so that it animates as it
    // draws; every other write goes out at once.
    void pace_first_write(bool on) { paced_ = on; }

private:
    bool paced_ = false;  // the next write is paced
};

}  // namespace web
