// What the Opus encoder and decoder sinks share: the stream layout of the
// multistream coder for a channel count, and the channel mask of their
// chunks' formats.
#ifndef OXAD_CODECS_OPUSLAYOUT_H
#define OXAD_CODECS_OPUSLAYOUT_H

#include <cstdint>
#include <vector>

namespace Oxad {
namespace opus {

constexpr int kSampleRate = 48000;
// The most channels a multistream coder takes.
constexpr int kMaxChannels = 255;

// One stream below three channels, else one per channel; one coupled stream
// for exactly two channels.
inline int streamsFor(int channels) { return channels < 3 ? 1 : channels; }
inline int coupledStreamsFor(int channels) { return channels == 2 ? 1 : 0; }
// The identity mapping 0, 1, ..., channels - 1.
inline std::vector<unsigned char> identityMapping(int channels) {
    std::vector<unsigned char> mapping(channels > 0 ? size_t(channels) : 0);
    for (size_t i = 0; i < mapping.size(); ++i) mapping[i] = static_cast<unsigned char>(i);
    return mapping;
}

// libavutil's layout of the channel count; 0 for counts without one.
inline uint64_t channelLayoutFor(int channels) {
    switch (channels) {
        case 1: return 0x4;
        case 2: return 0x3;
        case 3: return 0xB;
        case 4: return 0xF;
        case 5: return 0x10F;
        case 6: return 0x60F;
        case 7: return 0x70F;
        case 8: return 0x63F;
        case 10: return 0x2D60F;
        case 16: return 0x18003F737ULL;
        default: return 0;
    }
}

}  // namespace opus
}  // namespace Oxad

#endif
