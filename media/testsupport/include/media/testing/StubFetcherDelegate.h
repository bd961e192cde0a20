// A fetcher delegate for tests: it answers the codec and sampling rate
// questions from settable sets, records the ends of fetches (which a test
// can wait for) and ignores the rest.
#ifndef MEDIA_TESTING_STUB_FETCHER_DELEGATE_H
#define MEDIA_TESTING_STUB_FETCHER_DELEGATE_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "media/sources/MediaFetcher.h"

namespace Media {
namespace Testing {

// Records fetch ends under one mutex and answers the fetcher's questions from two public sets or
// with fixed values. Each end reported through onFetchEnd adds a result and an error and wakes
// waitEnd, after which a test reads copies through results and errors. The two sets are read
// without the mutex, so fill them before a fetcher uses the delegate.
class StubFetcherDelegate : public Sourcer::MediaFetcherDelegateInternal {
public:
    std::set<std::string> nonAllowedCodecs;
    std::set<long> allowedSamplingRates;

    void onFetchStart(Sourcer::PlaylistType) override {}
    void onFetchEnd(Sourcer::PlaylistType, Sourcer::MediaFetchResult result, Sourcer::MediaError error) override {
        // Both vectors grow under one lock, so the same index in results() and errors() belongs to
        // the same fetch.
        std::lock_guard<std::mutex> lock(mMutex);
        mResults.push_back(result);
        mErrors.push_back(error);
        mEnded.notify_all();
    }
    // Waits up to `limit` for `count` ends of fetches.
    bool waitEnd(size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mMutex);
        // The count runs from construction, not from this call: after one fetch has ended,
        // waitEnd(1) returns at once and the second end needs waitEnd(2). False means the limit
        // passed first.
        return mEnded.wait_for(lock, limit, [&] { return mResults.size() >= count; });
    }
    std::vector<Sourcer::MediaFetchResult> results() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mResults;
    }
    std::vector<Sourcer::MediaError> errors() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mErrors;
    }
    void onABREnabled(const Sourcer::VariantInfo &) override {}
    void onNewBitrateAdded(const Sourcer::VariantInfo &, const Sourcer::VariantInfo &, float, unsigned) override {}
    void onDiscontinuity(unsigned) override {}
    std::set<std::string> getNonAllowedCodecs() override { return nonAllowedCodecs; }
    std::set<long> getAllowedSamplingRates() override { return allowedSamplingRates; }
    // With the answer below, this permits switching in mid-stream and across formats for every
    // pair of variants.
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

private:
    // Guards mResults and mErrors, not the public sets.
    std::mutex mMutex;
    std::condition_variable mEnded;
    std::vector<Sourcer::MediaFetchResult> mResults;
    std::vector<Sourcer::MediaError> mErrors;
};

}  // namespace Testing
}  // namespace Media

#endif
