// Which variant played over which stretch of one fetcher's playback
// timeline, for the adaptive-bitrate metrics. No lock: the fetcher
// serialises the calls.
#ifndef MEDIA_PLAYLISTS_ABR_HISTORY_H
#define MEDIA_PLAYLISTS_ABR_HISTORY_H

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lyrant_media_export.h"
#include "media/common/Logger.h"
#include "media/playlists/PlaylistVariantManager.h"

namespace Media {
namespace Sourcer {

class LYRANT_MEDIA_EXPORT ABRHistory {
public:
    // One stretch played by a single variant. The constructor takes only the variant and the
    // start, so an item begins open and with byte offset 0 until those fields are set separately.
    struct ABRHistoryItem {
        ABRHistoryItem(const VariantInfo &info, std::chrono::milliseconds start) : variantInfo(info), startTime(start) {}
        VariantInfo variantInfo;
        std::chrono::milliseconds startTime;
        std::chrono::milliseconds endTime{0};  // 0 while the stretch is open
        uint32_t byteOffset = 0;
    };

    ABRHistory() = default;
    // Deleting the copy operations also keeps the compiler from supplying moves, so a history
    // stays in one place and is passed by reference.
    ABRHistory(const ABRHistory &) = delete;
    ABRHistory &operator=(const ABRHistory &) = delete;

    void updatePlaylistType(const PlaylistType &type);
    const PlaylistType &getPlaylistType() const { return mPlaylistType; }
    void setSourceId(const std::string &id);
    const std::string &getId() const { return mId; }
    void enableABR(const std::chrono::milliseconds &startOffset, const VariantInfo &variant);
    void addBitrate(const std::chrono::milliseconds &startOffset, const VariantInfo &variant, unsigned byteOffset);
    void setStartOffset(std::chrono::milliseconds offset);
    void updateDownloadDuration(std::chrono::milliseconds duration);
    void purgeABRHistory(const std::chrono::milliseconds &purgeOffset);
    void end();
    bool isHistoryComplete() const { return mHistoryComplete; }
    // Returns the live vector, not a snapshot: adding or removing items can invalidate references
    // and iterators taken from it, so copy what must outlast the next change.
    const std::vector<ABRHistoryItem> &getABRItems() const { return mItems; }
    const std::chrono::milliseconds &getStartOffset() const { return mStartOffset; }
    void setPlayableBitrateRange(const std::pair<long, long> &range) { mPlayableBitrateRange = range; }
    // Returned by value, unlike the getters above, so the caller's pair does not follow later
    // changes.
    std::pair<long, long> getPlayableBitrateRange() const { return mPlayableBitrateRange; }

private:
    Common::LogEntry entry(const char *event) const;

    bool mAbrEnabled = false;
    std::vector<ABRHistoryItem> mItems;
    bool mHistoryComplete = false;
    std::string mId;
    // Starts as INVALID, so a reader that asks before a type is set must expect that value.
    PlaylistType mPlaylistType = INVALID;
    std::chrono::milliseconds mStartOffset{0};
    std::chrono::milliseconds mDownloadDuration{0};
    // Starts as a pair of zeros, which a caller also sees if no range has been set yet.
    std::pair<long, long> mPlayableBitrateRange{0, 0};
};

}  // namespace Sourcer
}  // namespace Media

#endif
