// Converts decoded FFmpeg frames to the sample format, speaker layout and
// rate the output accepts (libswresample through the track's facade), into
// PCM buffers of the track's queue or into media frames, stamped relative
// to the track's first time stamp.
#ifndef LYRANT_LIBAV_RESAMPLER_H
#define LYRANT_LIBAV_RESAMPLER_H

#include <cstdint>
#include <memory>

#include "lyrant/AVWrapper.h"
#include "lyrant/AudioTrack.h"
#include "lyrant/BufferQueue.h"
#include "lyrant/MediaFrame.h"
#include "lyrant/MediaTypes.h"
#include "lyrant_export.h"

namespace lyrant {

class LYRANT_EXPORT LibavResampler {
public:
    // `config` must outlive the resampler. Clears the track's time anchor.
    LibavResampler(std::shared_ptr<TrackInformation> trackInformation, std::shared_ptr<AVWrapper> facade,
                   const PlaybackConfig &config);
    ~LibavResampler();
    LibavResampler(const LibavResampler &) = delete;
    LibavResampler &operator=(const LibavResampler &) = delete;

    // The output rate for a source rate: the source's own if supported,
    // else the supported rate dividing it with the smallest quotient, else
    // the default rate.
    int32_t getTargetRate(int32_t sourceRate) const;
    // 0, or a negative FFmpeg code; the context is kept while the input
    // stays the same.
    int initResampler(uint64_t inMask, SpeakerLayout outLayout, AVSampleFormat inFormat, int32_t inRate,
                      AudioFormat outFormat);
    // A filled buffer of `queue`, or none.
    std::shared_ptr<PcmBuffer> resample(const AVFramePtr &frame, AudioFormat outFormat, SpeakerLayout outLayout,
                                        AVRational timeBase, PcmBufferQueue &queue);
    // Fills `out`, whose descriptor must be an AudioDescriptor.
    bool resample(const AVFramePtr &frame, AudioFormat outFormat, SpeakerLayout outLayout, AVRational timeBase,
                  const std::shared_ptr<MediaFrame> &out);

    int32_t getDecoderRate() const { return mInputRate; }
    uint64_t getDecoderChannelLayout() const { return mInputMask; }

private:
    struct Converted {
        int samples = 0;
        int64_t timestampNs = -1;
        int32_t rate = 0;
    };

    LogEntry entry(const char *event) const;
    // Converts `frame` into `data` (room for `capacity` bytes, cleared
    // first), laid out as one plane or as compact planes; false on failure.
    bool convert(const AVFramePtr &frame, AudioFormat outFormat, SpeakerLayout outLayout, AVRational timeBase,
                 uint8_t *data, uint32_t capacity, Converted &converted);
    // Bytes needed for everything `frame` and the context's delay give.
    bool outputSize(const AVFramePtr &frame, AudioFormat outFormat, SpeakerLayout outLayout, int &samples,
                    uint32_t &capacity);
    int64_t timestampOf(const AVFramePtr &frame, AVRational timeBase);

    std::shared_ptr<TrackInformation> mTrackInformation;
    std::shared_ptr<AVWrapper> mFacade;
    SwrContextPtr mContext;
    int32_t mInputRate = 0;
    uint64_t mInputMask = 0;
    int mInputFormat = AV_SAMPLE_FMT_NONE;
    const PlaybackConfig &mConfig;
};

}  // namespace lyrant

#endif
