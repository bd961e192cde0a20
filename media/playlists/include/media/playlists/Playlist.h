// The parsed form of one playlist URL and the playback cursor over it: the
// entries in play order, the variants of an adaptive stream, the parse
// outcome, the live attributes, and how far playback has downloaded.
// Not thread-safe: one caller at a time; live refreshes parse into a
// separate playlist and merge it with append().
#ifndef MEDIA_PLAYLISTS_PLAYLIST_H
#define MEDIA_PLAYLISTS_PLAYLIST_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lyrant_media_export.h"
#include "media/common/Logger.h"
#include "media/common/MediaConfig.h"
#include "media/playlists/PlaylistEntry.h"
#include "media/playlists/PlaylistParseResult.h"
#include "media/playlists/PlaylistVariantManager.h"

namespace Media {
namespace Sourcer {

class LYRANT_MEDIA_EXPORT Playlist {
public:
    enum Strategy : int { SEQUENTIAL = 1, SEGMENTED = 2, UNDECIDED = 3 };
    // How a URL of unknown kind is classified: 0 by its suffix, any other
    // value by downloading it and looking at the content.
    enum PlaylistParseType : int { PARSE_BY_EXTENSION = 0, PARSE_BY_CONTENT = 1 };

    static const std::string headerPrefix;
    static const std::string urlPrefix;
    static const std::string mediaInitSectionPrefix;

    explicit Playlist(const Common::MediaConfig &config);
    virtual ~Playlist();
    const Common::MediaConfig &config() const { return mConfig; }
    Playlist(const Playlist &) = delete;
    Playlist &operator=(const Playlist &) = delete;

    bool addPlaylistEntry(const PlaylistEntry &entry);
    unsigned playlistEntriesCount() const { return static_cast<unsigned>(mEntries.size()); }
    bool isEmpty() const { return mEntries.empty() && mVariantManager.isEmpty(); }
    PlaylistEntry getPlaylistEntry(unsigned index);
    std::vector<PlaylistEntry> getPlaylistEntries() { return mEntries; }
    double getDurationOfEntry(unsigned index) const;

    void resetIteration();
    PlaylistEntry currentMediaLocation();
    PlaylistEntry nextPlaylistEntry();
    bool validatePlEntry(PlaylistEntry entry);
    bool headersContainTemplate(std::vector<std::string> &headers, std::string pattern);
    Strategy strategy() const { return mStrategy; }
    void setStrategy(Strategy strategy);
    bool shouldStopParsing() const { return mStopParsing; }

    bool getChunkOffset(long long offsetMs, long long &chunkStartMs);
    PlaylistEntry mediaEntryAtTimeOffset(double offsetSeconds);

    // Merges a refreshed copy by media sequence number; returns how many
    // entries were added.
    unsigned append(std::shared_ptr<Playlist> refreshed);
    void setBaseSequenceNumber(uint64_t number) { mBaseSequenceNumber = number; }
    uint64_t baseSequenceNumber() const { return mBaseSequenceNumber; }
    void setIsLive(bool live) { mIsLive = live; }
    bool isLive() const { return mIsLive; }
    void setRefreshDelay(int delay) { mRefreshDelay = delay; }
    int refreshDelay() const { return mRefreshDelay; }
    void setAbsoluteTime(double time) { mAbsoluteTime = time; }
    double getAbsoluteTime() const { return mAbsoluteTime; }
    void setDurationDownloaded(double seconds) { mDurationDownloaded = seconds; }
    float getDurationDownloaded() const { return static_cast<float>(mDurationDownloaded); }

    void setResult(const PlaylistParseResult &result) { mResult = result; }
    PlaylistParseResult &result() { return mResult; }
    bool hasError() const { return mResult.exitReason != PARSER_EXIT_SUCCESS; }

    void addVariant(const PlaylistVariant &variant) { mVariantManager.addVariant(variant); }
    PlaylistVariantManager &getVariantManager() { return mVariantManager; }
    PlaylistVariant getVariant(long availableBitrate, bool sameFormat) {
        return mVariantManager.getVariantForAvailableBitrate(availableBitrate, sameFormat);
    }
    std::pair<long, long> getPlayableBitrateRange() { return mVariantManager.getPlayableBitrates(); }
    VariantInfo currentVariantInfo() const { return mVariantManager.currentVariantInfo(); }
    long currentVariantBitrate() const { return currentVariantInfo().bitrate; }
    unsigned currentVariantIndex() const { return currentVariantInfo().index; }
    bool is3DPlayback() const { return mVariantManager.is3DPlayback(); }
    bool getVariantURLFromBitrate(long bitrate, std::string &url) const;
    bool selectVariant(long availableBitrate, bool sameFormat) {
        return switchToVariantIfRequired(mVariantManager.getVariantForAvailableBitrate(availableBitrate, sameFormat));
    }
    bool switchToVariantIfRequired(const PlaylistVariant &variant);
    unsigned clearUndownloadedEntries();

private:
    Common::LogEntry entry(const char *event) const;
    // Makes room in a list at its entry limit (a live list that keeps
    // growing) by forgetting the entries already handed out; false when
    // there were none.
    bool dropPlayedEntries();
    // Adds the entry unless it is left out; whether it was kept.
    bool keepEntry(const PlaylistEntry &item);

    const Common::MediaConfig &mConfig;
    Strategy mStrategy = UNDECIDED;
    uint32_t mCurrentIndex = 0;
    bool mStopParsing = false;
    std::vector<PlaylistEntry> mEntries;
    PlaylistVariantManager mVariantManager;
    PlaylistParseResult mResult;
    uint64_t mBaseSequenceNumber = 1;
    bool mIsLive = true;
    int32_t mRefreshDelay = 0;
    double mDurationDownloaded = 0.0;
    double mAbsoluteTime = 0.0;
    PlaylistEntry mCurrentEntry;
    // Seconds of the entries dropped to stay within the entry limit.
    double mDroppedDuration = 0.0;
    bool mEntryLimitReported = false;
};

}  // namespace Sourcer
}  // namespace Media

#endif
