// A reader wired to scripted keys and a captured stream, as a terminal-less run sees it.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "screen/display.h"
#include "keys/keys.h"
#include "issue/records.h"
#include "reader/reader.h"

namespace testing_support {

// The stream's form of bytes: every line feed goes out as CR LF.
std::string crlf(std::string_view s);
// A Screen as write Screen sends it.
std::string as_sent(const issue::Screen& s);
std::string as_sent(std::string_view bytes);
// The page prompt line as it is sent.
std::string prompt();

// Keys from a script; calls on_read(n) before the n-th blocking read (counting from 1), so a
// test can look at the screen while the reader waits.
class ProbeKeys : public keys::KeySource {
public:
    keys::ScriptedKeys script;
    std::function<void(int)> on_read;
    keys::Event next() override {
        if (on_read && !script.key_waiting()) on_read(++waits_);
        return script.next();
    }
    bool key_waiting() override { return script.key_waiting(); }

private:
    int waits_ = 0;
};

struct ReaderRun {
    screen::StringSink sink;
    screen::Display display{sink, terminal::TermCaps{}};
    ProbeKeys keys;
    reader::Context cx{display, keys, issue::the_issue(), false};

    // Everything written to the stream so far (what is held back included).
    std::string out() {
        display.finish();
        return sink.out;
    }
};

}  // namespace testing_support
