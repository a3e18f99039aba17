/*
 * Moves the gathered bytes to a block at least twice as large; earlier room() pointers then
 * dangle.
 */
#include "screen/output_buffer.h"

#include <algorithm>

namespace screen {

void OutputBuffer::grow(size_t n) {
    const size_t cap = std::max(cap_ * 2, size_ + n);
    std::unique_ptr<char[]> bigger(new char[cap]);
    if (size_) std::memcpy(bigger.get(), buf_.get(), size_);
    buf_ = std::move(bigger);
    cap_ = cap;
}

}  // namespace screen
