// Receivers and helpers shared by the stream framework's tests.
#ifndef OXAD_PIPELINE_TESTS_STREAMTESTSUPPORT_H
#define OXAD_PIPELINE_TESTS_STREAMTESTSUPPORT_H

#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "oxad/Chunk.h"
#include "oxad/qzf/Stream.h"

namespace Oxad {
namespace test {

// A terminal receiver that records what reaches it.
class Recorder : public qzf::Receiver<Chunk> {
public:
    struct Event {
        enum Kind { Data, Eos, Error } kind;
        // Filled for Data only; the other kinds carry a default chunk. Likewise the error text is
        // empty except for Error.
        Chunk chunk;
        std::string error;
    };

    // Has to run here, while the mutex and the event list still exist: a base class destructor
    // runs only after these members are gone.
    ~Recorder() override { leaveSenders(); }
    const void *typeId() const override { return &kTag; }
    void onData(Chunk chunk) override { add(Event{Event::Data, std::move(chunk), ""}); }
    void onEos() override { add(Event{Event::Eos, Chunk(), ""}); }
    void onError(std::exception_ptr error) override {
        std::string text;
        try {
            // An exception_ptr cannot be inspected directly, so it is thrown again to reach its
            // text. The pointer must not be null, and anything not derived from std::exception is
            // recorded as "?".
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            text = e.what();
        } catch (...) {
            text = "?";
        }
        add(Event{Event::Error, Chunk(), text});
    }

    std::vector<Event> events() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEvents;
    }
    // The data chunks' timestamps, in order; -2 for an end of stream.
    std::vector<int64_t> timeline() const {
        // Walks the copy that events() returns, so the lock is not held during the loop. Errors
        // are left out: data at 0 and 480, an error and then the end give {0, 480, -2}.
        std::vector<int64_t> out;
        for (const Event &e : events()) {
            if (e.kind == Event::Data) out.push_back(e.chunk.timestamp);
            if (e.kind == Event::Eos) out.push_back(-2);
        }
        return out;
    }
    // Counts events of every kind since the last clear(), not data alone. Returns at once if
    // `count` is already reached, and false if the limit passes first.
    bool waitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, limit, [&] { return mEvents.size() >= count; });
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        mEvents.clear();
    }

private:
    void add(Event event) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mEvents.push_back(std::move(event));
        }
        // Notifies after the inner block has released the mutex, so a woken waiter can take it
        // without blocking on this thread.
        mChanged.notify_all();
    }
    // Only the address is used, as the identity typeId() returns; the value has no meaning.
    static constexpr char kTag = 0;
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::vector<Event> mEvents;
};

// A chunk of `text` bytes (owned) at `timestamp` samples of 48 kHz audio.
inline Chunk textChunk(const std::string &text, int64_t timestamp) {
    OutputAudioFormat format;
    format.sampleRate = 48000;
    // The bytes are copied, so the chunk does not depend on `text` living on.
    return Chunk(Chunk::copyOf(reinterpret_cast<const uint8_t *>(text.data()), uint32_t(text.size())), timestamp, true,
                 format, false, nullptr);
}

// The length comes from the block's size and not from a terminator, so zero bytes survive. A chunk
// without data gives an empty string.
inline std::string textOf(const Chunk &chunk) {
    if (!chunk.data) return std::string();
    return std::string(reinterpret_cast<const char *>(chunk.data->buffer), chunk.data->size);
}

}  // namespace test
}  // namespace Oxad

#endif
