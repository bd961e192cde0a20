// Where in one fetcher's byte stream each adaptive-bitrate variant begins
// and ends: limits reads to the current variant so the reader stops at the
// seam, and reports which variant covered which stretch of playback time.
// No lock: the owning fetcher serialises the calls.
#ifndef MEDIA_PLAYLISTS_BITRATE_SWITCH_DETECTOR_H
#define MEDIA_PLAYLISTS_BITRATE_SWITCH_DETECTOR_H

#include <chrono>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "lyrant_media_export.h"
#include "media/common/Logger.h"
#include "media/playlists/PlaylistVariantManager.h"

namespace Media {
namespace Sourcer {

struct LYRANT_MEDIA_EXPORT BitrateSwitchReport {
    std::chrono::milliseconds startOffset{0};
    std::chrono::milliseconds endOffset{0};
    VariantInfo variantInfo;
};

class LYRANT_MEDIA_EXPORT BitrateSwitchDetector {
public:
    struct ABRHistoryItem {
        ABRHistoryItem(const VariantInfo &info, float start) : variantInfo(info), startTimeOffset(start) {}
        VariantInfo variantInfo;
        float startTimeOffset;
        float endTimeOffset = 0.0f;
        uint32_t endByteOffset = 0;
    };

    void setSourceId(const std::string &id) { mSourceId = id; }
    void enableABR(const VariantInfo &variant);
    void addNewBitrate(const VariantInfo &previous, const VariantInfo &next, float timeOffset, unsigned byteOffset);
    unsigned remainingBytesInBitrate(unsigned readSize, bool &endReached);
    void addBytesRead(unsigned bytes) { mBytesRead += bytes; }
    bool willBitrateSwitch(unsigned readSize) const;
    void doneReadingBitrate();
    VariantInfo getCurrentVariantInfo() const;
    void setStartOffset(std::chrono::milliseconds offset) { mLastReportOffset = offset; }
    std::vector<BitrateSwitchReport> getLatestBitrateSwitchReports(std::chrono::milliseconds now);
    void reset();

private:
    const ABRHistoryItem *current() const;
    Common::LogEntry entry(const char *event) const;

    std::string mSourceId;
    std::vector<ABRHistoryItem> mABRHistory;
    unsigned mBitrateSwitchIndex = 0;
    uint32_t mBytesRead = 0;
    bool mABREnabled = false;
    unsigned mLastReportedIndex = 0;
    std::chrono::milliseconds mLastReportOffset{0};
};

}  // namespace Sourcer
}  // namespace Media

#endif
