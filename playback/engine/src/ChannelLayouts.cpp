/*
 * Translates between the engine's speaker layouts and sample formats and the channel masks and
 * AVSampleFormat values of FFmpeg. Layout lookups go through one constant table, indexed directly
 * in one direction and searched in the other. Values outside the known range get a fallback
 * instead of an error.
 */
#include "lyrant/ChannelLayouts.h"

#include <iterator>

namespace lyrant {

namespace {

// The channel count equals the number of bits set in the mask: 0x60f has six. The unspecified row
// differs, pairing the stereo mask with a count of 0.
struct LayoutEntry {
    SpeakerLayout layout;
    uint64_t mask;
    int channels;
};

constexpr uint64_t kStereoMask = 0x3;
// FL FR FC LFE BL BR and the four top channels: the other 5.1 with tops.
constexpr uint64_t kBackFivePointOnePointFourMask = 0x2d03f;
constexpr int kStereoChannels = 2;

// Indexed by layout value.
constexpr LayoutEntry kLayouts[] = {
    {LAYOUT_UNSPECIFIED, kStereoMask, 0},
    {LAYOUT_MONO, 0x4, 1},
    {LAYOUT_STEREO, 0x3, 2},
    {LAYOUT_2POINT1, 0xb, 3},
    {LAYOUT_2_1, 0x103, 3},
    {LAYOUT_SURROUND, 0x7, 3},
    {LAYOUT_3POINT1, 0xf, 4},
    {LAYOUT_4POINT0, 0x107, 4},
    {LAYOUT_4POINT1, 0x10f, 5},
    {LAYOUT_2_2, 0x603, 4},
    {LAYOUT_QUAD, 0x33, 4},
    {LAYOUT_5POINT0, 0x607, 5},
    {LAYOUT_5POINT1, 0x60f, 6},
    {LAYOUT_5POINT1POINT4, 0x2d60f, 10},
    {LAYOUT_5POINT0_BACK, 0x37, 5},
    {LAYOUT_5POINT1_BACK, 0x3f, 6},
    {LAYOUT_6POINT0, 0x707, 6},
    {LAYOUT_6POINT0_FRONT, 0x6c3, 6},
    {LAYOUT_HEXAGONAL, 0x137, 6},
    {LAYOUT_6POINT1, 0x70f, 7},
    {LAYOUT_6POINT1_BACK, 0x13f, 7},
    {LAYOUT_6POINT1_FRONT, 0x6cb, 7},
    {LAYOUT_7POINT0, 0x637, 7},
    {LAYOUT_7POINT0_FRONT, 0x6c7, 7},
    {LAYOUT_7POINT1, 0x63f, 8},
    {LAYOUT_7POINT1_WIDE, 0x6cf, 8},
    {LAYOUT_7POINT1_WIDE_BACK, 0xff, 8},
    {LAYOUT_OCTAGONAL, 0x737, 8},
    {LAYOUT_HEXADECAGONAL, 0x18003f737, 16},
};

// Guards the direct indexing below. A layout added to the enum needs its row at the matching
// position.
bool inTable(SpeakerLayout layout) {
    return layout >= LAYOUT_UNSPECIFIED && static_cast<size_t>(layout) < std::size(kLayouts);
}

}  // namespace

uint64_t channelMaskOf(SpeakerLayout layout) { return inTable(layout) ? kLayouts[layout].mask : kStereoMask; }

// An unspecified layout gives 0, while a value outside the table gives 2.
int channelCountOf(SpeakerLayout layout) { return inTable(layout) ? kLayouts[layout].channels : kStereoChannels; }

SpeakerLayout speakerLayoutOf(uint64_t mask) {
    // Two masks share this layout, so the round trip is not exact: 0x2d03f maps to it, but
    // channelMaskOf returns 0x2d60f.
    if (mask == kBackFivePointOnePointFourMask) return LAYOUT_5POINT1POINT4;
    // The unspecified entry's mask stands for a request, not a layout.
    for (size_t i = 1; i < std::size(kLayouts); ++i) {
        if (kLayouts[i].mask == mask) return kLayouts[i].layout;
    }
    return LAYOUT_UNSPECIFIED;
}

// The cast relies on both enums using the same numbers from U8 to S64P. Anything else becomes
// AV_SAMPLE_FMT_NONE, which has no sample size, so AudioRenderer::hwStart refuses it.
AVSampleFormat avSampleFormatOf(AudioFormat format) {
    if (format < AUDIO_FORMAT_U8 || format > AUDIO_FORMAT_S64P) return AV_SAMPLE_FMT_NONE;
    return static_cast<AVSampleFormat>(format);
}

AudioFormat audioFormatOf(int avSampleFormat) {
    // Checked as an int before the cast, so an unknown FFmpeg format does not become an invalid
    // enum value.
    if (avSampleFormat < AUDIO_FORMAT_U8 || avSampleFormat > AUDIO_FORMAT_S64P) return AUDIO_FORMAT_NONE;
    return static_cast<AudioFormat>(avSampleFormat);
}

}  // namespace lyrant
