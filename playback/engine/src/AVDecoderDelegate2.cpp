/*
 * Decodes media frames handed in one at a time and passes the resulting PCM frames to a consumer.
 * create() gives out a decoder only once its codec is open; putFrameImpl() then wraps each input
 * in a packet, sends it to libavcodec and converts every decoded frame into a new output frame.
 * mOutputDescriptor holds the current output format: each output frame starts from a copy of it,
 * and the channels and rate really produced are written back to it. A null frame drains the codec.
 */
#include "lyrant/AVDecoderDelegate2.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>

#include "CodecOpening.h"
#include "lyrant/Log.h"

namespace lyrant {

namespace {
const char *const kComponent = "AVDecoderDelegate2";
// Input timestamps are already in nanoseconds and go into the packets unchanged, so the resampler
// is told that one tick is a billionth of a second: a pts of 20,000,000 means 20 ms.
constexpr AVRational kNanosecondBase{1, 1000000000};
// MPEG-H 3D Audio, whose decoder answers a frame it cannot take with an
// unknown error.
const uint32_t kMpegH3dAudioTag = MKTAG('m', 'h', 'a', '1');
}  // namespace

DecoderDelegateInterface2::~DecoderDelegateInterface2() = default;

// mInputDescriptor starts as an empty descriptor rather than null, so openCodec() can ask it for
// codec parameters even when the caller brings none.
AVDecoderDelegate2::AVDecoderDelegate2(std::shared_ptr<TrackInformation> trackInformation,
                                       const PlaybackConfig &config, std::shared_ptr<AVWrapper> facade,
                                       std::shared_ptr<MediaFramePoolInterface> framePool,
                                       std::shared_ptr<MediaFrameConsumerInterface> consumer)
    : mFacade(facade ? std::move(facade) : std::make_shared<AVWrapper>()),
      mFrame(mFacade->frameAlloc()),
      mConfig(config),
      mResampler(trackInformation, mFacade, mConfig),
      mTrackInformation(std::move(trackInformation)),
      mInputDescriptor(std::make_shared<MediaDescriptor>()),
      mFramePool(std::move(framePool)),
      mConsumer(std::move(consumer)) {}

AVDecoderDelegate2::~AVDecoderDelegate2() = default;

std::shared_ptr<DecoderDelegateInterface2> AVDecoderDelegate2::create(
    std::shared_ptr<MediaDescriptor> descriptor, std::shared_ptr<TrackInformation> trackInformation,
    const PlaybackConfig &config, std::shared_ptr<AVWrapper> facade, AudioFormat format,
    std::shared_ptr<MediaFramePoolInterface> framePool, std::shared_ptr<MediaFrameConsumerInterface> consumer) {
    std::shared_ptr<AVDecoderDelegate2> decoder(new AVDecoderDelegate2(
        std::move(trackInformation), config, std::move(facade), std::move(framePool), std::move(consumer)));
    if (!decoder->openCodec(std::move(descriptor), config, format)) return nullptr;
    return decoder;
}

LogEntry AVDecoderDelegate2::entry(const char *event) const {
    LogEntry made(kComponent, event);
    made.kv("name", mTrackInformation ? mTrackInformation->name : "")
        .kv("id", mTrackInformation ? mTrackInformation->idText() : "");
    return made;
}

bool AVDecoderDelegate2::openCodec(std::shared_ptr<MediaDescriptor> descriptor, const PlaybackConfig &config,
                                   AudioFormat format) {
    if (descriptor) mInputDescriptor = std::move(descriptor);
    auto output = std::make_shared<AudioDescriptor>();
    const AVCodecParameters *parameters = mInputDescriptor->getCodecParameters();
    // Only a starting value: putFrameImpl() replaces it with the rate of the frames really
    // produced.
    if (parameters) output->setSampleRate(parameters->sample_rate);
    OpenedCodec opened;
    const CodecOpening how{kComponent, true, output->getSampleRate()};
    if (!openDecoder(how, *mFacade, parameters, config, format, opened)) return false;
    mContext = std::move(opened.context);
    output->setFormat(opened.format);
    output->setLayout(opened.layout);
    // Set last, so a failed open does not replace the descriptor of an earlier one.
    mOutputDescriptor = std::move(output);
    return true;
}

int AVDecoderDelegate2::sendResult(int code) const {
    if (code == AVERROR_EXIT || code == AVERROR_EOF || code == AVERROR(EAGAIN)) return FRAME_CONSUMED;
    if (code == AVERROR_INVALIDDATA) return FRAME_INVALID;
    return FRAME_ERROR;
}

std::shared_ptr<MediaFrame> AVDecoderDelegate2::outputFrame() {
    // Each frame describes itself: one whose rate the conversion changes
    // must not change the frames before it.
    auto audio = std::dynamic_pointer_cast<AudioDescriptor>(mOutputDescriptor);
    if (!audio) return nullptr;
    auto own = std::make_shared<AudioDescriptor>(*audio);
    // No size is asked for here: the pool gets 0, and a frame made without a pool has a null
    // buffer. The resampler is given the frame next.
    if (mFramePool) return mFramePool->obtainFrame(0, own);
    return std::make_shared<MediaFrame>(own, nullptr);
}

// Sends one frame, then reads the codec empty before returning, so a single input may give no
// output frames or several. A frame that cannot be allocated or converted is dropped without
// ending the call.
int AVDecoderDelegate2::putFrameImpl(std::shared_ptr<MediaFrame> frame) {
    // Only a stop raised while this call runs has an effect; it is looked at before each frame is
    // received.
    mStopDecodingEarly.store(false);
    if (!mContext) return FRAME_ERROR;
    AVPacketPtr packet;
    if (frame) {
        packet = mFacade->packetAlloc();
        if (!packet) return FRAME_ERROR;
        mFacade->initPacket(packet.get());
        auto bytes = frame->getBuffer();
        // The packet borrows these bytes and holds no reference to them, so `frame` has to stay
        // alive until the send returns.
        packet->data = bytes->data();
        packet->size = static_cast<int>(bytes->size());
        packet->pts = frame->getTimestampNs();
    }
    // With no input frame the packet is null, which starts a drain.
    const int sent = mFacade->codecSendPacket(mContext, packet.get());
    if (sent < 0) {
        int result = sendResult(sent);
        LogEntry::log(LogLevel::WARNING,
                      entry("putFrameImpl").kv("errorSendPacket", AVWrapper::strerror(sent)).kv("decodeResult", result));
        // Changes the result only after the log line above, which therefore still shows
        // FRAME_ERROR for this case. For other codecs an unknown error stays FRAME_ERROR.
        if (sent == AVERROR_UNKNOWN && mContext->codec_tag == kMpegH3dAudioTag) result = FRAME_INVALID;
        return result;
    }
    for (;;) {
        if (mStopDecodingEarly.load()) return FRAME_CONSUMED;
        const int received = mFacade->codecReceiveFrame(mContext, mFrame);
        if (received < 0) {
            // The codec has given all it has for this input, or has finished a drain; neither is a
            // failure.
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF || received == AVERROR_EXIT) {
                return FRAME_CONSUMED;
            }
            LogEntry::log(LogLevel::ERROR, entry("decodePacketError").kv("errorDecoding", AVWrapper::strerror(received)));
            return received == AVERROR_INVALIDDATA ? FRAME_INVALID : FRAME_ERROR;
        }
        // Output of another type is not converted, but the loop still reads the codec empty.
        if (mOutputDescriptor->getFormatType() != MediaDescriptor::FORMAT_TYPE_PCM) continue;
        std::shared_ptr<MediaFrame> out = outputFrame();
        auto audio = std::dynamic_pointer_cast<AudioDescriptor>(mOutputDescriptor);
        if (!out || !mResampler.resample(mFrame, audio->getFormat(), audio->getLayout(), kNanosecondBase, out)) {
            continue;
        }
        // The output as it now is, for the track to read.
        const auto &produced = static_cast<const AudioDescriptor &>(*out->getDescriptor());
        // `produced` refers into the descriptor of `out`, so it has to be read before the frame is
        // moved to the consumer. The next output frame copies these values as its starting point.
        audio->setChannels(static_cast<uint8_t>(produced.getChannels()));
        audio->setSampleRate(produced.getSampleRate());
        // Without a consumer the converted frame is discarded.
        if (mConsumer) mConsumer->putFrame(std::move(out));
    }
}

// Draining hands the held frames to the consumer first. The codec flush comes after it, both to
// drop what remains and because a drained codec accepts no packets until it is flushed.
int AVDecoderDelegate2::flushBuffers(FlushBehavior behavior) {
    int result = FRAME_CONSUMED;
    if (behavior == FLUSH_DRAIN) result = putFrame(nullptr);
    if (mContext) mFacade->codecFlushBuffers(mContext);
    return result;
}

}  // namespace lyrant
