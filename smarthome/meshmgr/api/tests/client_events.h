// What the test clients' callbacks received, recorded from the manager
// thread and read by the test.
#ifndef MESHMGR_TESTS_CLIENT_EVENTS_H
#define MESHMGR_TESTS_CLIENT_EVENTS_H

#include <mutex>
#include <vector>

namespace meshtest {

template <typename T>
class Recorded {
public:
    void add(const T &value) {
        std::lock_guard<std::mutex> lock(mutex_);
        values_.push_back(value);
    }
    std::vector<T> all() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return values_;
    }
    size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return values_.size();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        values_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<T> values_;
};

}  // namespace meshtest

#endif
