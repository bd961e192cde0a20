#include "media/testing/VariantSwitch.h"

#include "media/sources/MediaFetcher.h"
#include "media/testing/Fixtures.h"

namespace Media {
namespace Testing {

namespace {
constexpr long kFreshEstimate = 460000;
// 6 kB/s: about 48 kbit/s, below either variant.
const char *const kThrottle = "/throttle/6000/1-1/";
}  // namespace

FreshBandwidthEstimate::FreshBandwidthEstimate() : mSaved(Sourcer::MediaFetcherImpl::sBandwidthMonitor) {
    Sourcer::MediaFetcherImpl::sBandwidthMonitor = std::make_shared<Network::BandwidthMonitor>(
        kFreshEstimate, Network::ClockInterface::defaultClock(), Network::MovingWindowAverage(2000000, 5));
}

FreshBandwidthEstimate::~FreshBandwidthEstimate() { Sourcer::MediaFetcherImpl::sBandwidthMonitor = mSaved; }

void writeSwitchingVariants(const HttpTestServer &server, const std::string &dir, const std::string &served,
                            const std::vector<std::string> &segments) {
    for (const std::string variant : {"hi", "lo"}) {
        std::string list = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-PLAYLIST-TYPE:VOD\n";
        for (size_t i = 0; i < segments.size(); ++i) {
            const std::string file = variant + "/" + segments[i];
            const bool slow = variant == "hi" && i == 0;
            list += "#EXTINF:1.0,\n" + (slow ? server.url(kThrottle + served + "/" + file) : file) + "\n";
        }
        writeFile(dir + "/" + variant + ".m3u8", list + "#EXT-X-ENDLIST\n");
    }
    writeFile(dir + "/master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=400000,CODECS=\"mp4a.40.2\"\nhi.m3u8\n"
                                    "#EXT-X-STREAM-INF:BANDWIDTH=100000,CODECS=\"mp4a.40.2\"\nlo.m3u8\n");
}

std::vector<std::vector<std::string>> variantRuns(const HttpTestServer &server, const std::string &served) {
    const std::string marker = "/" + served + "/";
    std::vector<std::vector<std::string>> runs;
    for (const auto &request : server.requests()) {
        const size_t at = request.find(marker);
        if (request.size() < 3 || request.compare(request.size() - 3, 3, ".ts") != 0 || at == std::string::npos) {
            continue;
        }
        const std::string file = request.substr(at + marker.size());
        if (runs.empty() || runs.back().back().substr(0, 3) != file.substr(0, 3)) runs.emplace_back();
        runs.back().push_back(file);
    }
    return runs;
}

}  // namespace Testing
}  // namespace Media
