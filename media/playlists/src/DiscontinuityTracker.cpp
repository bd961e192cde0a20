#include "media/playlists/DiscontinuityTracker.h"

namespace Media {
namespace Sourcer {

using Common::LogEntry;

LogEntry DiscontinuityTracker::entry(const char *event) const {
    LogEntry log("DiscontinuityTracker", event);
    log.add("id", mSourceId);
    return log;
}

bool DiscontinuityTracker::addDiscontinuity(uint32_t byteOffset) {
    if (!mOffsets.empty() && mOffsets.back() >= byteOffset) {
        Common::log(Common::LOG_ERROR, entry("addDiscontinuity")
                                           .add("reason", "InvalidByteOffset")
                                           .add("byteOffset", byteOffset)
                                           .add("lastByteOffset", mOffsets.back()));
        return false;
    }
    // A reader standing exactly on the boundary has not crossed it yet: the
    // boundary is taken, and its next read ends the pass there. Only a
    // boundary at the very start of the stream separates nothing.
    if (mBytesRead > byteOffset || byteOffset == 0) {
        Common::log(Common::LOG_ERROR, entry("addDiscontinuity")
                                           .add("reason", "InvalidByteOffset")
                                           .add("byteOffset", byteOffset)
                                           .add("BytesRead", mBytesRead));
        return false;
    }
    mOffsets.push_back(byteOffset);
    return true;
}

void DiscontinuityTracker::removeDiscontinuity() {
    if (mOffsets.empty()) {
        Common::log(Common::LOG_INFO, entry("removeDiscontinuity").addText("removeCalledWithNoDiscontinuities"));
        return;
    }
    Common::log(Common::LOG_INFO, entry("removeDiscontinuity")
                                      .add("reason", "DiscontinuityRemoved")
                                      .add("DiscontinuityOffset", mOffsets.front()));
    mOffsets.pop_front();
}

uint32_t DiscontinuityTracker::remainingBytesTillDiscontinuity(uint32_t requested, bool &reached) {
    reached = false;
    while (!mOffsets.empty() && mOffsets.front() < mBytesRead) {
        Common::log(Common::LOG_ERROR, entry("remainingBytesTillDiscontinuity")
                                           .add("reason", "missedDiscontinuity")
                                           .add("bytesRead", mBytesRead)
                                           .add("DiscontinuityOffset", mOffsets.front()));
        removeDiscontinuity();
    }
    if (mOffsets.empty()) return requested;
    const uint32_t next = mOffsets.front();
    // Summed in 64 bits: a 32-bit sum that wraps would let a read run past
    // the boundary. The next offset is at or after the bytes read here.
    if (static_cast<uint64_t>(mBytesRead) + requested < next) return requested;
    reached = true;
    return next - mBytesRead;
}

void DiscontinuityTracker::reset() {
    mOffsets.clear();
    mBytesRead = 0;
}

}  // namespace Sourcer
}  // namespace Media
