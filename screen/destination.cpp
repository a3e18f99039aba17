/*
 * Gathers output and hands it to the sink at set moments. On a terminal the view fills its
 * OutputBuffer, which is emptied after each write or change unless hold is set; flush(), finish(),
 * resized() and redraw() send even then. A byte stream updates the model, fills out_, and sends
 * either whole blocks or everything waiting.
 */
#include "screen/destination.h"

namespace screen {
namespace {

constexpr size_t kBlock = 512;  // a file gets the stream in blocks of this size

}  // namespace

// ---------------------------------------------------------------- a terminal

void TerminalDestination::end_write() {
    view_.end_write();
    flush_if_not_held();
}

void TerminalDestination::end_change(bool bell) {
    view_.end_change(bell);
    flush_if_not_held();
}

void TerminalDestination::flush_if_not_held() {
    if (!hold) flush();
}

void TerminalDestination::flush() {
    OutputBuffer& out = view_.output();
    if (out.empty()) return;
    sink_.write(out.data(), out.size());
    sent_ += out.size();
    out.clear();
}

void TerminalDestination::finish() {
    view_.finish();
    flush();
}

bool TerminalDestination::ask(std::string_view question) {
    OutputBuffer& out = view_.output();
    // sent_ + out.size() is the position in the whole output, and a flush leaves it unchanged: 100
    // sent and 20 waiting make 120, as do 120 sent and none waiting.
    if (sent_ + out.size() == asked_at_) return false;
    out += question;
    asked_at_ = sent_ + out.size();
    flush_if_not_held();
    return true;
}

void TerminalDestination::resized(int cols, int rows) {
    view_.resized(cols, rows);
    flush();
}

void TerminalDestination::redraw(bool given_back) {
    view_.redraw(given_back);
    flush();
}

// ---------------------------------------------------------------- a byte stream

StreamDestination::StreamDestination(Sink& sink, ScreenModel& model, bool file)
    : sink_(sink), model_(model), file_(file) {
    out_.reserve(1 << 12);
}

void StreamDestination::stream(std::string_view bytes, Parser& parser) {
    model_.feed(bytes, parser);
    for (char b : bytes) {
        if (b == '\n') out_ += '\r';
        out_ += b;
    }
}

void StreamDestination::end_write() {
    if (file_) flush_blocks();
    else if (!hold) flush_held();
}

// Before a key wait. A pipe or socket leads to a caller's terminal: the Screen must be on it.
void StreamDestination::flush() {
    if (!file_) flush_held();
}

void StreamDestination::flush_blocks() {
    // With 1300 bytes waiting, two blocks go out and 276 bytes stay for a later call or finish().
    size_t off = 0;
    for (; out_.size() - off >= kBlock; off += kBlock) sink_.write(out_.data() + off, kBlock);
    out_.erase(0, off);
}

void StreamDestination::flush_held() {
    if (out_.empty()) return;
    sink_.write(out_.data(), out_.size());
    out_.clear();
}

}  // namespace screen
