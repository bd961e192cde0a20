/*
 * Turns the recording back into frames by walking its variable-length entries, each sized by the
 * count in its own header. Each read loads and decodes the whole file, so a polling reader gets
 * the earlier frames again.
 */
#include "port/led/led_recording.h"

#include <port/port_path.h>

#include <fstream>
#include <iterator>

namespace port {
namespace led {
namespace {

// Both sizes must match the entry that ujoLedHal_setMultiState builds.
constexpr size_t kHeaderBytes = 9;
constexpr size_t kRecordBytes = 5;

uint64_t getLe(const uint8_t *p, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(p[i]) << (8 * i);
    return value;
}

}  // namespace

std::string recordingFile() { return port::path(kRecordingPath); }

std::vector<RecordedFrame> decodeRecording(const uint8_t *data, size_t size) {
    std::vector<RecordedFrame> frames;
    size_t pos = 0;
    // pos cannot pass size, because an entry's length is checked before it is added, so the
    // unsigned subtraction does not wrap. With 40 bytes left and a count of 12, the 69 needed are
    // missing and decoding stops.
    while (data && size - pos >= kHeaderBytes) {
        const size_t count = data[pos + 8];
        const size_t length = kHeaderBytes + count * kRecordBytes;
        if (size - pos < length) break;
        RecordedFrame frame;
        frame.timeNs = static_cast<int64_t>(getLe(data + pos, 8));
        for (size_t i = 0; i < count; ++i) {
            const uint8_t *r = data + pos + kHeaderBytes + i * kRecordBytes;
            frame.leds.push_back({r[0], r[1], r[2], r[3], r[4]});
        }
        frames.push_back(std::move(frame));
        pos += length;
    }
    return frames;
}

std::vector<RecordedFrame> readRecording(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return decodeRecording(bytes.data(), bytes.size());
}

}  // namespace led
}  // namespace port
