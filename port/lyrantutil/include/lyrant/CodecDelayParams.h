// Decoder delay and end padding by decoder name, for decoders fed frames
// without container side data (raw demuxed packets).
//
// The values are this system's own choice, not measured from any encoder
// library: "aac" 2112 samples of delay and 1024 of padding (one frame),
// "mp3" and "mp3float" 1105 samples of delay (encoder delay 576 plus the
// decoder's 529) and no padding, "opus" and "libopus" 312 samples of delay
// (the usual pre-skip) and no padding. Every other decoder, "flac" and
// "vorbis" included, has 0 for both: nothing to skip.
#ifndef LYRANT_CODEC_DELAY_PARAMS_H
#define LYRANT_CODEC_DELAY_PARAMS_H

#include <cstdint>
#include <string>

namespace lyrant {

class CodecDelayParams {
public:
    // Samples the decoder outputs before the first real sample.
    static uint32_t getCodecDelay(const std::string &decoderName);
    // Samples after the last real sample in the final packet.
    static uint32_t getCodecPadding(const std::string &decoderName);
};

}  // namespace lyrant

#endif
