/*
 * Converts compressed audio to PCM, Opus or FLAC with libav. process() opens a decoder from the
 * chunk's codec parameters and sends it the packet; drainDecoder() then takes each decoded frame
 * through the resampler, which pushes PCM directly or fills a FIFO for the encoder. Encoder and
 * resampler are set up when the first frame is out, because their settings are read from the
 * decoder. mDecodedFrame is the one frame handed from decoding to resampling. eos() empties the
 * stages in that same order before it ends the stream.
 */
#include "oxad/DemuxedTranscoderDataSink.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <sstream>
#include <stdexcept>

#include "LibavText.h"
#include "TranscodeStages.h"
#include "lyrant/CodecDelayParams.h"
#include "oxad/EngineConstants.h"
#include "oxad/Log.h"

namespace Oxad {
namespace {
using transcode::OutputStage;

constexpr const char *kClass = "DemuxedTranscoderDataSink";
constexpr const char *kProgram = "oxad";
constexpr const char *kSource = "DemuxedTranscoder";
constexpr const char *kProcess = "virtual void Oxad::DemuxedTranscoderDataSink::process(Oxad::Chunk)";
constexpr const char *kSetupDecoder =
    "bool Oxad::DemuxedTranscoderDataSink::setupDecoder(const std::shared_ptr<AVCodecParameters> &)";
constexpr const char *kReadFrame = "bool Oxad::DemuxedTranscoderDataSink::readFrame(const Oxad::Chunk &)";
constexpr const char *kDecodeFrame = "bool Oxad::DemuxedTranscoderDataSink::decodeFrame()";
constexpr const char *kResample = "bool Oxad::DemuxedTranscoderDataSink::resampleFrame()";
constexpr const char *kSetupResampler = "bool Oxad::DemuxedTranscoderDataSink::setupResampler()";
constexpr const char *kEncode = "bool Oxad::DemuxedTranscoderDataSink::encodeFrame()";
constexpr const char *kWriteData = "static int Oxad::DemuxedTranscoderDataSink::writeData(void *, uint8_t *, int)";
constexpr const char *kRecord = "void Oxad::DemuxedTranscoderDataSink::recordErrorMetric(const std::string &, bool)";
// Two 4-byte sample counts and two single reason bytes, as libav lays out its skip-samples data.
constexpr int kSkipSideDataSize = 10;
constexpr int kMinimumAvformatVersion = 3804260;
constexpr uint64_t kProgressStepSeconds = 20;
constexpr char kTypeTag = 0;

// Writes the lowest byte first whatever the host's byte order: 576 (0x240) becomes 40 02 00 00.
void putLe32(uint8_t *at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

std::string streamed(const char *function, const std::string &text) {
    return std::string(kClass) + ":" + function + ":" + text;
}
}  // namespace

// The fork must not be null: the metric methods dereference it without a test, and the version
// check below may already call them.
DemuxedTranscoderDataSink::DemuxedTranscoderDataSink(std::shared_ptr<AudioPipeline::Fork> fork,
                                                     const AudioFormat &format, bool useTimestamps)
    : mFork(std::move(fork)),
      mInputFormat(format.input),
      mOutputFormat(format.output),
      mUseTimestamps(useTimestamps),
      mResampler(std::make_unique<transcode::Resampler>()),
      mOutput(std::make_unique<transcode::OutputStage>()) {
    const unsigned version = avformat_version();
    // libav packs the major version into the highest bits, then minor, then micro, so comparing
    // plain integers orders versions correctly.
    if (version < unsigned(kMinimumAvformatVersion)) {
        const std::string text =
            "UnsupportedFFmpeg:" + std::to_string(version) + " < " + std::to_string(kMinimumAvformatVersion);
        recordErrorMetric(text, true);
        throw std::runtime_error(text);
    }
    // PCM input with an output set leaves mDecodedFrame null, which resampleFrame() and
    // flushResampler() test for.
    if (!(mInputFormat.encoding == Input::PCM && mOutputFormat.encoding != Output::None)) {
        mDecodedFrame = av_frame_alloc();
        if (!mDecodedFrame) throw std::runtime_error("failed to allocate decoding frame");
    }
    if (encodedOutput() || mOutputFormat.encoding == Output::Opaque || mOutputFormat.encoding == Output::Dolby) {
        AVFormatContext *muxer = avformat_alloc_context();
        if (!muxer) throw std::runtime_error("failed to allocate encoder format context");
        mOutput->adopt(muxer);
        AVFrame *frame = av_frame_alloc();
        if (!frame) throw std::runtime_error("failed to allocate encoding frame");
        mOutput->adoptFrame(frame);
    }
}

DemuxedTranscoderDataSink::~DemuxedTranscoderDataSink() {
    disconnectAll();
    // The output stage was given this sink as the target of writeData(), so it is released while
    // the sink's members are all still there.
    mOutput->release();
    av_frame_free(&mDecodedFrame);
    mResampler->release();
    closeDecoder();
}

const void *DemuxedTranscoderDataSink::typeId() const { return &kTypeTag; }

bool DemuxedTranscoderDataSink::decoding() const {
    return mOutputFormat.encoding != Output::None && mInputFormat.encoding != Input::PCM;
}

// Outputs whose samples go through the encoder (Opus and FLAC have one;
// Dolby and Opaque name no encoder, so their set-up fails).
bool DemuxedTranscoderDataSink::encodedOutput() const {
    return mOutputFormat.encoding == Output::Opus || mOutputFormat.encoding == Output::Flac ||
           mOutputFormat.encoding == Output::Dolby || mOutputFormat.encoding == Output::Opaque;
}

// ---- getters ----

int DemuxedTranscoderDataSink::inputSampleRate() const {
    // In the input getters for rate, format, layout and channels, an open decoder wins over the
    // configured format. Compressed input has no known values before that and gives 0.
    if (mDecoderContext) return mDecoderContext->sample_rate;
    return mInputFormat.encoding == Input::PCM ? int(mInputFormat.sampleRate) : 0;
}
int DemuxedTranscoderDataSink::inputSampleFormat() const {
    if (mDecoderContext) return mDecoderContext->sample_fmt;
    return mInputFormat.encoding == Input::PCM ? int(mInputFormat.sampleFormat) : 0;
}
uint64_t DemuxedTranscoderDataSink::inputChannelLayout() const {
    if (mDecoderContext) return libav::maskOf(mDecoderContext->ch_layout);
    return mInputFormat.encoding == Input::PCM ? mInputFormat.channelLayout : 0;
}
int DemuxedTranscoderDataSink::inputChannels() const {
    if (mDecoderContext) return mDecoderContext->ch_layout.nb_channels;
    return mInputFormat.encoding == Input::PCM ? transcode::channelsOf(mInputFormat.channelLayout) : 0;
}
int64_t DemuxedTranscoderDataSink::inputBitrate() const {
    if (mInputFormat.encoding == Input::PCM) {
        return int64_t(mInputFormat.sampleRate) * bytesPerSample(mInputFormat.sampleFormat) * 8;
    }
    return mDecoderContext ? mDecoderContext->bit_rate : 0;
}
std::string DemuxedTranscoderDataSink::inputEncodingName() const {
    if (mDecoderContext && mDecoderContext->codec) return mDecoderContext->codec->name;
    if (mInputFormat.encoding == Input::PCM) return "pcm";
    if (mInputFormat.encoding == Input::Autodetect) return "autodetect";
    return mInputFormat.encoding == Input::Flac ? "flac" : "error";
}
std::string DemuxedTranscoderDataSink::outputEncodingName() const {
    // setupEncoder() passes this result on as the encoder's name, so the Opus and FLAC strings
    // below must stay names that libav can look up, not just labels.
    if (mOutput->encoder() && mOutput->encoder()->codec) return mOutput->encoder()->codec->name;
    switch (mOutputFormat.encoding) {
    case Output::None:
        return "none";
    case Output::PCM:
        return "pcm";
    case Output::Opus:
        return "libopus";
    case Output::Flac:
        return "flac";
    default:
        return "error";
    }
}
int DemuxedTranscoderDataSink::outputSampleRate() const {
    // The encoder is asked first because it may not run with exactly the requested format. The
    // resampler's target comes from these getters and has to match what the encoder really takes.
    if (AVCodecContext *e = mOutput->encoder()) return e->sample_rate;
    if (mOutputFormat.encoding != Output::PCM) return 0;
    // With followInput the PCM output takes the decoder's own rate, and the getters below do the
    // same for format and layout, so they change along with the input.
    return mOutputFormat.followInput ? inputSampleRate() : int(mOutputFormat.sampleRate);
}
int DemuxedTranscoderDataSink::outputSampleFormat() const {
    if (AVCodecContext *e = mOutput->encoder()) return e->sample_fmt;
    if (mOutputFormat.encoding != Output::PCM) return 0;
    return mOutputFormat.followInput ? inputSampleFormat() : int(mOutputFormat.sampleFormat);
}
uint64_t DemuxedTranscoderDataSink::outputChannelLayout() const {
    if (AVCodecContext *e = mOutput->encoder()) return libav::maskOf(e->ch_layout);
    if (mOutputFormat.encoding != Output::PCM) return 0;
    return mOutputFormat.followInput ? inputChannelLayout() : mOutputFormat.channelLayout;
}
int DemuxedTranscoderDataSink::outputChannels() const {
    if (AVCodecContext *e = mOutput->encoder()) return e->ch_layout.nb_channels;
    return transcode::channelsOf(outputChannelLayout());
}

std::map<std::string, std::string> DemuxedTranscoderDataSink::getMetricMetadata() const {
    // The values are those of the moment: before a decoder is open, compressed input reports zeros
    // for rate, format and channels.
    return {{constants::kClientIdKey, std::to_string(int(mFork->clientId()))},
            {"CodecName", inputEncodingName()},
            {"Bitrate", std::to_string(inputBitrate())},
            {"Channels", std::to_string(inputChannels())},
            {"ChannelLayout", std::to_string(inputChannelLayout())},
            {"SampleRate", std::to_string(inputSampleRate())},
            {"SampleFormat", std::to_string(inputSampleFormat())}};
}

void DemuxedTranscoderDataSink::recordErrorMetric(const std::string &reason, bool fatal) {
    // The fork is told of the failure in any case, while the counter below needs an OS interface.
    // Its value is 1 for a fatal error and 0 otherwise, with the reason as a dimension.
    mFork->reportDownloadTrackFailureWithMetadata(constants::kDemuxedTranscoderFailure, "1", fatal, nullptr);
    OXAD_LOG(kLogError, "DemuxedTranscoderDataSink:%s:%s", kRecord, reason.c_str());
    std::map<std::string, std::string> dimensions = getMetricMetadata();
    dimensions["ErrorReason"] = reason;
    if (OSInterface *osi = Vp::mosi) {
        osi->recordCounterMetric(kProgram, kSource, "TranscoderError", fatal ? 1 : 0, dimensions,
                                 metrics::TaviraIDs("", ""));
    }
}

// ---- process ----

void DemuxedTranscoderDataSink::process(Chunk chunk) {
    // The clock starts with the first chunk; writeData() measures the latency to the first output
    // from here.
    if (!mStarted) {
        mStartTime = std::chrono::steady_clock::now();
        mStarted = true;
    }
    const int id = cid();
    if (decoding()) {
        const std::shared_ptr<AVCodecParameters> &next = chunk.codecParameters;
        // Without a decoder a restart is certain, so a set-up that failed for one chunk is tried
        // again with the next.
        const bool restart = !mDecoderContext || shouldRestartDecoder(mCodecParameters, next);
        if (restart) {
            if (mDecoderContext) {
                OXAD_LOG(kLogInfo,
                         "DemuxedTranscoderDataSink:%s:dealloc decoder, pipelineId=%d,current={codec:%d,bitrate=%lld},"
                         "new={codec:%d,bitrate=%lld}",
                         kProcess, id, mCodecParameters ? int(mCodecParameters->codec_id) : 0,
                         static_cast<long long>(mCodecParameters ? mCodecParameters->bit_rate : 0),
                         next ? int(next->codec_id) : 0, static_cast<long long>(next ? next->bit_rate : 0));
                // What the old decoder still holds belongs before the switch.
                avcodec_send_packet(mDecoderContext, nullptr);
                // The null packet has switched the decoder to draining, after which it takes no
                // more packets. It is emptied and closed, and a failure while draining does not
                // stop the switch.
                bool any = false;
                drainDecoder(&any);
                // Only the decoder is replaced. The encoder stays open across the switch, and
                // resampleFrame() notices for itself when the new decoder delivers another PCM
                // format.
                closeDecoder();
            }
            if (!setupDecoder(next)) {
                OXAD_LOG(kLogError, "DemuxedTranscoderDataSink:%s:setup decoder failed, pipelineId=%d,codec=%d", kProcess,
                         id, next ? int(next->codec_id) : 0);
                // setupDecoder() can fail with the context already allocated. Closing it and
                // forgetting the parameters returns the sink to its state before the first chunk.
                closeDecoder();
                mCodecParameters.reset();
                return;
            }
            mCodecParameters = next;
        }
        // A packet that can't be sent costs this chunk only; the decoder stays open for the next
        // one.
        if (!readFrame(chunk)) {
            OXAD_LOG(kLogError, "DemuxedTranscoderDataSink:%s:read frame failed, pipelineId=%d", kProcess, id);
            return;
        }
        bool any = false;
        if (!drainDecoder(&any)) return;
        if (!any) OXAD_LOG(kLogError, "DemuxedTranscoderDataSink:%s:decoder failed, pipelineId=%d", kProcess, id);
        return;
    }
    // PCM input: nothing is decoded; the converter only drains.
    if (encodedOutput() && !mOutput->encoder() && !setupEncoder()) {
        OXAD_LOG(kLogError, "DemuxedTranscoderDataSink:%s:setup encoder failed, pipelineId=%d", kProcess, id);
        return;
    }
    if (!mResamplerSet && !setupResampler()) {
        OXAD_LOG(kLogError, "DemuxedTranscoderDataSink:%s:setup resampler failed, pipelineId=%d", kProcess, id);
        return;
    }
    if (!resampleFrame()) {
        OXAD_LOG(kLogError, "DemuxedTranscoderDataSink:%s:resampler failed, pipelineId=%d", kProcess, id);
    }
}

// Passes on frames until the decoder has no more. The result is true when it ran dry or reached
// its end, and also when it failed after delivering at least one frame. It is false when the first
// receive fails or a later stage does. The caller must set *any to false beforehand, as it is only
// ever raised here.
bool DemuxedTranscoderDataSink::drainDecoder(bool *any) {
    const int id = cid();
    for (;;) {
        bool again = false;
        if (!decodeFrame(&again)) return again || *any;
        *any = true;
        // The order matters: the encoder must be open before the resampler is set up, because
        // setupResampler() reads the target format through the output getters, which ask the
        // encoder.
        if (encodedOutput() && !mOutput->encoder() && !setupEncoder()) {
            OXAD_LOG(kLogError, "DemuxedTranscoderDataSink:%s:setup encoder failed, pipelineId=%d", kProcess, id);
            return false;
        }
        if (!mResamplerSet && !setupResampler()) {
            OXAD_LOG(kLogError, "DemuxedTranscoderDataSink:%s:setup resampler failed, pipelineId=%d", kProcess, id);
            return false;
        }
        if (!resampleFrame()) {
            OXAD_LOG(kLogError, "DemuxedTranscoderDataSink:%s:resampler failed, pipelineId=%d", kProcess, id);
            return false;
        }
        // Encoding after each frame keeps the FIFO short: whole encoder frames are taken out, and
        // the remainder waits for the next decoded frame.
        if (encodedOutput() && !encodeAndWrite(false)) return false;
    }
}

bool DemuxedTranscoderDataSink::shouldRestartDecoder(const std::shared_ptr<AVCodecParameters> &current,
                                                     const std::shared_ptr<AVCodecParameters> &next) const {
    // Chunks of one format normally share one parameters object, so the pointer comparison settles
    // most calls.
    if (current == next) return false;
    if (!current) return true;
    // Missing parameters keep the running decoder instead of closing it.
    if (!next) {
        OXAD_LOG(kLogError, "DemuxedTranscoderDataSink:%s:newCodecPar is NULL", kProcess);
        return false;
    }
    const int id = cid();
    if (current->codec_id != next->codec_id) {
        std::ostringstream s;
        s << "pipelineId=" << id << ", codec_id changed!, oldCodecPar->codec_id=" << current->codec_id
          << " , newCodecPar->codec_id=" << next->codec_id;
        OXAD_LOG(kLogInfo, "%s", streamed("shouldRestartDecoder", s.str()).c_str());
        return true;
    }
    // Codec id and bit rate are the only fields compared. A change from 128000 to 256000 restarts
    // the decoder, whereas a difference elsewhere does not, and mCodecParameters then keeps the
    // values the decoder was opened with.
    if (current->bit_rate != next->bit_rate) {
        std::ostringstream s;
        s << "pipelineId=" << id << ", bit_rate changed!, oldCodecPar->bit_rate=" << current->bit_rate
          << " , newCodecPar->bit_rate=" << next->bit_rate;
        OXAD_LOG(kLogInfo, "%s", streamed("shouldRestartDecoder", s.str()).c_str());
        return true;
    }
    return false;
}

bool DemuxedTranscoderDataSink::setupDecoder(const std::shared_ptr<AVCodecParameters> &parameters) {
    const int id = cid();
    if (!parameters) {
        OXAD_LOG(kLogError, "DemuxedTranscoderDataSink:%s:pipelineId=%d, invalidCodecParameters", kSetupDecoder, id);
        recordErrorMetric("InvalidCodecParameters", true);
        return false;
    }
    const AVCodec *decoder = avcodec_find_decoder(parameters->codec_id);
    if (!decoder) {
        OXAD_LOG(kLogError, "DemuxedTranscoderDataSink:%s:pipelineId=%d,codecId=%d,bitrate=%lld,decoderNotFound",
                 kSetupDecoder, id, int(parameters->codec_id), static_cast<long long>(parameters->bit_rate));
        recordErrorMetric("DecoderNotFound", true);
        return false;
    }
    // The start delay belongs to the stream's start, not to a decoder
    // rebuilt at a bitrate switch.
    mStartSkip = mStartSkipped ? 0 : lyrant::CodecDelayParams::getCodecDelay(decoder->name);
    mDecoderContext = avcodec_alloc_context3(decoder);
    if (!mDecoderContext) {
        recordErrorMetric(std::string("AllocDecoderContext:") + decoder->name, true);
        return false;
    }
    // From here on a failure leaves the context allocated, and process() closes it when this
    // returns false.
    const int copied = avcodec_parameters_to_context(mDecoderContext, parameters.get());
    if (copied < 0) {
        recordErrorMetric("ParametersToContext:" + libav::errorText(copied), true);
        return false;
    }
    // Packet timestamps count samples at the stream's rate.
    if (mDecoderContext->sample_rate > 0) mDecoderContext->pkt_timebase = AVRational{1, mDecoderContext->sample_rate};
    OXAD_LOG(kLogInfo, "DemuxedTranscoderDataSink:%s:pipelineId=%d, selected codec: %s (%s)", kSetupDecoder, id,
             decoder->name, decoder->long_name ? decoder->long_name : "");
    if (mOutputFormat.encoding != Output::None) {
        const int opened = avcodec_open2(mDecoderContext, decoder, nullptr);
        if (opened < 0) {
            recordErrorMetric("DecoderCodecOpen:" + libav::errorText(opened), true);
            return false;
        }
    }
    // An unspecified order means that only the channel count is known, while the resampler is set
    // up with a channel mask.
    if (mDecoderContext->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) return true;
    // The count is read first because the uninit on the next line clears it. libav then supplies
    // its usual layout for that many channels, such as stereo for 2; a count without a usual
    // layout does not become native and ends in the error below.
    const int channels = mDecoderContext->ch_layout.nb_channels;
    av_channel_layout_uninit(&mDecoderContext->ch_layout);
    av_channel_layout_default(&mDecoderContext->ch_layout, channels);
    if (channels > 0 && mDecoderContext->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) {
        OXAD_LOG(kLogWarning, "DemuxedTranscoderDataSink:%s:pipelineId=%d, guessed channel layout: %lld", kSetupDecoder,
                 id, static_cast<long long>(libav::maskOf(mDecoderContext->ch_layout)));
        return true;
    }
    recordErrorMetric("ChannelLayout:" + std::to_string(channels), true);
    return false;
}

void DemuxedTranscoderDataSink::closeDecoder() { avcodec_free_context(&mDecoderContext); }

// Tells the decoder how many samples to drop at the start of this packet's output, or at its end
// when atEnd is set. The start count sits at byte 0 and the end count at byte 4, each followed up
// by a reason byte at 8 and 9.
void DemuxedTranscoderDataSink::addPacketSideData(AVPacket *packet, bool atEnd, uint32_t samples) {
    size_t size = 0;
    uint8_t *side = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    // Side data already on the packet is reused when it is large enough.
    if (!side || size < size_t(kSkipSideDataSize)) {
        side = av_packet_new_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, kSkipSideDataSize);
    }
    // If the allocation failed, the packet is still sent, just untrimmed.
    if (!side) return;
    if (atEnd) {
        // Example: an end padding of 576 samples writes 0 at byte 0 and 576 at byte 4.
        putLe32(side, 0);
        putLe32(side + 4, samples);
        side[9] = 0;
    } else {
        putLe32(side, samples);
        side[8] = 0;
    }
}

bool DemuxedTranscoderDataSink::readFrame(const Chunk &chunk) {
    if (!decoding()) return true;
    const int id = cid();
    // The timestamp becomes the packet's pts, from which resampleFrame() later derives the output
    // time, so a chunk without one is refused before it reaches the decoder.
    if (chunk.timestamp == Chunk::kNoTimestamp) {
        OXAD_LOG(kLogError, "DemuxedTranscoderDataSink:%s:pipelineId=%d, chunk does not have a timestamp", kReadFrame, id);
        return false;
    }
    AVPacket *packet = av_packet_alloc();
    if (!packet) return false;
    // The packet only borrows the chunk's bytes. It holds no buffer reference, so libav copies
    // them when the packet is sent, and freeing the packet leaves the chunk's data alone.
    packet->data = chunk.data ? chunk.data->buffer : nullptr;
    packet->size = chunk.data ? int(chunk.data->size) : 0;
    packet->pts = chunk.timestamp;
    // The start skip goes on the first packet after setupDecoder() and is then cleared, so that
    // later packets are not trimmed at the front.
    if (mStartSkip != 0) {
        addPacketSideData(packet, false, uint32_t(mStartSkip));
        mStartSkip = 0;
    } else if (chunk.last) {
        addPacketSideData(packet, true, lyrant::CodecDelayParams::getCodecPadding(mDecoderContext->codec->name));
    }
    // From now on setupDecoder() sets no start skip, which keeps a decoder rebuilt in mid-stream
    // from cutting into the audio.
    mStartSkipped = true;
    const int sent = avcodec_send_packet(mDecoderContext, packet);
    av_packet_free(&packet);
    if (sent == AVERROR(EAGAIN)) {
        OXAD_LOG(kLogWarning, "DemuxedTranscoderDataSink:%s:pipelineId=%d, send_packet: %s", kReadFrame, id,
                 libav::errorText(sent).c_str());
        return true;
    }
    if (sent < 0) {
        const std::string text = libav::errorText(sent);
        OXAD_LOG(kLogError, "DemuxedTranscoderDataSink:%s:pipelineId=%d, error sending packet to decoder: %s", kReadFrame,
                 id, text.c_str());
        recordErrorMetric("readFrame:" + text, false);
        return false;
    }
    return true;
}

// Fetches one frame into mDecodedFrame, replacing the previous one. False with *again set means
// there is nothing more for now or the decoder has ended; false without it is an error. *again is
// never cleared here, so the caller must pass it in as false.
bool DemuxedTranscoderDataSink::decodeFrame(bool *again) {
    const int result = avcodec_receive_frame(mDecoderContext, mDecodedFrame);
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
        if (result == AVERROR(EAGAIN)) {
            OXAD_LOG(kLogInfo, "DemuxedTranscoderDataSink:%s:Received EAGAIN, wait for new input, pipelineId=%d",
                     kDecodeFrame, cid());
        }
        *again = true;
        return false;
    }
    if (result < 0) {
        // The flag is shared with resampleFrame(), so the first decoding or conversion error is
        // reported and later ones, which may come with every frame, are not.
        if (!mDecodeErrorReported) {
            mDecodeErrorReported = true;
            recordErrorMetric("ReceiveFrame:" + libav::errorText(result), false);
        }
        return false;
    }
    mSamplesDecoded += uint64_t(mDecodedFrame->nb_samples);
    // The fallback rate keeps the division below from dividing by zero.
    const int rate = inputSampleRate() > 0 ? inputSampleRate() : transcode::kDefaultRate;
    // Progress follows the audio decoded, not the time passed: 960000 samples at 48000 Hz are 20
    // seconds. The threshold moves on by kProgressStepSeconds with each line logged.
    const uint64_t seconds = mSamplesDecoded / uint64_t(rate);
    if (seconds > mNextProgressSecond) {
        OXAD_LOG(kLogInfo,
                 "DemuxedTranscoderDataSink:decodeFrame:progress,id=%d,forkId=%u,samplesDecoded=%llu,secondsDecoded=%d,"
                 "inputSampleRateHz=%zu,inputBitrate=%zu",
                 cid(), mFork->forkId(), static_cast<unsigned long long>(mSamplesDecoded), int(seconds),
                 size_t(inputSampleRate()), size_t(inputBitrate()));
        mNextProgressSecond += kProgressStepSeconds;
    }
    return true;
}

bool DemuxedTranscoderDataSink::setupEncoder() {
    transcode::OutputSettings settings;
    settings.encoderName = outputEncodingName();
    settings.encoding = mOutputFormat.encoding;
    settings.format = mOutputFormat;
    // An open decoder describes the input best; without one the configured PCM format is used, and
    // any other input leaves the parameters empty.
    settings.input = mDecoderContext ? transcode::paramsOf(mDecoderContext)
                                     : mInputFormat.encoding == Input::PCM ? transcode::paramsOf(mInputFormat)
                                                                           : transcode::PcmParams{};
    settings.inputBitrate = inputBitrate();
    std::string failure;
    std::string warning;
    // writeData() casts its opaque pointer back to this class, so the pointer passed here must be
    // the sink itself. A warning does not mean failure: the encoder then runs with another sample
    // format than the one requested.
    const bool ok = mOutput->setup(settings, this, &DemuxedTranscoderDataSink::writeData, &failure, &warning);
    if (!warning.empty()) {
        OXAD_LOG(kLogWarning, "DemuxedTranscoderDataSink:%s:requested output sample format isn't supported: %s", kEncode,
                 warning.c_str());
    }
    if (!ok) OXAD_LOG(kLogError, "DemuxedTranscoderDataSink:%s:%s", kEncode, failure.c_str());
    return ok;
}

bool DemuxedTranscoderDataSink::setupResampler() {
    if (mOutputFormat.encoding == Output::None) return true;
    const transcode::PcmParams in{inputSampleRate(), inputSampleFormat(), inputChannelLayout(), inputChannels()};
    const transcode::PcmParams out{outputSampleRate(), outputSampleFormat(), outputChannelLayout(), outputChannels()};
    std::string failure;
    // Set before the attempt, so callers that test the flag do not repeat a failed set-up for each
    // frame. Another set-up then comes only from resampleFrame(), after a change of input format.
    mResamplerSet = true;
    // The failure text doubles as a code: "allocate" is compared literally and has to match what
    // the resampler writes.
    if (!mResampler->setup(in, out, &failure)) {
        if (failure == "allocate") {
            OXAD_LOG(kLogError, "DemuxedTranscoderDataSink:%s:failed to allocate the resampler", kSetupResampler);
        } else {
            OXAD_LOG(kLogError, "DemuxedTranscoderDataSink:%s:failed to initialize resampler: %s", kSetupResampler,
                     failure.c_str());
        }
        return false;
    }
    // The FIFO belongs to the encoder's side, which is why the callers open the encoder before
    // they come here.
    if (encodedOutput() && !mOutput->allocateFifo()) {
        OXAD_LOG(kLogError, "DemuxedTranscoderDataSink:%s:failed to allocate FIFO buffer", kSetupResampler);
        return false;
    }
    return true;
}

bool DemuxedTranscoderDataSink::shouldRestartResampler() {
    const transcode::PcmParams in{inputSampleRate(), inputSampleFormat(), inputChannelLayout(), inputChannels()};
    std::string description;
    // Only the input side is compared with the format the resampler was set up for.
    if (!mResampler->changed(in, &description)) return false;
    OXAD_LOG(kLogInfo, "%s", streamed("shouldRestartResampler", description).c_str());
    return true;
}

bool DemuxedTranscoderDataSink::resampleFrame() {
    const int id = cid();
    if (shouldRestartResampler()) {
        // The old converter's tail belongs before the new format.
        flushResampler();
        setupResampler();
    }
    if (mOutputFormat.encoding == Output::None && mInputFormat.encoding != Input::PCM) {
        OXAD_LOG(kLogError, "DemuxedTranscoderDataSink:%s:pipelineId=%d, bad input format", kResample, id);
        return false;
    }
    // With no decoded frame, or an empty one, the converter gets a null input and hands out the
    // samples it still holds.
    const uint8_t **input = mDecodedFrame ? const_cast<const uint8_t **>(mDecodedFrame->extended_data) : nullptr;
    const int count = mDecodedFrame ? mDecodedFrame->nb_samples : 0;
    uint8_t **output = nullptr;
    std::string failure;
    const int converted = mResampler->convert(count > 0 ? input : nullptr, count, outputChannels(),
                                              outputSampleFormat(), &output, &failure);
    // The converter returns an array of plane pointers whose first entry owns the sample memory,
    // so both allocations are freed, the samples first. Each way out after the conversion has to
    // call this.
    auto freeOutput = [&output] {
        if (!output) return;
        av_freep(&output[0]);
        av_freep(&output);
    };
    if (converted < 0) {
        freeOutput();
        // A prefix separates allocation failures from conversion errors; the 6 skipped below is
        // the length of "alloc:".
        if (failure.rfind("alloc:", 0) == 0) {
            OXAD_LOG(kLogError, "DemuxedTranscoderDataSink:%s:pipelineId=%d, failed to allocate output sample buffer: %s",
                     kResample, id, failure.c_str() + 6);
            return false;
        }
        if (!mDecodeErrorReported) {
            mDecodeErrorReported = true;
            recordErrorMetric("Convert:" + failure, true);
        }
        return false;
    }
    if (count == 0) {
        std::ostringstream s;
        s << "pipelineId=" << id << ", flushed " << converted << " samples.";
        OXAD_LOG(kLogInfo, "%s", streamed("resampleFrame", s.str()).c_str());
    }
    bool ok = true;
    if (encodedOutput()) {
        // A missing FIFO gives -1, which is below any converted count and so takes the same error
        // path as a short write.
        const int written = mOutput->fifo() ? mOutput->fifoWrite(output, converted) : -1;
        if (written < converted) {
            OXAD_LOG(kLogError, "DemuxedTranscoderDataSink:%s:pipelineId=%d, failed to write all samples into fifo: %d < %d",
                     kResample, id, written, converted);
            ok = false;
        }
    } else if (mOutputFormat.encoding == Output::PCM && converted > 0) {
        // Example: 1024 stereo samples of 2 bytes each make 4096 bytes. They are all taken from
        // output[0], so the PCM output format has to be an interleaved one.
        const uint32_t bytes = uint32_t(av_get_bytes_per_sample(AVSampleFormat(outputSampleFormat()))) *
                               uint32_t(converted) * uint32_t(outputChannels());
        // The chunk stays without a timestamp when timestamps are switched off, the input is PCM,
        // the converter is only being drained, or the frame has no pts.
        int64_t timestamp = Chunk::kNoTimestamp;
        if (mUseTimestamps && decoding() && count > 0 && mDecodedFrame->pts != AV_NOPTS_VALUE &&
            mDecoderContext->sample_rate > 0) {
            // The timestamp marks the end of the chunk in output samples: a pts of 44100 at 44100
            // Hz becomes 48000 at 48000 Hz, and with 1114 converted samples the chunk is stamped
            // 49114.
            timestamp = av_rescale_rnd(mDecodedFrame->pts, outputSampleRate(), mDecoderContext->sample_rate,
                                       AV_ROUND_DOWN) +
                        converted;
        }
        OutputAudioFormat format = mOutputFormat;
        push(Chunk(Chunk::copyOf(output[0], bytes), timestamp, true, format, false, nullptr));
    }
    freeOutput();
    return ok;
}

bool DemuxedTranscoderDataSink::flushResampler() {
    // A resampler that was never set up holds nothing, which counts as success.
    if (!mResampler->initialized()) return true;
    if (mDecodedFrame) {
        mDecodedFrame->nb_samples = 0;
        for (uint8_t *&plane : mDecodedFrame->data) plane = nullptr;
        mDecodedFrame->extended_data = mDecodedFrame->data;
    }
    uint8_t **output = nullptr;
    std::string failure;
    // A null input asks the converter for the samples it has kept back while changing the rate.
    const int converted = mResampler->convert(nullptr, 0, outputChannels(), outputSampleFormat(), &output, &failure);
    std::ostringstream s;
    s << "pipelineId=" << cid() << ", flushed " << converted << " samples.";
    OXAD_LOG(kLogInfo, "%s", streamed("resampleFrame", s.str()).c_str());
    if (converted > 0) {
        if (encodedOutput() && mOutput->fifo()) {
            // The tail only enters the FIFO here. It is encoded by the next encodeAndWrite(),
            // which at the end of the stream is the one in finishEncoder().
            mOutput->fifoWrite(output, converted);
        } else if (mOutputFormat.encoding == Output::PCM) {
            const uint32_t bytes = uint32_t(av_get_bytes_per_sample(AVSampleFormat(outputSampleFormat()))) *
                                   uint32_t(converted) * uint32_t(outputChannels());
            // The tail belongs to no decoded frame, so it has no pts to derive a timestamp from.
            push(Chunk(Chunk::copyOf(output[0], bytes), Chunk::kNoTimestamp, true, mOutputFormat, false, nullptr));
        }
    }
    if (output) {
        av_freep(&output[0]);
        av_freep(&output);
    }
    // Zero samples is a normal result; only a negative count is a failure.
    return converted >= 0;
}

// Moves samples from the FIFO through the encoder. With partial false it repeats until no whole
// encoder frame is left; with partial true it sends one frame that may be short and returns.
bool DemuxedTranscoderDataSink::encodeAndWrite(bool partial) {
    for (;;) {
        int64_t pts = int64_t(mEncoderPts);
        std::string failure;
        int moved = 0;
        const OutputStage::Step step = mOutput->encodeFrame(&pts, partial, &failure, &moved);
        // The encoder stage advances the pts, and the new value is kept whatever the step
        // returned, so that the next frame continues the count.
        mEncoderPts = uint64_t(pts);
        if (step == OutputStage::Step::Again || step == OutputStage::Step::End) return true;
        if (step == OutputStage::Step::Failed) {
            if (failure == "moving") {
                OXAD_LOG(kLogError, "DemuxedTranscoderDataSink:%s:failed moving samples into encoding frame: %d < %d",
                         kEncode, moved, mOutput->frame()->nb_samples);
            } else {
                OXAD_LOG(kLogError, "DemuxedTranscoderDataSink:%s:failed to send frame to encoder: %s", kEncode,
                         failure.c_str());
            }
            // A frame that could not be sent ends this round but is not passed up as a failure;
            // false is returned only when writing fails.
            return true;
        }
        if (!writeFrame()) {
            OXAD_LOG(kLogError, "DemuxedTranscoderDataSink:%s:write frame failed, pipelineId=%d", kProcess, cid());
            return false;
        }
        // What remains at the end is less than one encoder frame, so a single pass takes it all.
        if (partial) return true;
    }
}

// Collects the packets the encoder has ready, which may be none or several for one frame, until it
// asks for more input or reports its end.
bool DemuxedTranscoderDataSink::writeFrame() {
    AVPacket *packet = av_packet_alloc();
    if (!packet) return false;
    bool ok = true;
    for (;;) {
        std::string failure;
        const OutputStage::Step step = mOutput->receivePacket(packet, &failure);
        if (step == OutputStage::Step::Again || step == OutputStage::Step::End) break;
        if (step == OutputStage::Step::Failed) {
            if (!mPacketErrorReported) {
                mPacketErrorReported = true;
                recordErrorMetric("ReceivePacket:" + failure, true);
            }
            ok = false;
            break;
        }
        // FLAC packets skip the muxer and are pushed as they are, with a timestamp. Packets of
        // other encodings go into the muxer, whose bytes come back through writeData().
        if (mOutputFormat.encoding == Output::Flac) {
            // The encoder can return a packet without bytes, which would make an empty chunk.
            if (packet->size > 0) {
                push(Chunk(Chunk::copyOf(packet->data, uint32_t(packet->size)), mOutput->endTimestamp(packet), true,
                           mOutputFormat, false, nullptr));
            }
        } else {
            const int written = mOutput->writePacket(packet);
            if (written < 0) {
                // Both packet errors share this flag, so whichever comes first is the one
                // reported.
                if (!mPacketErrorReported) {
                    mPacketErrorReported = true;
                    recordErrorMetric("WriteFrame:" + libav::errorText(written), true);
                }
                ok = false;
                break;
            }
        }
        // The same packet is used for the next receive, so its payload is released first, after it
        // has been pushed or written.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return ok;
}

// libav calls this with the muxer's finished bytes. The function is static, so the sink arrives as
// the opaque pointer, and returning size tells libav that everything was taken.
int DemuxedTranscoderDataSink::writeData(void *opaque, uint8_t *buffer, int size) {
    auto *self = static_cast<DemuxedTranscoderDataSink *>(opaque);
    if (!buffer) {
        OXAD_LOG(kLogError, "DemuxedTranscoderDataSink:%s:bad packet received", kWriteData);
        return 0;
    }
    if (size <= 0) {
        OXAD_LOG(kLogError, "DemuxedTranscoderDataSink:%s:empty packet received", kWriteData);
        return 0;
    }
    // The latency runs from the first chunk to the first bytes written and is recorded once per
    // sink.
    if (self->mStarted && !self->mLatencyReported) {
        self->mLatencyReported = true;
        const int64_t ms = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                                self->mStartTime)
                               .count() /
                           1000000;
        if (OSInterface *osi = Vp::mosi) {
            osi->recordTimerMetric(kProgram, kSource, "TranscoderLatency", ms, self->getMetricMetadata(),
                                   metrics::TaviraIDs("", ""));
        }
    }
    // writeFrame() has already pushed the FLAC packets, so bytes from the muxer are dropped here,
    // or the audio would go out twice. They are still reported as written.
    if (self->mOutputFormat.encoding == Output::Flac) return size;
    auto data = std::make_shared<Chunk::Data>(buffer, uint32_t(size), false);
    self->push(Chunk(data, Chunk::kNoTimestamp, true, self->mOutputFormat, false, nullptr));
    return size;
}

void DemuxedTranscoderDataSink::finishEncoder() {
    // No encoder exists if no frame ever got far enough to open one, and then there is nothing to
    // finish.
    if (!mOutput->encoder()) return;
    encodeAndWrite(false);
    // The short last frame must follow the whole ones, and the end signal must follow both,
    // because an encoder takes no frames after it.
    encodeAndWrite(true);
    mOutput->signalEnd();
    // The end signal makes the encoder release the packets it was holding. They have to be in the
    // muxer before the trailer closes the output.
    writeFrame();
    mOutput->writeTrailer();
}

void DemuxedTranscoderDataSink::eos() {
    // Nothing is left behind: the decoder's held frames, the converter's
    // tail, the samples short of a whole encoder frame, the encoder's
    // look-ahead and the trailer all go out before the end of stream.
    if (decoding() && mDecoderContext) {
        // The null packet tells the decoder that no more input follows, so it gives out the frames
        // it has delayed.
        avcodec_send_packet(mDecoderContext, nullptr);
        bool any = false;
        drainDecoder(&any);
    }
    // This has to come after the decoder's last frames, which still feed the converter, and before
    // finishEncoder(), which empties the FIFO that the tail is written to. PCM output is pushed
    // straight from here.
    flushResampler();
    if (encodedOutput()) finishEncoder();
    // The results of the steps above are not checked, so the end of stream goes out even if one of
    // them failed.
    pushEos();
}

}  // namespace Oxad
