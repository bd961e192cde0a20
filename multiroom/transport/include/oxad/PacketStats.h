// Per-packet statistics of a received RTP stream: every packet's transmit
// index, sequence number, recovery flag, send and receive time, written out
// every 50 packets as a printable batch (kept in a small history that is
// logged when it shows a gap) and as base64url bytes (sent as a metric).
#ifndef OXAD_PACKETSTATS_H
#define OXAD_PACKETSTATS_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "oxad/AudioPipeline.h"
#include "oxad/Chunk.h"
#include "oxad/RTPPacket.h"
#include "oxad/qzf/Filter.h"
#include "oxaengine_export.h"

namespace Oxad {
namespace PacketStats {

class OXA_EXPORT Encoder {
public:
    virtual ~Encoder();
    // Records of the current batch after this one.
    virtual size_t record(uint32_t ssrc, uint32_t transmitIndex, uint16_t sequenceNumber, uint64_t sendTimestamp,
                          uint64_t receiveTimestamp);
    // The batch encoded; the batch is emptied.
    virtual std::string flush(uint8_t rssi) = 0;
    virtual void clear();
    size_t size() const { return mCount; }

protected:
    explicit Encoder(uint32_t streamId) : mStreamId(streamId) {}

    uint32_t mStreamId;
    std::vector<uint32_t> mTransmitIndices;
    std::vector<uint16_t> mSequenceNumbers;
    std::vector<bool> mRecovery;
    std::vector<uint64_t> mSendTimestamps;
    std::vector<uint64_t> mReceiveTimestamps;
    size_t mCount = 0;
};

// 23 little-endian bytes a record (transmit index, sequence number,
// recovery flag, send and receive time), in base64url without padding.
class OXA_EXPORT Base64Encoder : public Encoder {
public:
    static constexpr size_t kRecordBytes = 23;
    explicit Base64Encoder(uint32_t streamId) : Encoder(streamId) {}
    std::string flush(uint8_t rssi) override;
};

// The printable form: fixed-width base-94 groups, a "~" before every run of
// consecutive transmit indices.
class OXA_EXPORT V1Encoder : public Encoder {
public:
    V1Encoder(uint32_t pipelineId, uint32_t streamId, const std::string &deviceTypeId, const std::string &deviceId,
              int wifiFrequencyMHz);
    std::string flush(uint8_t rssi) override;

    // The code of a device type: 1 to 39 for the known ones, 0 otherwise.
    static int deviceTypeCode(const std::string &deviceTypeId);
    // MurmurHash2 (32 bits) of the device id and the tag suffix, seed 0.
    static uint32_t deviceTag(const std::string &deviceId);

private:
    uint32_t mPipelineId;
    std::string mDeviceTypeId;
    std::string mDeviceId;
    int mWifiFrequency;
};

}  // namespace PacketStats

class OXA_EXPORT PacketStatsManager {
public:
    // The 20 newest printable batches, with their count of "~" beyond 3.
    class OXA_EXPORT History {
    public:
        static constexpr size_t kSlots = 20;
        size_t update(const std::string &batch);
        void dump(const std::string &prefix) const;
        void clear();
        size_t excessTotal() const { return mExcessTotal; }

    private:
        std::vector<std::string> mBatches = std::vector<std::string>(kSlots);
        std::vector<size_t> mExcess = std::vector<size_t>(kSlots, 0);
        size_t mExcessTotal = 0;
        size_t mNext = 0;
        size_t mStored = 0;
    };

    using Clock = std::function<long long()>;
    using Rssi = std::function<float()>;
    using MetricRecorder = std::function<void(const std::string &source, const std::string &name, int count,
                                              const std::map<std::string, std::string> &dimensions)>;

    static constexpr size_t kDataPieceSize = 128;

    PacketStatsManager(uint32_t pipelineId, uint32_t streamId, ClientId clientId, const std::string &deviceTypeId,
                       const std::string &deviceId, int wifiFrequencyMHz, bool emitMetrics, uint32_t flushThreshold,
                       Clock receiveClock, Rssi rssi, MetricRecorder recorder);

    void record(const std::shared_ptr<RTPPacket> &packet);
    bool shouldEmitAsMetrics() const { return mEmitMetrics; }
    const History &history() const { return mHistory; }

private:
    std::unique_ptr<PacketStats::Encoder> mTextEncoder;
    std::unique_ptr<PacketStats::Encoder> mBase64Encoder;
    History mHistory;
    uint32_t mFlushThreshold;
    std::string mStreamId;
    std::string mClientId;
    Clock mReceiveClock;
    Rssi mRssi;
    MetricRecorder mRecorder;
    bool mEmitMetrics;
};

// First in a received stream's chain: records every packet, forwards it.
class OXA_EXPORT PacketStatsDataSink : public qzf::SyncFilter<Chunk, Chunk> {
public:
    PacketStatsDataSink(std::shared_ptr<AudioPipeline::Fork> fork, bool emitMetrics, uint32_t flushThreshold);
    ~PacketStatsDataSink() override;
    const void *typeId() const override;
    const PacketStatsManager *manager() const { return mManager.get(); }

protected:
    void process(Chunk chunk) override;
    void eos() override { pushEos(); }

private:
    std::shared_ptr<AudioPipeline::Fork> mFork;
    std::unique_ptr<PacketStatsManager> mManager;
};

}  // namespace Oxad

#endif
