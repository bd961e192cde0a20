/*
 * Keeps the timeline of an adaptive stream's variants as stretches that follow one another.
 * enableABR starts it over with one open stretch, addBitrate closes that and opens the next at the
 * same offset, and end() closes the last. addBitrate, setStartOffset and end() do nothing until
 * enableABR has run.
 */
#include "media/playlists/ABRHistory.h"

namespace Media {
namespace Sourcer {

using Common::LogEntry;

LogEntry ABRHistory::entry(const char *event) const {
    LogEntry log("ABRHistory", event);
    log.add("id", mId);
    return log;
}

void ABRHistory::updatePlaylistType(const PlaylistType &type) {
    Common::log(Common::LOG_STATS, entry("updatePlaylistType").add("type", PlaylistParseUtil::playlistTypeToString(type)));
    mPlaylistType = type;
}

void ABRHistory::setSourceId(const std::string &id) {
    // Logged before the assignment, so this line still carries the old id.
    Common::log(Common::LOG_STATS, entry("setSourceId"));
    mId = id;
}

void ABRHistory::enableABR(const std::chrono::milliseconds &startOffset, const VariantInfo &variant) {
    Common::log(Common::LOG_STATS,
                entry("enableABR").add("startOffset", startOffset).add("varInfo", toString(variant)));
    mAbrEnabled = true;
    mItems.clear();
    mItems.emplace_back(variant, startOffset);
    mStartOffset = startOffset;
}

void ABRHistory::addBitrate(const std::chrono::milliseconds &startOffset, const VariantInfo &variant,
                            unsigned byteOffset) {
    if (!mAbrEnabled) return;
    Common::log(Common::LOG_STATS, entry("addBitrate").add("startOffset", startOffset).add("varInfo", toString(variant)));
    if (!mItems.empty()) {
        mItems.back().endTime = startOffset;
        // Belongs to the stretch that ends here, not to the one opened below.
        mItems.back().byteOffset = byteOffset;
    }
    mItems.emplace_back(variant, startOffset);
}

void ABRHistory::setStartOffset(std::chrono::milliseconds offset) {
    if (!mAbrEnabled) return;
    Common::log(Common::LOG_STATS, entry("setStartOffset").add("startOffset", offset));
    if (!mItems.empty()) mItems.front().startTime = offset;
    mStartOffset = offset;
}

// end() takes this value as the end of the last stretch, so it has to be up to date before that
// call.
void ABRHistory::updateDownloadDuration(std::chrono::milliseconds duration) {
    Common::log(Common::LOG_STATS, entry("updateDownloadDuration").add("duration", duration));
    mDownloadDuration = duration;
}

void ABRHistory::purgeABRHistory(const std::chrono::milliseconds &purgeOffset) {
    Common::log(Common::LOG_STATS,
                entry("purgeABRHistory").add("purgeOffset", purgeOffset).add("sizeBeforePurge", mItems.size()));
    // The open stretch (the last one until end() closes it) always stays.
    size_t removable = 0;
    // With three stretches, two may go before end() and all three after it. The empty case is
    // tested first because size() - 1 would wrap around to a huge count.
    const size_t closed = mHistoryComplete ? mItems.size() : (mItems.empty() ? 0 : mItems.size() - 1);
    while (removable < closed && mItems[removable].endTime <= purgeOffset) ++removable;
    mItems.erase(mItems.begin(), mItems.begin() + static_cast<long>(removable));
    Common::log(Common::LOG_STATS,
                entry("purgeABRHistory").add("purgeOffset", purgeOffset).add("sizeAfterPurge", mItems.size()));
}

void ABRHistory::end() {
    if (!mAbrEnabled) return;
    Common::log(Common::LOG_STATS, entry("end"));
    if (!mItems.empty()) mItems.back().endTime = mDownloadDuration;
    mHistoryComplete = true;
}

}  // namespace Sourcer
}  // namespace Media
