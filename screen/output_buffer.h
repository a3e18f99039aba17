// The bytes gathered for the terminal until the caller takes them.
#pragma once
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace screen {

// room(n) gives space for n more bytes at the end, written through a pointer and kept by
// commit(end), so that no byte is cleared or counted twice on the way.
class OutputBuffer {
public:
    OutputBuffer() { grow(1 << 16); }
    char* room(size_t n) {
        if (cap_ - size_ < n) grow(n);
        return buf_.get() + size_;
    }
    void commit(char* end) { size_ = size_t(end - buf_.get()); }
    OutputBuffer& operator+=(std::string_view s) {
        std::memcpy(room(s.size()), s.data(), s.size());
        size_ += s.size();
        return *this;
    }
    OutputBuffer& operator+=(char c) {
        *room(1) = c;
        ++size_;
        return *this;
    }
    const char* data() const { return buf_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }
    void truncate(size_t n) { size_ = n; }
    void erase(size_t at, size_t n) {
        std::memmove(buf_.get() + at, buf_.get() + at + n, size_ - at - n);
        size_ -= n;
    }
    std::string_view view() const { return {buf_.get(), size_}; }

private:
    [[gnu::noinline]] void grow(size_t n);
    std::unique_ptr<char[]> buf_;
    size_t size_ = 0, cap_ = 0;
};

}  // namespace screen
