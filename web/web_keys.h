// Keys from the page. The page queues every piece of input (a key, typed text, a paste, a tap)
// with the time it arrived; the bytes go through the same KeyDecoder as a terminal's, so a lone
// Escape is told from a key's sequence by its 25 ms delay. next() waits through ASYNCIFY for
// the page's next input or for the decoder's deadline; key_waiting only looks at what has arrived.
// The page has no resize, no stop and no end: every event is a key.
#pragma once
#include "keys/key_decoder.h"
#include "keys/keys.h"

namespace web {

class WebKeys : public keys::KeySource {
public:
    keys::Event next() override;
    bool key_waiting() override;

private:
    void take_arrived();  // the page's queued input into the decoder

    keys::KeyDecoder decoder_;
};

}  // namespace web
