// A fetcher that only counts what the pipeline asks of it.
#ifndef OXAD_PIPELINE_TESTS_PIPELINETESTSUPPORT_H
#define OXAD_PIPELINE_TESTS_PIPELINETESTSUPPORT_H

#include <atomic>
#include <memory>
#include <string>

#include "oxad/AudioFetcher.h"

namespace Oxad {
namespace test {

class CountingFetcher : public AudioFetcher {
public:
    explicit CountingFetcher(std::shared_ptr<AudioPipeline::Fork> fork) : AudioFetcher(std::move(fork), "counting") {}
    void start(int64_t) override {}
    int64_t seekCallback(int64_t, int) override { return 0; }
    void stop() override { ++stops; }
    void activate() override { ++activations; }
    void deactivate() override { ++deactivations; }
    void trickle() override {}
    void rateMode(FetcherRateMode, const std::string &) override {}
    std::chrono::milliseconds offsetAdjustment() override { return std::chrono::milliseconds(0); }
    bool abortCurrentTransfer() override { return true; }
    int64_t contentLength() override { return 0; }
    bool isSeekHandler() const override { return true; }
    bool finished() const override { return done; }
    std::atomic<int> stops{0};
    std::atomic<int> activations{0};
    std::atomic<int> deactivations{0};
    std::atomic<bool> done{false};
};

}  // namespace test
}  // namespace Oxad

#endif
