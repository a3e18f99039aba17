// Output to xterm.js. Each write waits (through ASYNCIFY) until xterm.js has taken the bytes in,
// so that a Screen is on the page before the next key is read, as on a terminal.
#pragma once
#include "screen/sink.h"

namespace web {

class XtermSink : public console::Sink {
public:
    void write(const char* data, size_t n) override;
    // While on, writes reach xterm.js in slices at about the pace of a fast modem, so that the
    // intro animates as it draws; every other screen goes out at once.
    void set_paced(bool on) { paced_ = on; }

private:
    bool paced_ = false;
};

}  // namespace web
