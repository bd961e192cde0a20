// A small object layer over libavcodec and libavutil for the encoder
// chains (chunk-to-frame step, encoder, packet-to-chunk step, muxer):
// error texts, the shared packet, an audio FIFO that regroups frames into
// frames of a fixed size keeping their timestamps, and a synchronous
// encoder filter that opens its encoder from the first frame. Failures are
// thrown; the stream framework turns them into stream errors.
#ifndef FFMPEG_FFMPEG_H
#define FFMPEG_FFMPEG_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
}

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <system_error>

#include "ffmpeg/Frame.h"
#include "oxad/qzf/Filter.h"
#include "oxaengine_export.h"

namespace ffmpeg {

// av_strerror of the code.
OXA_EXPORT std::string errToStr(int code);
// A system error of value -code, the generic category and the text
// "what: " + errToStr(code); callers throw it.
OXA_EXPORT std::system_error error(int code, const char *what);

// A compressed packet with the codec parameters and time base of its
// stream; always held by a shared pointer.
class OXA_EXPORT Packet {
public:
    Packet();
    ~Packet();
    Packet(const Packet &) = delete;
    Packet &operator=(const Packet &) = delete;

    AVPacket *packet;
    std::shared_ptr<AVCodecParameters> codecParameters;
    AVRational timeBase{0, 0};
};

// Codec parameters under a shared pointer that frees them.
OXA_EXPORT std::shared_ptr<AVCodecParameters> makeCodecParameters();

namespace impl {

// Cuts frames of any size into frames of the sizes asked for; the oldest
// waiting sample's timestamp is derived from the newest frame written.
class OXA_EXPORT Fifo {
public:
    static constexpr int64_t kNoPts = std::numeric_limits<int64_t>::min();

    // Samples written. The first write fixes format, layout and rate; later
    // frames are taken to have them.
    int write(const Frame *frame);
    // A frame of up to `max` samples, empty while fewer than `min` wait;
    // system_error 22 "null av fifo!" before any write.
    std::shared_ptr<Frame> read(int min, int max);
    int size() const;

private:
    struct FifoDeleter {
        void operator()(AVAudioFifo *fifo) const { av_audio_fifo_free(fifo); }
    };
    std::unique_ptr<AVAudioFifo, FifoDeleter> mFifo;
    int32_t mSampleFormat = -1;
    uint64_t mChannelLayout = 0;
    int32_t mSampleRate = 0;
    int64_t mNextPts = kNoPts;
};

// Frames in, packets out, on the pushing thread. The encoder opens from
// the first frame's rate, layout and format, with its own defaults for
// everything else; frames are regrouped to its frame size.
class OXA_EXPORT Encoder : public qzf::SyncFilter<std::shared_ptr<Frame>, std::shared_ptr<Packet>> {
public:
    // system_error 22 "encoder not found" for an unknown name.
    explicit Encoder(const std::string &codecName);
    ~Encoder() override;
    const void *typeId() const override;
    static const void *elementTypeId();

    const std::string &codecName() const { return mCodecName; }

protected:
    void process(std::shared_ptr<Frame> frame) override;
    void eos() override;

private:
    struct ContextDeleter {
        void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
    };
    void init(const AVFrame *frame);
    // Encodes the frame's samples in whole encoder frames; without a frame
    // (end of stream) the rest in a short frame, then drains the encoder.
    void encode(const Frame *frame);
    void sendAndReceive(const AVFrame *frame);

    std::string mCodecName;
    const AVCodec *mCodec = nullptr;
    std::unique_ptr<AVCodecContext, ContextDeleter> mContext;
    std::shared_ptr<AVCodecParameters> mCodecParameters;
    Fifo mFifo;
};

}  // namespace impl

// Builds an encoder by codec name behind a frame sender.
struct Encoder {
    using Element = impl::Encoder;
    std::string codecName;

    static const void *elementTypeId() { return Element::elementTypeId(); }
    static bool reusable() { return false; }
    bool matches(const Element &e) const { return e.codecName() == codecName; }
    std::shared_ptr<Element> make() const { return std::make_shared<Element>(codecName); }
};

}  // namespace ffmpeg

namespace qzf {

// A packet's position is its pts in microseconds.
template <>
struct ItemTraits<std::shared_ptr<ffmpeg::Packet>> {
    static MediaTime mediaTime(const std::shared_ptr<ffmpeg::Packet> &p) {
        if (!p || !p->packet || p->packet->pts == AV_NOPTS_VALUE || p->timeBase.num <= 0 || p->timeBase.den <= 0) {
            return kNoMediaTime;
        }
        return MediaTime(av_rescale_q(p->packet->pts, p->timeBase, AVRational{1, 1000000}));
    }
    static void tag(const std::shared_ptr<ffmpeg::Packet> &, int, const void *) {}
};

}  // namespace qzf

#endif
