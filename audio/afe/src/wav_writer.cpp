/*
 * Writes a WAV file whose length is unknown until it is finished. open reserves room for the
 * header, write appends sample bytes as given, and close measures the file, goes back to the start
 * and fills in the real header. A file that never reaches close keeps a header of zeros.
 */
#include "voxdsp/wav_writer.h"

#include <cstring>

#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

void put16(uint8_t *at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *at, uint32_t v) {
    put16(at, v & 0xffffu);
    put16(at + 2, v >> 16);
}

// The header for a file whose length is `end` bytes.
void encodeHeader(uint8_t *h, long end, int32_t channels, int32_t bytesPerSample, int32_t formatTag,
                  int32_t sampleRate) {
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes, so a file of 1000 bytes in total stores 992.
    put32(h + 4, static_cast<uint32_t>(end - 8));
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put32(h + 16, 16);
    put16(h + 20, static_cast<uint32_t>(formatTag));
    put16(h + 22, static_cast<uint32_t>(channels));
    put32(h + 24, static_cast<uint32_t>(sampleRate));
    put32(h + 28, static_cast<uint32_t>(sampleRate * channels * bytesPerSample));
    put16(h + 32, static_cast<uint32_t>(channels * bytesPerSample));
    put16(h + 34, static_cast<uint32_t>(bytesPerSample * 8));
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, static_cast<uint32_t>(end - kWavHeaderBytes));
}

}  // namespace

WavWriter::~WavWriter() { close(); }

int WavWriter::open(const char *path, int32_t channels, int32_t bytesPerSample, int32_t formatTag,
                    int32_t sampleRate) {
    // Finishes a file still open while the fields still hold its format.
    close();
    file_ = std::fopen(path, "wb");
    if (file_ == nullptr) return 0;
    channels_ = channels;
    bytesPerSample_ = bytesPerSample;
    formatTag_ = formatTag;
    sampleRate_ = sampleRate;
    const uint8_t placeholder[kWavHeaderBytes] = {};
    std::fwrite(placeholder, 1, sizeof(placeholder), file_);
    return 1;
}

bool WavWriter::write(const void *data, size_t bytes) {
    if (file_ == nullptr) return false;
    return std::fwrite(data, 1, bytes, file_) == bytes;
}

void WavWriter::close() {
    if (file_ == nullptr) return;
    {
        // Taken before the seek, while the position is still the end of the data.
        const long end = std::ftell(file_);
        if (std::fseek(file_, 0, SEEK_SET) != 0) {
            afeLog("Error: fseek go back and write the header failure\n");
        } else {
            uint8_t header[kWavHeaderBytes];
            encodeHeader(header, end, channels_, bytesPerSample_, formatTag_, sampleRate_);
            std::fwrite(header, 1, sizeof(header), file_);
        }
        std::fclose(file_);
        // Makes a second close, such as the destructor's after an explicit one, do nothing.
        file_ = nullptr;
    }
}

}  // namespace voxdsp
