/*
 * Keeps the audio written to a local sink, so that a test can look at it during or after playback.
 * newData strips a leading WAV header, appends the rest to one growing PCM buffer and notes a
 * block with its position, offset and size. The wait methods sleep on mChanged until enough bytes
 * have come, the sink is closed or the time is up. One mutex guards the recorded state, and the
 * getters return copies.
 */
#include "oxad/testing/RecordingLocalSink.h"

#include <algorithm>
#include <cstring>

namespace Oxad {
namespace test {
namespace {
constexpr size_t kRiffHeaderBytes = 12;
constexpr size_t kChunkHeaderBytes = 8;

uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The length of a complete WAV header at the start of `bytes` (up to and
// with the "data" chunk's header); 0 while it is incomplete, SIZE_MAX when
// the bytes are not WAV.
size_t wavHeaderLength(const std::vector<uint8_t> &bytes) {
    if (bytes.size() < 4) return 0;
    if (std::memcmp(bytes.data(), "RIFF", 4) != 0 && std::memcmp(bytes.data(), "RF64", 4) != 0) return SIZE_MAX;
    size_t at = kRiffHeaderBytes;
    while (at + kChunkHeaderBytes <= bytes.size()) {
        if (std::memcmp(bytes.data() + at, "data", 4) == 0) return at + kChunkHeaderBytes;
        // Steps over a chunk by its header and stated size. With a 16-byte chunk at 12 the next
        // one starts at 12 + 8 + 16 = 36; if that is "data", the header is 44 bytes long.
        at += kChunkHeaderBytes + le32(bytes.data() + at + 4);
    }
    return 0;
}
}  // namespace

RecordingLocalSink::RecordingLocalSink(const std::string &uri) : mUri(uri) {}

void RecordingLocalSink::setListener(Listener listener) {
    std::lock_guard<std::mutex> lock(mMutex);
    mListener = std::move(listener);
}

void RecordingLocalSink::onPosition(int64_t timestamp, uint32_t rate) {
    std::lock_guard<std::mutex> lock(mMutex);
    mNextTimestamp = timestamp;
    mNextRate = rate;
}

int RecordingLocalSink::newData(const unsigned char *data, int length, const std::function<void()> &done) {
    Block block{-1, 0, 0, 0};
    std::vector<uint8_t> body;
    Listener listener;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        const uint8_t *bytes = data;
        size_t count = length > 0 ? size_t(length) : 0;
        if (!mHeaderDone) {
            // A header may arrive split over several calls, so bytes gather here until its end is
            // found.
            mHeader.insert(mHeader.end(), bytes, bytes + count);
            const size_t header = wavHeaderLength(mHeader);
            if (header == 0) {
                count = 0;
            } else {
                // Bytes that are not WAV have no header to cut, so everything gathered so far
                // becomes PCM.
                const size_t split = header == SIZE_MAX ? 0 : header;
                body.assign(mHeader.begin() + long(split), mHeader.end());
                mHeader.resize(split);
                mHeaderDone = true;
            }
        } else {
            body.assign(bytes, bytes + count);
        }
        if (!body.empty()) {
            // The offset is the buffer's size before the insert, which is where this block begins.
            block = Block{mNextTimestamp, mNextRate, mPcm.size(), body.size()};
            mPcm.insert(mPcm.end(), body.begin(), body.end());
            mBlocks.push_back(block);
            listener = mListener;
        }
        // A time stamp applies to the next call alone; later blocks carry -1 until onPosition is
        // called again.
        mNextTimestamp = -1;
    }
    // Both callbacks run without the lock, so they may call this sink's own methods. The data has
    // been copied by now, so the caller's buffer is no longer needed.
    if (done) done();
    if (listener && !body.empty()) listener(block, body.data());
    mChanged.notify_all();
    return length;
}

void RecordingLocalSink::close() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mClosed = true;
    }
    mChanged.notify_all();
}

std::vector<uint8_t> RecordingLocalSink::pcm() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPcm;
}

std::vector<RecordingLocalSink::Block> RecordingLocalSink::blocks() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mBlocks;
}

bool RecordingLocalSink::closed() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mClosed;
}

bool RecordingLocalSink::waitForPcm(size_t bytes, std::chrono::milliseconds bound) const {
    std::unique_lock<std::mutex> lock(mMutex);
    // Closing also ends the wait, so the size is checked again: true means the bytes really came.
    return mChanged.wait_for(lock, bound, [&] { return mPcm.size() >= bytes || mClosed; }) && mPcm.size() >= bytes;
}

bool RecordingLocalSink::waitForClose(std::chrono::milliseconds bound) const {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, bound, [&] { return mClosed; });
}

std::vector<uint8_t> RecordingLocalSink::pcmRange(size_t offset, size_t bytes, std::chrono::milliseconds bound) const {
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait_for(lock, bound, [&] { return mPcm.size() >= offset + bytes || mClosed; });
    if (offset >= mPcm.size()) return {};
    // Returns what there is if the wait ends early: with 100 bytes held, offset 80 and 50 bytes
    // wanted, the result is the last 20.
    const size_t end = std::min(mPcm.size(), offset + bytes);
    return std::vector<uint8_t>(mPcm.begin() + long(offset), mPcm.begin() + long(end));
}

}  // namespace test
}  // namespace Oxad
