// A player's configuration as the engine reads it: the temporary folder, a
// custom decoder factory, the tracks' buffering profiles and the choice of
// URL fetcher.
#ifndef LYRANT_CLIENT_CONFIG_DELEGATE_H
#define LYRANT_CLIENT_CONFIG_DELEGATE_H

#include <cstdint>
#include <memory>
#include <string>

#include "lyrant_export.h"

namespace lyrant {

class DecoderDelegateFactory;

// Two buffering profiles of three durations each; a track takes the first
// for resource type 2 and the second otherwise.
struct LYRANT_EXPORT TrackConfig {
    struct Profile {
        int64_t initialBufferTimeMs;
        int64_t underrunBufferTimeMs;
        int64_t maxBufferTimeMs;
    };
    Profile first{2500, 5000, 5000};
    Profile second{500, 750, 750};
};

class LYRANT_EXPORT ClientConfigDelegate {
public:
    virtual ~ClientConfigDelegate();
    virtual std::string getTempDir() const;
    virtual std::shared_ptr<DecoderDelegateFactory> getCustomDecoderFactory() const;
    virtual TrackConfig getTrackConfig() const;
    virtual bool useDemuxAudioFetcher() const;

protected:
    std::string mDefaultTempDir = "/tmp";
};

}  // namespace lyrant

#endif
