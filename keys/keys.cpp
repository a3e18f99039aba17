/*
 * Replays scripted groups of key codes through a byte buffer, and reduces the events of a key
 * source to plain key codes.
 */
#include "keys/keys.h"

namespace keys {

bool ScriptedKeys::key_waiting() {
    // Only a typed-ahead group counts as waiting; the other kind stays in steps_ until next()
    // finds the buffer empty.
    if (buffer_.empty() && !steps_.empty() && steps_.front().ahead) {
        for (char c : steps_.front().codes) buffer_.push_back(uint8_t(c));
        steps_.pop_front();
    }
    return !buffer_.empty();
}

Event ScriptedKeys::next() {
    while (buffer_.empty()) {  // the reader waits: the next group of keys arrives
        if (steps_.empty()) return Event::ended();
        for (char c : steps_.front().codes) buffer_.push_back(uint8_t(c));
        steps_.pop_front();
    }
    uint8_t k = buffer_.front();
    buffer_.pop_front();
    ++reads;
    return Event::key(k);
}

int next_key(KeySource& keys) {
    for (;;) {
        const Event e = keys.next();
        if (e.kind == Event::Key) return e.code;
        if (e.kind == Event::Ended) return kEndOfInput;
    }
}

}  // namespace keys
