/*
 * Turns the bytes of a RIFF WAVE file into float samples grouped by channel. readWavFile loads the
 * whole file and hands it to decodeWav, which walks the chunks in order, lets parseFormat fill a
 * Format and passes the first data chunk after it to decodeSamples. The fmt chunk must therefore
 * come before data. A failure returns false through fail, and *out is written only once everything
 * has been accepted, so a refused input leaves it as it was.
 */
#include "voxdsp/wav_reader.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace voxdsp {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr size_t kRiffHeader = 12;
constexpr size_t kChunkHeader = 8;
constexpr size_t kFmtMinimum = 16;
constexpr size_t kExtensibleFmt = 40;
// The sub-format begins with the real format tag, so the two bytes here replace 0xFFFE.
constexpr size_t kSubFormatOffset = 24;
constexpr int32_t kMaxChannels = 64;

uint16_t get16(const uint8_t *at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
uint32_t get32(const uint8_t *at) { return get16(at) | static_cast<uint32_t>(get16(at + 2)) << 16; }

bool fail(std::string *error, const char *what) {
    if (error) *error = what;
    return false;
}

struct Format {
    uint16_t tag = 0;
    int32_t channels = 0;
    int32_t rate = 0;
    int32_t bits = 0;
};

bool parseFormat(const uint8_t *chunk, size_t size, Format *f, std::string *error) {
    if (size < kFmtMinimum) return fail(error, "fmt chunk too short");
    f->tag = get16(chunk);
    f->channels = get16(chunk + 2);
    // A rate above 2147483647 is clamped to it, since a plain cast could turn it negative.
    f->rate = static_cast<int32_t>(std::min<uint32_t>(get32(chunk + 4), std::numeric_limits<int32_t>::max()));
    f->bits = get16(chunk + 14);
    if (f->tag == kFormatExtensible) {
        if (size < kExtensibleFmt) return fail(error, "extensible fmt chunk too short");
        f->tag = get16(chunk + kSubFormatOffset);
    }
    const bool pcm16 = f->tag == kFormatPcm && f->bits == 16;
    const bool float32 = f->tag == kFormatFloat && f->bits == 32;
    if (!pcm16 && !float32) return fail(error, "only 16-bit PCM and 32-bit float samples are read");
    // At least one channel keeps frameBytes in decodeSamples above zero, so its division is
    // defined.
    if (f->channels < 1 || f->channels > kMaxChannels) return fail(error, "bad channel count");
    if (f->rate < 1) return fail(error, "bad sample rate");
    return true;
}

void decodeSamples(const uint8_t *data, size_t size, const Format &f, WavData *out) {
    const size_t bytes = static_cast<size_t>(f.bits / 8);
    const size_t frameBytes = bytes * static_cast<size_t>(f.channels);
    out->channels = f.channels;
    out->sampleRate = f.rate;
    // Integer division drops a partial last frame: 10 bytes of 16-bit stereo make 10 / 4 = 2
    // frames.
    out->frames = static_cast<int64_t>(size / frameBytes);
    out->samples.assign(static_cast<size_t>(out->frames) * static_cast<size_t>(f.channels), 0.0f);
    for (int64_t i = 0; i < out->frames; ++i)
        for (int32_t c = 0; c < f.channels; ++c) {
            const uint8_t *at = data + static_cast<size_t>(i) * frameBytes + static_cast<size_t>(c) * bytes;
            float v;
            if (f.tag == kFormatPcm) {
                // The int16_t cast restores the sign: 0x8000 becomes -32768 and then -1.0, while
                // 32767 stays just under 1.0.
                v = static_cast<float>(static_cast<int16_t>(get16(at))) / 32768.0f;
            } else {
                const uint32_t word = get32(at);
                std::memcpy(&v, &word, sizeof v);
            }
            // Interleaved input becomes one run per channel: with two stereo frames, L0 R0 L1 R1
            // is stored as L0 L1 R0 R1.
            out->samples[static_cast<size_t>(c) * static_cast<size_t>(out->frames) + static_cast<size_t>(i)] = v;
        }
}

}  // namespace

bool decodeWav(const uint8_t *bytes, size_t size, WavData *out, std::string *error) {
    if (!bytes || !out || size < kRiffHeader) return fail(error, "not a WAV file");
    if (std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return fail(error, "not a RIFF WAVE file");
    Format format;
    bool haveFormat = false;
    size_t at = kRiffHeader;
    // `at` never passes `size`, because of the break below, so the unsigned subtraction cannot
    // wrap.
    while (size - at >= kChunkHeader) {
        const uint8_t *chunk = bytes + at;
        const size_t length = get32(chunk + 4);
        const size_t body = at + kChunkHeader;
        if (length > size - body) {
            // A data chunk cut short (a capture still being written) keeps
            // its whole frames; any other chunk must be complete.
            if (std::memcmp(chunk, "data", 4) != 0 || !haveFormat) return fail(error, "truncated chunk");
        }
        const size_t available = std::min(length, size - body);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (!parseFormat(bytes + body, available, &format, error)) return false;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return fail(error, "data before fmt");
            decodeSamples(bytes + body, available, format, out);
            return true;
        }
        // Chunks are padded to an even length.
        const size_t next = available + (available & 1u);
        // An odd last chunk without its pad byte ends the walk here instead of moving `at` past
        // the end.
        if (next > size - body) break;
        at = body + next;
    }
    return fail(error, haveFormat ? "no data chunk" : "no fmt chunk");
}

bool readWavFile(const std::string &path, WavData *out, std::string *error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(error, "cannot open the file");
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return decodeWav(bytes.data(), bytes.size(), out, error);
}

}  // namespace voxdsp
