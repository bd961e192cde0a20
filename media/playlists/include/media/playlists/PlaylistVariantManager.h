// The variants of an adaptive stream (HLS master playlist, DASH manifest):
// which one plays, which codecs and sampling rates may play, and which one
// fits a measured bandwidth.
#ifndef MEDIA_PLAYLISTS_PLAYLIST_VARIANT_MANAGER_H
#define MEDIA_PLAYLISTS_PLAYLIST_VARIANT_MANAGER_H

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lyrant_media_export.h"
#include "media/common/MediaConfig.h"
#include "media/playlists/PlaylistEntry.h"

namespace Media {
namespace Sourcer {

struct LYRANT_MEDIA_EXPORT VariantInfo {
    static constexpr uint32_t kInvalidIndex = 0xFFFFFFFFu;

    uint32_t index = kInvalidIndex;
    int32_t bitrate = -1;
    int32_t samplingRate = -1;
    std::string codecs;
    std::string streamName = "STREAM_NAME_ABSENT";
    int32_t selectionPriority = -1;
    int32_t qualityRanking = -1;
    std::string mimeType;

    bool isValid() const { return index != kInvalidIndex; }
};

// "invalidVariantInfo", or {index:I,bitrate:B,samplingRate:S,codecs:C}.
LYRANT_MEDIA_EXPORT std::ostream &operator<<(std::ostream &out, const VariantInfo &info);
LYRANT_MEDIA_EXPORT std::string toString(const VariantInfo &info);

struct LYRANT_MEDIA_EXPORT PlaylistVariant {
    VariantInfo info;
    std::string url;
    std::vector<PlaylistEntry> entries;
};

// Whether variant a is to be preferred over b: selection priority (higher
// first), then quality ranking (lower first), then bitrate (higher first).
struct LYRANT_MEDIA_EXPORT PlaylistVariantComparator {
    bool operator()(const PlaylistVariant &a, const PlaylistVariant &b) const;
};

class LYRANT_MEDIA_EXPORT PlaylistVariantManager {
public:
    explicit PlaylistVariantManager(const Common::MediaConfig &config);

    bool isEmpty() const { return mVariants.empty(); }
    void addVariant(const PlaylistVariant &variant);
    void removeVariant(const PlaylistVariant &variant);
    void updateVariant(const PlaylistVariant &variant, std::vector<PlaylistEntry> entries);
    void sortVariantsByBitrate();
    PlaylistVariant getVariantForAvailableBitrate(long availableBitrate, bool sameFormat);
    PlaylistVariant getVariantFromBitrate(long bitrate) const;
    std::pair<long, long> getPlayableBitrates();
    std::vector<VariantInfo> getAvailableBitrates() const;
    void selectVariant(const VariantInfo &info) { mCurrentVariant = info; }
    VariantInfo currentVariantInfo() const { return mCurrentVariant; }
    bool isCodecAllowed(const std::string &codecs) const;
    bool isSamplingRateAllowed(long rate) const;
    void nonAllowedCodecs(const std::set<std::string> &codecs) { mNonAllowedCodecs = codecs; }
    void allowedSamplingRatesHz(const std::set<long> &rates) { mAllowedSamplingRatesHz = rates; }
    bool is3DPlayback() const;

private:
    bool passesFilter(const PlaylistVariant &variant, bool sameFormat) const;

    const Common::MediaConfig &mConfig;
    std::vector<PlaylistVariant> mVariants;
    VariantInfo mCurrentVariant;
    std::set<std::string> mNonAllowedCodecs;
    std::set<long> mAllowedSamplingRatesHz;
    size_t mSortedCount = 0;
};

}  // namespace Sourcer
}  // namespace Media

#endif
