/* Opus coding through the stream sinks beside direct libopus calls, in one
 * run on the same PCM.
 *
 * PCM: 60 s of 48 kHz stereo, a mix of tones and noise made here. The sink
 * side pushes it in 20 ms chunks through the Opus encoder sink (framing,
 * chunk per packet, position and format of every packet) and the packets
 * through the Opus decoder sink (timeline, pre-skip, chunk per frame); the
 * floor calls the same libopus multistream encoder (restricted low delay,
 * unconstrained VBR at 128 kbit/s) and decoder frame by frame on the same
 * PCM and packets, nothing around them. Both sides' packets are checked
 * byte for byte equal, and both sides' decoded PCM sample for sample (the
 * sink drops the encoder's 120-sample delay, the floor is compared from
 * there).
 *
 * The two sides work in turns of one second of audio, the one that goes
 * first alternating, so both meet the machine in the same state; the
 * sink's output is copied out and let go as a player would take it.
 *
 * Figures: the real-time factor of each side (seconds of audio per second
 * of this thread's CPU) in its best round, and the median over the rounds
 * of the ratio sink / direct. Target: the sinks reach at least 0.9 times
 * the direct calls' real-time factor, encoding and decoding each. */
#include <opus_multistream.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "oxad/AdaptiveQualityManager.h"
#include "oxad/BootTimeClock.h"
#include "oxad/OpusDecoderDataSink.h"
#include "oxad/OpusEncoderDataSink.h"
#include "oxad/Vp.h"
#include "oxad/qzf/Stream.h"

namespace {

using namespace Oxad;

constexpr int kChannels = 2;
constexpr int kRate = 48000;
constexpr int kFrame = 960;
constexpr int kSeconds = 60;
constexpr int kFrames = kSeconds * kRate / kFrame;
constexpr int kRounds = 5;
constexpr int kMaxPacket = 320;
constexpr int kLookahead = 120;
constexpr int kBitrate = 128000;
constexpr double kTarget = 0.9;

int64_t cpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::vector<int16_t> makePcm() {
    std::vector<int16_t> pcm(size_t(kSeconds) * kRate * kChannels);
    uint64_t noise = 0x9e3779b97f4a7c15ULL;
    for (size_t f = 0; f < pcm.size() / kChannels; ++f) {
        noise = noise * 6364136223846793005ULL + 1442695040888963407ULL;
        const double n = double(int32_t(noise >> 32)) / 2147483648.0;
        const double t = double(f) / kRate;
        pcm[2 * f] = int16_t(9000 * std::sin(2 * M_PI * 440 * t) + 3000 * std::sin(2 * M_PI * 3300 * t) + 1500 * n);
        pcm[2 * f + 1] = int16_t(7000 * std::sin(2 * M_PI * 660 * t) + 2500 * n);
    }
    return pcm;
}

// Takes what reaches it as a player or a socket would: the bytes are
// copied out (into memory set aside and touched beforehand, as the direct
// side's output is) and the chunk is let go, so the heap recycles the
// sink's buffers as it does in a running pipeline.
class Collector : public qzf::Receiver<Chunk> {
public:
    explicit Collector(size_t capacity) : bytes(capacity, '\0') {}
    ~Collector() override { leaveSenders(); }
    const void *typeId() const override { return &kTag; }
    void onData(Chunk chunk) override {
        const uint32_t size = chunk.data ? chunk.data->size : 0;
        if (used + size > bytes.size()) {
            failed = true;
            return;
        }
        if (size > 0) std::memcpy(&bytes[used], chunk.data->buffer, size);
        sizes.push_back(size);
        used += size;
    }
    void onEos() override {}
    void onError(std::exception_ptr) override { failed = true; }
    std::string bytes;
    size_t used = 0;
    std::vector<uint32_t> sizes;
    bool failed = false;

private:
    static constexpr char kTag = 0;
};

using Packets = std::vector<std::string>;

// Both sides of one direction, worked in turns of one second of audio each
// (the side that goes first alternating), so that both meet the machine in
// the same state; each side's CPU is summed over its turns.
struct Sides {
    int64_t sinkNs = 0;
    int64_t directNs = 0;
};

template <typename SinkTurn, typename DirectTurn>
Sides inTurns(int turns, const SinkTurn &sinkTurn, const DirectTurn &directTurn) {
    Sides sides;
    for (int turn = 0; turn < turns; ++turn) {
        for (int side = 0; side < 2; ++side) {
            const bool sink = (side == 0) == (turn % 2 == 0);
            const int64_t t0 = cpuNs();
            if (sink) {
                sinkTurn(turn);
            } else {
                directTurn(turn);
            }
            (sink ? sides.sinkNs : sides.directNs) += cpuNs() - t0;
        }
    }
    return sides;
}

constexpr int kFramesPerTurn = kRate / kFrame;
constexpr int kTurns = kFrames / kFramesPerTurn;

struct EncodeRound {
    Sides sides;
    bool equal;
    Packets packets;
};

EncodeRound encodeRound(const std::vector<int16_t> &pcm) {
    // The sink's chunks come made, as a fetcher hands them over.
    const uint32_t chunkBytes = kFrame * kChannels * 2;
    std::vector<Chunk> in;
    in.reserve(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(pcm.data()) + size_t(i) * chunkBytes;
        in.push_back(Chunk(Chunk::copyOf(bytes, chunkBytes), Chunk::kNoTimestamp, false, OutputAudioFormat(), false,
                           nullptr));
    }
    auto head = std::make_shared<qzf::Sender<Chunk>>();
    auto sink = qzf::connect(head, std::make_shared<OpusEncoderDataSink>(kChannels));
    auto out = qzf::connect(sink, std::make_shared<Collector>(size_t(kFrames) * kMaxPacket));
    out->sizes.reserve(kFrames + 2);

    const unsigned char mapping[kChannels] = {0, 1};
    int error = 0;
    OpusMSEncoder *encoder = opus_multistream_encoder_create(kRate, kChannels, 1, 1, mapping,
                                                             OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error);
    opus_multistream_encoder_ctl(encoder, OPUS_SET_VBR(1));
    opus_multistream_encoder_ctl(encoder, OPUS_SET_VBR_CONSTRAINT(0));
    opus_multistream_encoder_ctl(encoder, OPUS_SET_BITRATE(kBitrate));
    std::vector<unsigned char> direct(size_t(kFrames) * kMaxPacket);
    std::vector<int> sizes(kFrames);

    EncodeRound round;
    round.sides = inTurns(
        kTurns,
        [&](int turn) {
            for (int i = turn * kFramesPerTurn; i < (turn + 1) * kFramesPerTurn; ++i) head->push(in[size_t(i)]);
        },
        [&](int turn) {
            for (int i = turn * kFramesPerTurn; i < (turn + 1) * kFramesPerTurn; ++i) {
                sizes[size_t(i)] = opus_multistream_encode(encoder, pcm.data() + size_t(i) * kFrame * kChannels,
                                                           kFrame, direct.data() + size_t(i) * kMaxPacket, kMaxPacket);
            }
        });
    opus_multistream_encoder_destroy(encoder);
    for (int i = 0; i < kFrames; ++i) {
        round.packets.emplace_back(reinterpret_cast<const char *>(direct.data()) + size_t(i) * kMaxPacket,
                                   size_t(std::max(0, sizes[size_t(i)])));
    }
    round.equal = !out->failed && out->sizes.size() == round.packets.size();
    size_t at = 0;
    for (size_t i = 0; round.equal && i < out->sizes.size(); ++i) {
        round.equal = out->bytes.compare(at, out->sizes[i], round.packets[i]) == 0;
        at += out->sizes[i];
    }
    return round;
}

struct DecodeRound {
    Sides sides;
    bool equal;
};

DecodeRound decodeRound(const Packets &packets) {
    std::vector<Chunk> in;
    in.reserve(packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        in.push_back(Chunk(Chunk::copyOf(reinterpret_cast<const uint8_t *>(packets[i].data()), uint32_t(packets[i].size())),
                           int64_t(i + 1) * kFrame, true, OutputAudioFormat(), false, nullptr));
    }
    auto head = std::make_shared<qzf::Sender<Chunk>>();
    auto sink = qzf::connect(head, std::make_shared<OpusDecoderDataSink>(nullptr, kChannels, 0, kLookahead));
    auto out = qzf::connect(sink, std::make_shared<Collector>(packets.size() * kFrame * kChannels * 2));
    out->sizes.reserve(packets.size());

    const unsigned char mapping[kChannels] = {0, 1};
    int error = 0;
    OpusMSDecoder *decoder = opus_multistream_decoder_create(kRate, kChannels, 1, 1, mapping, &error);
    std::vector<int16_t> direct(packets.size() * kFrame * kChannels);
    int failures = 0;

    DecodeRound round;
    round.sides = inTurns(
        kTurns,
        [&](int turn) {
            for (int i = turn * kFramesPerTurn; i < (turn + 1) * kFramesPerTurn; ++i) head->push(in[size_t(i)]);
        },
        [&](int turn) {
            for (int i = turn * kFramesPerTurn; i < (turn + 1) * kFramesPerTurn; ++i) {
                const std::string &p = packets[size_t(i)];
                failures += opus_multistream_decode(decoder, reinterpret_cast<const unsigned char *>(p.data()),
                                                    opus_int32(p.size()), direct.data() + size_t(i) * kFrame * kChannels,
                                                    kFrame, 0) != kFrame;
            }
        });
    opus_multistream_decoder_destroy(decoder);
    std::vector<int16_t> ours(out->used / 2);
    if (!ours.empty()) std::memcpy(ours.data(), out->bytes.data(), ours.size() * 2);
    // The sink drops the encoder's delay; the direct output is compared
    // from there.
    const size_t skip = size_t(kLookahead) * kChannels;
    round.equal = failures == 0 && !out->failed && ours.size() + skip == direct.size() &&
                  std::equal(ours.begin(), ours.end(), direct.begin() + skip);
    return round;
}

double realTime(int64_t ns) { return double(kSeconds) / (double(ns) / 1e9); }

}  // namespace

int main() {
    Vp::set<BootTimeClock>(Vp::mbootTimeClock, std::make_shared<BootTimeClockImpl>());
    Vp::set(Vp::maqm, std::make_shared<AdaptiveQualityManager>());
    bench::Report report;
    const std::vector<int16_t> pcm = makePcm();
    int64_t sinkEnc = INT64_MAX, directEnc = INT64_MAX, sinkDec = INT64_MAX, directDec = INT64_MAX;
    std::vector<double> encRatios, decRatios;
    bool packetsEqual = true, pcmEqual = true;
    for (int r = 0; r < kRounds; ++r) {
        const EncodeRound enc = encodeRound(pcm);
        const DecodeRound dec = decodeRound(enc.packets);
        packetsEqual = packetsEqual && enc.equal;
        pcmEqual = pcmEqual && dec.equal;
        sinkEnc = std::min(sinkEnc, enc.sides.sinkNs);
        directEnc = std::min(directEnc, enc.sides.directNs);
        sinkDec = std::min(sinkDec, dec.sides.sinkNs);
        directDec = std::min(directDec, dec.sides.directNs);
        encRatios.push_back(double(enc.sides.directNs) / double(enc.sides.sinkNs));
        decRatios.push_back(double(dec.sides.directNs) / double(dec.sides.sinkNs));
    }
    std::printf("codecs: Opus of %d s of 48 kHz stereo in 20 ms frames, 128 kbit/s VBR, %d rounds, the sides in turns "
                "of 1 s; real-time factors of the best round, ratio sink / direct the median of the rounds'\n",
                kSeconds, kRounds);
    report.expect(packetsEqual, "the encoder sink's packets differ from libopus's");
    report.expect(pcmEqual, "the decoder sink's PCM differs from libopus's");
    report.compare("Opus encoding through the sink vs direct libopus calls", realTime(sinkEnc), realTime(directEnc),
                   "x real time", bench::median(encRatios), bench::atLeast(kTarget));
    report.compare("Opus decoding through the sink vs direct libopus calls", realTime(sinkDec), realTime(directDec),
                   "x real time", bench::median(decRatios), bench::atLeast(kTarget));
    Vp::clearAll();
    return report.exitCode();
}
