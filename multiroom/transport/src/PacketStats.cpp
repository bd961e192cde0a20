/*
 * Keeps compact timing records of received packets and writes them out in batches. The data sink
 * watches chunks pass, hands those that parse as packets to the manager, and forwards them in any
 * case. The manager feeds a printable text encoder and, when metrics are on, a base64 encoder;
 * once the threshold is reached both are flushed together. Text batches go into a small ring that
 * is logged when a gap in the transmit indices shows up, while base64 batches go to the metric
 * recorder.
 */
#include "oxad/PacketStats.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "oxad/DeviceCluster.h"
#include "oxad/EngineConstants.h"
#include "oxad/Log.h"

namespace Oxad {
namespace PacketStats {
namespace {
constexpr uint32_t kBase = 94;
constexpr char kDigitZero = 32;
// Digits run from character 32 to 125, so '~' (126) can't occur inside a field and marks run
// boundaries without doubt; History::update counts on this.
constexpr char kRunMark = '~';
constexpr const char *kPrefix = " ~!";
constexpr const char *kUnknownDevice = "UNKNOWN";
// Appended to the device id before hashing, so tags of the same device
// compare across builds.
constexpr const char *kTagSuffix = "OXAstats";
constexpr uint64_t kNsPerUs = 1000;
constexpr double kNsPerMs = 1e6;

// The engine's device types, code = position + 1.
const char *const kDeviceTypes[] = {
    "OXA-SPK-A1", "OXA-SPK-A2", "OXA-SPK-A3", "OXA-SPK-B1", "OXA-SPK-B2", "OXA-SPK-B3", "OXA-SPK-C1", "OXA-SPK-C2",
    "OXA-SPK-C3", "OXA-SPK-D1", "OXA-SPK-D2", "OXA-SPK-D3", "OXA-SND-A1", "OXA-SND-A2", "OXA-SND-B1", "OXA-SND-B2",
    "OXA-SUB-A1", "OXA-SUB-A2", "OXA-SUB-B1", "OXA-DSP-A1", "OXA-DSP-A2", "OXA-DSP-B1", "OXA-DSP-B2", "OXA-TV-A1",
    "OXA-TV-A2",  "OXA-TV-B1",  "OXA-STK-A1", "OXA-STK-A2", "OXA-STK-B1", "OXA-AMP-A1", "OXA-AMP-B1", "OXA-PRT-A1",
    "OXA-PRT-A2", "OXA-PRT-B1", "OXA-CAR-A1", "OXA-CAR-B1", "OXA-HUB-A1", "OXA-HUB-B1", "OXA-DEV-X1",
};

uint64_t power(uint32_t width) {
    uint64_t p = 1;
    for (uint32_t i = 0; i < width; ++i) p *= kBase;
    return p;
}

// `width` base-94 digits, least significant first; the two largest values
// are reserved: the top one for "absent" where a field has that.
void putDigits(std::string &out, uint64_t value, uint32_t width, bool zeroIsAbsent = false) {
    // Width 2 covers 0 to 8835: 100 becomes digits 6 and 1, written "&!", and absent becomes "}}".
    // Values from 8834 up are held at 8834 instead of wrapping, so an overlong delay still reads
    // as long.
    const uint64_t range = power(width);
    if (zeroIsAbsent && value == 0) {
        value = range - 1;
    } else if (value >= range - 2) {
        value = range - 2;
    }
    for (uint32_t i = 0; i < width; ++i) {
        out.push_back(char(kDigitZero + value % kBase));
        value /= kBase;
    }
}

uint64_t roundedMs(int64_t ns) { return ns <= 0 ? 0 : uint64_t(std::llround(double(ns) / kNsPerMs)); }

void putLittleEndian(std::vector<uint8_t> &out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

std::string orUnknown(const std::string &text) { return text.empty() ? kUnknownDevice : text; }
}  // namespace

Encoder::~Encoder() = default;

size_t Encoder::record(uint32_t ssrc, uint32_t transmitIndex, uint16_t sequenceNumber, uint64_t sendTimestamp,
                       uint64_t receiveTimestamp) {
    // The five lists run in parallel: entry i of each belongs to the same packet, so they must
    // grow and be cleared together.
    mTransmitIndices.push_back(transmitIndex);
    mSequenceNumbers.push_back(sequenceNumber);
    // A recovery packet carries the complement of the stream id as its SSRC: for stream 5 that is
    // 4294967290.
    mRecovery.push_back(ssrc == ~mStreamId);
    mSendTimestamps.push_back(sendTimestamp);
    mReceiveTimestamps.push_back(receiveTimestamp);
    return ++mCount;
}

void Encoder::clear() {
    mTransmitIndices.clear();
    mSequenceNumbers.clear();
    mRecovery.clear();
    mSendTimestamps.clear();
    mReceiveTimestamps.clear();
    mCount = 0;
}

std::string Base64Encoder::flush(uint8_t rssi) {
    std::vector<uint8_t> bytes;
    bytes.reserve(mCount * kRecordBytes);
    // Each record takes 4 + 2 + 1 + 8 + 8 = 23 bytes, low byte first whatever the host's byte
    // order.
    for (size_t i = 0; i < mCount; ++i) {
        putLittleEndian(bytes, mTransmitIndices[i], 4);
        putLittleEndian(bytes, mSequenceNumbers[i], 2);
        bytes.push_back(mRecovery[i] ? 1 : 0);
        putLittleEndian(bytes, mSendTimestamps[i], 8);
        putLittleEndian(bytes, mReceiveTimestamps[i], 8);
    }
    clear();
    // Base64 needs 4 characters for every started 3 bytes, plus the terminating zero that
    // EVP_EncodeBlock writes. One record of 23 bytes gives 32 characters and a 33-byte buffer; the
    // resize drops the zero, and stripping the padding leaves 31.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&text[0]), bytes.data(), int(bytes.size()));
    text.resize(size_t(written > 0 ? written : 0));
    // The URL-safe alphabet, without padding.
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

V1Encoder::V1Encoder(uint32_t pipelineId, uint32_t streamId, const std::string &deviceTypeId,
                     const std::string &deviceId, int wifiFrequencyMHz)
    : Encoder(streamId),
      mPipelineId(pipelineId),
      mDeviceTypeId(orUnknown(deviceTypeId)),
      mDeviceId(orUnknown(deviceId)),
      mWifiFrequency(wifiFrequencyMHz) {}

// 0 stands for a type that isn't in the table. Codes follow from table order, so inserting or
// reordering entries changes what batches already written mean; new types belong at the end.
int V1Encoder::deviceTypeCode(const std::string &deviceTypeId) {
    for (size_t i = 0; i < std::size(kDeviceTypes); ++i) {
        if (deviceTypeId == kDeviceTypes[i]) return int(i + 1);
    }
    return 0;
}

// MurmurHash2 with seed 0 over the id and the suffix. Words are put together byte by byte, so the
// result doesn't depend on the host's byte order; changing a step would give the same device a
// different tag.
uint32_t V1Encoder::deviceTag(const std::string &deviceId) {
    const std::string key = deviceId + kTagSuffix;
    const uint32_t m = 0x5bd1e995;
    const int r = 24;
    int length = int(key.size());
    uint32_t h = 0 ^ uint32_t(length);
    const unsigned char *data = reinterpret_cast<const unsigned char *>(key.data());
    while (length >= 4) {
        uint32_t k = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
        k *= m;
        k ^= k >> r;
        k *= m;
        h *= m;
        h ^= k;
        data += 4;
        length -= 4;
    }
    switch (length) {
        case 3:
            h ^= uint32_t(data[2]) << 16;
            [[fallthrough]];
        case 2:
            h ^= uint32_t(data[1]) << 8;
            [[fallthrough]];
        case 1:
            h ^= data[0];
            h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

std::string V1Encoder::flush(uint8_t rssi) {
    if (mCount == 0) {
        std::fprintf(stderr, "W PacketStats::V1Encoder:%s:flush called, but no data was available\n",
                     "virtual std::string Oxad::PacketStats::V1Encoder::flush(uint8_t)");
        return std::string();
    }
    // The header is 13 characters: prefix 3, type 1, tag 4, a constant zero digit 1, frequency 2,
    // signal 1, pipeline 1. Three packets in one run then add 17 + 7 + 7 and the closing mark, 45
    // characters in all.
    std::string out = kPrefix;
    out.push_back(char(kDigitZero + deviceTypeCode(mDeviceTypeId)));
    putDigits(out, deviceTag(mDeviceId) % power(4), 4);
    putDigits(out, 0, 1);
    putDigits(out, uint64_t(mWifiFrequency > 0 ? mWifiFrequency : 0), 2, true);
    putDigits(out, rssi, 1, true);
    putDigits(out, mPipelineId % kBase, 1);
    uint64_t runBase = 0;
    for (size_t i = 0; i < mCount; ++i) {
        const uint64_t send = mSendTimestamps[i];
        // A run is a stretch of consecutive transmit indices. Its first packet carries the index
        // and the send time in microseconds modulo 94^6, about eight days; the others carry only
        // their send offset from that first packet, in milliseconds.
        if (i == 0 || mTransmitIndices[i] != mTransmitIndices[i - 1] + 1) {
            out.push_back(kRunMark);
            putDigits(out, mTransmitIndices[i], 5);
            putDigits(out, (send / kNsPerUs) % power(6), 6);
            runBase = send;
        } else {
            putDigits(out, roundedMs(int64_t(send - runBase)), 2);
        }
        // The sequence number is doubled so that the lowest bit can hold the recovery flag; the
        // result is 131071 at most, which fits three digits.
        putDigits(out, uint64_t(mSequenceNumbers[i]) * 2 + (mRecovery[i] ? 1 : 0), 3);
        putDigits(out, roundedMs(int64_t(mReceiveTimestamps[i] - send)), 2);
    }
    out.push_back(kRunMark);
    clear();
    return out;
}

}  // namespace PacketStats

size_t PacketStatsManager::History::update(const std::string &batch) {
    // A batch with one run has three marks: one in the prefix, one opening the run and one closing
    // the batch. Each further mark means a new run, so the excess is the number of breaks in the
    // transmit indices.
    const size_t marks = size_t(std::count(batch.begin(), batch.end(), '~'));
    const size_t excess = marks > 3 ? marks - 3 : 0;
    // The total is kept by taking out the overwritten slot's share and adding the new one, so it
    // matches the batches held.
    mExcessTotal = mExcessTotal - mExcess[mNext] + excess;
    mBatches[mNext] = batch;
    mExcess[mNext] = excess;
    mNext = (mNext + 1) % kSlots;
    return ++mStored;
}

void PacketStatsManager::History::dump(const std::string &prefix) const {
    const size_t held = std::min(mStored, kSlots);
    for (size_t i = 0; i < held; ++i) {
        // Walks from the oldest batch to the newest. With 4 full slots and mNext at 1 the order is
        // 1, 2, 3, 0.
        const size_t slot = (mNext + kSlots - held + i) % kSlots;
        base::LogMessage(3, "PacketStatsManager").stream() << prefix << ":" << mBatches[slot];
    }
}

void PacketStatsManager::History::clear() {
    std::fill(mBatches.begin(), mBatches.end(), std::string());
    std::fill(mExcess.begin(), mExcess.end(), 0);
    mExcessTotal = 0;
    mNext = 0;
    mStored = 0;
}

PacketStatsManager::PacketStatsManager(uint32_t pipelineId, uint32_t streamId, ClientId clientId,
                                       const std::string &deviceTypeId, const std::string &deviceId,
                                       int wifiFrequencyMHz, bool emitMetrics, uint32_t flushThreshold,
                                       Clock receiveClock, Rssi rssi, MetricRecorder recorder)
    : mTextEncoder(new PacketStats::V1Encoder(pipelineId, streamId, deviceTypeId, deviceId, wifiFrequencyMHz)),
      mBase64Encoder(new PacketStats::Base64Encoder(streamId)),
      mFlushThreshold(flushThreshold == 0 ? 1 : flushThreshold),
      mStreamId(std::to_string(streamId)),
      mClientId(std::to_string(int(clientId))),
      mReceiveClock(std::move(receiveClock)),
      mRssi(std::move(rssi)),
      mRecorder(std::move(recorder)),
      mEmitMetrics(emitMetrics) {
    if (wifiFrequencyMHz == 0) base::LogMessage(3, "PacketStatsManager").stream() << "Constructor:" << "wifiFrequency: Unknown";
    base::LogMessage(3, "PacketStatsManager").stream() << "Constructor:" << "emitMetrics: " << emitMetrics;
}

void PacketStatsManager::record(const std::shared_ptr<RTPPacket> &packet) {
    if (!packet || !packet->isTransmitIndexSupported()) return;
    const uint64_t send = uint64_t(packet->getSendTimestamp());
    const long long now = mReceiveClock ? mReceiveClock() : 0;
    // Receive is never put before send, so the delay can't go negative; without a usable clock it
    // is 0.
    const uint64_t receive = std::max(uint64_t(now > 0 ? now : 0), send);
    const size_t held = mTextEncoder->record(packet->ssrcIdentifier(), packet->transmitIndex(),
                                             packet->sequenceNumber(), send, receive);
    // Filled only under the flag that also flushes it, or its lists would grow without end.
    if (mEmitMetrics) {
        mBase64Encoder->record(packet->ssrcIdentifier(), packet->transmitIndex(), packet->sequenceNumber(), send,
                               receive);
    }
    if (held < mFlushThreshold) return;
    const float signal = mRssi ? mRssi() : 0.0f;
    // Signal strength is stored as a rounded magnitude: -57.4 becomes 57.
    const uint8_t rssi = uint8_t(std::lround(std::fabs(signal)));
    mHistory.update(mTextEncoder->flush(rssi));
    if (mEmitMetrics) {
        const std::string data = mBase64Encoder->flush(rssi);
        std::map<std::string, std::string> dimensions = {
            {"streamId", mStreamId}, {"encoding", "base64url"}, {"clientId", mClientId}};
        for (size_t k = 0; k * kDataPieceSize < data.size(); ++k) {
            dimensions["data_" + std::to_string(k)] = data.substr(k * kDataPieceSize, kDataPieceSize);
        }
        if (mRecorder) mRecorder("PacketStatsManager", "CombinedStats", 1, dimensions);
    }
    // The history is emptied after each dump, so a nonzero total comes from the batch just stored;
    // the earlier ones are logged with it as context.
    if (mHistory.excessTotal() != 0) {
        mHistory.dump("OXAStats");
        mHistory.clear();
    }
}

PacketStatsDataSink::PacketStatsDataSink(std::shared_ptr<AudioPipeline::Fork> fork, bool emitMetrics,
                                         uint32_t flushThreshold)
    : mFork(std::move(fork)) {
    std::shared_ptr<AudioPipeline> pipeline = mFork ? mFork->pipeline().lock() : nullptr;
    // Without a pipeline mManager stays null and process only forwards chunks.
    if (!pipeline) {
        OXAD_LOG(kLogWarning, "PacketStatsDataSink:Constructor:null pipeline");
        return;
    }
    std::string deviceId;
    if (std::shared_ptr<DeviceClusterManager> clusters = Vp::get(Vp::mdcm)) {
        if (std::shared_ptr<Device> local = clusters->localDevice()) deviceId = local->uniqueId();
    }
    OSInterface *osi = Vp::mosi;
    mManager.reset(new PacketStatsManager(
        pipeline->id(), pipeline->oxaspStreamId(), pipeline->clientId(), osi ? osi->getDeviceTypeId() : std::string(),
        deviceId, osi ? osi->getWifiFrequency() : 0, emitMetrics, flushThreshold,
        [] {
            OSInterface *os = Vp::mosi;
            return os ? os->currentCommonTimeNs() : 0LL;
        },
        [] {
            OSInterface *os = Vp::mosi;
            return os ? os->getRSSI() : 0.0f;
        },
        [](const std::string &source, const std::string &name, int count,
           const std::map<std::string, std::string> &dimensions) {
            if (OSInterface *os = Vp::mosi)
                os->recordCounterMetric("oxad", source, name, count, dimensions, metrics::kEmptyTaviraMetricId);
        }));
}

PacketStatsDataSink::~PacketStatsDataSink() { disconnectAll(); }

const void *PacketStatsDataSink::typeId() const { return &constants::kKindPacketStats; }

void PacketStatsDataSink::process(Chunk chunk) {
    if (mManager && chunk.data) {
        if (std::shared_ptr<RTPPacket> packet = RTPPacket::overlay(chunk.data->buffer, chunk.data->size, true)) {
            mManager->record(packet);
        }
    }
    push(std::move(chunk));
}

}  // namespace Oxad
