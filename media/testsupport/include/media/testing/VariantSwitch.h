// An HLS stream whose player is made to switch variants: two variants ("hi"
// and "lo") of the same segments, the higher one's first segment throttled
// below either variant's rate, so that a player starting on the higher
// variant (a fresh estimate picks it) switches down, and up again once a
// segment came fast; which segment came from which variant is read back
// from the server's log.
#ifndef MEDIA_TESTING_VARIANT_SWITCH_H
#define MEDIA_TESTING_VARIANT_SWITCH_H

#include <memory>
#include <string>
#include <vector>

#include "media/network/BandwidthMonitor.h"
#include "media/testing/HttpTestServer.h"

namespace Media {
namespace Testing {

// The process-wide bandwidth estimate starts afresh at 460 kbit/s while
// this lives (the higher variant first); the one before comes back after.
class FreshBandwidthEstimate {
public:
    FreshBandwidthEstimate();
    ~FreshBandwidthEstimate();
    FreshBandwidthEstimate(const FreshBandwidthEstimate &) = delete;
    FreshBandwidthEstimate &operator=(const FreshBandwidthEstimate &) = delete;

private:
    std::shared_ptr<Network::BandwidthMonitor> mSaved;
};

// Writes hi.m3u8, lo.m3u8 and master.m3u8 into `dir`, which the server
// serves as /files/<served>/, over the segments `segments` of hi/ and lo/
// in it (the same names in both).
void writeSwitchingVariants(const HttpTestServer &server, const std::string &dir, const std::string &served,
                            const std::vector<std::string> &segments);

// The segments fetched from /<served>/ (as "hi/seg0.ts"), in order, in runs
// of one variant.
std::vector<std::vector<std::string>> variantRuns(const HttpTestServer &server, const std::string &served);

}  // namespace Testing
}  // namespace Media

#endif
