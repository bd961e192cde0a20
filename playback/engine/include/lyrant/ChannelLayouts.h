// Speaker layouts and sample formats as FFmpeg names them: the channel mask
// of each layout, the layout of a mask, and the FFmpeg sample format of an
// engine format.
#ifndef LYRANT_CHANNEL_LAYOUTS_H
#define LYRANT_CHANNEL_LAYOUTS_H

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <cstdint>

#include "lyrant/MediaTypes.h"
#include "lyrant_export.h"

namespace lyrant {

// The channel mask of a layout; stereo (0x3) for LAYOUT_UNSPECIFIED and for
// values outside the enumeration.
LYRANT_EXPORT uint64_t channelMaskOf(SpeakerLayout layout);
// The number of channels the layout names: 0 for LAYOUT_UNSPECIFIED, 2 for
// values outside the enumeration (they ask for stereo).
LYRANT_EXPORT int channelCountOf(SpeakerLayout layout);
// The layout whose mask this is; LAYOUT_UNSPECIFIED for any other mask.
LYRANT_EXPORT SpeakerLayout speakerLayoutOf(uint64_t mask);

// The FFmpeg sample format of the same number for 0-11, else none.
LYRANT_EXPORT AVSampleFormat avSampleFormatOf(AudioFormat format);
// The engine format of an FFmpeg sample format; AUDIO_FORMAT_NONE above 11.
LYRANT_EXPORT AudioFormat audioFormatOf(int avSampleFormat);

}  // namespace lyrant

#endif
