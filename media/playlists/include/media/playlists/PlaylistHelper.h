// Turns a DASH manifest model into playlist variants: one per audio
// representation of the chosen adaptation set of each period, each with
// all its segment entries (segment lists and expanded templates).
#ifndef MEDIA_PLAYLISTS_PLAYLIST_HELPER_H
#define MEDIA_PLAYLISTS_PLAYLIST_HELPER_H

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lyrant_media_export.h"
#include "media/playlists/DashManifest.h"
#include "media/playlists/PlaylistVariantManager.h"

namespace Media {
namespace Sourcer {

class LYRANT_MEDIA_EXPORT PlaylistHelper {
public:
    // Segment entries of one representation are capped at `maxEntries`
    // (the configuration's entry limit): a manifest with absurd counts (huge
    // durations or repeat counts, far-off live edges) must not exhaust the
    // device's memory; the representation then plays up to there. A live
    // template lists the segments of the time-shift window at `now`, the
    // manifest's reading time (seconds as DateUtil gives them).
    static std::vector<PlaylistVariant> getPlaylistVariants(const std::string &url, std::shared_ptr<mpd::MPD> manifest,
                                                            std::set<std::string> nonAllowedCodecs,
                                                            std::set<long> allowedSamplingRates, uint32_t maxEntries,
                                                            int64_t now);
    static PlaylistVariant getVariant(const std::shared_ptr<mpd::MPD> &manifest,
                                      const std::shared_ptr<mpd::Representation> &representation,
                                      const std::string &url, const std::string &periodDuration, unsigned index,
                                      long selectionPriority, uint32_t maxEntries, int64_t now);
    static PlaylistEntry getPlaylistEntry(const std::string &url, const std::string &baseUrl, const Segment &segment);
    static void addToPlaylistEntries(const std::shared_ptr<mpd::MPD> &manifest, const std::string &url,
                                     const std::string &baseUrl, const long &bandwidth, const std::string &id,
                                     std::shared_ptr<mpd::SegmentTemplate> segmentTemplate,
                                     const std::string &periodDuration, std::vector<PlaylistEntry> &entries,
                                     uint32_t maxEntries, int64_t now);
    static int64_t getFinalSegmentNumber(const std::vector<std::shared_ptr<mpd::SNode>> &nodes);
};

LYRANT_MEDIA_EXPORT bool selectionPriorityComparator(const std::shared_ptr<mpd::AdaptationSet> &a,
                                                     const std::shared_ptr<mpd::AdaptationSet> &b);

class LYRANT_MEDIA_EXPORT AdaptationSetGrouper {
public:
    static std::vector<std::shared_ptr<mpd::AdaptationSet>> groupAdaptationSets(
        const std::vector<std::shared_ptr<mpd::AdaptationSet>> &sets);
};

}  // namespace Sourcer
}  // namespace Media

#endif
