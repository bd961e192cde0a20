/*
 * Chooses which bitrate variant of a playlist is fetched, and tells the delegate about bandwidth,
 * downloaded duration and switches. selectFirstVariant settles the starting variant; after that,
 * switchVariant is given the segment just finished and either moves the playlist to another
 * variant or reports that adaptation is limited. A variant whose entries are not loaded yet is
 * read by the parser into a temporary playlist, whose entries then go to the variant manager. The
 * playlist passed in is changed in place without a lock, so callers that share it between threads
 * must hold their own.
 */
#include "media/playlists/BitrateSelector.h"

#include <chrono>

#include "media/common/Logger.h"

namespace Media {
namespace Sourcer {

using Common::LogEntry;
using std::chrono::milliseconds;

namespace {
const char *const kTag = "BitrateSelector";

// The fraction is cut, not rounded: 2.5 s gives 2500 ms, and 1.9996 s gives 1999 ms.
milliseconds toMilliseconds(float seconds) { return milliseconds(static_cast<long long>(seconds * 1000.0f)); }
}  // namespace

BitrateSelector::BitrateSelector(const Common::MediaConfig &config, std::shared_ptr<PlaylistParser> parser,
                                 MediaFetcherDelegateInternal &delegate)
    : mConfig(config), mPlaylistParser(std::move(parser)), mDelegate(delegate) {}

LogEntry BitrateSelector::entry(const char *event) const {
    LogEntry log(kTag, event);
    log.add("name", mConfig.name).add("id", mConfig.id);
    return log;
}

// Tries variants until one has its entries. One that cannot be fetched is removed from the
// manager, so the next query for the same bitrate no longer finds it, and the loop fails once no
// valid variant is left. A playlist without variants needs no choice: it returns true without
// telling the delegate.
bool BitrateSelector::selectFirstVariant(const std::shared_ptr<Playlist> &playlist, long bitrate) {
    PlaylistVariantManager &manager = playlist->getVariantManager();
    if (manager.isEmpty()) return true;
    for (;;) {
        const PlaylistVariant variant = manager.getVariantForAvailableBitrate(bitrate, false);
        if (!variant.info.isValid()) {
            Common::log(Common::LOG_ERROR, entry("selectFirstVariant").add("reason", "noValidVariantFound"));
            return false;
        }
        if (downloadVariantIfRequired(playlist, variant)) break;
        manager.removeVariant(variant);
    }
    if (!playlist->selectVariant(bitrate, false)) return false;
    mDelegate.onNewBandwidthEstimate(bitrate);
    mDelegate.onABREnabled(playlist->currentVariantInfo());
    return true;
}

bool BitrateSelector::downloadVariantIfRequired(const std::shared_ptr<Playlist> &playlist,
                                                const PlaylistVariant &variant) {
    // Entries already present mean that there is nothing to fetch.
    if (!variant.entries.empty()) return true;
    const auto fetched = downloadVariant(variant);
    if (!fetched) return false;
    playlist->getVariantManager().updateVariant(variant, fetched->getPlaylistEntries());
    // The live flag, strategy and base sequence number come from the variant's own playlist, so
    // they are carried over together with its entries.
    playlist->setIsLive(fetched->isLive());
    playlist->setStrategy(fetched->strategy());
    playlist->setBaseSequenceNumber(fetched->baseSequenceNumber());
    return true;
}

// Returns null on failure; the caller decides whether to drop the variant or to stay with the
// current one.
std::shared_ptr<Playlist> BitrateSelector::downloadVariant(const PlaylistVariant &variant) {
    auto playlist = std::make_shared<Playlist>(mConfig);
    if (mPlaylistParser) {
        mPlaylistParser->parsePlaylist(*playlist, variant.url, Playlist::PARSE_BY_EXTENSION, HLS, "", {});
    }
    // Without a parser nothing was read: that is a failure too.
    if (!mPlaylistParser || playlist->result().exitReason != PARSER_EXIT_SUCCESS) {
        Common::log(Common::LOG_WARN, entry("downloadVariant")
                                          .add("reason", "failedToParseVariant")
                                          .add("variant", toString(variant.info))
                                          .add("parseError", playlist->result().errorMessage));
        return nullptr;
    }
    return playlist;
}

bool BitrateSelector::switchVariant(const std::shared_ptr<Playlist> &playlist, PlaylistEntry &item,
                                    const std::shared_ptr<Network::DownloadManager> &downloadManager,
                                    unsigned byteOffset) {
    if (playlist->getVariantManager().isEmpty()) {
        Common::log(Common::LOG_DETAIL, entry("switchVariant").add("reason", "noVariantsToSwitch"));
        return false;
    }
    // Counted before the check for ABR support, so the delegate learns the new position even when
    // no switch can follow. With 12 s so far and a 6 s item it hears 18000 ms.
    playlist->setDurationDownloaded(playlist->getDurationDownloaded() + item.duration);
    mDelegate.onDownloadDurationUpdate(toMilliseconds(playlist->getDurationDownloaded()));
    const VariantInfo current = playlist->currentVariantInfo();
    const long estimate = downloadManager->getBitrateEstimate();
    mDelegate.onNewBandwidthEstimate(estimate);
    if (mDelegate.isMidStreamABRSupported(current)) {
        return switchMidStream(*playlist, current, estimate, downloadManager, playlist, byteOffset);
    }
    reportLimit(*playlist, current, estimate);
    return false;
}

bool BitrateSelector::switchMidStream(Playlist &playlist, const VariantInfo &current, long estimate,
                                      const std::shared_ptr<Network::DownloadManager> &downloadManager,
                                      const std::shared_ptr<Playlist> &shared, unsigned byteOffset) {
    const PlaylistVariant best = playlist.getVariantManager().getVariantForAvailableBitrate(estimate, false);
    // Loading comes before selecting: if the download fails, the current variant is still the
    // selected one.
    if (!downloadVariantIfRequired(shared, best)) return false;
    if (!playlist.selectVariant(estimate, mDelegate.shouldLimitABRToSameFormat(current))) return false;
    // A completed switch arms the limit report again, so a later limit is announced anew.
    mABRLimitReported = false;
    const VariantInfo next = playlist.currentVariantInfo();
    // This already includes the segment just finished, so it marks the boundary at which the next
    // variant begins.
    const float offset = playlist.getDurationDownloaded();
    Common::log(Common::LOG_INFO, entry("switchVariant")
                                      .add("reason", "newBitrateAdded")
                                      .add("from", toString(current))
                                      .add("to", toString(next))
                                      .add("timeOffset", offset));
    if (auto listener = downloadManager->getListener()) listener->onMimeType(next.codecs);
    mDelegate.onNewBitrateAdded(current, next, offset, byteOffset);
    return true;
}

void BitrateSelector::reportLimit(Playlist &playlist, const VariantInfo &current, long estimate) {
    const PlaylistVariant wanted = playlist.getVariant(estimate, false);
    // The limit is reported once until the next switch, and not when the wanted variant has the
    // codecs already playing.
    if (mABRLimitReported || wanted.info.codecs == current.codecs) return;
    mABRLimitReported = true;
    mDelegate.onABRLimited(current, wanted.info);
}

void BitrateSelector::onSeek(const std::shared_ptr<Playlist> &playlist, double seconds) {
    Common::log(Common::LOG_DETAIL, entry("onSeek").add("seekDuration", seconds));
    // The value is an absolute position that replaces the sum so far; it is not added to it.
    playlist->setDurationDownloaded(seconds);
    mDelegate.onDownloadDurationUpdate(toMilliseconds(static_cast<float>(seconds)));
}

}  // namespace Sourcer
}  // namespace Media
