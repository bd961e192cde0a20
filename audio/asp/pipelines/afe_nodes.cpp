// The front-end processors: each cuts its period into batches, converts
// them into float frames, runs the front end and converts the results back.
//
// Front-end operations used: processASRToPCM16 (ASR batch), processVoice
// (voice batch), processSpeaker (speaker batch), getReportedBeamIndex,
// setInVOIPMode, startVoIPDiagnostics, stopVoIPDiagnostics,
// getVoIPDiagnosticsData.
#include <android/log.h>
#include <cutils/trace.h>

#include <cstring>

#include "node_check.h"
#include "voxdsp/asp/afe_diagnostics.h"
#include "voxdsp/asp/asp_utils.h"
#include "voxdsp/asp/conversion.h"
#include "voxdsp/asp/fd_storage.h"
#include "voxdsp/asp/nodes.h"
#include "voxdsp/audio_front_end.h"

namespace asp {
namespace {

constexpr const char *kAsrTag = "ASP/AsrAfeProcessor";
constexpr const char *kVoiceTag = "ASP/VoiceAfeProcessor";
constexpr const char *kSpeakerTag = "ASP/SpeakerAfeProcessor";
// Bypass value from FileDescriptorStorage. With this one Process returns 0 at once, before it
// checks, reads or writes a buffer, so the tray keeps what it held.
constexpr int32_t kBypassSkip = 1;
// Takes the passthrough path even in a processor that was built with passthrough off.
constexpr int32_t kBypassPassthrough = 2;

// sample_count is per channel and sample_depth is in bytes, so 480 samples of 2 channels at 2
// bytes give 480 * 2 * 2 = 1920 bytes.
uint32_t bytesOf(const TrayBuffer &b) { return b.sample_count * b.header.channel_count * b.header.sample_depth; }
// Size of one batch, and so the step by which the loops move their byte pointers: 160 samples, 2
// channels and 2 bytes give 640.
uint32_t batchBytes(const TrayBuffer &b) {
    return b.afe_batch_sample_count * b.header.channel_count * b.header.sample_depth;
}
asp_audio_format_t formatOf(const TrayBuffer &b) { return static_cast<asp_audio_format_t>(b.header.format); }
// Wraps the same sample memory but takes the count by value. A caller that uses the result as an
// output must copy sample_count back into the tray itself, as the passthrough branches do.
AspBuffer aspBuffer(const TrayBuffer &b) { return AspBuffer{b.header, static_cast<int32_t>(b.sample_count), b.buf}; }

// A frame holds one batch, not the whole period, because the loops convert batch by batch and
// reuse the frame.
template <typename T>
std::unique_ptr<voxdsp::Frame<T>> frameFor(const TrayBuffer &b) {
    return std::make_unique<voxdsp::Frame<T>>(static_cast<int32_t>(b.header.channel_count),
                                              static_cast<int32_t>(b.afe_batch_sample_count));
}

// Run on each buffer before its frame is created, so that a zero count can't become the fixed
// shape of a frame.
bool frameReady(const TrayBuffer &b) {
    return b.header.channel_count > 0 && b.afe_batch_sample_count > 0 && b.header.sample_rate > 0;
}

// Frames are created once, from the first tray that passes the checks, and kept. A later tray with
// another channel count or batch size would be read with the wrong layout, so the batch loops
// compare shapes first. The frame must exist, as it is dereferenced without a check.
template <typename T>
bool sameShape(const std::unique_ptr<voxdsp::Frame<T>> &frame, const TrayBuffer &b) {
    return frame->channels == static_cast<int32_t>(b.header.channel_count) &&
           frame->capacity == static_cast<int32_t>(b.afe_batch_sample_count);
}

// Channel 0 of the input, decimated to the output rate, in the output format.
bool firstChannelOnly(const AspBuffer &in, AspBuffer *out) {
    if (!in.buf || !out || !out->buf || out->header.sample_rate == 0) return false;
    // Rounded down, with a 64-bit product because count times rate can exceed int32_t: 480 samples
    // going from 48000 to 16000 Hz give 480 * 16000 / 48000 = 160.
    const int32_t outFrames =
        static_cast<int32_t>(static_cast<int64_t>(in.sample_count) * out->header.sample_rate / in.header.sample_rate);
    // The input length is worked back from the rounded output length, since the callee accepts
    // only that exact value. With 500 samples going from 48000 to 16000 Hz, outFrames is 166 and
    // 166 * 3 = 498 are passed; the last two are left out.
    const bool ok = audio::passthroughFirstChannelOnly(
        in.buf, in.header.format, in.header.sample_depth, in.header.channel_count, in.header.sample_rate,
        static_cast<int32_t>(static_cast<int64_t>(outFrames) * in.header.sample_rate / out->header.sample_rate),
        out->buf, out->header.format, out->header.sample_depth, 1, out->header.sample_rate, outFrames);
    // The count changes only on success, so a failed call leaves the caller's description of the
    // buffer as it was.
    if (ok) out->sample_count = outFrames;
    return ok;
}

}  // namespace

// No frames are created here, because the batch shape is known only from the first tray; see
// runBatches. The AEC buffer is sized once to maxAecBytes, which then limits what a period may
// write.
AsrAfeProcessor<float, short>::AsrAfeProcessor(asp_pipeline_type_t pipeline, voxdsp::AudioFrontEndBase *afe,
                                               BeamReporter *beamReporter, bool passthrough,
                                               EventCallback eventReporter, uint32_t maxAecBytes,
                                               PassthroughHandlerI *handler, AudioMetricsSink *metrics)
    : NodeI(pipeline, passthrough),
      afe_(afe),
      beam_reporter_(beamReporter),
      max_aec_buf_size_in_bytes_(maxAecBytes),
      mHandler(handler),
      mMetrics(metrics),
      aec_out_buf_(maxAecBytes) {
    if (eventReporter) setEventReporter(std::move(eventReporter));
}

// An installed handler takes over completely, its status included, and only it receives aecOut.
// Without one, the output gets channel 0 of the input at the output's rate and no AEC data is
// written.
int32_t AsrAfeProcessor<float, short>::Passthrough(const AspBuffer &in, AspBuffer *out, void *aecOut) {
    if (mHandler) return mHandler->Passthrough(in, out, aecOut);
    NODE_REQUIRE(kAsrTag, in.buf);
    NODE_REQUIRE(kAsrTag, firstChannelOnly(in, out));
    return 0;
}

// Runs the front end over one period. Each round converts a batch into mIn and mRef, calls the
// front end with mOut and mAec for the results, and writes those at pointers that move on by one
// batch. On a failure part-way, batches already written stay in the buffers and the tray's AEC
// pointer is not updated.
int32_t AsrAfeProcessor<float, short>::runBatches(Tray *tray) {
    const TrayBuffer &inbuf_info = tray->calibrated_buf;
    const TrayBuffer &refbuf_info = tray->ref_buf;
    TrayBuffer &outbuf_info = tray->out_buf;
    TrayBuffer &aecoutbuf_info = tray->out_aec_buf;
    NODE_REQUIRE(kAsrTag, afe_);
    // mIn stands for all four frames: they are created together, after all four checks. If a check
    // fails, mIn stays null and the next period tries again.
    if (!mIn) {
        NODE_REQUIRE(kAsrTag, frameReady(inbuf_info));
        NODE_REQUIRE(kAsrTag, frameReady(outbuf_info));
        NODE_REQUIRE(kAsrTag, frameReady(refbuf_info));
        NODE_REQUIRE(kAsrTag, frameReady(aecoutbuf_info));
        mIn = frameFor<float>(inbuf_info);
        mOut = frameFor<int16_t>(outbuf_info);
        mRef = frameFor<float>(refbuf_info);
        mAec = frameFor<float>(aecoutbuf_info);
    }
    // Besides the layout, this protects the division below: mIn's capacity was checked to be
    // positive when it was created, and the batch size has to equal it.
    NODE_REQUIRE(kAsrTag, sameShape(mIn, inbuf_info) && sameShape(mRef, refbuf_info));
    NODE_REQUIRE(kAsrTag, outbuf_info.sample_count * outbuf_info.header.channel_count * outbuf_info.header.sample_depth <=
                              max_aec_buf_size_in_bytes_);
    NODE_REQUIRE(kAsrTag, aecoutbuf_info.sample_count * aecoutbuf_info.header.channel_count *
                                  aecoutbuf_info.header.sample_depth <=
                              max_aec_buf_size_in_bytes_);
    // Counts whole batches only: 480 samples in batches of 160 give 3. A remainder shorter than a
    // batch is not read.
    const uint32_t batches = inbuf_info.sample_count / inbuf_info.afe_batch_sample_count;
    // Every batch must find its reference, output and AEC room.
    NODE_REQUIRE(kAsrTag, refbuf_info.sample_count >= batches * refbuf_info.afe_batch_sample_count);
    NODE_REQUIRE(kAsrTag, outbuf_info.sample_count >= batches * outbuf_info.afe_batch_sample_count);
    // Measured in bytes against the processor's own limit, because aec points into aec_out_buf_
    // and not into memory that came with the tray.
    NODE_REQUIRE(kAsrTag, batches * batchBytes(aecoutbuf_info) <= max_aec_buf_size_in_bytes_);
    const uint8_t *in = static_cast<const uint8_t *>(inbuf_info.buf);
    const uint8_t *ref = static_cast<const uint8_t *>(refbuf_info.buf);
    uint8_t *out = static_cast<uint8_t *>(outbuf_info.buf);
    uint8_t *aec = aec_out_buf_.data();
    // Reduces ref_sync to 0 or 1, whatever nonzero value the tray carries.
    const int32_t flag = tray->ref_sync != 0;
    for (uint32_t b = 0; b < batches; ++b) {
        NODE_REQUIRE(kAsrTag, audio::toFloatFrame(in, formatOf(inbuf_info), mIn->channels, mIn->capacity, mIn.get()));
        NODE_REQUIRE(kAsrTag, audio::toFloatFrame(ref, formatOf(refbuf_info), mRef->channels, mRef->capacity, mRef.get()));
        // The trace section encloses just the front-end call. Keep checks and returns out of it,
        // since an exit before ATRACE_END would leave the section open.
        ATRACE_BEGIN("ASP.ASR.Process.AFE");
        afe_->processASRToPCM16(*mIn, *mRef, *mOut, *mAec, flag);
        ATRACE_END();
        NODE_REQUIRE(kAsrTag, audio::fromPcm16Frame(*mOut, mOut->channels, mOut->capacity, out, formatOf(outbuf_info)));
        NODE_REQUIRE(kAsrTag, audio::fromFloatFrame(*mAec, mAec->channels, mAec->capacity, aec, formatOf(outbuf_info)));
        // Read after the front-end call, once per batch, so a period of three batches yields three
        // reports.
        if (beam_reporter_) beam_reporter_->ReportBeam(afe_->getReportedBeamIndex());
        // Runs when this batch's output is already in the buffers. A nonzero status ends the
        // period and is returned unchanged.
        const int32_t status = doMoreProcessing();
        if (status != 0) {
            __android_log_print(ANDROID_LOG_ERROR, kAsrTag, "%s() Error (%d) occurred: %s", "Process", status,
                                "Failed to doMoreProcessing");
            return status;
        }
        in += batchBytes(inbuf_info);
        // Equals batchBytes(refbuf_info), as the shape check above ties mRef->channels to the
        // header's count.
        ref += static_cast<size_t>(refbuf_info.afe_batch_sample_count) * mRef->channels * refbuf_info.header.sample_depth;
        out += batchBytes(outbuf_info);
        aec += batchBytes(aecoutbuf_info);
    }
    // The tray gets a pointer into this processor's own buffer, not a copy. The next period
    // overwrites it, so a consumer must be finished with it by then, and the processor must
    // outlive its use.
    aecoutbuf_info.buf = aec_out_buf_.data();
    aecoutbuf_info.sample_count = outbuf_info.sample_count;
    return 0;
}

// Takes one of three paths: skip, passthrough or batches. Inputs are offered to the storage before
// both working paths, outputs only after the front end has run. Processing time is added only for
// periods that succeeded.
int32_t AsrAfeProcessor<float, short>::Process(Tray *tray, int32_t, const timespec &, asp_info_t *) {
    // The custom ASR pipeline shares the bypass setting of the plain one. Only this lookup uses
    // the mapped id; injection and metrics keep mPipelineId.
    const asp_pipeline_type_t type = mPipelineId == ASP_PIPELINE_ASR_CUSTOM ? ASP_PIPELINE_ASR : mPipelineId;
    FileDescriptorStorage &storage = FileDescriptorStorage::instance();
    const int32_t bypass = storage.bypass(type);
    if (bypass == kBypassSkip) return 0;
    NODE_REQUIRE(kAsrTag, tray->calibrated_buf.buf);
    NODE_REQUIRE(kAsrTag, tray->ref_buf.buf);
    NODE_REQUIRE(kAsrTag, tray->out_buf.buf);
    storage.injectInputs(mPipelineId, tray->calibrated_buf.buf, bytesOf(tray->calibrated_buf), tray->ref_buf.buf,
                         bytesOf(tray->ref_buf));
    // The clock starts after the input injection, so that is not counted, while the output
    // injection further down is.
    const int64_t start = monotonicTimeUs();
    if (bypass == kBypassPassthrough || mPassthrough) {
        AspBuffer out = aspBuffer(tray->out_buf);
        const int32_t status = Passthrough(aspBuffer(tray->calibrated_buf), &out, tray->out_aec_buf.buf);
        if (status != 0) return status;
        // out is a local view, so the new sample count has to be carried back by hand.
        tray->out_buf.sample_count = static_cast<uint32_t>(out.sample_count);
    } else {
        const int32_t status = runBatches(tray);
        if (status != 0) return status;
        // runBatches has by now set the AEC pointer and given the AEC buffer the same sample count
        // as out_buf, which is why that count serves for both sizes.
        storage.injectOutputs(mPipelineId, tray->out_buf.buf, bytesOf(tray->out_buf), tray->out_aec_buf.buf,
                              tray->out_buf.sample_count * tray->out_aec_buf.header.channel_count *
                                  tray->out_aec_buf.header.sample_depth);
    }
    if (mMetrics) mMetrics->addAfeProcessingTime(mPipelineId, monotonicTimeUs() - start);
    return 0;
}

// Puts the front end into VoIP mode and starts its diagnostics for as long as this object lives;
// the destructor ends both under the same condition. In passthrough, or without a front end,
// neither is touched.
VoiceAfeProcessor<float>::VoiceAfeProcessor(asp_pipeline_type_t pipeline, voxdsp::AudioFrontEndBase *afe,
                                            bool passthrough, AudioMetricsSink *metrics)
    : NodeI(pipeline, passthrough), afe_(afe), mMetrics(metrics) {
    if (mPassthrough || !afe_) return;
    afe_->setInVOIPMode(1);
    afe_->startVoIPDiagnostics();
}

// Uses afe_, so outside passthrough the front end must still be alive when this processor is
// destroyed. The diagnostics are stopped before they are fetched; keep that order.
VoiceAfeProcessor<float>::~VoiceAfeProcessor() {
    if (mPassthrough || !afe_) return;
    afe_->setInVOIPMode(0);
    afe_->stopVoIPDiagnostics();
    voxdsp::VoipDiagnosticsData data;  // zeroed
    afe_->getVoIPDiagnosticsData(&data);
    const VoipDiagnosticsRecord record = voipRecordOf(data);
    if (mMetrics) mMetrics->recordVoIPDiagnosticsMetrics(&record, 1, 1);
}

// Same three paths as the ASR version, but the input is extracted_buf and there is neither an AEC
// output nor a passthrough handler. The reference buffer must be present even in passthrough,
// although the channel copy does not use it.
int32_t VoiceAfeProcessor<float>::Process(Tray *tray, int32_t, const timespec &, asp_info_t *) {
    FileDescriptorStorage &storage = FileDescriptorStorage::instance();
    const int32_t bypass = storage.bypass(mPipelineId);
    if (bypass == kBypassSkip) return 0;
    const TrayBuffer &extractedbuf_info = tray->extracted_buf;
    const TrayBuffer &refbuf_info = tray->ref_buf;
    TrayBuffer &outbuf_info = tray->out_buf;
    NODE_REQUIRE(kVoiceTag, extractedbuf_info.buf);
    NODE_REQUIRE(kVoiceTag, refbuf_info.buf);
    NODE_REQUIRE(kVoiceTag, outbuf_info.buf);
    storage.injectInputs(mPipelineId, extractedbuf_info.buf, bytesOf(extractedbuf_info), refbuf_info.buf,
                         bytesOf(refbuf_info));
    // Checked ahead of the branch, so a period with zero batches is refused in passthrough too.
    NODE_REQUIRE(kVoiceTag, extractedbuf_info.afe_frame_count > 0);
    const int64_t start = monotonicTimeUs();
    if (bypass == kBypassPassthrough || mPassthrough) {
        AspBuffer out = aspBuffer(outbuf_info);
        NODE_REQUIRE(kVoiceTag, firstChannelOnly(aspBuffer(extractedbuf_info), &out));
        outbuf_info.sample_count = static_cast<uint32_t>(out.sample_count);
    } else {
        NODE_REQUIRE(kVoiceTag, afe_);
        if (!mIn) {
            NODE_REQUIRE(kVoiceTag, frameReady(extractedbuf_info));
            NODE_REQUIRE(kVoiceTag, frameReady(outbuf_info));
            NODE_REQUIRE(kVoiceTag, frameReady(refbuf_info));
            mIn = frameFor<float>(extractedbuf_info);
            mOut = frameFor<float>(outbuf_info);
            mRef = frameFor<float>(refbuf_info);
        }
        // The tray states the number of batches here, instead of having it derived from
        // sample_count as in the ASR path. Reference and output are held to it below: 3 batches of
        // 160 need at least 480 samples in each.
        const uint32_t batches = extractedbuf_info.afe_frame_count;
        NODE_REQUIRE(kVoiceTag, sameShape(mIn, extractedbuf_info) && sameShape(mRef, refbuf_info));
        NODE_REQUIRE(kVoiceTag, refbuf_info.sample_count >= batches * refbuf_info.afe_batch_sample_count);
        NODE_REQUIRE(kVoiceTag, outbuf_info.sample_count >= batches * outbuf_info.afe_batch_sample_count);
        const uint8_t *in = static_cast<const uint8_t *>(extractedbuf_info.buf);
        const uint8_t *ref = static_cast<const uint8_t *>(refbuf_info.buf);
        uint8_t *out = static_cast<uint8_t *>(outbuf_info.buf);
        const int32_t flag = tray->ref_sync != 0;
        for (uint32_t b = 0; b < batches; ++b) {
            NODE_REQUIRE(kVoiceTag, audio::toFloatFrame(in, formatOf(extractedbuf_info), mIn->channels, mIn->capacity,
                                                        mIn.get()));
            NODE_REQUIRE(kVoiceTag, audio::toFloatFrame(ref, formatOf(refbuf_info), mRef->channels, mRef->capacity,
                                                        mRef.get()));
            ATRACE_BEGIN("ASP.VOICE.Process.AFE");
            afe_->processVoice(*mIn, *mRef, *mOut, flag);
            ATRACE_END();
            NODE_REQUIRE(kVoiceTag, audio::fromFloatFrame(*mOut, mOut->channels, mOut->capacity, out, formatOf(outbuf_info)));
            in += batchBytes(extractedbuf_info);
            ref += batchBytes(refbuf_info);
            out += batchBytes(outbuf_info);
        }
        // Sits inside the batch branch, so passthrough periods offer no output to the storage.
        storage.injectOutputs(mPipelineId, outbuf_info.buf, bytesOf(outbuf_info), nullptr, 0);
    }
    if (mMetrics) mMetrics->addAfeProcessingTime(mPipelineId, monotonicTimeUs() - start);
    return 0;
}

// A missing front end or a zero size is logged but does not stop construction. Passthrough can run
// without a front end, and runBatches checks afe_ again on each call. If both apply, the log names
// afe_ only.
SpeakerAfeProcessor<float>::SpeakerAfeProcessor(asp_pipeline_type_t pipeline, voxdsp::AudioFrontEndBase *afe,
                                                bool passthrough, uint32_t maxOutBytes, std::vector<float> gains,
                                                float referenceGain, AudioMetricsSink *metrics)
    : NodeI(pipeline, passthrough),
      afe_(afe),
      mGains(std::move(gains)),
      mReferenceGain(referenceGain),
      mMetrics(metrics),
      max_out_buf_size_in_bytes_(maxOutBytes),
      out_stereo_(maxOutBytes) {
    if (maxOutBytes == 0 || !afe_)
        __android_log_print(ANDROID_LOG_ERROR, kSpeakerTag, "%s", !afe_ ? "afe_" : "max_out_buf_size_in_bytes > 0");
}

// Fills both outputs without the front end. With equal channel counts the bytes are copied
// unchanged; otherwise the input channels are averaged and the mean goes to each output channel.
// out_stereo_ gets the unmixed input in both cases.
int32_t SpeakerAfeProcessor<float>::passthrough(Tray *tray) {
    const TrayBuffer &in = tray->in_buf;
    TrayBuffer &out = tray->out_buf;
    // Guards the copy at the end, whose target out_stereo_ was created with this many bytes.
    NODE_REQUIRE(kSpeakerTag, bytesOf(in) <= max_out_buf_size_in_bytes_);
    if (in.header.channel_count == out.header.channel_count) {
        NODE_REQUIRE(kSpeakerTag, bytesOf(in) <= bytesOf(out) || out.sample_count >= in.sample_count);
        std::memcpy(out.buf, in.buf, bytesOf(in));
    } else {
        NODE_REQUIRE(kSpeakerTag, out.sample_count >= in.sample_count);
        // toMonoAverage insists on equal frame counts, so in.sample_count is passed for both
        // sides.
        NODE_REQUIRE(kSpeakerTag, audio::toMonoAverage(in.buf, formatOf(in), in.header.channel_count, in.sample_count,
                                                       out.buf, formatOf(out), out.header.channel_count,
                                                       in.sample_count));
    }
    std::memcpy(out_stereo_.data(), in.buf, bytesOf(in));
    return 0;
}

// Gets two results per batch: mOut goes to the tray's output and mFull to out_stereo_. Both frames
// have the output's shape, so their pointers move by the same step.
int32_t SpeakerAfeProcessor<float>::runBatches(Tray *tray) {
    const TrayBuffer &inbuf_info = tray->in_buf;
    TrayBuffer &outbuf_info = tray->out_buf;
    NODE_REQUIRE(kSpeakerTag, afe_);
    NODE_REQUIRE(kSpeakerTag, inbuf_info.afe_frame_count > 0);
    if (!mIn) {
        NODE_REQUIRE(kSpeakerTag, frameReady(inbuf_info));
        NODE_REQUIRE(kSpeakerTag, frameReady(outbuf_info));
        mIn = frameFor<float>(inbuf_info);
        mOut = frameFor<float>(outbuf_info);
        mFull = frameFor<float>(outbuf_info);
    }
    const uint32_t batches = inbuf_info.afe_frame_count;
    NODE_REQUIRE(kSpeakerTag, sameShape(mIn, inbuf_info));
    // out_stereo_ receives as many bytes as the output does, so it must have room for all batches.
    NODE_REQUIRE(kSpeakerTag, batches * batchBytes(outbuf_info) <= max_out_buf_size_in_bytes_);
    NODE_REQUIRE(kSpeakerTag, outbuf_info.sample_count >= batches * outbuf_info.afe_batch_sample_count);
    const uint8_t *in = static_cast<const uint8_t *>(inbuf_info.buf);
    uint8_t *out = static_cast<uint8_t *>(outbuf_info.buf);
    uint8_t *full = out_stereo_.data();
    // Read once, so that a SET_DEVICE arriving during the loop can't change the gain between two
    // batches of one period.
    const bool calibrate = mCalibrationEnabled.load();
    for (uint32_t b = 0; b < batches; ++b) {
        NODE_REQUIRE(kSpeakerTag, audio::toFloatFrame(in, formatOf(inbuf_info), mIn->channels, mIn->capacity, mIn.get()));
        ATRACE_BEGIN("ASP.Speaker.Process.AFE");
        afe_->processSpeaker(*mIn, *mOut, *mFull);
        ATRACE_END();
        // The full-band result leaves without calibration gain; the loop below scales mOut only.
        NODE_REQUIRE(kSpeakerTag, audio::fromFloatFrame(*mFull, mFull->channels, mFull->capacity, full, formatOf(outbuf_info)));
        // Gains are matched to channels by index. Channels without an entry stay as they are, and
        // so does one whose gain equals mReferenceGain. With gains 1.0 and 0.5 and a reference of
        // 1.0, channel 0 is skipped and a sample of 0.8 in channel 1 becomes 0.4.
        for (int32_t c = 0; calibrate && c < mOut->channels && c < static_cast<int32_t>(mGains.size()); ++c) {
            if (mGains[c] == mReferenceGain) continue;
            for (int32_t s = 0; s < mOut->capacity; ++s) mOut->at(c, s) *= mGains[c];
        }
        NODE_REQUIRE(kSpeakerTag, audio::fromFloatFrame(*mOut, mOut->channels, mOut->capacity, out, formatOf(outbuf_info)));
        in += batchBytes(inbuf_info);
        out += batchBytes(outbuf_info);
        full += batchBytes(outbuf_info);
    }
    return 0;
}

int32_t SpeakerAfeProcessor<float>::Process(Tray *tray, int32_t, const timespec &, asp_info_t *) {
    FileDescriptorStorage &storage = FileDescriptorStorage::instance();
    const int32_t bypass = storage.bypass(mPipelineId);
    if (bypass == kBypassSkip) return 0;
    NODE_REQUIRE(kSpeakerTag, tray->in_buf.buf);
    NODE_REQUIRE(kSpeakerTag, tray->out_buf.buf);
    storage.injectInputs(mPipelineId, tray->in_buf.buf, bytesOf(tray->in_buf), nullptr, 0);
    NODE_REQUIRE(kSpeakerTag, bytesOf(tray->out_buf) <= max_out_buf_size_in_bytes_);
    const int64_t start = monotonicTimeUs();
    // Whichever path runs has to fill out_stereo_ as well as out_buf, because both are handed on
    // afterwards. A failure returns before the full-band pointer is set.
    const int32_t status = (bypass == kBypassPassthrough || mPassthrough) ? passthrough(tray) : runBatches(tray);
    if (status != 0) return status;
    // Points into this object's buffer, which the next period overwrites.
    tray->out_fullband_buf.buf = out_stereo_.data();
    tray->out_fullband_buf.sample_count = tray->out_buf.sample_count;
    if (bypass != kBypassPassthrough && !mPassthrough)
        storage.injectOutputs(mPipelineId, tray->out_buf.buf, bytesOf(tray->out_buf), nullptr, 0);
    if (mMetrics) mMetrics->addAfeProcessingTime(mPipelineId, monotonicTimeUs() - start);
    return 0;
}

// mDevice is read and written under mMutex. The batch loop doesn't take that lock: it learns of a
// device change only through mCalibrationEnabled.
int32_t SpeakerAfeProcessor<float>::HandleCmd(Command *command) {
    switch (command->id) {
        case GET_DEVICES: {
            std::lock_guard<std::mutex> lock(mMutex);
            command->value = static_cast<int32_t>(mDevice);
            return 0;
        }
        case SET_DEVICE: {
            std::lock_guard<std::mutex> lock(mMutex);
            const uint32_t mask = static_cast<uint32_t>(command->value);
            // Setting the same device again neither recomputes the flag nor logs.
            if (mask == mDevice) return 0;
            mDevice = mask;
            // The mask must equal the speaker value exactly, so a route that adds a second device
            // turns calibration off, as does an empty gain list.
            const bool enabled = !mGains.empty() && mask == kDeviceOutSpeaker;
            mCalibrationEnabled.store(enabled);
            __android_log_print(ANDROID_LOG_INFO, kSpeakerTag, "%s: Speaker gain calibration: %s",
                                "SetSpeakerCalState_l", enabled ? "enabled" : "disabled");
            return 0;
        }
        default:
            __android_log_print(ANDROID_LOG_DEBUG, kSpeakerTag, "%s() Not handled cmd %d", "HandleCmd", command->id);
            return ASP_STATUS_NOT_HANDLED;
    }
}

}  // namespace asp
