// Quality-of-experience metrics of adaptive-bitrate playback: time per
// bitrate, variant changes and their direction, limits on switching, and
// the share of playback in bitrate bands and quality classes.
#ifndef MEDIA_PLAYLISTS_ABR_METRICS_H
#define MEDIA_PLAYLISTS_ABR_METRICS_H

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "lyrant_media_export.h"
#include "media/common/MediaConfig.h"
#include "media/common/TrackedLock.h"
#include "media/playlists/ABRHistory.h"

namespace Media {
namespace Sourcer {

class LYRANT_MEDIA_EXPORT ABRMetrics {
public:
    // The host's playback position, set on the host's thread and read on
    // the fetcher's, under a holder-tracked lock.
    class PlaybackOffset {
    public:
        void set(std::chrono::milliseconds offset);
        std::chrono::milliseconds get();

    private:
        std::chrono::milliseconds mOffset{0};
        Common::TrackedMutex mPlaybackOffsetMutex{"mPlaybackOffsetMutex"};
    };

    explicit ABRMetrics(const Common::MediaConfig &config) : mConfig(config) {}

    void updatePlaybackOffset(const std::string &id, std::chrono::milliseconds offset);
    void abrLimited(const VariantInfo &current, const VariantInfo &candidate);
    std::chrono::milliseconds processABRHistory(const ABRHistory &history);
    void processABR(std::chrono::milliseconds start, const VariantInfo &variant, std::chrono::milliseconds begin,
                    std::chrono::milliseconds end);
    void reportMetrics(const ABRHistory &history);

private:
    void reportShares(const std::string &suffix, const ABRHistory &history, long long total, int &highest, int &lowest);

    const Common::MediaConfig &mConfig;
    std::map<long, long long> mBitrateDurations;
    uint32_t mCodecChanges = 0;
    uint32_t mFormatChanges = 0;
    uint32_t mHigherToLowerBitrateChanges = 0;
    uint32_t mInitialHigherToLowerBitrateChanges = 0;
    uint32_t mInitialLowerToHigherBitrateChanges = 0;
    uint32_t mLowerToHigherBitrateChanges = 0;
    uint32_t mBitrateIncreaseLimited = 0;
    uint32_t mBitrateDecreaseLimited = 0;
    VariantInfo mLastVariant;
    PlaybackOffset mPlaybackOffset;
    std::chrono::milliseconds mLastProcessedEnd{0};
};

}  // namespace Sourcer
}  // namespace Media

#endif
