/*
 * Turns a stream of audio chunks into a WAV or RF64 byte stream by sending one header ahead of the
 * data. The header is built from the first chunk that carries a format, and chunks arriving before
 * that one are dropped. It goes out before the length of the data is known, so its size fields
 * hold huge fixed values.
 */
#include "oxad/WAVDataSink.h"

#include <cstring>
#include <memory>

#include "oxad/EngineConstants.h"
#include "oxad/Log.h"

namespace Oxad {
namespace {
constexpr uint16_t kFormatPCM = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint32_t kFmtChunkSize = 16;
// Larger than kOpenDataSize by 36, the header bytes after this field: 4 for WAVE, 24 for the fmt
// chunk, 8 for the data chunk's id and size.
constexpr uint32_t kOpenRiffSize = 0xFFFFFFF7u;
constexpr uint32_t kOpenDataSize = 0xFFFFFFD3u;
constexpr uint32_t kRF64Marker = 0xFFFFFFFFu;
constexpr uint32_t kDs64Size = 28;
// Even at 64 channels of 8 bytes, a block of 512, the product is 2^64 - 512, so adding
// kRF64RiffOverData still fits in 64 bits.
constexpr uint64_t kRF64SampleCount = 0x007FFFFFFFFFFFFFULL;
// WAVE takes 4, the ds64 chunk 36, the fmt chunk 24 and the data chunk's id and size 8.
constexpr uint64_t kRF64RiffOverData = 72;

class Writer {
public:
    explicit Writer(std::vector<uint8_t> &out) : mOut(out) {}
    void text(const char *four) { mOut.insert(mOut.end(), four, four + 4); }
    void u16(uint16_t v) { little(v, 2); }
    void u32(uint32_t v) { little(v, 4); }
    void u64(uint64_t v) { little(v, 8); }

private:
    // Shifting out the low byte first gives little-endian fields whatever the host's byte order.
    void little(uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) mOut.push_back(uint8_t(v >> (8 * i)));
    }
    std::vector<uint8_t> &mOut;
};

uint16_t bitsPerSample(OxadSampleFormat format) {
    switch (format) {
        case kSampleFormatU8:
        case kSampleFormatU8P: return 8;
        case kSampleFormatS16:
        case kSampleFormatS16P: return 16;
        case kSampleFormatS32:
        case kSampleFormatS32P:
        case kSampleFormatFlt:
        case kSampleFormatFltP: return 32;
        case kSampleFormatDbl:
        case kSampleFormatDblP:
        case kSampleFormatS64:
        case kSampleFormatS64P: return 64;
        default: return 0;
    }
}

uint16_t bitsSet(uint64_t mask) {
    uint16_t n = 0;
    // Each pass clears the lowest set bit, so a mask of 0x3F counts 6 channels.
    for (; mask != 0; mask &= mask - 1) ++n;
    return n;
}
}  // namespace

WAVDataSink::WAVDataSink(bool rf64) : mRF64(rf64) {}

WAVDataSink::~WAVDataSink() { disconnectAll(); }

const void *WAVDataSink::typeId() const { return &constants::kKindWAVDataSink; }

std::vector<uint8_t> WAVDataSink::header(const OutputAudioFormat &format, bool rf64) {
    const uint16_t channels = bitsSet(format.channelLayout);
    const uint32_t rate = format.sampleRate;
    const uint16_t bits = bitsPerSample(format.sampleFormat);
    const uint16_t tag = bits <= 16 ? kFormatPCM : kFormatFloat;
    // 48000 Hz stereo at 16 bits gives 192000 here and a blockAlign of 4.
    const uint32_t byteRate = rate * channels * bits / 8;
    const uint16_t blockAlign = uint16_t(channels * bits / 8);
    std::vector<uint8_t> out;
    out.reserve(rf64 ? kRF64HeaderSize : kWAVHeaderSize);
    Writer w(out);
    if (rf64) {
        const uint64_t dataSize = kRF64SampleCount * blockAlign;
        w.text("RF64");
        w.u32(kRF64Marker);
        w.text("WAVE");
        w.text("ds64");
        w.u32(kDs64Size);
        w.u64(dataSize + kRF64RiffOverData);
        w.u64(dataSize);
        w.u64(kRF64SampleCount);
        w.u32(0);  // table length
    } else {
        w.text("RIFF");
        w.u32(kOpenRiffSize);
        w.text("WAVE");
    }
    w.text("fmt ");
    w.u32(kFmtChunkSize);
    w.u16(tag);
    w.u16(channels);
    w.u32(rate);
    w.u32(byteRate);
    w.u16(blockAlign);
    w.u16(bits);
    w.text("data");
    // In RF64 the all-ones marker sends readers to ds64 for the real 64-bit size.
    w.u32(rf64 ? kRF64Marker : kOpenDataSize);
    return out;
}

bool WAVDataSink::pushHeader(const Chunk &chunk) {
    // A later change of format adds no second header.
    if (mHeaderSent) return true;
    if (!chunk.hasFormat) {
        OXAD_LOG(kLogWarning, "WAVDataSink:pushHeader:id=%u can't push header without chunk's format", unsigned(cid()));
        return false;
    }
    const std::vector<uint8_t> bytes = header(chunk.format, mRF64);
    push(Chunk(Chunk::copyOf(bytes.data(), uint32_t(bytes.size())), Chunk::kNoTimestamp, false, OutputAudioFormat(),
               false, nullptr));
    mHeaderSent = true;
    return true;
}

void WAVDataSink::process(Chunk chunk) {
    if (pushHeader(chunk)) push(std::move(chunk));
}

}  // namespace Oxad
