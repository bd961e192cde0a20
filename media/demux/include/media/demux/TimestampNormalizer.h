// Maps frame times onto a timeline that starts at a chosen offset and never
// jumps: a gap larger than the threshold continues where the last frame ended.
#ifndef MEDIA_DEMUX_TIMESTAMP_NORMALIZER_H
#define MEDIA_DEMUX_TIMESTAMP_NORMALIZER_H

#include <cstdint>

#include "lyrant_media_export.h"
#include "media/common/MediaConfig.h"

namespace Media {
namespace Demuxer {

class LYRANT_MEDIA_EXPORT TimestampNormalizer {
public:
    static constexpr int64_t kDefaultGapThreshold = 5000000000LL;

    TimestampNormalizer(const Common::MediaConfig &config, int64_t gapThreshold);
    virtual ~TimestampNormalizer() = default;

    int64_t getNormalizedTimestamp(int64_t pts, int64_t duration);
    void reset(int64_t offset);

private:
    const Common::MediaConfig &mConfig;
    int64_t mGapThreshold;
    int64_t mPreviousPts = -1;
    int64_t mPreviousDuration = 0;
    int64_t mOffset = 0;
    int64_t mFirstPts = -1;
};

}  // namespace Demuxer
}  // namespace Media

#endif
