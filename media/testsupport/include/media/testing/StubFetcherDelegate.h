// A fetcher delegate for tests of code that needs one but whose test does
// not look at the fetcher's callbacks: it answers the codec and sampling
// rate questions from settable sets and ignores the rest.
#ifndef MEDIA_TESTING_STUB_FETCHER_DELEGATE_H
#define MEDIA_TESTING_STUB_FETCHER_DELEGATE_H

#include "media/sources/MediaFetcher.h"

namespace Media {
namespace Testing {

class StubFetcherDelegate : public Sourcer::MediaFetcherDelegateInternal {
public:
    std::set<std::string> nonAllowedCodecs;
    std::set<long> allowedSamplingRates;

    void onFetchStart(Sourcer::PlaylistType) override {}
    void onFetchEnd(Sourcer::PlaylistType, Sourcer::MediaFetchResult, Sourcer::MediaError) override {}
    void onABREnabled(const Sourcer::VariantInfo &) override {}
    void onNewBitrateAdded(const Sourcer::VariantInfo &, const Sourcer::VariantInfo &, float, unsigned) override {}
    void onDiscontinuity(unsigned) override {}
    std::set<std::string> getNonAllowedCodecs() override { return nonAllowedCodecs; }
    std::set<long> getAllowedSamplingRates() override { return allowedSamplingRates; }
    bool isMidStreamABRSupported(const Sourcer::VariantInfo &) override { return true; }
    bool shouldLimitABRToSameFormat(const Sourcer::VariantInfo &) override { return false; }
    void onMediaSourceSeek(long long, bool) override {}
    void onMediaSourcePlayDuration(unsigned) override {}
    void onMetadata(const std::map<std::string, std::string> &) override {}
    void onPlaylistTypeUpdated(Sourcer::PlaylistType, const std::string &) override {}
    void onProtectionInfo(const std::string &, bool) override {}
    void onSeekComplete(const std::chrono::milliseconds &) override {}
    void onDownloadDurationUpdate(const std::chrono::milliseconds &) override {}
    void onNewBandwidthEstimate(long) override {}
    void onABRLimited(const Sourcer::VariantInfo &, const Sourcer::VariantInfo &) override {}
};

}  // namespace Testing
}  // namespace Media

#endif
