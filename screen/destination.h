// Where a Display's writes go, chosen once when it is made: a terminal, which the view brings
// along with the screen model (the alternate screen, 24 rows, pop-ups drawn), or a byte stream
// to a file, pipe or socket, which gets the stream as it is (line feed as CR LF) and nothing of
// the pop-ups.
#pragma once
#include <string>
#include <string_view>

#include "screen/screen.h"
#include "screen/sink.h"
#include "screen/terminal_view.h"

namespace screen {
using terminal::TermCaps;

class Destination {
public:
    virtual ~Destination() = default;
    // Terminal-stream bytes: the model takes them (through parser, which keeps a sequence split
    // across writes) and the destination gets what shows them.
    virtual void stream(std::string_view bytes, Parser& parser) = 0;
    virtual void end_write() = 0;  // after each write_screen and write_text
    // Around a change of model cells by the text-window console, within area.
    virtual void begin_change(Area area) = 0;
    virtual void end_change(bool bell) = 0;
    virtual void flush() = 0;   // before each key wait
    virtual void finish() = 0;  // everything held out, a terminal given back
    virtual bool ask(std::string_view question) = 0;
    virtual void resized(int cols, int rows) = 0;
    virtual void redraw(bool given_back) = 0;
    virtual bool too_small() const = 0;
    bool hold = false;  // gather output until flush() (a file keeps its blocks)
};

// A terminal: every write and console change reaches the sink in one write.
class TerminalDestination : public Destination {
public:
    TerminalDestination(Sink& sink, ScreenModel& model, const TermCaps& caps) : sink_(sink), view_(model, caps) {}
    void stream(std::string_view bytes, Parser& parser) override { view_.stream(bytes, parser); }
    void end_write() override;
    void begin_change(Area area) override { view_.begin_change(area); }
    void end_change(bool bell) override;
    void flush() override;
    void finish() override;
    bool ask(std::string_view question) override;
    void resized(int cols, int rows) override;
    void redraw(bool given_back) override;
    bool too_small() const override { return view_.too_small(); }

private:
    void flush_if_not_held();

    Sink& sink_;
    TerminalView view_;
    uint64_t sent_ = 0;      // bytes handed to the sink
    uint64_t asked_at_ = 0;  // where the output stood after the last question
};

// A byte stream: to a regular file in 512-byte blocks with the rest at the end; to a pipe or
// socket (a caller's terminal on the other side) everything held at each flush.
class StreamDestination : public Destination {
public:
    StreamDestination(Sink& sink, ScreenModel& model, bool file);
    void stream(std::string_view bytes, Parser& parser) override;
    void end_write() override;
    void begin_change(Area) override {}
    void end_change(bool) override {}
    void flush() override;
    void finish() override { flush_held(); }
    bool ask(std::string_view) override { return false; }
    void resized(int, int) override {}
    void redraw(bool) override {}
    bool too_small() const override { return false; }

private:
    void flush_blocks();
    void flush_held();

    Sink& sink_;
    ScreenModel& model_;
    bool file_;
    std::string out_;  // bytes not yet handed to the sink
};

}  // namespace screen
