/*
 * Turns input chunks into PCM, Opus or FLAC on a worker thread, or passes them through while the
 * worker just probes them. process() copies chunks into a local sink; the worker takes the bytes
 * out, through libavformat callbacks for encoded input, then decodes, trims to the seek and end
 * offsets, resamples, optionally encodes, and pushes downstream. eos() lets the worker drain
 * everything before it sends the end mark, while join() drops what remains. mClosed ends the loop,
 * mMutex with mCondition wakes a paced wait, and a promise tells other threads which offset the
 * seek reached.
 */
#include "oxad/TranscoderDataSink.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include <pthread.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "LibavText.h"
#include "TranscodeStages.h"
#include "oxad/EngineConstants.h"
#include "oxad/Log.h"
#include "port/port_path.h"

namespace Oxad {
namespace Transcoder {
namespace {
using std::chrono::milliseconds;
using transcode::OutputStage;

constexpr const char *kFeatureFile = "/data/local/transcode";
constexpr const char *kProgram = "oxad";
constexpr const char *kSource = "Transcoder";
constexpr const char *kErrorMetric = "TranscoderError";
constexpr const char *kLatencyMetric = "TranscoderLatency";
constexpr const char *kSeekMetric = "Seek";
constexpr const char *kSeekSignature = "static int64_t Oxad::Transcoder::TranscoderDataSink::seekCallback(void *, int64_t, int)";
constexpr const char *kEncoderSignature = "bool Oxad::Transcoder::TranscoderDataSink::setupEncoder()";
constexpr int kFailureLevel = 5;
constexpr int kSkipSideDataSize = 10;
constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kMillisPerSecond = 1000;
constexpr int64_t kNoTime = AV_NOPTS_VALUE;

std::string encodingName(int encoding, const char *const names[], const int codes[], int count) {
    for (int i = 0; i < count; ++i) {
        if (codes[i] == encoding) return names[i];
    }
    return "error";
}

// Lowest byte first on any host: 1105 is 0x451 and is stored as 0x51, 0x04, 0, 0.
void putLe32(uint8_t *at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}
}  // namespace

// The presence of the file is the switch: its content isn't read, and each call looks again.
bool isEnabled() {
    FILE *file = std::fopen(port::path(kFeatureFile).c_str(), "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

// Prepares the libav objects and starts the worker, which does the set-up itself, so errors in the
// stream show up on that thread and not here. Throws when libavformat is too old or an allocation
// fails.
TranscoderDataSink::TranscoderDataSink(ForkPtr fork, const AudioFormat &format, bool timestampOutput,
                                       SeekHandlerFn seekHandler, int64_t seekOffsetMs, int64_t endOffsetMs,
                                       BufferLevelCallback bufferLevelCallback, ChunkCallback chunkCallback,
                                       PacingCallback pacingCallback, bool flushResampler,
                                       qzf::ProgressFunction progressCallback)
    : mFork(std::move(fork)),
      mLocalSink(std::make_shared<InMemoryLocalSink>("TranscoderLocalSink" + std::to_string(mFork->id()))),
      mFormat(format),
      mTimestampOutput(timestampOutput),
      mOffsetAdjustment(mOffsetAdjustmentPromise.get_future().share()),
      mResampler(std::make_unique<transcode::Resampler>()),
      mOutput(std::make_unique<transcode::OutputStage>()),
      mSeekHandler(std::move(seekHandler)),
      mSeekOffsetMs(seekOffsetMs),
      mEndOffsetMs(endOffsetMs),
      mBufferLevelCallback(std::move(bufferLevelCallback)),
      mChunkCallback(std::move(chunkCallback)),
      mFlushResampler(flushResampler),
      mLastPushedTimeUs(kNoTime),
      mPacingCallback(std::move(pacingCallback)) {
    setProgress(std::move(progressCallback));
    const unsigned version = avformat_version();
    if (version < unsigned(kMinimumAvformatVersion)) {
        const std::string reason =
            "UnsupportedFFmpeg:" + std::to_string(version) + " < " + std::to_string(kMinimumAvformatVersion);
        recordErrorMetric(reason, true);
        throw std::runtime_error(reason);
    }
    // A demuxer is needed for encoded input and for pass-through, which probes the stream; PCM
    // input to a real output has nothing to demux.
    if (!(mFormat.output.encoding != Output::None && mFormat.input.encoding == Input::PCM)) {
        mDecFormatContext = avformat_alloc_context();
        if (!mDecFormatContext) throw std::runtime_error("failed to allocate decoder format context");
        mDecFrame = av_frame_alloc();
        if (!mDecFrame) throw std::runtime_error("failed to allocate decoding frame");
    }
    mPacket = av_packet_alloc();
    if (!mPacket) throw std::runtime_error("failed to allocate decoder packet");
    if (encodedOutput()) {
        AVFormatContext *muxer = avformat_alloc_context();
        if (!muxer) throw std::runtime_error("failed to allocate encoder format context");
        // The output stage takes over the muxer and the frame, and frees both in release().
        mOutput->adopt(muxer);
        AVFrame *frame = av_frame_alloc();
        if (!frame) throw std::runtime_error("failed to allocate encoding frame");
        mOutput->adoptFrame(frame);
    }
    // Without a seek there is nothing to measure: the promise is fulfilled now so that
    // offsetAdjustment() returns without waiting.
    if (mSeekOffsetMs == 0) offsetAdjustment(milliseconds(0));
    log(kLogInfo, "TranscoderConstructor", ", transcoder prepared");
    mThread.initialize([this] { transcoderThread(); }, "transcoder");
}

// join() closes the sink and waits for the worker before teardown() frees what the worker used.
// The packet isn't part of teardown() and is freed here, also when eos() has already torn the rest
// down.
TranscoderDataSink::~TranscoderDataSink() {
    std::ostringstream start;
    start << "TranscoderDataSink:~TranscoderDataSink:destruction started" << ",pipelineId=" << mFork->id()
          << ",forkId=" << mFork->forkId() << ",mClosed=" << (mClosed ? 1 : 0) << ",mFlushing=" << (mFlushing ? 1 : 0);
    OXAD_LOG(kLogInfo, "%s", start.str().c_str());
    disconnectAll();
    join();
    {
        // Taking and dropping the lock makes sure that a worker in pace() has either not yet
        // tested mClosed or is already waiting; the notification can't fall between its test and
        // its wait.
        auto lock = TrackedLock(mMutex, "TranscoderDataSink", "~TranscoderDataSink");
    }
    mCondition.notify_all();
    if (mThread.joinable()) mThread.join();
    teardown();
    av_packet_free(&mPacket);
    std::ostringstream done;
    done << "TranscoderDataSink:~TranscoderDataSink:destruction complete" << ",pipelineId=" << mFork->id()
         << ",forkId=" << mFork->forkId();
    OXAD_LOG(kLogInfo, "%s", done.str().c_str());
}

const void *TranscoderDataSink::typeId() const { return &constants::kKindTranscoder; }

// ---- helpers ----

std::shared_ptr<InMemoryLocalSink> TranscoderDataSink::localSink() const {
    // Hands out a shared reference, so a sink that seekCallback() replaces stays alive for a
    // caller still using it.
    std::lock_guard<std::mutex> lock(mLocalSinkMutex);
    return mLocalSink;
}

std::string TranscoderDataSink::prefix(const char *function) const {
    std::ostringstream s;
    s << "TranscoderDataSink:" << function << ":" << "pipelineId=" << mFork->id() << ", forkId=" << mFork->forkId();
    return s.str();
}

void TranscoderDataSink::log(int level, const char *function, const std::string &text) const {
    OXAD_LOG(level, "%s", (prefix(function) + text).c_str());
}

// Length of the audio decoded so far, with 48000 Hz assumed while the rate is 0: 96000 samples
// give 2000 ms.
int64_t TranscoderDataSink::decodedMs() const {
    const int rate = inputSampleRate();
    return av_rescale(mDecodedSamples, kMillisPerSecond, rate == 0 ? transcode::kDefaultRate : rate);
}

bool TranscoderDataSink::decodedInput() const {
    return mFormat.output.encoding != Output::None && mFormat.input.encoding != Input::PCM;
}

// Rests on the order of the enum: a value from Output::Opus upwards gets the encoder, FIFO and
// muxer.
bool TranscoderDataSink::encodedOutput() const { return mFormat.output.encoding >= Output::Opus; }

// ---- format accessors ----

int TranscoderDataSink::inputSampleRate() const {
    // Once a decoder exists its values win, read fresh on each call, so that a change within the
    // stream reaches shouldRestartResampler(). Before that, PCM input answers from its description
    // and other input gives 0.
    if (mDecCodecContext) return mDecCodecContext->sample_rate;
    return mFormat.input.encoding == Input::PCM ? int(mFormat.input.sampleRate) : 0;
}

int TranscoderDataSink::inputSampleFormat() const {
    if (mDecCodecContext) return mDecCodecContext->sample_fmt;
    return mFormat.input.encoding == Input::PCM ? int(mFormat.input.sampleFormat) : 0;
}

int TranscoderDataSink::inputChannels() const {
    if (mDecCodecContext) return mDecCodecContext->ch_layout.nb_channels;
    return mFormat.input.encoding == Input::PCM ? transcode::channelsOf(mFormat.input.channelLayout) : 0;
}

uint64_t TranscoderDataSink::inputChannelLayout() const {
    if (mDecCodecContext) return libav::maskOf(mDecCodecContext->ch_layout);
    return mFormat.input.encoding == Input::PCM ? mFormat.input.channelLayout : 0;
}

int64_t TranscoderDataSink::inputBitrate() const {
    if (mFormat.input.encoding == Input::PCM) {
        return int64_t(mFormat.input.sampleRate) * bytesPerSample(mFormat.input.sampleFormat) * 8;
    }
    return mDecCodecContext ? int64_t(uint32_t(mDecCodecContext->bit_rate)) : 0;
}

int TranscoderDataSink::outputSampleRate() const {
    // The encoder comes first because its set-up may have replaced the requested rate. Without
    // one, PCM takes the input's rate or the requested one, and the rest gives 0.
    if (AVCodecContext *e = mOutput->encoder()) return e->sample_rate;
    if (mFormat.output.encoding != Output::PCM) return 0;
    return mFormat.output.followInput ? inputSampleRate() : int(mFormat.output.sampleRate);
}

int TranscoderDataSink::outputSampleFormat() const {
    if (AVCodecContext *e = mOutput->encoder()) return e->sample_fmt;
    if (mFormat.output.encoding != Output::PCM) return 0;
    return mFormat.output.followInput ? inputSampleFormat() : int(mFormat.output.sampleFormat);
}

uint64_t TranscoderDataSink::outputChannelLayout() const {
    if (AVCodecContext *e = mOutput->encoder()) return libav::maskOf(e->ch_layout);
    if (mFormat.output.encoding != Output::PCM) return 0;
    return mFormat.output.followInput ? inputChannelLayout() : mFormat.output.channelLayout;
}

int TranscoderDataSink::outputChannels() const {
    if (AVCodecContext *e = mOutput->encoder()) return e->ch_layout.nb_channels;
    return transcode::channelsOf(outputChannelLayout());
}

int64_t TranscoderDataSink::outputBitrate() const {
    if (mFormat.output.encoding == Output::PCM) {
        return int64_t(outputSampleRate()) * av_get_bytes_per_sample(AVSampleFormat(outputSampleFormat())) * 8;
    }
    if (mFormat.output.encoding == Output::None) return inputBitrate();
    return mOutput->encoder() ? mOutput->encoder()->bit_rate : 0;
}

std::string TranscoderDataSink::inputEncodingName() const {
    if (mDecCodecContext && mDecCodecContext->codec) return mDecCodecContext->codec->name;
    static const char *const names[] = {"autodetect", "pcm", "flac"};
    static const int codes[] = {Input::Autodetect, Input::PCM, Input::Flac};
    return encodingName(mFormat.input.encoding, names, codes, 3);
}

// setupEncoder() uses this name to find the encoder, so the table's entries for encoded output
// have to be names that libavcodec knows.
std::string TranscoderDataSink::outputEncodingName() const {
    if (mOutput->encoder() && mOutput->encoder()->codec) return mOutput->encoder()->codec->name;
    static const char *const names[] = {"none", "pcm", "libopus", "flac"};
    static const int codes[] = {Output::None, Output::PCM, Output::Opus, Output::Flac};
    return encodingName(mFormat.output.encoding, names, codes, 4);
}

std::map<std::string, std::string> TranscoderDataSink::getMetricMetadata() const {
    return {{constants::kClientIdKey, std::to_string(int(mFork->clientId()))},
            {"CodecName", inputEncodingName()},
            {"Bitrate", std::to_string(inputBitrate())},
            {"Channels", std::to_string(inputChannels())},
            {"ChannelLayout", std::to_string(inputChannelLayout())},
            {"SampleRate", std::to_string(inputSampleRate())},
            {"SampleFormat", std::to_string(inputSampleFormat())}};
}

// Reports to the fork and to the metrics. A failure that isn't fatal is sent with a count of 0, so
// its dimensions still go out without adding to the total.
void TranscoderDataSink::recordErrorMetric(const std::string &reason, bool fatal) {
    mFork->reportDownloadTrackFailureWithMetadata(constants::kTranscoderFailure, "1", fatal, kFailureLevel, nullptr);
    OXAD_LOG(kLogError, "TranscoderDataSink:recordErrorMetric:reason=%s", reason.c_str());
    std::map<std::string, std::string> dimensions = getMetricMetadata();
    dimensions["ErrorReason"] = reason;
    if (OSInterface *osi = Vp::mosi) {
        osi->recordCounterMetric(kProgram, kSource, kErrorMetric, fatal ? 1 : 0, dimensions,
                                 metrics::TaviraIDs("", ""));
    }
}

// ---- I/O callbacks ----

int TranscoderDataSink::readData(void *opaque, unsigned char *buffer, int size) {
    auto *self = static_cast<TranscoderDataSink *>(opaque);
    std::shared_ptr<InMemoryLocalSink> sink = self->localSink();
    if (self->mBufferLevelCallback) self->mBufferLevelCallback(uint32_t(sink->size()), uint32_t(size));
    const int count = sink->readData(buffer, size);
    // Short and empty reads are normal while the last input drains, so they are logged only
    // outside that phase.
    if (!self->mFlushing) {
        if (count < 1) {
            self->log(kLogWarning, "readData", ", failed to read data: " + std::to_string(count));
        } else if (count != size) {
            self->log(kLogWarning, "readData",
                      ", size mismatch: " + std::to_string(count) + " != " + std::to_string(size));
        }
    }
    // libavformat expects an explicit end code rather than 0, so an empty or failed read ends the
    // stream.
    return count > 0 ? count : AVERROR_EOF;
}

// Lets libavformat move within the source through the fork. Two requests are answered: the
// content's length, and an absolute offset. Others get -1.
int64_t TranscoderDataSink::seekCallback(void *opaque, int64_t offset, int whence) {
    auto *self = static_cast<TranscoderDataSink *>(opaque);
    if (whence == AVSEEK_SIZE) {
        const int64_t length = self->mFork->contentLength();
        OXAD_LOG(kLogInfo, "TranscoderDataSink:%s:Seek enabled. Flag: %d, contentLength = %lld", kSeekSignature, whence,
                 static_cast<long long>(length));
        return length;
    }
    if (whence != SEEK_SET) return -1;
    if (!self->mFork->abortCurrentTransfer()) return -1;
    // Set before the sink is replaced, so that an end of stream caused by the aborted transfer is
    // ignored by eos(). shouldKeepFrame() clears it at the first frame after the seek.
    self->mRawSeekActive = true;
    {
        std::lock_guard<std::mutex> lock(self->mLocalSinkMutex);
        // Bytes from before the seek must not reach the demuxer: they stay behind in the stopped
        // sink. The new one has to be in place before the fork seeks, because process() then
        // writes to it.
        self->mLocalSink->stop();
        self->mLocalSink = std::make_shared<InMemoryLocalSink>("TranscoderDataSink");
    }
    return self->mFork->seekCallback(offset, SEEK_SET);
}

// Receives the muxer's output. Returning `size` tells libavformat that all bytes were taken.
int TranscoderDataSink::writeData(void *opaque, unsigned char *buffer, int size) {
    auto *self = static_cast<TranscoderDataSink *>(opaque);
    if (!buffer) {
        self->log(kLogError, "writeData", ", bad packet received");
        return 0;
    }
    if (size <= 0) {
        self->log(kLogError, "writeData", ", empty packet received");
        return 0;
    }
    // The exchange lets the latency, from the first input chunk to the first muxer write, be
    // recorded once.
    if (self->mFirstChunkSeen && !self->mLatencyReported.exchange(true)) {
        const auto elapsed = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() -
                                                                      self->mFirstChunkTime);
        if (OSInterface *osi = Vp::mosi) {
            osi->recordTimerMetric(kProgram, kSource, kLatencyMetric, elapsed.count(), self->getMetricMetadata(),
                                   metrics::TaviraIDs("", ""));
        }
    }
    // writeFrame() and flush() push FLAC packets themselves with timestamps, so what the muxer
    // writes around them is discarded here.
    if (self->mFormat.output.encoding == Output::Flac) return size;
    // The bytes lie in the I/O context's own buffer, which libavformat fills again after this
    // call.
    auto data = std::make_shared<Chunk::Data>(buffer, uint32_t(size), false);
    qzf::tagData(data, self->cid(), self->typeId());
    Chunk chunk(data, Chunk::kNoTimestamp, true, self->outputChunkFormat(), false, nullptr);
    if (self->mChunkCallback) self->mChunkCallback(&chunk);
    self->push(chunk);
    return size;
}

OutputAudioFormat TranscoderDataSink::outputChunkFormat() const { return mFormat.output; }

// ---- set-up ----

bool TranscoderDataSink::setup() {
    // The decoder comes first because its parameters feed the encoder, whose final format in turn
    // is the resampler's target and the FIFO's format.
    if (!setupDecoder()) {
        log(kLogError, "setup", ", failed to setup decoder, output =" + outputEncodingName());
        return false;
    }
    if (mFormat.output.encoding == Output::None) return true;
    if (!setupEncoder()) {
        log(kLogError, "setup", ", failed to setup encoder");
        return false;
    }
    if (!setupResampler()) {
        log(kLogError, "setup", ", failed to setup resampler");
        return false;
    }
    if (encodedOutput() && !mOutput->allocateFifo()) {
        log(kLogError, "setup", ", failed to allocate FIFO buffer");
        return false;
    }
    mFork->onOutputMimeType("audio/" + mFormat.output.container);
    // Offsets come last: they need the opened stream and may start a seek.
    if (!setupStreamOffsets()) {
        log(kLogError, "setup", ", failed to setup stream offsets");
        return false;
    }
    return true;
}

// Opens the demuxer over readData(), picks the audio stream, opens its decoder and settles where
// the stream starts. What was allocated before a failure is left for teardown().
bool TranscoderDataSink::setupDecoder() {
    if (mFormat.input.encoding == Input::PCM) return true;
    auto fail = [this](const std::string &reason) {
        recordErrorMetric(reason, true);
        return false;
    };
    auto *buffer = static_cast<unsigned char *>(av_malloc(transcode::kIoBufferSize));
    if (!buffer) return fail("Failed to allocate decoder buffer");
    AVDictionary *options = nullptr;
    int64_t (*seek)(void *, int64_t, int) = nullptr;
    if (mSeekOffsetMs != 0) {
        av_dict_set(&options, "usetoc", "1", 0);
        mDecFormatContext->flags |= AVFMT_FLAG_FAST_SEEK | AVFMT_FLAG_IGNIDX;
        // Only a seek this sink carries out makes the input seekable: when
        // the fetcher has positioned the stream, a demuxer's own probing
        // seek would abort its transfer and leave the raw-seek mark set for
        // good (the end of stream then ignored).
        if (mSeekHandler && mSeekHandler() == AudioPipeline::Transcoder) seek = &TranscoderDataSink::seekCallback;
    }
    mDecIoContext = avio_alloc_context(buffer, transcode::kIoBufferSize, 0, this, &TranscoderDataSink::readData,
                                       nullptr, seek);
    // Without the context nothing else holds the buffer, so it is freed here; afterwards
    // teardown() frees it through the context.
    if (!mDecIoContext) {
        av_free(buffer);
        av_dict_free(&options);
        return fail("Failed to allocate the decoder i/o cxt");
    }
    mDecFormatContext->pb = mDecIoContext;
    const AVInputFormat *input = nullptr;
    // For FLAC to PCM the demuxer is named and probing is skipped; null lets libavformat detect
    // the format.
    if (mFormat.output.encoding == Output::PCM && mFormat.input.encoding == Input::Flac) {
        input = av_find_input_format("flac");
    }
    // libavformat frees the format context and nulls the pointer when opening fails, which
    // teardown() allows for. Options it didn't use stay in the dictionary, so that is freed either
    // way.
    const int opened = avformat_open_input(&mDecFormatContext, nullptr, input, &options);
    av_dict_free(&options);
    if (opened < 0) return fail("OpenInput:" + libav::errorText(opened));
    const int info = avformat_find_stream_info(mDecFormatContext, nullptr);
    if (info < 0) return fail("FindStreamInfo:" + libav::errorText(info));
    if (mFormat.output.encoding == Output::None) return true;
    const AVCodec *decoder = nullptr;
    const int index = av_find_best_stream(mDecFormatContext, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (index < 0) {
        if (index == AVERROR_STREAM_NOT_FOUND) return fail("StreamNotFound");
        if (index == AVERROR_DECODER_NOT_FOUND) {
            // The second search doesn't ask for a decoder, so the report can name the codec id
            // that lacked one.
            const int again = av_find_best_stream(mDecFormatContext, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
            const int code = again < 0 ? again : int(mDecFormatContext->streams[again]->codecpar->codec_id);
            return fail("DecoderNotFound:" + std::to_string(code));
        }
        return fail("FindBestStream:" + libav::errorText(index));
    }
    mAudioStreamIndex = index;
    AVStream *stream = mDecFormatContext->streams[index];
    mDecCodecContext = avcodec_alloc_context3(decoder);
    if (!mDecCodecContext) return fail(std::string("AllocDecoderContext:") + decoder->name);
    const int copied = avcodec_parameters_to_context(mDecCodecContext, stream->codecpar);
    if (copied < 0) return fail("ParametersToContext:" + libav::errorText(copied));
    // The decoder needs the time base to correct timestamps when it skips samples.
    mDecCodecContext->pkt_timebase = stream->time_base;
    log(kLogInfo, "setupDecoder",
        std::string(", selected codec: ") + decoder->name + " (" + (decoder->long_name ? decoder->long_name : "") + ")");
    // From here the demuxer must not seek by itself, as a seek aborts the transfer; rawSeek()
    // lifts this for one seek.
    mDecIoContext->seekable = 0;
    const int decoderOpened = avcodec_open2(mDecCodecContext, decoder, nullptr);
    if (decoderOpened < 0) return fail("DecoderCodecOpen:" + libav::errorText(decoderOpened));
    // A stream may give a channel count without an order. The usual layout for the count is taken,
    // such as 0x3 for two channels; a count without one fails.
    if (mDecCodecContext->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        const int channels = mDecCodecContext->ch_layout.nb_channels;
        av_channel_layout_uninit(&mDecCodecContext->ch_layout);
        av_channel_layout_default(&mDecCodecContext->ch_layout, channels);
        if (channels <= 0 || mDecCodecContext->ch_layout.order != AV_CHANNEL_ORDER_NATIVE) {
            return fail("ChannelLayout:" + std::to_string(channels));
        }
        log(kLogWarning, "setupDecoder", ", guessed channel layout: " + std::to_string(libav::maskOf(mDecCodecContext->ch_layout)));
    }
    const int rate = mDecCodecContext->sample_rate == 0 ? transcode::kDefaultRate : mDecCodecContext->sample_rate;
    const AVRational tb = stream->time_base;
    const int64_t adjustment = mFork->offsetAdjustmentBySourceFetcher();
    // The start as the fetcher sees it, in ticks of the stream: an adjustment of -5000 ms with a
    // time base of 1/48000 gives 5000 * 48000 / 1000 = 240000.
    auto fetcherStart = [&] { return av_rescale(-adjustment, tb.den, int64_t(tb.num) * kMillisPerSecond); };
    if (stream->start_time == AV_NOPTS_VALUE) {
        log(kLogWarning, "setupDecoder",
            ", Stream start time undefined! Overriding to fetcher's perspective of start time = " +
                std::to_string(-adjustment));
        stream->start_time = fetcherStart();
    }
    const std::string name = decoder->name;
    // Decides how leading filler is removed. AAC gets a fixed count and always takes the fetcher's
    // start time; readFrame() passes the count on to the decoder.
    if (name == "aac") {
        mStartupSamples = kAacStartupSamples;
        stream->start_time = fetcherStart();
    } else if (name == "libopus") {
        // The audible start lies after the padding: 312 padding samples at 48000 Hz move the start
        // by 312 ticks of 1/48000.
        stream->start_time += av_rescale_q(mDecCodecContext->initial_padding, AVRational{1, rate}, tb);
    } else if (stream->start_time < 0) {
        // Samples before time zero are filler: a start of -1105 ticks at 1/44100 gives 1105
        // samples to skip and a start of 0.
        mStartupSamples = -av_rescale_q(stream->start_time, tb, AVRational{1, rate});
        stream->start_time = 0;
        log(kLogInfo, "setupDecoder", ", Removing startup samples = " + std::to_string(mStartupSamples));
    }
    std::ostringstream s;
    s << ", sample_rate=" << mDecCodecContext->sample_rate << ", channels=" << mDecCodecContext->ch_layout.nb_channels
      << ", sample_fmt=" << mDecCodecContext->sample_fmt << ", frame_size=" << mDecCodecContext->frame_size
      << ", bit_rate=" << mDecCodecContext->bit_rate;
    log(kLogInfo, "setupDecoder", s.str());
    return true;
}

bool TranscoderDataSink::setupEncoder() {
    if (!encodedOutput()) return true;
    transcode::OutputSettings settings;
    settings.encoderName = outputEncodingName();
    settings.encoding = mFormat.output.encoding;
    settings.format = mFormat.output;
    settings.input = mDecCodecContext ? transcode::paramsOf(mDecCodecContext)
                                      : mFormat.input.encoding == Input::PCM ? transcode::paramsOf(mFormat.input)
                                                                            : transcode::PcmParams{};
    settings.inputBitrate = inputBitrate();
    std::string failure;
    std::string warning;
    // Writing the header may already call writeData() on `this`, so chunks can go out during
    // set-up.
    const bool ok = mOutput->setup(settings, this, &TranscoderDataSink::writeData, &failure, &warning);
    if (!warning.empty()) {
        OXAD_LOG(kLogWarning, "TranscoderDataSink:%s:requested output sample format isn't supported: %s",
                 kEncoderSignature, warning.c_str());
    }
    if (!ok) {
        OXAD_LOG(kLogError, "TranscoderDataSink:%s:%s", kEncoderSignature, failure.c_str());
        return false;
    }
    const AVCodecContext *e = mOutput->encoder();
    OXAD_LOG(kLogInfo, "TranscoderDataSink:%s:sample_rate=%d, channels=%d, sample_fmt=%d, frame_size=%d, bit_rate=%lld",
             kEncoderSignature, e->sample_rate, e->ch_layout.nb_channels, int(e->sample_fmt), e->frame_size,
             static_cast<long long>(e->bit_rate));
    return true;
}

// Both ends come from the accessors, so the target is what the encoder really opened with and not
// what was requested. resampleFrame() runs this again when the input changes in mid-stream.
bool TranscoderDataSink::setupResampler() {
    if (mFormat.output.encoding == Output::None) return true;
    const transcode::PcmParams in{inputSampleRate(), inputSampleFormat(), inputChannelLayout(), inputChannels()};
    const transcode::PcmParams out{outputSampleRate(), outputSampleFormat(), outputChannelLayout(), outputChannels()};
    std::string failure;
    if (mResampler->setup(in, out, &failure)) return true;
    if (failure == "allocate") {
        log(kLogError, "setupResampler", ", failed to allocate the resampler");
    } else {
        log(kLogError, "setupResampler", ", failed to initialize resampler: " + failure);
    }
    return false;
}

// Compares the live input values with those of the last set-up; a stream that goes from 44100 to
// 48000 Hz is noticed here.
bool TranscoderDataSink::shouldRestartResampler() {
    const transcode::PcmParams in{inputSampleRate(), inputSampleFormat(), inputChannelLayout(), inputChannels()};
    std::string description;
    if (!mResampler->changed(in, &description)) return false;
    OXAD_LOG(kLogInfo, "TranscoderDataSink:shouldRestartResampler:%s", description.c_str());
    return true;
}

// Turns the seek and end offsets into sample counts, or into a seek of the source. Both counts
// start at the first decoded sample, as mTotalSamples does.
bool TranscoderDataSink::setupStreamOffsets() {
    const int rawRate = inputSampleRate();
    const int rate = rawRate == 0 ? transcode::kDefaultRate : rawRate;
    if (mSeekOffsetMs != 0) {
        const AudioPipeline::SeekHandler handler = mSeekHandler ? mSeekHandler() : AudioPipeline::Fetcher;
        if (handler == AudioPipeline::Transcoder) {
            log(kLogInfo, "setupStreamOffsets", "Attempting non-playlist seek with offset = " + std::to_string(mSeekOffsetMs));
            if (!rawSeek()) {
                log(kLogError, "setupStreamOffsets", ", failed to seek in non-playlist based content.");
                return false;
            }
            // The end is now counted from the seek target: a seek to 30000 with an end of 90000
            // leaves 60000. An end of 0 becomes negative and still means no end.
            mEndOffsetMs -= mSeekOffsetMs;
        } else if (handler == AudioPipeline::Fetcher) {
            int64_t fetcherOffsetMs = 0;
            if (mDecFormatContext && mAudioStreamIndex >= 0) {
                const AVStream *stream = mDecFormatContext->streams[mAudioStreamIndex];
                fetcherOffsetMs = av_rescale(stream->start_time, int64_t(stream->time_base.num) * kMillisPerSecond,
                                             stream->time_base.den);
            }
            const int64_t adjustment = mFork->offsetAdjustmentBySourceFetcher();
            // Taken before the next line changes mSeekOffsetMs. With a seek to 30000 and a stream
            // that starts at 28000, 2000 ms remain; an adjustment of -28000 then makes
            // mSeekOffsetMs 2000 too.
            const int64_t remaining = mSeekOffsetMs - fetcherOffsetMs;
            mSeekOffsetMs += adjustment;
            if (mSeekOffsetMs == 0) {
                log(kLogInfo, "setupStreamOffsets",
                    ", disabling seek, mSeekOffsetMs == offsetAdjustmentBySourceFetcher, offsetAdjustment reported by "
                    "fetcher = " + std::to_string(adjustment));
                offsetAdjustment(milliseconds(0));
                return true;
            }
            // The end moves with the stream's start: 90000 becomes 62000 for a start at 28000.
            if (fetcherOffsetMs > 0) mEndOffsetMs -= fetcherOffsetMs;
            if (remaining <= 0) {
                log(kLogWarning, "setupStreamOffsets",
                    " Fetcher already seeked to offset = " + std::to_string(fetcherOffsetMs) +
                        ", when relative mSeekOffsetMs = " + std::to_string(mSeekOffsetMs) +
                        ", and offsetAdjustment reported by fetcher = " + std::to_string(adjustment));
                offsetAdjustment(milliseconds(0));
            } else {
                // 2000 ms at 48000 Hz are 96000 samples, which shouldKeepFrame() drops before it
                // reports the adjustment.
                mSamplesToSkip = av_rescale(remaining, rate, kMillisPerSecond);
                std::ostringstream s;
                s << ", mSeekOffsetMs = " << mSeekOffsetMs << ", offsetAdjustment reported by fetcher = " << adjustment
                  << ", mSamplesToSkip = " << mSamplesToSkip << ", inputSampleRate() = " << rawRate
                  << ", offsetMs = " << remaining << ", fetcherRealOffsetMs = " << fetcherOffsetMs;
                log(kLogInfo, "setupStreamOffsets", s.str());
            }
        }
    }
    // At 48000 Hz an end of 62000 ms keeps 2976000 samples; shouldKeepFrame() reads a count of 0
    // as no end.
    if (mEndOffsetMs > 0) mSamplesToKeep = av_rescale(mEndOffsetMs, rate, kMillisPerSecond);
    return true;
}

// Seeks the source itself through seekCallback(), which is switched on for this call and off again
// after success. The adjustment stays open then, because the place really reached is known only
// from the first decoded frame.
bool TranscoderDataSink::rawSeek() {
    mDecIoContext->seekable = AVIO_SEEKABLE_NORMAL;
    mDecIoContext->seek = &TranscoderDataSink::seekCallback;
    const AVStream *stream = mDecFormatContext->streams[mAudioStreamIndex];
    // Milliseconds to microseconds to stream ticks: 30000 ms at a time base of 1/48000 is 1440000.
    const int64_t target = av_rescale_q(mSeekOffsetMs * kMillisPerSecond, AVRational{1, int(kMicrosPerSecond)},
                                        stream->time_base);
    const auto started = std::chrono::steady_clock::now();
    const int result = av_seek_frame(mDecFormatContext, mAudioStreamIndex, target, 0);
    const auto latency =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started).count();
    std::map<std::string, std::string> dimensions = getMetricMetadata();
    dimensions["SeekLatency"] = std::to_string(latency);
    dimensions["SeekOffset"] = std::to_string(mSeekOffsetMs);
    dimensions["SeekResult"] = result < 0 ? "SeekFailure" : "SeekSuccess";
    const bool transcoderHandles = mSeekHandler && mSeekHandler() == AudioPipeline::Transcoder;
    dimensions["SeekHandler"] = transcoderHandles ? "SeekHandlerTranscoder" : "SeekHandlerFetcher";
    if (OSInterface *osi = Vp::mosi) {
        osi->recordCounterMetric(kProgram, kSource, kSeekMetric, 1, dimensions, metrics::TaviraIDs("", ""));
    }
    if (result < 0) {
        log(kLogError, "rawSeek", ", seek failed with reason=" + libav::errorText(result));
        // Fulfilled on failure too, or callers of offsetAdjustment() would wait for their full
        // timeout.
        offsetAdjustment(milliseconds(0));
        return false;
    }
    mDecIoContext->seekable = 0;
    mDecIoContext->seek = nullptr;
    return true;
}

// ---- the frame loop ----

void TranscoderDataSink::transcoderThread() {
    pthread_setname_np(pthread_self(), "Transcoder");
    if (!setup()) {
        log(kLogError, "transcoderThread", ", fatal error during setup");
        // Threads waiting in offsetAdjustment() must not be held up by a failed set-up; without a
        // seek the constructor has already answered them.
        if (mSeekOffsetMs != 0) offsetAdjustment(milliseconds(0));
        mClosed = true;
        // Nothing will read what comes in: it is let go at once.
        localSink()->stop();
        mThreadDone = true;
        return;
    }
    if (mFormat.output.encoding == Output::None) {
        // Pass-through: the probe has read what it needed; later bytes are
        // not kept.
        localSink()->stop();
        mThreadDone = true;
        return;
    }
    // An exception that left the thread would end the program. The drain has its own block, so it
    // also runs after the loop failed.
    try {
        runLoop();
    } catch (...) {
        log(kLogError, "transcoderThread", ", exception in the frame loop");
    }
    try {
        flush();
    } catch (...) {
        log(kLogError, "transcoderThread", ", exception in the drain");
    }
    mThreadDone = true;
}

// Stops after the current frame once mClosed is set; what is still buffered is left to flush(),
// which doesn't pace.
void TranscoderDataSink::runLoop() {
    while (!mClosed) {
        if (!transcodeFrame()) break;
        pace();
    }
}

// Holds the worker back as long as the callback asks for it, given the time of the last pushed
// chunk. It asks again after each wake-up, since waits can end early. Output without a timestamp
// isn't paced.
void TranscoderDataSink::pace() {
    if (!mPacingCallback) return;
    while (!mClosed) {
        const int64_t last = mLastPushedTimeUs;
        if (last == kNoTime) return;
        const std::chrono::microseconds wait = mPacingCallback(std::chrono::microseconds(last));
        if (wait.count() <= 0) return;
        auto lock = TrackedLock(mMutex, "TranscoderDataSink", "transcoderThread");
        if (mClosed) return;
        mCondition.wait_until(lock, std::chrono::steady_clock::now() + wait);
    }
}

// Takes one packet, or one batch of PCM, through the stages. A packet can hold several frames, so
// decoding repeats until the decoder has no more; that returns true and the caller goes on with
// the next packet. False means the end of input or a failure that stops the loop.
bool TranscoderDataSink::transcodeFrame() {
    if (!readFrame()) return false;
    const bool decoded = decodedInput();
    for (;;) {
        if (decoded) {
            bool keep = false;
            while (!keep) {
                if (!decodeFrame()) return true;
                keep = shouldKeepFrame();
            }
        }
        if (!resampleFrame()) {
            log(kLogError, "transcodeFrame", ", resampling failed");
            return false;
        }
        if (encodedOutput()) {
            // One call can fill several encoder frames: 2000 waiting samples at a frame size of
            // 960 give two, and 80 stay in the FIFO.
            while (encodeFrame(false)) {
                if (!writeFrame()) {
                    log(kLogError, "transcodeFrame", ", write frame failed");
                    return false;
                }
            }
        }
        if (!decoded) return true;
    }
}

// Sends the next audio packet to the decoder, skipping packets of other streams. True lets
// transcodeFrame() go on, also after a damaged packet.
bool TranscoderDataSink::readFrame() {
    if (!decodedInput()) return true;
    for (;;) {
        const int read = av_read_frame(mDecFormatContext, mPacket);
        if (read == AVERROR_EOF) return false;
        if (read < 0) {
            const std::string text = libav::errorText(read);
            log(kLogError, "readFrame",
                ", failed to read a frame from the local sink: " + text + " decoded duration" +
                    std::to_string(decodedMs()) + "ms mSeekOffsetMs = " + std::to_string(mSeekOffsetMs));
            recordErrorMetric("readFrame:" + text, false);
            return false;
        }
        if (mPacket->stream_index == mAudioStreamIndex) break;
        av_packet_unref(mPacket);
    }
    // Just the first audio packet carries the start-up trim. The side data begins with the number
    // of samples to skip, in little-endian order; when the packet already brings such data at full
    // size, it is reused and its end trim is kept.
    if (mStartupSamples != 0) {
        size_t size = 0;
        uint8_t *side = av_packet_get_side_data(mPacket, AV_PKT_DATA_SKIP_SAMPLES, &size);
        if (!side || size < size_t(kSkipSideDataSize)) {
            side = av_packet_new_side_data(mPacket, AV_PKT_DATA_SKIP_SAMPLES, kSkipSideDataSize);
        }
        if (side) {
            putLe32(side, uint32_t(mStartupSamples));
            side[8] = 0;
        }
        mStartupSamples = 0;
    }
    const int sent = avcodec_send_packet(mDecCodecContext, mPacket);
    // The decoder keeps its own reference, so the packet can be reused at once.
    av_packet_unref(mPacket);
    if (sent >= 0) return true;
    const std::string text = libav::errorText(sent);
    const std::string where = " decoded duration=" + std::to_string(decodedMs());
    if (sent == AVERROR_INVALIDDATA) {
        log(kLogWarning, "readFrame",
            ", error sending packet to decoder, continuing: " + text + where + " ms mSeekOffsetMs = " +
                std::to_string(mSeekOffsetMs));
        return true;
    }
    // The decoder is full. In the drain this ends the loop in flush(); otherwise true makes
    // transcodeFrame() fetch the waiting frames.
    if (sent == AVERROR(EAGAIN)) {
        if (mFlushing) return false;
        log(kLogWarning, "readFrame", ", send_packet: " + text + where + "ms mSeekOffsetMs = " + std::to_string(mSeekOffsetMs));
        return true;
    }
    // After a raw seek the first bytes may not start at a frame boundary, so errors are put up
    // with until a frame has come out.
    if (mRawSeekActive) return true;
    log(kLogError, "readFrame",
        ", error sending packet to decoder, aborting: " + text + where + "ms mSeekOffsetMs = " +
            std::to_string(mSeekOffsetMs));
    recordErrorMetric("readFrame:" + text, false);
    return false;
}

// False means no frame now: more input is needed, the stream has ended, or there was an error,
// which is reported once and after that just logged.
bool TranscoderDataSink::decodeFrame() {
    if (!decodedInput()) return true;
    const int result = avcodec_receive_frame(mDecCodecContext, mDecFrame);
    if (result == AVERROR(EAGAIN)) return false;
    std::ostringstream fields;
    fields << " in id=" << mFork->id() << ",forkId=" << mFork->forkId() << ",samplesDecoded=" << mDecodedSamples
           << ",decoded duration=" << decodedMs() << " ms,inputSampleRateHz=" << inputSampleRate()
           << ",inputBitrate=" << inputBitrate();
    if (result == AVERROR_EOF) {
        OXAD_LOG(kLogInfo, "TranscoderDataSink:decodeFrame: reason=%s%s", libav::errorText(result).c_str(),
                 fields.str().c_str());
        return false;
    }
    if (result < 0) {
        const std::string text = libav::errorText(result);
        if (!mDecodeErrorReported.exchange(true)) recordErrorMetric("ReceiveFrame:" + text, false);
        OXAD_LOG(kLogError, "TranscoderDataSink:decodeFrame: err=%s%s", text.c_str(), fields.str().c_str());
        return false;
    }
    mTotalSamples += mDecFrame->nb_samples;
    mDecodedSamples += mDecFrame->nb_samples;
    const int64_t ms = decodedMs();
    if (ms > mNextProgressSecond * kMillisPerSecond) {
        std::ostringstream s;
        s << "progress,id=" << mFork->id() << ",forkId=" << mFork->forkId() << ",samplesDecoded=" << mDecodedSamples
          << ",decoded duration=" << ms << " ms" << ",inputSampleRateHz=" << inputSampleRate()
          << ",inputBitrate=" << inputBitrate() << ",imls=" << localSink()->size();
        OXAD_LOG(kLogInfo, "TranscoderDataSink:decodeFrame:%s", s.str().c_str());
        mNextProgressSecond += 2;
    }
    return true;
}

// Moves the kept samples to the front of the buffers: dropping 300 of 1024 leaves 724. Source and
// target can overlap, which av_samples_copy() handles.
void TranscoderDataSink::trimFront(int samples) {
    const int keep = mDecFrame->nb_samples - samples;
    const int channels = mDecFrame->ch_layout.nb_channels;
    av_samples_copy(mDecFrame->extended_data, mDecFrame->extended_data, 0, samples, keep, channels,
                    AVSampleFormat(mDecFrame->format));
    mDecFrame->nb_samples = keep;
}

// Decides whether the decoded frame is used and trims it to the seek and end points. The frame
// covers samples `start` to `total`, counted from the first decoded one. It changes mDecFrame in
// place and may fulfil the offset promise, so it has to run once for each frame, in order.
bool TranscoderDataSink::shouldKeepFrame() {
    const int64_t total = mTotalSamples;
    const int64_t n = mDecFrame->nb_samples;
    const int64_t start = total - n;
    const int rawRate = inputSampleRate();
    const int rate = rawRate == 0 ? transcode::kDefaultRate : rawRate;
    const AVStream *stream = mDecFormatContext->streams[mAudioStreamIndex];
    const bool fetcherSeeks = mSeekHandler && mSeekHandler() == AudioPipeline::Fetcher;
    if (mSamplesToSkip != 0 && fetcherSeeks) {
        // With 96000 samples to skip and frames of 1024, frames that end at or before 96000 go
        // entirely. The one from 95232 to 96256 loses its first 768 samples and keeps 256.
        if (total <= mSamplesToSkip) return false;
        if (start <= mSamplesToSkip) {
            const int64_t drop = mSamplesToSkip - start;
            trimFront(int(drop));
            log(kLogInfo, "shouldKeepFrame",
                ", Really seeked to offsetMs = " + std::to_string(av_rescale(mSamplesToSkip, kMillisPerSecond, rate)) +
                    ", samplesToSkipInFrame = " + std::to_string(drop) + ", mSamplesToSkip = " +
                    std::to_string(mSamplesToSkip));
            offsetAdjustment(milliseconds(-mSeekOffsetMs));
            mSamplesToSkip = 0;
        }
    } else if (mRawSeekActive && mSeekHandler && mSeekHandler() == AudioPipeline::Transcoder) {
        mRawSeekActive = false;
        const int64_t startTime = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        // The place reached comes from the frame's pts: 1440512 ticks of 1/48000 from a start of 0
        // are 30010 ms, reported as -30010.
        const int64_t us = av_rescale_q(mDecFrame->pts - startTime, stream->time_base, AVRational{1, int(kMicrosPerSecond)});
        const int64_t ms = us / kMillisPerSecond;
        OXAD_LOG(kLogInfo, "%s. Seeked to offset = %lld", prefix("shouldKeepFrame").c_str(), static_cast<long long>(ms));
        offsetAdjustment(milliseconds(-ms));
    }
    const std::string decoder = mDecCodecContext->codec ? mDecCodecContext->codec->name : "";
    // Once the input is closed and used up, the container's duration sets the end for these two
    // codecs, unless an end offset comes earlier. It is taken as a sample count, so the stream's
    // time base has to be one sample.
    if (mClosed && localSink()->size() == 0 && stream->duration > 0 && (decoder == "libopus" || decoder == "flac")) {
        const int64_t startTime = stream->start_time > 0 ? stream->start_time : 0;
        const int64_t durationSamples = stream->duration - mDecCodecContext->initial_padding - startTime;
        if (durationSamples != 0) {
            if (mEndOffsetMs <= 0) {
                mSamplesToKeep = durationSamples;
            } else if (durationSamples < mSamplesToKeep) {
                log(kLogWarning, "shouldKeepFrame",
                    " decoded duration=" + std::to_string(decodedMs()) + "ms" + ", Overriding endOffset as durationSamples(" +
                        std::to_string(durationSamples) + ") < mSamplesToKeep(" + std::to_string(mSamplesToKeep) + ")");
                mSamplesToKeep = durationSamples;
            }
        }
        std::ostringstream s;
        s << ", Container(total) stream duration = " << stream->duration << ", streamDurationInMs = "
          << av_rescale(stream->duration, int64_t(stream->time_base.num) * kMillisPerSecond, stream->time_base.den)
          << ", Stream start_time = " << stream->start_time << ", mTotalSamples = " << total
          << ", mSamplesToKeep = " << mSamplesToKeep << ", durationSamples = " << durationSamples;
        log(kLogInfo, "shouldKeepFrame", s.str());
    }
    if (mSamplesToKeep != 0) {
        // With 48000 samples to keep and frames of 1024, the frame from 47104 to 48128 is cut to
        // 896 samples. Later frames are refused, though reading goes on to the end of the input.
        if (total < mSamplesToKeep) return true;
        if (start >= mSamplesToKeep) return false;
        if (total > mSamplesToKeep) {
            const int64_t kept = mSamplesToKeep - start;
            mDecFrame->nb_samples = int(kept);
            std::ostringstream s;
            s << ", Removing " << (n - kept) << " samples from frame. mSamplesToKeep = " << mSamplesToKeep
              << ", mTotalSamples = " << total << ", mDecFrame->nb_samples = " << n;
            log(kLogInfo, "shouldKeepFrame", s.str());
        }
        log(kLogInfo, "shouldKeepFrame", ". Ending at offsetMs = " + std::to_string(av_rescale(mSamplesToKeep, kMillisPerSecond, rate)));
        return true;
    }
    return true;
}

// Converts one batch and hands it to the FIFO or to pushPcm(). The input is the decoded frame, or
// for PCM the whole frames that wait in the local sink. A false result stops transcodeFrame().
bool TranscoderDataSink::resampleFrame() {
    // The result isn't needed here: convert() fails by itself on a converter that could not be set
    // up.
    if (shouldRestartResampler()) setupResampler();
    if (mFormat.output.encoding == Output::None && mFormat.input.encoding != Input::PCM) {
        log(kLogError, "resampleFrame", " decoded duration=" + std::to_string(decodedMs()) + " ms, bad input format");
        return false;
    }
    uint8_t **input = nullptr;
    int count = 0;
    bool allocatedInput = false;
    if (mFormat.input.encoding == Input::PCM) {
        std::shared_ptr<InMemoryLocalSink> sink = localSink();
        const int frameBytes = bytesPerSample(mFormat.input.sampleFormat) * inputChannels();
        if (frameBytes <= 0) return false;
        // Wait for a whole frame rather than spin; a partial frame at the
        // end of the stream is all that is left.
        const size_t size = sink->waitForData(size_t(frameBytes));
        if (size < size_t(frameBytes)) return false;
        // Whole frames are taken and a rest stays in the sink: 4099 bytes at 4 per frame give 1024
        // frames and leave 3 bytes.
        count = int(size / size_t(frameBytes));
        const int allocated = av_samples_alloc_array_and_samples(&input, nullptr, inputChannels(), count,
                                                                 AVSampleFormat(mFormat.input.sampleFormat), 0);
        if (allocated < 0) {
            log(kLogError, "resampleFrame",
                " decoded duration=" + std::to_string(decodedMs()) + " ms, failed to allocate input sample buffer: " +
                    libav::errorText(allocated));
            return false;
        }
        allocatedInput = true;
        // Fills one plane, so PCM input has to be interleaved.
        sink->readData(input[0], count * frameBytes);
    } else {
        input = mDecFrame->extended_data;
        count = mDecFrame->nb_samples;
    }
    uint8_t **output = nullptr;
    std::string failure;
    const int converted = mResampler->convert(const_cast<const uint8_t **>(input), count, outputChannels(),
                                              outputSampleFormat(), &output, &failure);
    // Only the PCM path owns its input; the other one borrows the buffers of mDecFrame.
    if (allocatedInput) {
        av_freep(&input[0]);
        av_freep(&input);
    }
    auto freeOutput = [&output] {
        if (!output) return;
        av_freep(&output[0]);
        av_freep(&output);
    };
    if (converted < 0) {
        freeOutput();
        // convert() marks allocation failures with the prefix "alloc:", six characters that are
        // cut off for the log.
        if (failure.rfind("alloc:", 0) == 0) {
            log(kLogError, "resampleFrame",
                " decoded duration=" + std::to_string(decodedMs()) + " ms, failed to allocate output sample buffer: " +
                    failure.substr(6));
            return false;
        }
        // Shares its flag with decodeFrame(), so whichever error comes first is the one reported.
        if (!mDecodeErrorReported.exchange(true)) recordErrorMetric("Convert:" + failure, true);
        return false;
    }
    if (count == 0) OXAD_LOG(kLogInfo, "TranscoderDataSink:resampleFrame:flushed %d samples.", converted);
    bool ok = true;
    if (encodedOutput()) {
        const int written = mOutput->fifoWrite(output, converted);
        if (written < converted) {
            log(kLogError, "resampleFrame",
                " decoded duration=" + std::to_string(decodedMs()) + " ms, failed to write all samples into fifo: " +
                    std::to_string(written) + " < " + std::to_string(converted));
            ok = false;
        }
    } else if (mFormat.output.encoding == Output::PCM) {
        pushPcm(output, converted);
    }
    freeOutput();
    return ok;
}

// Copies the converted samples into a chunk, since the caller frees the buffer afterwards.
// Timestamps are added on request, and just for decoded input whose frame has a pts.
void TranscoderDataSink::pushPcm(uint8_t **samples, int converted) {
    if (converted <= 0) return;
    const uint32_t bytes = uint32_t(av_get_bytes_per_sample(AVSampleFormat(outputSampleFormat()))) * uint32_t(converted) *
                           uint32_t(outputChannels());
    auto data = Chunk::copyOf(samples[0], bytes);
    qzf::tagData(data, cid(), typeId());
    const bool stamped = mTimestampOutput && decodedInput() && mDecFrame->pts != AV_NOPTS_VALUE;
    if (!stamped) {
        push(Chunk(data, Chunk::kNoTimestamp, true, outputChunkFormat(), false, nullptr));
        return;
    }
    // The frame's pts is in the stream's time base; the chunk's timestamp
    // is the sample position just after its last sample, at the output rate.
    const AVStream *stream = mDecFormatContext->streams[mAudioStreamIndex];
    // A pts of 48000 ticks at 1/48000 becomes 44100 at an output rate of 44100; with 940 samples
    // converted the timestamp is 45040.
    const int64_t timestamp = av_rescale_q_rnd(mDecFrame->pts, stream->time_base, AVRational{1, outputSampleRate()},
                                               AV_ROUND_DOWN) +
                              converted;
    Chunk chunk(data, timestamp, true, outputChunkFormat(), false, nullptr);
    if (mChunkCallback) mChunkCallback(&chunk);
    push(chunk);
    // Once the output has caught up with the newest input, handleDummyChunk() may push directly
    // again, which a zero in mLastInputTimestamp tells it. A dummy that was held back goes out now
    // if it lies later than this chunk; the lock keeps the two methods from mixing their order.
    auto lock = TrackedLock(mMutex, "TranscoderDataSink", "resampleFrame");
    if (timestamp >= mLastInputTimestamp) {
        mLastInputTimestamp = 0;
        if (mPendingDummyTimestamp > timestamp) {
            push(Chunk(nullptr, mPendingDummyTimestamp, true, outputChunkFormat(), false, nullptr));
            mPendingDummyTimestamp = 0;
        }
    }
}

// Gets the samples delayed in the resampler, if the flag asks for it. A decoded stream does this
// through resampleFrame() with an emptied frame.
bool TranscoderDataSink::flushResampler() {
    if (!mFlushResampler || !mResampler->initialized()) return true;
    if (mDecFrame) {
        // A count of 0 makes convert() drain. Only the plane pointers are cleared; the frame's
        // buffer references still own the memory.
        mDecFrame->nb_samples = 0;
        for (uint8_t *&plane : mDecFrame->data) plane = nullptr;
        mDecFrame->extended_data = mDecFrame->data;
    }
    if (mFormat.input.encoding == Input::PCM) {
        // A PCM input has no frame to drain through; convert nothing.
        uint8_t **output = nullptr;
        std::string failure;
        const int converted = mResampler->convert(nullptr, 0, outputChannels(), outputSampleFormat(), &output, &failure);
        if (converted > 0) {
            if (encodedOutput()) {
                mOutput->fifoWrite(output, converted);
            } else if (mFormat.output.encoding == Output::PCM) {
                pushPcm(output, converted);
            }
        }
        if (output) {
            av_freep(&output[0]);
            av_freep(&output);
        }
        return converted >= 0;
    }
    return resampleFrame();
}

// With encoded output, true means that a frame went into the encoder; callers loop on this and
// fetch a packet after each. Too few samples and an ended encoder both give false without an
// error.
bool TranscoderDataSink::encodeFrame(bool partial) {
    if (!encodedOutput()) return true;
    std::string failure;
    int moved = 0;
    switch (mOutput->encodeFrame(&mNextEncodePts, partial, &failure, &moved)) {
    case OutputStage::Step::Done:
        return true;
    case OutputStage::Step::Again:
    case OutputStage::Step::End:
        return false;
    case OutputStage::Step::Failed:
        break;
    }
    if (failure == "moving") {
        OXAD_LOG(kLogError, "TranscoderDataSink:encodeFrame:failed moving samples into encoding frame: %d < %d, decoded "
                 "duration=%lld ms", moved, mOutput->frame()->nb_samples, static_cast<long long>(decodedMs()));
    } else {
        OXAD_LOG(kLogError, "TranscoderDataSink:encodeFrame:failed to send frame to encoder: %s, decoded duration=%lld ms",
                 failure.c_str(), static_cast<long long>(decodedMs()));
    }
    return false;
}

// Fetches at most one packet. An encoder that has none yet isn't an error, so that gives true.
// Opus goes through the muxer and comes out in writeData(); FLAC is pushed from here with the time
// at which the packet ends.
bool TranscoderDataSink::writeFrame() {
    if (!encodedOutput()) return true;
    AVPacket *packet = av_packet_alloc();
    if (!packet) return false;
    std::string failure;
    const OutputStage::Step step = mOutput->receivePacket(packet, &failure);
    bool ok = true;
    if (step == OutputStage::Step::Failed) {
        if (!mEncodeErrorReported.exchange(true)) recordErrorMetric("ReceivePacket:" + failure, true);
        ok = false;
    } else if (step == OutputStage::Step::Done) {
        if (mFormat.output.encoding == Output::Flac) {
            if (packet->size > 0) {
                auto data = Chunk::copyOf(packet->data, uint32_t(packet->size));
                qzf::tagData(data, cid(), typeId());
                Chunk chunk(data, mOutput->endTimestamp(packet), true, outputChunkFormat(), false, nullptr);
                if (mChunkCallback) mChunkCallback(&chunk);
                push(chunk);
            }
        } else {
            const int written = mOutput->writePacket(packet);
            if (written < 0) {
                if (!mEncodeErrorReported.exchange(true)) recordErrorMetric("WriteFrame:" + libav::errorText(written), true);
                ok = false;
            }
        }
    }
    av_packet_free(&packet);
    return ok;
}

// Empties the stages in the order data flows: buffered input, decoder, resampler, FIFO, encoder,
// trailer. Emptying a later one first would leave samples behind in an earlier one. Runs on the
// worker, and does nothing when join() has switched the drain off.
void TranscoderDataSink::flush() {
    if (mFormat.output.encoding == Output::None || !mFlushEnabled) return;
    mFlushing = true;
    // Closed before the loop, so that reads end after the buffered bytes instead of waiting for
    // more.
    localSink()->close();
    while (transcodeFrame()) {
    }
    if (decodedInput() && mDecCodecContext) {
        // A null packet switches the decoder to draining; it then gives back the frames it still
        // held.
        avcodec_send_packet(mDecCodecContext, nullptr);
        while (decodeFrame()) {
            if (!shouldKeepFrame()) continue;
            if (!resampleFrame()) break;
            if (encodedOutput()) {
                while (encodeFrame(false) && writeFrame()) {
                }
            }
        }
    }
    flushResampler();
    if (encodedOutput() && mOutput->encoder()) {
        // Whole frames, then what is left as a short last frame, then the
        // packets the encoder still holds, then the trailer.
        while (encodeFrame(false) && writeFrame()) {
        }
        if (encodeFrame(true)) writeFrame();
        // After this the encoder takes no more frames, so the short one has to go first.
        mOutput->signalEnd();
        for (;;) {
            AVPacket *packet = av_packet_alloc();
            std::string failure;
            const OutputStage::Step step = mOutput->receivePacket(packet, &failure);
            if (step != OutputStage::Step::Done) {
                av_packet_free(&packet);
                break;
            }
            if (mFormat.output.encoding == Output::Flac) {
                if (packet->size > 0) {
                    auto data = Chunk::copyOf(packet->data, uint32_t(packet->size));
                    qzf::tagData(data, cid(), typeId());
                    Chunk chunk(data, mOutput->endTimestamp(packet), true, outputChunkFormat(), false, nullptr);
                    if (mChunkCallback) mChunkCallback(&chunk);
                    push(chunk);
                }
            } else {
                mOutput->writePacket(packet);
            }
            av_packet_free(&packet);
        }
        mOutput->writeTrailer();
    }
    // A stream that ends before the seek point never reaches the report in shouldKeepFrame(), so
    // waiting threads are answered here.
    if (!offsetAdjustmentSet()) {
        log(kLogWarning, "flush", ", End of stream reached before seek offset could be met.");
        offsetAdjustment(milliseconds(0));
    }
}

// ---- input, output and shutdown ----

void TranscoderDataSink::process(Chunk chunk) {
    if (mFormat.output.encoding == Output::PCM) {
        // An empty chunk can mark a point in time without audio. It bypasses the local sink, so
        // handleDummyChunk() has to keep it in order with audio still being converted.
        if (chunk.empty()) {
            log(kLogWarning, "process", ", skipping chunk b/c it is dummy.");
            handleDummyChunk(chunk);
            return;
        }
        if (chunk.timestamp != Chunk::kNoTimestamp) {
            auto lock = TrackedLock(mMutex, "TranscoderDataSink", "process");
            mLastInputTimestamp = chunk.timestamp;
        }
    }
    if (mClosed) {
        log(kLogWarning, "process", ", skipping chunk b/c we are finished");
        return;
    }
    if (!mFirstChunkSeen) {
        // The time is set before the flag, because writeData() on the worker looks at the flag
        // first and then reads the time.
        mFirstChunkTime = std::chrono::steady_clock::now();
        mFirstChunkSeen = true;
    }
    if (chunk.empty()) {
        log(kLogWarning, "process", ", skipping chunk b/c it is empty.");
        return;
    }
    // The sink is given a bare pointer, so the callback holds the copied data, and the sender's
    // release callback with it, until the sink lets the callback go.
    auto data = Chunk::copyOf(chunk.data->buffer, chunk.data->size);
    qzf::tagData(data, cid(), typeId());
    std::shared_ptr<std::function<void()>> completion = chunk.releaseCallback;
    localSink()->newData(data->buffer, int(data->size), [data, completion] {
        (void)data;
        (void)completion;
    });
    // Pass-through sends the original chunk on at once; the copy in the sink serves the probe.
    if (mFormat.output.encoding == Output::None) push(chunk);
    if (mBufferLevelCallback) mBufferLevelCallback(uint32_t(localSink()->size()), 0);
}

// While audio is on its way, marked by a non-zero mLastInputTimestamp, the dummy is parked and
// pushPcm() sends it later; a newer one replaces it. Otherwise it goes straight on. One without a
// timestamp is dropped.
void TranscoderDataSink::handleDummyChunk(Chunk chunk) {
    if (chunk.timestamp == Chunk::kNoTimestamp) return;
    auto lock = TrackedLock(mMutex, "TranscoderDataSink", "handleDummyChunk");
    if (mLastInputTimestamp != 0) {
        mPendingDummyTimestamp = chunk.timestamp;
        return;
    }
    push(chunk);
    mPendingDummyTimestamp = 0;
}

// Notes the chunk's time for pace() before passing it on: 96000 at 48000 Hz is 2000000
// microseconds. A missing or zero timestamp clears the note, which turns pacing off until the next
// stamped chunk.
void TranscoderDataSink::push(Chunk chunk) {
    if (chunk.timestamp != Chunk::kNoTimestamp && chunk.timestamp != 0 && chunk.hasFormat &&
        chunk.format.sampleRate != 0) {
        mLastPushedTimeUs = int64_t(uint64_t(chunk.timestamp) * uint64_t(kMicrosPerSecond) / chunk.format.sampleRate);
    } else {
        mLastPushedTimeUs = kNoTime;
    }
    qzf::Sender<Chunk>::push(chunk);
}

bool TranscoderDataSink::offsetAdjustmentSet() const {
    return mOffsetAdjustment.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The first value wins, as a promise can be fulfilled just once. A different later value is logged
// and dropped. get() can't block here, since the promise is already fulfilled.
void TranscoderDataSink::offsetAdjustment(milliseconds value) {
    std::lock_guard<std::mutex> lock(mOffsetMutex);
    if (!mOffsetAdjustmentFulfilled) {
        mOffsetAdjustmentFulfilled = true;
        mOffsetAdjustmentPromise.set_value(value);
        return;
    }
    const milliseconds stored = mOffsetAdjustment.get();
    if (stored != value) {
        log(kLogWarning, "offsetAdjustment",
            ", Can't set offsetAdjustment to " + std::to_string(value.count()) +
                ", since offsetAdjustment already set to " + std::to_string(stored.count()));
    }
}

// Blocks the caller until the offset is settled, or until the timeout, after which the requested
// seek is taken as met exactly. If the worker answers in between, its value stands and is
// returned.
milliseconds TranscoderDataSink::offsetAdjustment() {
    if (mOffsetAdjustment.wait_until(std::chrono::steady_clock::now() + kOffsetAdjustmentWait) !=
        std::future_status::ready) {
        log(kLogWarning, "offsetAdjustment",
            ", Offset Adjustment not fulfilled within " + std::to_string(kOffsetAdjustmentWait.count()) +
                " seconds. Returning " + std::to_string(-mSeekOffsetMs) + " ms to unblock waiting threads.");
        offsetAdjustment(milliseconds(-mSeekOffsetMs));
    }
    return mOffsetAdjustment.get();
}

// Waits until the worker has drained and pushed its output, then sends the end mark, so that no
// audio follows it. mEosMutex keeps eos() and join() from joining the worker at the same time.
void TranscoderDataSink::eos() {
    auto lock = TrackedLock(mEosMutex, "TranscoderDataSink", "eos", "mEosMutex");
    log(kLogInfo, "eos",
        std::string(", mClosed: ") + (mClosed ? "true" : "false") + ", mFlushing: " + (mFlushing ? "true" : "false"));
    if (mClosed) return;
    if (mRawSeekActive) {
        log(kLogWarning, "eos", ", Ignoring eos as raw seek is active.");
        return;
    }
    // Closed first, so that the worker gets the remaining bytes and then the end; setting mClosed
    // ends its loop and lets flush() take over.
    localSink()->close();
    mClosed = true;
    {
        auto wake = TrackedLock(mMutex, "TranscoderDataSink", "eos");
    }
    mCondition.notify_all();
    if (mThread.joinable()) mThread.join();
    log(kLogInfo, "eos", ", Pushing eos downstream.");
    pushEos();
    teardown();
}

// Ends the worker without finishing the stream: the drain is switched off unless the sink was
// closed before. Returns at once when it is closed and the worker is already joined.
void TranscoderDataSink::join() {
    auto lock = TrackedLock(mEosMutex, "TranscoderDataSink", "join", "mEosMutex");
    if (mClosed && !mThread.joinable()) return;
    const bool wasClosed = mClosed.exchange(true);
    if (!wasClosed) mFlushEnabled = false;
    // Stopped before the join, so that the worker isn't left waiting for input.
    localSink()->stop();
    {
        auto wake = TrackedLock(mMutex, "TranscoderDataSink", "join");
    }
    mCondition.notify_all();
    if (mThread.joinable()) mThread.join();
}

// Needs a closed sink and a joined worker, since it frees what the worker uses. Both eos() and the
// destructor call it; freed pointers are null, so the second call finds nothing to do.
void TranscoderDataSink::teardown() {
    if (!mClosed) {
        OXAD_LOG(kLogError, "TranscoderDataSink:teardown:trying to teardown while still open,id=%u", mFork->id());
        return;
    }
    mOutput->release();
    av_frame_free(&mDecFrame);
    mResampler->release();
    if (mDecIoContext) {
        // libavformat may have replaced the buffer since set-up, so it is freed through the
        // context.
        av_freep(&mDecIoContext->buffer);
        avio_context_free(&mDecIoContext);
    }
    avcodec_free_context(&mDecCodecContext);
    if (mDecFormatContext) {
        // The I/O context is already gone, so the pointer is cleared before the close can look at
        // it.
        mDecFormatContext->pb = nullptr;
        avformat_close_input(&mDecFormatContext);
    }
}

}  // namespace Transcoder
}  // namespace Oxad
