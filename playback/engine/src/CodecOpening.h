// Opening a libavcodec decoder for a stream and negotiating the output
// sample format and speaker layout against what the output accepts; shared
// by the PCM decoder and the frame decoder (internal).
#ifndef LYRANT_SRC_CODEC_OPENING_H
#define LYRANT_SRC_CODEC_OPENING_H

#include "lyrant/AVWrapper.h"
#include "lyrant/MediaTypes.h"

namespace lyrant {

struct CodecOpening {
    const char *component;  // of the log lines
    // The frame decoder's way: nanosecond packet times, channel masks
    // logged as numbers, the preferred layout logged as "layout".
    bool framePath;
    int32_t streamRate;  // logged as "streamRate"
};

struct OpenedCodec {
    AVCodecContextPtr context;
    AudioFormat format = AUDIO_FORMAT_NONE;
    SpeakerLayout layout = LAYOUT_UNSPECIFIED;
};

// Finds the decoder of `parameters`, opens it with the format and layout
// requests of `config`, and grants a format (`keep` unless it is
// AUDIO_FORMAT_NONE) and a layout the output accepts. false: the reason is
// logged and `opened` is unusable.
bool openDecoder(const CodecOpening &how, AVWrapper &facade, const AVCodecParameters *parameters,
                 const PlaybackConfig &config, AudioFormat keep, OpenedCodec &opened);

}  // namespace lyrant

#endif
