#ifndef LYRANT_AUDIO_TRACK_FACTORY_H
#define LYRANT_AUDIO_TRACK_FACTORY_H

#include <memory>
#include <string>

#include "lyrant/AudioTrack.h"
#include "lyrant/ResourceInterface.h"
#include "lyrant/Token.h"

namespace lyrant {

// An owner's own maker of tracks, instead of the engine's.
class AudioTrackFactory {
public:
    virtual ~AudioTrackFactory() = default;
    // A new track, not yet initialised.
    virtual std::shared_ptr<AudioTrack> createAudioTrack(const std::string &name, std::shared_ptr<Token> token,
                                                         std::shared_ptr<ResourceInterface> resource,
                                                         int sampleRateHz, std::shared_ptr<AudioRenderer> renderer,
                                                         std::shared_ptr<AudioTrack::Observer> observer,
                                                         bool rawPcm) = 0;
};

}  // namespace lyrant

#endif
