// A first-in, first-out queue in one vector: taking from the front moves a start index, and the
// taken items are let go once the queue is empty or they are at least half the vector. A
// queue that is emptied as fast as it fills never allocates again once it has grown.
#pragma once
#include <cstddef>
#include <vector>

namespace keys {

template <class T>
class Fifo {
public:
    bool empty() const { return start_ == items_.size(); }
    size_t size() const { return items_.size() - start_; }
    const T& operator[](size_t i) const { return items_[start_ + i]; }
    const T& front() const { return items_[start_]; }
    const T& back() const { return items_.back(); }

    void push_back(const T& item) { items_.push_back(item); }
    void push_front(const T& item) {
        if (start_ > 0)
            items_[--start_] = item;
        else
            items_.insert(items_.begin(), item);
    }
    void pop_front(size_t n = 1) {
        start_ += n;
        if (start_ == items_.size()) {
            items_.clear();
            start_ = 0;
        } else if (2 * start_ >= items_.size()) {
            items_.erase(items_.begin(), begin_at(0));
            start_ = 0;
        }
    }
    // Removes the items from..to (to not included), counted from the front.
    void erase(size_t from, size_t to) { items_.erase(begin_at(from), begin_at(to)); }

private:
    typename std::vector<T>::iterator begin_at(size_t i) { return items_.begin() + std::ptrdiff_t(start_ + i); }

    std::vector<T> items_;
    size_t start_ = 0;  // items_ before it are taken
};

}  // namespace keys
