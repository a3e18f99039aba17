// Key input: one key code (0-255) per read; an extended key arrives as 0 followed by its scan code.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace console {

constexpr int kEndOfInput = -1;

class KeySource {
public:
    virtual ~KeySource() = default;
    // Blocks until a key code is available; kEndOfInput when input has ended, failed, or a
    // signal asks the program to end.
    virtual int read_key() = 0;
    // True when read_key would return without blocking (a decoder's pending bytes included).
    virtual bool key_waiting() = 0;
    // The type-ahead drain: discards every key already waiting.
    virtual void drain_typeahead() {
        while (key_waiting())
            if (read_key() == kEndOfInput) break;
    }
};

// Discards every key already waiting (and, on a terminal, the keys typed while it still drew).
inline void drain(KeySource& keys) { keys.drain_typeahead(); }

// Scan codes the reader acts on.
namespace scan {
constexpr uint8_t F1 = 0x3B, F2 = 0x3C, Home = 0x47, PgUp = 0x49, End = 0x4F, PgDn = 0x51;
}

// Keys for tests: each step is a group of key codes that arrives either before the reader
// starts its next wait ("typed ahead", already waiting) or only once it blocks in a read.
class ScriptedKeys : public KeySource {
public:
    ScriptedKeys& ahead(std::string codes) { steps_.push_back({std::move(codes), true}); return *this; }
    ScriptedKeys& typed(std::string codes) { steps_.push_back({std::move(codes), false}); return *this; }
    int read_key() override;
    bool key_waiting() override;
    int reads = 0;  // read_key calls that returned a key
private:
    struct Step { std::string codes; bool ahead; };
    std::deque<Step> steps_;
    std::deque<uint8_t> buffer_;
};

}  // namespace console
