// Keys from xterm.js. The page queues every piece of input xterm.js hands over with the time it
// arrived; the bytes go through the same KeyDecoder as a terminal's, so a lone Escape is told from
// a key's sequence by its 25 ms delay. next() waits through ASYNCIFY for the page's next input
// or for the decoder's deadline; key_waiting only looks at what has arrived. The page has no
// resize, no stop and no end: every event is a key.
#pragma once
#include "keys/key_decoder.h"
#include "keys/keys.h"

namespace web {

class WebKeys : public console::KeySource {
public:
    console::Event next() override;
    bool key_waiting() override;

private:
    void take_arrived();  // the page's queued input into the decoder

    console::KeyDecoder decoder_;
};

}  // namespace web
