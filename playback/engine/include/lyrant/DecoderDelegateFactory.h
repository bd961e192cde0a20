// A client's own decoders, asked before the engine's: one for the demuxed
// path and one for the frame path.
#ifndef LYRANT_DECODER_DELEGATE_FACTORY_H
#define LYRANT_DECODER_DELEGATE_FACTORY_H

#include <memory>

#include "lyrant/AudioTrack.h"
#include "lyrant/MediaFrame.h"
#include "lyrant/MediaTypes.h"
#include "lyrant_export.h"

namespace lyrant {

class DemuxerDelegateInterface;
class DecoderDelegateInterface;
class DecoderDelegateInterface2;

class LYRANT_EXPORT DecoderDelegateFactory {
public:
    virtual ~DecoderDelegateFactory() = default;
    // A decoder of the demuxer's stream, or none.
    virtual std::shared_ptr<DecoderDelegateInterface> createDecoderDelegate(
        std::shared_ptr<DemuxerDelegateInterface> demuxer, std::shared_ptr<TrackInformation> trackInformation,
        PlaybackConfig config) = 0;
    // A decoder of the frames `descriptor` describes, or none; it takes its
    // output frames from `pool` and hands them to `consumer`.
    virtual std::shared_ptr<DecoderDelegateInterface2> createFrameDecoderDelegate(
        std::shared_ptr<MediaDescriptor> descriptor, std::shared_ptr<TrackInformation> trackInformation,
        PlaybackConfig config, std::shared_ptr<MediaFramePoolInterface> pool,
        std::shared_ptr<MediaFrameConsumerInterface> consumer) = 0;
};

}  // namespace lyrant

#endif
