/*
 * Writes PCM WAV files that grow one append at a time, and reads 16-bit PCM WAV files back into
 * memory. The writer puts down a fixed 44-byte header first; each append then places its bytes
 * after those already counted and rewrites the two size fields. The reader loads the whole file
 * and walks its chunks, so it also accepts files whose header is laid out differently.
 */
#include "Wav.h"

#include "port/port_fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace port {
namespace audiohost {

namespace {
constexpr uint32_t kHeaderBytes = 44;
// The RIFF size is 36 plus the data bytes and has to fit in 32 bits.
constexpr uint64_t kMaxDataBytes = 0xffffffffu - 36;

void le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void le16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
uint32_t rd32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t rd16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
}  // namespace

WavWriter::~WavWriter() {
    if (fd_ >= 0) ::close(fd_);
}

bool WavWriter::open(const std::string &path, uint32_t rate, uint32_t channels, uint32_t bytesPerSample) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return false;
    uint8_t h[kHeaderBytes] = {};
    std::memcpy(h, "RIFF", 4);
    le32(h + 4, 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    le32(h + 16, 16);
    le16(h + 20, 1);
    le16(h + 22, uint16_t(channels));
    le32(h + 24, rate);
    // For 48000 Hz, 2 channels and 2 bytes per sample this gives 192000 bytes a second, then 4
    // bytes per frame and 16 bits per sample.
    le32(h + 28, rate * channels * bytesPerSample);
    le16(h + 32, uint16_t(channels * bytesPerSample));
    le16(h + 34, uint16_t(8 * bytesPerSample));
    std::memcpy(h + 36, "data", 4);
    return port::writeAll(fd_, h, sizeof h);
}

bool WavWriter::append(const uint8_t *data, size_t size) {
    if (fd_ < 0 || dataBytes_ + size > kMaxDataBytes) return false;
    // The data goes in before the sizes, so a reader in between still finds the old sizes, which
    // cover only finished data. A failed or short write leaves dataBytes_ alone, and the next
    // append starts at the same offset.
    if (::pwrite(fd_, data, size, off_t(kHeaderBytes + dataBytes_)) != ssize_t(size)) return false;
    dataBytes_ += size;
    uint8_t sizes[4];
    le32(sizes, uint32_t(36 + dataBytes_));
    if (::pwrite(fd_, sizes, 4, 4) != 4) return false;
    le32(sizes, uint32_t(dataBytes_));
    return ::pwrite(fd_, sizes, 4, 40) == 4;
}

bool readWav16(const std::string &path, std::vector<int16_t> &samples, uint32_t &rate, uint32_t &channels) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    size_t pos = 12;
    bool haveFormat = false;
    while (pos + 8 <= bytes.size()) {
        const uint32_t size = rd32(&bytes[pos + 4]);
        const size_t body = pos + 8;
        // The loop condition keeps body within the file, so this subtraction cannot wrap.
        if (size > bytes.size() - body) return false;
        if (std::memcmp(&bytes[pos], "fmt ", 4) == 0 && size >= 16) {
            if (rd16(&bytes[body]) != 1 || rd16(&bytes[body + 14]) != 16) return false;
            channels = rd16(&bytes[body + 2]);
            rate = rd32(&bytes[body + 4]);
            haveFormat = channels > 0;
        } else if (std::memcmp(&bytes[pos], "data", 4) == 0 && haveFormat) {
            samples.resize(size / 2);
            // An odd last byte is dropped by size / 2.
            for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(rd16(&bytes[body + 2 * i]));
            return true;
        }
        // Chunks start on even offsets: one of 3 bytes is followed by a pad byte that its size
        // does not count.
        pos = body + size + (size & 1);
    }
    return false;
}

}  // namespace audiohost
}  // namespace port
