/*
 * Decrypts a media segment whose AAC samples are encrypted one by one inside a container that can
 * still be demuxed. decrypt() joins the stored initialization section and the segment in memory,
 * lets libavformat read that through the FFMpegInputBuffer callbacks, decrypts the audio packets
 * in place and writes them one after another into the output. With an mdat box, the output starts
 * with the segment's own bytes up to the samples; without one it is just the run of audio frames.
 * An initialization section the segment depends on has to be stored with writeToMediaInitSection()
 * before decrypt() is called.
 */
#include <cstring>
#include <memory>

#include "media/common/Logger.h"
#include "media/playlists/Decryption.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace Media {
namespace Sourcer {

using Common::LogEntry;

namespace {
const char *const kTag = "SampleAESDecrypter";
constexpr int kIoBufferSize = 4096;
constexpr size_t kClearLeader = 16;
constexpr size_t kAdtsHeader = 7;
constexpr size_t kAdtsHeaderWithCrc = 9;
constexpr int kIoError = -5;  // AVERROR(EIO)
// An array of characters, not a string literal, so that sizeof gives 4 and no terminating zero
// takes part in the comparison.
const uint8_t kMediaData[] = {'m', 'd', 'a', 't'};

// Position of the first "mdat" box type, or npos for a transport stream.
size_t findMediaData(const std::vector<uint8_t> &in) {
    // The size is added on the left because in.size() - 4 would wrap around for an input shorter
    // than the box type.
    for (size_t i = 0; i + sizeof kMediaData <= in.size(); ++i) {
        if (std::memcmp(in.data() + i, kMediaData, sizeof kMediaData) == 0) return i;
    }
    return std::string::npos;
}

// Owns the libavformat objects of one demux over memory.
struct AvInput {
    AVIOContext *io = nullptr;
    AVFormatContext *format = nullptr;
    // The format context goes first, as it still refers to io. avformat_close_input() leaves a
    // caller-supplied pb alone, so io is released here by hand.
    ~AvInput() {
        if (format != nullptr) avformat_close_input(&format);
        if (io != nullptr) {
            // libavformat may have replaced the buffer it was given, so the current one is freed
            // through io and not through the pointer av_malloc() returned.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

struct PacketDeleter {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
}  // namespace

SampleAESDecrypter::SampleAESDecrypter(std::vector<uint8_t> key, std::vector<uint8_t> iv)
    : AES128Decrypter(std::move(key), std::move(iv), false) {}

// Appends, so the section may arrive in several pieces. Space is reserved before anything is
// copied: if that throws, the bytes stored so far stay as they were and the caller gets false.
bool SampleAESDecrypter::writeToMediaInitSection(const std::vector<uint8_t> &section) {
    const size_t total = mMediaInitSection.size() + section.size();
    try {
        if (total > mMediaInitSection.capacity()) mMediaInitSection.reserve(total);
        mMediaInitSection.insert(mMediaInitSection.end(), section.begin(), section.end());
    } catch (const std::exception &) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "writeToMediaInitSection")
                                           .add("reason", "misExceedsMaxVectorCapacity")
                                           .add("size", total));
        return false;
    }
    return true;
}

std::vector<uint8_t> SampleAESDecrypter::prependMediaInitSection(const std::vector<uint8_t> &in) const {
    std::vector<uint8_t> joined;
    joined.reserve(mMediaInitSection.size() + in.size());
    joined.insert(joined.end(), mMediaInitSection.begin(), mMediaInitSection.end());
    joined.insert(joined.end(), in.begin(), in.end());
    return joined;
}

void SampleAESDecrypter::logAVError(const std::string &event, const std::string &reason, int averror) const {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // A nonzero result means libavutil has no description for the code; the bare number is logged
    // then.
    if (av_strerror(averror, text, sizeof text) == 0) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, event).add("reason", reason).add("message", text));
    } else {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, event).add("reason", reason).add("averror", averror));
    }
}

// Decrypts one sample in place. A sample too short to hold a whole block after its clear part is
// left as it is and counts as success.
bool SampleAESDecrypter::decryptSample(uint8_t *data, size_t size, bool fragmented) const {
    size_t start = 0;
    if (!fragmented) {
        // In an ADTS header the lowest bit of the second byte is set when there is no checksum. A
        // cleared bit means two more header bytes, so 9 + 16 = 25 bytes are skipped instead of 7 +
        // 16 = 23.
        const bool crc = size > 1 && (data[1] & 1) == 0;
        start = (crc ? kAdtsHeaderWithCrc : kAdtsHeader) + kClearLeader;
    }
    // start is compared first, so that size - start cannot wrap around.
    if (start >= size || size - start < kBlockSize) return true;
    // Rounds down to whole blocks; the rest stays untouched. With 16-byte AES blocks, a 400-byte
    // ADTS frame without checksum has 377 bytes after its first 23: 368 are decrypted and the last
    // 9 are kept.
    const size_t length = (size - start) / kBlockSize * kBlockSize;
    std::vector<uint8_t> clear;
    if (!decryptRange(data + start, length, &clear) || clear.size() != length) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "decrypt")
                                           .add("reason", "encryptedSizeNotEqualDecryptedSize")
                                           .add("encryptedSize", length)
                                           .add("decryptedSize", clear.size()));
        return false;
    }
    std::memcpy(data + start, clear.data(), length);
    return true;
}

// The result is built in a local vector and moved to out at the very end, so a failed call leaves
// the caller's data alone.
bool SampleAESDecrypter::decrypt(const std::vector<uint8_t> &in, std::vector<uint8_t> *out) const {
    const char *const event = "decrypt";
    Common::log(Common::LOG_STATS, LogEntry(kTag, event).add("reason", "begin"));
    if (out == nullptr || in.empty()) {
        Common::log(Common::LOG_ERROR,
                    LogEntry(kTag, event).add("reason", out == nullptr ? "nullDecryptedData" : "encryptedDataIsEmpty"));
        return false;
    }
    std::vector<uint8_t> result(in.size());
    size_t written = 0;
    const size_t mediaData = findMediaData(in);
    const bool fragmented = mediaData != std::string::npos;
    if (fragmented) {
        Common::log(Common::LOG_STATS,
                    LogEntry(kTag, "findMDATLocation").add("reason", "mdatLocation").add("position", mediaData));
        // The bytes up to and including the box type are copied unchanged. With "mdat" found at
        // 200, 204 bytes are copied and the first sample lands at 204.
        written = mediaData + sizeof kMediaData;
        std::memcpy(result.data(), in.data(), written);
    }
    // The initialization section serves the demuxer alone; none of it reaches result. source has
    // to be declared before input, so that it outlives the contexts whose callbacks point to it.
    FFMpegInputBuffer source(prependMediaInitSection(in));
    AvInput input;
    auto *buffer = static_cast<uint8_t *>(av_malloc(kIoBufferSize));
    if (buffer == nullptr) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, event).add("reason", "avBufferMallocFailed"));
        return false;
    }
    input.io = avio_alloc_context(buffer, kIoBufferSize, 0, &source, &FFMpegInputBuffer::readCallback, nullptr,
                                  &FFMpegInputBuffer::seekCallback);
    if (input.io == nullptr) {
        // Without an io context ~AvInput has nothing to free, so the buffer is released here; once
        // io exists, the buffer goes with it.
        av_free(buffer);
        Common::log(Common::LOG_ERROR, LogEntry(kTag, event).add("reason", "avBufferMallocFailed"));
        return false;
    }
    input.format = avformat_alloc_context();
    if (input.format == nullptr) return false;
    input.format->pb = input.io;
    // No URL is needed because pb is set, and the container format is probed from the data. On
    // failure libavformat frees the context and nulls the pointer, which is why ~AvInput tests it.
    const int opened = avformat_open_input(&input.format, nullptr, nullptr, nullptr);
    if (opened < 0) {
        logAVError("decryptFailed", "openInput", opened);
        return false;
    }
    int audio = -1;
    for (unsigned i = 0; i < input.format->nb_streams; ++i) {
        if (input.format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            audio = static_cast<int>(i);
            break;
        }
    }
    if (audio < 0) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, event).add("reason", "audioStreamNotFound"));
        return false;
    }
    const AVCodecID codec = input.format->streams[audio]->codecpar->codec_id;
    // One packet serves the whole loop: av_packet_unref() drops its payload before the next read,
    // and the deleter covers the early returns.
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    for (;;) {
        const int read = av_read_frame(input.format, packet.get());
        if (read == AVERROR_EOF) break;
        if (read < 0) {
            logAVError("sampleAESDecryptFailed", "av_read_frame() error", read);
            return false;
        }
        if (packet->stream_index != audio) {
            av_packet_unref(packet.get());
            continue;
        }
        if (codec != AV_CODEC_ID_AAC) {
            Common::log(Common::LOG_WARN,
                        LogEntry(kTag, event).add("reason", "unsupportedCodec").add("cid", static_cast<int>(codec)));
            return false;
        }
        const size_t size = static_cast<size_t>(packet->size);
        // Samples come from this segment; more than it holds means a broken demux.
        if (size > result.size() - written || !decryptSample(packet->data, size, fragmented)) {
            if (size > result.size() - written) {
                Common::log(Common::LOG_ERROR, LogEntry(kTag, event).add("reason", "samplesExceedSegment"));
            }
            return false;
        }
        std::memcpy(result.data() + written, packet->data, size);
        written += size;
        av_packet_unref(packet.get());
    }
    // Cuts off the room that container bytes took in the segment: 204 leading bytes and 700 bytes
    // of samples leave 904.
    result.resize(written);
    *out = std::move(result);
    return true;
}

int FFMpegInputBuffer::read(int size, uint8_t *buffer) {
    if (buffer == nullptr) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "read").add("reason", "dataIsNULL"));
        return 0;
    }
    const int64_t available = getSize() - mOffset;
    // Reading 10000 bytes in steps of 4096 gives 4096, 4096, 1808 and then 0, which readCallback()
    // turns into end of file.
    const int64_t n = std::min<int64_t>(size, available);
    if (n <= 0) return 0;
    std::memcpy(buffer, mData.data() + mOffset, static_cast<size_t>(n));
    mOffset += n;
    return static_cast<int>(n);
}

// The start and the end are valid positions: libavformat rewinds to the
// start after probing and may seek to the end of a short input.
bool FFMpegInputBuffer::setOffset(int64_t offset) {
    if (offset < 0 || offset > getSize()) return false;
    mOffset = offset;
    return true;
}

int FFMpegInputBuffer::readCallback(void *opaque, uint8_t *buffer, int size) {
    const char *const event = "avioRead";
    if (opaque == nullptr || buffer == nullptr) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, event).add("reason", opaque == nullptr ? "opaqueIsNULL" : "bufIsNULL"));
        return 0;
    }
    if (size <= 0) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, event).add("reason", "invalidBufSize").add("buf_size", size));
        return 0;
    }
    const int n = static_cast<FFMpegInputBuffer *>(opaque)->read(size, buffer);
    if (n < 0) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, event).add("reason", "readFailed"));
        return kIoError;
    }
    // libavformat takes 0 for "try again" in newer versions; end of data is EOF.
    return n == 0 ? AVERROR_EOF : n;
}

// Turns the request into an absolute position: SEEK_END with -100 on 1000 bytes gives 900.
// AVSEEK_SIZE only asks for the size and moves nothing. A target that setOffset() refuses leaves
// the position unchanged.
int64_t FFMpegInputBuffer::seekCallback(void *opaque, int64_t offset, int whence) {
    const char *const event = "avioSeek";
    if (opaque == nullptr) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, event).add("reason", "opaqueIsNULL"));
        return kIoError;
    }
    auto *self = static_cast<FFMpegInputBuffer *>(opaque);
    int64_t target = 0;
    switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = offset + self->getOffset(); break;
    case SEEK_END: target = offset + self->getSize(); break;
    case AVSEEK_SIZE: return self->getSize();
    default:
        Common::log(Common::LOG_ERROR, LogEntry(kTag, event).add("reason", "unHandledDefaultCase"));
        return kIoError;
    }
    return self->setOffset(target) ? target : kIoError;
}

}  // namespace Sourcer
}  // namespace Media
