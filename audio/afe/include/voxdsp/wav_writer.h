// Capture files: a WAV file whose 44-byte header is written when it is
// closed, once the data size is known.
#ifndef VOXDSP_WAV_WRITER_H
#define VOXDSP_WAV_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "voxdsp_export.h"

namespace voxdsp {

constexpr int32_t kWavHeaderBytes = 44;
constexpr int32_t kWavFormatPcm = 1;
constexpr int32_t kWavFormatFloat = 3;

class VOXDSP_API WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter &) = delete;
    WavWriter &operator=(const WavWriter &) = delete;

    // Opens `path` for writing and reserves the header; 0 on failure, 1 on success.
    int open(const char *path, int32_t channels, int32_t bytesPerSample, int32_t formatTag, int32_t sampleRate);
    // Appends interleaved sample bytes; false when no file is open or the write fails.
    bool write(const void *data, size_t bytes);
    // Writes the header and closes the file.
    void close();
    bool isOpen() const { return file_ != nullptr; }

private:
    FILE *file_ = nullptr;
    int32_t channels_ = 0;
    int32_t bytesPerSample_ = 0;
    int32_t formatTag_ = 0;
    int32_t sampleRate_ = 0;
};

}  // namespace voxdsp

#endif
