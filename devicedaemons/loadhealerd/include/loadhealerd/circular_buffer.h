// Bounded, thread-safe history of the last values a sampler saw. When full,
// each new value replaces the oldest one.
#ifndef LOADHEALERD_CIRCULAR_BUFFER_H
#define LOADHEALERD_CIRCULAR_BUFFER_H

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace loadhealerd {

template <typename T>
class CircularBuffer {
public:
    explicit CircularBuffer(size_t capacity)
        : storage_(std::make_shared<std::vector<T>>(capacity, T{})), capacity_(capacity) {}
    virtual ~CircularBuffer() = default;

    // A ring without slots (capacity 0) keeps nothing.
    virtual void put(T value) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (capacity_ == 0) return;
        (*storage_)[head_] = value;
        if (isFull_) tail_ = (tail_ + 1) % capacity_;
        head_ = (head_ + 1) % capacity_;
        isFull_ = head_ == tail_;
    }

    virtual bool get(T &out) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (empty()) return false;
        out = (*storage_)[tail_];
        isFull_ = false;
        tail_ = (tail_ + 1) % capacity_;
        return true;
    }

    virtual bool front(T &out) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (empty()) return false;
        out = (*storage_)[tail_];
        return true;
    }

    // The slot the next put overwrites.
    virtual bool back(T &out) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (empty()) return false;
        out = (*storage_)[head_];
        return true;
    }

    virtual bool empty() const { return !isFull_ && head_ == tail_; }
    virtual bool full() const { return isFull_; }

    virtual void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        head_ = tail_;
        isFull_ = false;
    }

    // "{v1, v2, ...}", oldest first.
    virtual std::string toString() {
        std::vector<std::string> pieces;
        toStringChunks(pieces, 0);
        return pieces.empty() ? std::string("{}") : pieces.front();
    }

    virtual size_t capacity() const { return capacity_; }

    virtual size_t size() const {
        if (isFull_) return capacity_;
        if (head_ >= tail_) return head_ - tail_;
        return capacity_ + head_ - tail_;
    }

    // The text of toString cut after every `valuesPerChunk` values (0: one
    // piece), each piece appended to `out`, so a long history fits log lines.
    void toStringChunks(std::vector<std::string> &out, size_t valuesPerChunk) {
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t count = size();
        std::string text = "{";
        for (size_t i = 0; i < count; ++i) {
            text += format((*storage_)[(tail_ + i) % capacity_]);
            if (i + 1 < count) text += ", ";
            if (valuesPerChunk != 0 && (i + 1) % valuesPerChunk == 0) {
                out.push_back(text);
                text.clear();
            }
        }
        text += "}";
        out.push_back(text);
    }

private:
    // Values print as unsigned decimals, as the reports always did.
    static std::string format(T value) {
        using Unsigned = typename std::make_unsigned<T>::type;
        return std::to_string(static_cast<Unsigned>(value));
    }

    std::shared_ptr<std::vector<T>> storage_;
    size_t capacity_;
    size_t head_ = 0;
    size_t tail_ = 0;
    bool isFull_ = false;
    mutable std::mutex mutex_;
};

}  // namespace loadhealerd

#endif
