// Where HLS discontinuities begin in a fetcher's output byte stream, so
// the reader ends each demuxing pass exactly at one. No lock: the owning
// fetcher serialises the calls.
#ifndef MEDIA_PLAYLISTS_DISCONTINUITY_TRACKER_H
#define MEDIA_PLAYLISTS_DISCONTINUITY_TRACKER_H

#include <cstdint>
#include <deque>
#include <string>

#include "lyrant_media_export.h"
#include "media/common/Logger.h"

namespace Media {
namespace Sourcer {

class LYRANT_MEDIA_EXPORT DiscontinuityTracker {
public:
    void setSourceId(const std::string &id) { mSourceId = id; }
    void addBytesRead(uint32_t bytes) { mBytesRead += bytes; }
    bool addDiscontinuity(uint32_t byteOffset);
    void removeDiscontinuity();
    uint32_t remainingBytesTillDiscontinuity(uint32_t requested, bool &reached);
    void reset();

private:
    Common::LogEntry entry(const char *event) const;

    uint32_t mBytesRead = 0;
    std::string mSourceId;
    std::deque<uint32_t> mOffsets;
};

}  // namespace Sourcer
}  // namespace Media

#endif
