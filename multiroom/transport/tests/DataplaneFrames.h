// The frames a data-plane test stream carries: sizes and bytes drawn from a
// seed, so the sending peer and the test agree on every byte.
#ifndef OXAD_TRANSPORT_TESTS_DATAPLANEFRAMES_H
#define OXAD_TRANSPORT_TESTS_DATAPLANEFRAMES_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace Oxad {
namespace test {

inline uint64_t splitmix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

struct FrameShape {
    size_t minSize;
    size_t maxSize;
    uint64_t samples;  // per frame, at 48 kHz
};

// Opus-sized frames of 20 ms (or longer), E-AC-3 frames cut into two
// fragments at an MTU of 1000.
constexpr FrameShape kOpusFrames{120, 320, 960};
constexpr FrameShape kEac3Frames{1000, 1700, 1536};

inline std::vector<uint8_t> frameBytes(uint64_t seed, uint32_t index, const FrameShape &shape) {
    uint64_t state = splitmix(seed * 1000003ULL + index);
    const size_t size = shape.minSize + state % (shape.maxSize - shape.minSize + 1);
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        if (i % 8 == 0) state = splitmix(state);
        bytes[i] = uint8_t(state >> (8 * (i % 8)));
    }
    return bytes;
}

// The position after the frame's last sample.
inline uint64_t frameTimestamp(uint32_t index, const FrameShape &shape) { return (index + 1ULL) * shape.samples; }

inline std::string digest(const uint8_t *data, size_t size) {
    uint64_t h = 1469598103934665603ULL;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ULL;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", (unsigned long long)h);
    return text;
}

}  // namespace test
}  // namespace Oxad

#endif
