// Where a pipeline's audio comes from: a URL, the platform's audio streams
// (one puller per fork) or a stream received over UDP from another speaker.
#ifndef OXAD_AUDIOSOURCE_H
#define OXAD_AUDIOSOURCE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "oxad/AudioFormat.h"
#include "oxad/AudioPuller.h"

namespace Oxad {

struct AudioSource {
    enum Kind : int { Url = 0, Puller = 1, Udp = 2 };
    static constexpr uint32_t kNoSsrc = 0xFFFFFFFFu;

    Kind kind = Url;
    // The URL; the content id of a pulled source.
    std::string text;
    // One per fork, for a pulled source.
    std::vector<std::shared_ptr<AudioPuller>> pullers;
    InputAudioFormat inputFormat;
    // The stream's synchronisation source, for a stream received over UDP.
    uint32_t ssrc = kNoSsrc;

    // The URL of a URL source; empty for the other kinds.
    std::string url() const { return kind == Url ? text : std::string(); }

    static AudioSource fromUrl(const std::string &url) {
        AudioSource source;
        source.text = url;
        return source;
    }
    // A pulled source with one puller; a URL source without pullers when
    // the puller is null.
    static AudioSource pulled(const std::string &contentId, std::shared_ptr<AudioPuller> puller) {
        AudioSource source;
        source.text = contentId;
        if (puller) {
            source.kind = Puller;
            source.pullers.push_back(std::move(puller));
        }
        return source;
    }
    static AudioSource udp(uint32_t streamSsrc) {
        AudioSource source;
        source.kind = Udp;
        source.ssrc = streamSsrc;
        return source;
    }
};

}  // namespace Oxad

#endif
