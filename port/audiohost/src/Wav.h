// 16- or 32-bit PCM WAV files: written with their sizes kept current after
// every append (a reader sees a whole file at any time), and read.
#ifndef PORT_AUDIOHOST_WAV_H
#define PORT_AUDIOHOST_WAV_H

#include <cstdint>
#include <string>
#include <vector>

namespace port {
namespace audiohost {

class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter &) = delete;
    WavWriter &operator=(const WavWriter &) = delete;
    bool open(const std::string &path, uint32_t rate, uint32_t channels, uint32_t bytesPerSample);
    bool append(const uint8_t *data, size_t size);

private:
    int fd_ = -1;
    uint64_t dataBytes_ = 0;
};

/* The 16-bit samples of a PCM WAV file and its rate; false when it is not
 * one. */
bool readWav16(const std::string &path, std::vector<int16_t> &samples, uint32_t &rate, uint32_t &channels);

}  // namespace audiohost
}  // namespace port

#endif
