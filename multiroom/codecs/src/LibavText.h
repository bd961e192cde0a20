// The text of a libav error code, and channel layouts from the engine's
// 64-bit masks.
#ifndef OXAD_CODECS_LIBAVTEXT_H
#define OXAD_CODECS_LIBAVTEXT_H

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <cstdint>
#include <cstring>
#include <string>

namespace Oxad {
namespace libav {

// av_strerror into a 64-byte buffer, or strerror of the negated code when
// libav has no text for it.
inline std::string errorText(int code) {
    char text[64] = {0};
    if (av_strerror(code, text, sizeof text) < 0) return std::strerror(-code);
    return text;
}

// A native layout of the mask (an empty one for 0).
inline AVChannelLayout layoutOf(uint64_t mask) {
    AVChannelLayout layout{};
    if (mask == 0 || av_channel_layout_from_mask(&layout, mask) < 0) layout = AVChannelLayout{};
    return layout;
}

// The mask of a layout; the default layout's mask for a layout that only
// gives a channel count; 0 when there is none.
inline uint64_t maskOf(const AVChannelLayout &layout) {
    if (layout.order == AV_CHANNEL_ORDER_NATIVE) return layout.u.mask;
    if (layout.nb_channels <= 0) return 0;
    AVChannelLayout guess{};
    av_channel_layout_default(&guess, layout.nb_channels);
    const uint64_t mask = guess.order == AV_CHANNEL_ORDER_NATIVE ? guess.u.mask : 0;
    av_channel_layout_uninit(&guess);
    return mask;
}

}  // namespace libav
}  // namespace Oxad

#endif
