#include "oxad/testing/TestPipeline.h"

namespace Oxad {
namespace test {
namespace {
AudioPipeline::Identity identityOf(const TestPipeline::Settings &settings) {
    AudioPipeline::Identity identity;
    identity.id = settings.id;
    identity.clientId = settings.client;
    identity.contentId = "content-" + std::to_string(settings.id);
    identity.messageId = "message-" + std::to_string(settings.id);
    identity.cluster = settings.cluster;
    identity.oxaspStreamId = settings.streamId;
    identity.usingOxaspUdpTransport = settings.udpTransport;
    identity.localDeviceSource = settings.localDeviceSource;
    return identity;
}
}  // namespace

CryptoKeyData TestPipeline::key(uint8_t seed, unsigned index) {
    std::vector<unsigned char> key(CryptoKeyUtil::kStreamKeySize);
    std::vector<unsigned char> iv(CryptoKeyUtil::kStreamKeySize);
    for (size_t i = 0; i < key.size(); ++i) {
        key[i] = uint8_t(seed * 31 + i * 7 + 1);
        iv[i] = uint8_t(seed * 17 + i * 13 + 5);
    }
    return CryptoKeyData(key, iv, index);
}

TestPipeline::TestPipeline(const Settings &settings)
    : AudioPipeline(identityOf(settings), settings.current, settings.next), mSettings(settings) {}

std::shared_ptr<TestPipeline> TestPipeline::create(const Settings &settings) {
    auto pipeline = std::make_shared<TestPipeline>(settings);
    pipeline->initialize(settings.forks);
    for (unsigned i = 0; i < settings.forks; ++i) {
        pipeline->sampleRateHz(i, settings.sampleRate);
        pipeline->MTU(i, settings.mtu);
        pipeline->bitrate(i, settings.bitrate);
        // Known from the start: an element asking for it never waits.
        pipeline->onOutputMimeType(i, settings.outputMimeType);
    }
    pipeline->cacheEntryMsToBuffer(settings.msToBuffer);
    pipeline->offsetAdjustmentByTransmitter(settings.offsetMs);
    pipeline->play(settings.playAtNs);
    return pipeline;
}

void TestPipeline::play(int64_t playAtNs) {
    lastPlayAtTime(std::chrono::nanoseconds(playAtNs));
    isPlaying(playAtNs != kNoPlayAt);
}

void TestPipeline::oxaspStreamTerminationInfo(unsigned forkId, uint64_t timestamp, uint32_t streamId,
                                              uint16_t sequenceNumber) {
    AudioPipeline::oxaspStreamTerminationInfo(forkId, timestamp, streamId, sequenceNumber);
    {
        std::lock_guard<std::mutex> lock(mRecordMutex);
        mTerminations.push_back(Termination{forkId, timestamp, streamId, sequenceNumber});
    }
}

void TestPipeline::onFetchComplete(unsigned forkId, bool success) {
    AudioPipeline::onFetchComplete(forkId, success);
    {
        std::lock_guard<std::mutex> lock(mRecordMutex);
        ++mFetchCompletions;
        mFetchResults.push_back(success);
    }
}

void TestPipeline::onDataThresholdReached(unsigned forkId) {
    AudioPipeline::onDataThresholdReached(forkId);
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(mRecordMutex);
        ++mThresholdsReached;
        hook = mThresholdHook;
    }
    if (hook) hook();
}

void TestPipeline::onThresholdReached(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mRecordMutex);
    mThresholdHook = std::move(hook);
}

void TestPipeline::onDistributionComplete(unsigned forkId) {
    AudioPipeline::onDistributionComplete(forkId);
    std::lock_guard<std::mutex> lock(mRecordMutex);
    ++mDistributionCompletions;
}

void TestPipeline::buildHttpFetcherDownstreamSink(unsigned forkId, bool flag, const std::string &mimeType,
                                                  std::chrono::milliseconds start, std::chrono::milliseconds end) {
    // Only recorded: the element under test stands alone, without the
    // chain a pipeline would build behind it.
    std::lock_guard<std::mutex> lock(mRecordMutex);
    mDownstreamSinks.push_back(mimeType);
}

void TestPipeline::updateDropoutTracker(uint64_t sampleRate, bool concealed, uint64_t samples) {
    AudioPipeline::updateDropoutTracker(sampleRate, concealed, samples);
    std::lock_guard<std::mutex> lock(mRecordMutex);
    mDropoutUpdates.push_back(DropoutUpdate{sampleRate, concealed, samples});
}

void TestPipeline::reportSystemMetricToSource(std::map<std::string, std::string> &metrics, bool flag) {
    AudioPipeline::reportSystemMetricToSource(metrics, flag);
    std::lock_guard<std::mutex> lock(mRecordMutex);
    mSystemMetrics.push_back(metrics);
}

std::vector<bool> TestPipeline::fetchResults() const {
    std::lock_guard<std::mutex> lock(mRecordMutex);
    return mFetchResults;
}

int TestPipeline::thresholdsReached() const {
    std::lock_guard<std::mutex> lock(mRecordMutex);
    return mThresholdsReached;
}

int TestPipeline::distributionCompletions() const {
    std::lock_guard<std::mutex> lock(mRecordMutex);
    return mDistributionCompletions;
}

std::vector<std::string> TestPipeline::downstreamSinksBuilt() const {
    std::lock_guard<std::mutex> lock(mRecordMutex);
    return mDownstreamSinks;
}

std::vector<TestPipeline::DropoutUpdate> TestPipeline::dropoutUpdates() const {
    std::lock_guard<std::mutex> lock(mRecordMutex);
    return mDropoutUpdates;
}

std::vector<std::map<std::string, std::string>> TestPipeline::systemMetricsToSource() const {
    std::lock_guard<std::mutex> lock(mRecordMutex);
    return mSystemMetrics;
}

std::vector<TestPipeline::Termination> TestPipeline::terminations() const {
    std::lock_guard<std::mutex> lock(mRecordMutex);
    return mTerminations;
}

int TestPipeline::fetchCompletions() const {
    std::lock_guard<std::mutex> lock(mRecordMutex);
    return mFetchCompletions;
}
}  // namespace test
}  // namespace Oxad
