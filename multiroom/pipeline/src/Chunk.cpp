/*
 * Implements the audio chunk and the reference-counted data block behind it. Each block reports
 * its creation and deletion to one process-wide observer, which can be exchanged while other
 * threads create and delete blocks. Release callbacks tie an action to the end of a chunk's last
 * copy, and mediaTime() turns sample positions into microseconds.
 */
#include "oxad/Chunk.h"

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "oxad/AudioPipelineManager.h"
#include "oxad/Vp.h"

namespace Oxad {
namespace {
constexpr uint64_t kMicrosPerSecond = 1000000;
}

namespace {
// The observer and the calls in flight. A caller counts itself before it
// reads the observer, and removal clears the observer before it waits for
// the count to fall to zero: either the caller sees the cleared observer or
// removal sees the caller (both sequentially consistent).
std::atomic<Chunk::Data::Observer *> gObserver{nullptr};
std::atomic<uint32_t> gCallsInFlight{0};

// The call must not throw, or the count would stay raised and a later removal would wait for ever.
template <typename Call>
void tellObserver(Call call) {
    gCallsInFlight.fetch_add(1);
    if (Chunk::Data::Observer *observer = gObserver.load()) call(*observer);
    gCallsInFlight.fetch_sub(1);
}

// Must not be reached from inside an observer's callback: that call is itself counted, so the wait
// would never end.
void waitForCallsInFlight() {
    while (gCallsInFlight.load() != 0) std::this_thread::yield();
}
}  // namespace

// On return no call into the replaced observer is running, so its owner may destroy it. Passing
// null removes the current one.
void Chunk::Data::installObserver(Observer *observer) {
    Observer *replaced = gObserver.exchange(observer);
    if (replaced && replaced != observer) waitForCallsInFlight();
}

void Chunk::Data::removeObserver(Observer *observer) {
    if (!observer) return;
    Observer *expected = observer;
    // Clears the observer only if it is still the installed one, so a late removal does not throw
    // out its successor.
    if (gObserver.compare_exchange_strong(expected, nullptr)) waitForCallsInFlight();
}

Chunk::Data::Data(uint8_t *buffer_, uint32_t size_, bool owned_) : buffer(buffer_), size(size_), owned(owned_) {
    tellObserver([this](Observer &observer) { observer.onAudioDataCreate(this); });
}

Chunk::Data::~Data() {
    // Told first, while buffer and size can still be read.
    tellObserver([this](Observer &observer) { observer.onAudioDataDelete(this); });
    if (owned) delete[] buffer;
    buffer = nullptr;
}

Chunk::Chunk(std::shared_ptr<Data> data_, int64_t timestamp_, bool hasFormat_, const OutputAudioFormat &format_,
             bool last_, std::shared_ptr<AVCodecParameters> codecParameters_)
    : data(std::move(data_)),
      timestamp(timestamp_),
      hasFormat(hasFormat_),
      format(format_),
      last(last_),
      codecParameters(std::move(codecParameters_)) {}

// Only the stated size changes; the allocation stays as it is until the destructor.
void Chunk::Data::shrink(uint32_t newSize) {
    if (newSize > size) throw std::runtime_error("shrinkToLargerSize");
    size = newSize;
}

std::shared_ptr<Chunk::Data> Chunk::copyOf(const uint8_t *bytes, uint32_t size) {
    // Size 0 still gets a one-byte buffer, and bytes is not read then, so it may be null.
    uint8_t *buffer = new uint8_t[size == 0 ? 1 : size];
    if (size > 0) std::memcpy(buffer, bytes, size);
    return std::make_shared<Data>(buffer, size, true);
}

// At a rate of 48000, timestamp 24000 gives 500000 microseconds. Timestamp 0 counts as having no
// media time, like a missing timestamp or format.
qzf::MediaTime Chunk::mediaTime() const {
    if (timestamp == kNoTimestamp || timestamp == 0 || !hasFormat || format.sampleRate == 0) return qzf::kNoMediaTime;
    return qzf::MediaTime(int64_t(uint64_t(timestamp) * kMicrosPerSecond / format.sampleRate));
}

// The action sits in the deleter, so it runs when the last copy of the pointer goes, on the thread
// that drops it. It must not throw there.
std::shared_ptr<std::function<void()>> makeReleaseCallback(std::function<void()> fn) {
    return std::shared_ptr<std::function<void()>>(new std::function<void()>(std::move(fn)),
                                                  [](std::function<void()> *callback) {
                                                      if (*callback) (*callback)();
                                                      delete callback;
                                                  });
}

}  // namespace Oxad

namespace qzf {

void tagData(const std::shared_ptr<Oxad::Chunk::Data> &data, int cid, const void *typeId) {
    if (!data) return;
    if (std::shared_ptr<Oxad::AudioPipelineManager> manager = Oxad::Vp::get(Oxad::Vp::mapm)) {
        manager->onAudioDataTag(data, cid, typeId);
    }
}

void tagData(const Oxad::Chunk &chunk, int cid, const void *typeId) { tagData(chunk.data, cid, typeId); }

}  // namespace qzf
