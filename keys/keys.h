// Key input: one key code (0-255) per key event; an extended key arrives as 0 followed by its scan
// code. A source gives events: a key, a resize, a resume after a stop, or the end.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace keys {

constexpr int kEndOfInput = -1;

// What a wait for input brought.
struct Event {
    enum Kind { None, Key, Resized, Resumed, Ended, Answered };
    Kind kind = None;
    int code = 0;            // Key: the key code
    int cols = 0, rows = 0;  // Resized: the terminal's new size
    int signal = 0;          // Ended: the signal that asked the program to end, 0 for the input's end
    bool idle = false;       // Ended: no key came within the source's idle limit
    bool given_back = false;  // Resumed: the terminal was given back before the stop
    static Event key(int code) { return {Key, code}; }
    static Event ended(int signal = 0) { return {Ended, 0, 0, 0, signal}; }
    static Event idled() {
        Event e = ended();
        e.idle = true;
        return e;
    }
};

class KeySource {
public:
    virtual ~KeySource() = default;
    // Waits for the next event. Once Ended has come, every later call gives it again.
    virtual Event next() = 0;
    // True when next() would give a key or the end without waiting (a decoder's pending bytes
    // included).
    virtual bool key_waiting() = 0;

    // A terminal whose answers come in with the keys answers the device-attributes question once
    // it has shown everything before it. True when a question may go out now.
    virtual bool may_ask() { return false; }
    // The question went out now; wait_for_answer waits for its answer, at most the source's bound.
    virtual void asked() {}
    // Drops keys until the answer came (Answered: keys after it in the same read are kept, typed
    // since) or the bound ran out (None), giving back on the way a resize or a resume for the
    // caller to draw (the wait then goes on at the next call).
    virtual Event wait_for_answer() { return {}; }
};

// Scan codes the reader acts on.
namespace scan {
constexpr uint8_t F1 = 0x3B, F2 = 0x3C, Home = 0x47, PgUp = 0x49, End = 0x4F, PgDn = 0x51;
}

// Keys for tests: each step is a group of key codes that arrives either before the reader
// starts its next wait ("typed ahead", already waiting) or only once it waits.
class ScriptedKeys : public KeySource {
public:
    ScriptedKeys& ahead(std::string codes) { steps_.push_back({std::move(codes), true}); return *this; }
    ScriptedKeys& typed(std::string codes) { steps_.push_back({std::move(codes), false}); return *this; }
    Event next() override;
    bool key_waiting() override;
    int reads = 0;  // keys given
private:
    struct Step { std::string codes; bool ahead; };
    std::deque<Step> steps_;
    std::deque<uint8_t> buffer_;
};

// The next key's code, or kEndOfInput, passing over resizes and resumes (tests and tools that
// draw nothing).
int next_key(KeySource& keys);

}  // namespace keys
