/*
 * Finds a stream's bitrate while its chunks pass through unchanged. process() looks for it only
 * while mBitrate is 0: Ogg output gets a fixed figure at once, and other output has each chunk
 * scanned for an MPEG audio frame header. After kMaxAttempts chunks without a usable header a
 * default is stored, and from then on chunks are only forwarded.
 */
#include "oxad/BitrateExtractorDataSink.h"

#include "oxad/EngineConstants.h"
#include "oxad/Log.h"

namespace Oxad {
namespace {
// A kbit counts as 1024 bits here, so a 128 kbit/s header is stored as 131072, not 128000.
constexpr uint32_t kBitsPerKbit = 1024;
constexpr size_t kMinChunkBytes = 3;
constexpr size_t kHeaderBytes = 4;
constexpr const char *kOggMime = "audio/ogg";

constexpr uint8_t kVersionMpeg1 = 3;
constexpr uint8_t kVersionMpeg2 = 2;
constexpr uint8_t kVersionReserved = 1;
constexpr uint8_t kLayerReserved = 0;
constexpr uint8_t kSampleRateReserved = 3;

// kbit/s by bit-rate index, for MPEG-1 layers I, II, III and MPEG-2
// layer I and layers II and III; indexes 0 (free) and 15 (bad) give 0.
constexpr uint16_t kMpeg1Kbps[3][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
};
constexpr uint16_t kMpeg2Kbps[2][16] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};

// The kbit/s of a frame header at `p`, 0 when it is none or gives none.
uint32_t headerKbps(const uint8_t *p) {
    // The sync mark is eleven set bits: the whole first byte and the top three bits of the second.
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
    const uint8_t version = (p[1] >> 3) & 0x3;
    const uint8_t layerBits = (p[1] >> 1) & 0x3;
    if (version == kVersionReserved || layerBits == kLayerReserved) return 0;
    if (((p[2] >> 2) & 0x3) == kSampleRateReserved) return 0;
    // Example: FF FB 90 has version 3 and layer bits 1, so layer is 2 (III); index 9 then gives
    // 128 kbit/s.
    const uint8_t index = p[2] >> 4;
    const int layer = 3 - layerBits;  // 0: layer I, 1: II, 2: III
    if (version == kVersionMpeg1) return kMpeg1Kbps[layer][index];
    if (version == kVersionMpeg2) return kMpeg2Kbps[layer == 0 ? 0 : 1][index];
    return 0;  // MPEG-2.5 is not taken
}
}  // namespace

BitrateExtractorDataSink::BitrateExtractorDataSink(std::shared_ptr<AudioPipeline::Fork> fork)
    : mFork(std::move(fork)) {}

BitrateExtractorDataSink::~BitrateExtractorDataSink() { disconnectAll(); }

const void *BitrateExtractorDataSink::typeId() const { return &constants::kKindBitrateExtractor; }

uint32_t BitrateExtractorDataSink::scanMp3Kbps(const uint8_t *bytes, size_t size) {
    if (!bytes) return 0;
    // A frame may start anywhere in the chunk, so each offset is tried while four bytes remain to
    // be read.
    for (size_t p = 0; p + kHeaderBytes <= size; ++p) {
        if (const uint32_t kbps = headerKbps(bytes + p)) return kbps;
    }
    return 0;
}

uint32_t BitrateExtractorDataSink::extractOggBitrate(const Chunk &) {
    OXAD_LOG(kLogInfo, "BitrateExtractorDataSink:extractOggBitrate:usingDefaultBitrate=%u", kOggBitrate);
    return kOggBitrate;
}

uint32_t BitrateExtractorDataSink::extractMp3Bitrate(const Chunk &chunk) {
    const size_t size = chunk.data ? chunk.data->size : 0;
    if (size < kMinChunkBytes) return 0;
    if (const uint32_t kbps = scanMp3Kbps(chunk.data->buffer, size)) {
        const uint32_t bitrate = kbps * kBitsPerKbit;
        OXAD_LOG(kLogInfo, "BitrateExtractorDataSink:extractBitrate:extractedBitrate=%u", bitrate);
        return bitrate;
    }
    // Chunks under kMinChunkBytes have returned before this and don't count as attempts. Returning
    // 0 keeps mBitrate at 0, which makes process() try the next chunk.
    if (++mAttempts < kMaxAttempts) return 0;
    OXAD_LOG(kLogInfo, "BitrateExtractorDataSink:extractBitrate:usingDefaultBitrate=%u", kDefaultBitrate);
    return kDefaultBitrate;
}

void BitrateExtractorDataSink::process(Chunk chunk) {
    if (mBitrate == 0) {
        // Without a fork the MIME type is unknown and the chunk is scanned as MPEG audio.
        const bool ogg = mFork && mFork->outputMimeType() == kOggMime;
        mBitrate = ogg ? extractOggBitrate(chunk) : extractMp3Bitrate(chunk);
    }
    push(std::move(chunk));
}

}  // namespace Oxad
