#include "keys/keys.h"

namespace console {

bool ScriptedKeys::key_waiting() {
    if (buffer_.empty() && !steps_.empty() && steps_.front().ahead) {
        for (char c : steps_.front().codes) buffer_.push_back(uint8_t(c));
        steps_.pop_front();
    }
    return !buffer_.empty();
}

int ScriptedKeys::read_key() {
    while (buffer_.empty()) {  // the reader blocks: the next group of keys arrives
        if (steps_.empty()) return kEndOfInput;
        for (char c : steps_.front().codes) buffer_.push_back(uint8_t(c));
        steps_.pop_front();
    }
    uint8_t k = buffer_.front();
    buffer_.pop_front();
    ++reads;
    return k;
}

}  // namespace console
