// Where a pipeline's audio comes from.
#ifndef OXAD_AUDIOSOURCE_H
#define OXAD_AUDIOSOURCE_H

#include <cstdint>
#include <string>

#include "oxad/AudioFormat.h"

namespace Oxad {

struct AudioSource {
    enum Kind : int { Url = 0, Puller = 1, Udp = 2 };
    static constexpr uint32_t kNoSsrc = 0xFFFFFFFFu;

    Kind kind = Url;
    // The URL; the content id of a pulled source.
    std::string text;
    InputAudioFormat inputFormat;
    // The stream's synchronisation source, for a stream received over UDP.
    uint32_t ssrc = kNoSsrc;

    static AudioSource udp(uint32_t streamSsrc) {
        AudioSource source;
        source.kind = Udp;
        source.ssrc = streamSsrc;
        return source;
    }
};

}  // namespace Oxad

#endif
