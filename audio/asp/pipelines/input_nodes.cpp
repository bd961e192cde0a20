// Calibration, microphone extraction and the echo-reference exchange.
#include <android/log.h>

#include <cstring>
#include <fstream>
#include <limits>

#include "node_check.h"
#include "voxdsp/asp/conversion.h"
#include "voxdsp/asp/nodes.h"

namespace asp {
namespace {

// Applies a gain to each microphone channel, copies the microphone channels out of interleaved
// input, and exchanges playback reference audio with a ReferenceMgrI. The nodes work on one shared
// Tray: Process reads the entries it needs and publishes results as pointers into buffers the node
// owns, so a node must run after whatever fills its inputs. Calibrator instances share one gain
// table for the whole process, filled from files by the first that finds it empty and rewritten by
// a command. ErWriter supplies the output to the manager, while ErReader asks it for reference
// samples covering as many batches as the input. Both register in their constructors and remember
// success, which decides whether the destructor unregisters.
constexpr const char *kCalTag = "ASP/Calibrator";
constexpr const char *kIoTag = "ASP/IoUtils";
constexpr const char *kExtractTag = "ASP/MicChannelExtractor";
constexpr const char *kReaderTag = "ASP/ErReader";
constexpr const char *kWriterTag = "ASP/ErWriter";
constexpr const char *kDynamicTag = "ASP/ErWriterDynamicCreateDestroy";
constexpr const char *kCopyTag = "ASP/CopySecondErbToExternal";
constexpr const char *kStars = "*************ERROR*************ERROR*************ERROR*************";

// Clamps instead of wrapping, so an overdriven sample sticks at the limit rather than flipping
// sign. For example, 0x90000000 as a positive 64-bit value becomes 0x7FFFFFFF.
int32_t sat32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Moves a gain given in the low 16 bits up to the scale Calibrator::Process multiplies by. 16384
// (0x4000) has bits 16 to 30 clear and becomes 0x40000000, while 0x40000000 itself is returned
// unchanged, so both spellings mean the same gain. Zero stays zero.
int32_t toInternal(int32_t value) {
    return (value & 0x7FFF0000) == 0 ? static_cast<int32_t>(static_cast<uint32_t>(value) << 16) : value;
}

// sample_count is per channel, so 160 samples of 2 channels at 2 bytes give 640 bytes. The product
// is 32-bit unsigned.
uint32_t bytesOf(const TrayBuffer &b) { return b.sample_count * b.header.channel_count * b.header.sample_depth; }

// Builds a new descriptor over the same sample memory. No audio is copied, so the result is usable
// only as long as the tray entry's buffer is.
AspBuffer aspBuffer(const TrayBuffer &b) { return AspBuffer{b.header, static_cast<int32_t>(b.sample_count), b.buf}; }

}  // namespace

// Shared by every Calibrator in the process, whatever its pipeline, so a gain written through one
// instance is heard in the others. The vector is never deleted, which keeps it valid even for code
// that runs during process exit.
std::vector<int32_t> &micCalibrationTable() {
    static std::vector<int32_t> *table = new std::vector<int32_t>;  // kept for the process's lifetime
    return *table;
}

// Appends exactly one gain per microphone to the table, in microphone order, and returns -1 if one
// of them ended up zero. Each value comes from the file named prefix plus number: a prefix ending
// in "mic", firstMic 1 and micCount 2 read "mic1" and "mic2". A file that is absent, unreadable as
// a number or zero leaves defaultValue in place, so -1 can only arise when defaultValue is itself
// zero.
int32_t ReadValidateMicCal(const std::string &prefix, int32_t micCount, int32_t defaultValue,
                           std::vector<int32_t> *table, int32_t firstMic) {
    // A negative count is clamped to zero here because the cast to size_t would otherwise ask for
    // an enormous vector. Both loops then do nothing and the function returns 0.
    std::vector<int32_t> values(static_cast<size_t>(std::max(micCount, 0)), defaultValue);
    for (int32_t i = 0; i < micCount; ++i) {
        const int32_t k = firstMic + i;
        const std::string name = prefix + std::to_string(k);
        std::ifstream file(name);
        if (!file) {
            __android_log_print(ANDROID_LOG_WARN, kIoTag, "Failed to open KVID file %s", name.c_str());
            continue;
        }
        int32_t read = 0;
        file >> read;
        // A number too large for int32_t sets the fail bit but leaves the type's limit in read, so
        // the value has to be dropped explicitly.
        if (!file) read = 0;
        if (read != 0) values[i] = read;
        __android_log_print(ANDROID_LOG_DEBUG, kIoTag, "Read mic%d calibration value=%d", k, values[i]);
    }
    bool invalid = false;
    for (int32_t i = 0; i < micCount; ++i) {
        // Zero gains are appended as well, so that table index i keeps meaning microphone i.
        // Stopping at the first bad one would leave the table shorter than the microphone count,
        // and Process would refuse it.
        table->push_back(toInternal(values[i]));
        if (values[i] != 0) continue;
        invalid = true;
        __android_log_print(ANDROID_LOG_ERROR, kIoTag, "%s", kStars);
        __android_log_print(ANDROID_LOG_ERROR, kIoTag, "%s: ERROR! micCals[%d]=0! PLEASE CHECK KVID MIC VALUE!",
                            "ReadValidateMicCal", i);
        __android_log_print(ANDROID_LOG_ERROR, kIoTag, "%s", kStars);
    }
    if (invalid) {
        __android_log_print(ANDROID_LOG_ERROR, kIoTag, "%s() Invalid mic calibration", "ReadValidateMicCal");
        return -1;
    }
    __android_log_print(ANDROID_LOG_INFO, kIoTag, "%s() Succeeded to read mic calibration", "ReadValidateMicCal");
    return 0;
}

// Loads the gain table only if no earlier instance has filled it, so the path prefix, default and
// first microphone number of later instances do not affect its contents. Invalid settings or gains
// are logged and counted, not thrown; the object still exists and Process does its own checks.
Calibrator::Calibrator(asp_pipeline_type_t pipeline, const std::string &pathPrefix, int32_t numMics,
                       int32_t defaultValue, uint32_t maxInBytes, int32_t firstMic, AudioMetricsSink *metrics)
    : NodeI(pipeline, false),
      mNumMics(numMics),
      mDefaultGain(static_cast<int32_t>(static_cast<uint32_t>(defaultValue) << 16)),
      mMetrics(metrics),
      max_in_buf_size_in_bytes_(maxInBytes),
      in_calibrated_buf_(maxInBytes) {
    if (maxInBytes == 0) __android_log_print(ANDROID_LOG_ERROR, kCalTag, "%s", "max_in_buf_size_in_bytes > 0");
    std::vector<int32_t> &table = micCalibrationTable();
    // A table that came from a failed read is not empty either, so the files are not read again by
    // the next instance.
    if (!table.empty()) return;
    if (ReadValidateMicCal(pathPrefix, numMics, defaultValue, &table, firstMic) == -1) {
        __android_log_print(ANDROID_LOG_WARN, kCalTag, "%s() Failed to ReadValidateMicCal", "Calibrator");
        if (mMetrics) mMetrics->recordInvalidMicCal();
    }
}

// Converts each batch to 32-bit planar frames, scales the microphone channels, converts back to
// the input format and publishes the result as calibrated_buf. The input samples themselves are
// not modified.
int32_t Calibrator::Process(Tray *tray, int32_t, const timespec &, asp_info_t *) {
    const TrayBuffer &inbuf_info = tray->in_buf;
    const int32_t numMics = mNumMics.load();
    NODE_REQUIRE(kCalTag, inbuf_info.buf);
    NODE_REQUIRE(kCalTag, inbuf_info.sample_count * inbuf_info.header.channel_count * inbuf_info.header.sample_depth <=
                              max_in_buf_size_in_bytes_);
    // The unsigned cast also rejects a negative microphone count, which turns into a value larger
    // than a real channel count.
    NODE_REQUIRE(kCalTag, static_cast<uint32_t>(numMics) <= inbuf_info.header.channel_count);
    const std::vector<int32_t> &table = micCalibrationTable();
    // The table may have been filled by an instance with fewer microphones, and the loop below
    // indexes it without a further check.
    NODE_REQUIRE(kCalTag, table.size() >= static_cast<size_t>(numMics));
    const int32_t channels = static_cast<int32_t>(inbuf_info.header.channel_count);
    const int32_t batch = static_cast<int32_t>(inbuf_info.afe_batch_sample_count);
    // The work frames are allocated in the first period, once the channel count and batch size are
    // known, and reused afterwards to keep allocation out of later periods.
    if (!mIn) {
        NODE_REQUIRE(kCalTag, inbuf_info.header.channel_count > 0);
        NODE_REQUIRE(kCalTag, inbuf_info.afe_batch_sample_count > 0);
        NODE_REQUIRE(kCalTag, inbuf_info.header.sample_rate > 0);
        mIn = std::make_unique<voxdsp::Frame<int32_t>>(channels, batch);
        mOut = std::make_unique<voxdsp::Frame<int32_t>>(channels, batch);
    }
    // The frames are not resized, so a stream that changes its channel count or batch size is
    // refused from then on.
    NODE_REQUIRE(kCalTag, mIn->channels == channels && mIn->capacity == batch);
    const auto format = static_cast<asp_audio_format_t>(inbuf_info.header.format);
    const size_t batchBytes = static_cast<size_t>(batch) * channels * inbuf_info.header.sample_depth;
    const uint8_t *in = static_cast<const uint8_t *>(inbuf_info.buf);
    // The division counts whole batches: 480 samples with a batch of 160 give 3. The divisor
    // cannot be zero, because the first period required a positive batch and the check above ties
    // later ones to the same size.
    const uint32_t batches = inbuf_info.sample_count / inbuf_info.afe_batch_sample_count;
    for (uint32_t b = 0; b < batches; ++b) {
        if (!audio::toQ31Frame(in + b * batchBytes, format, channels, batch, mIn.get())) return ASP_STATUS_INVALID;
        for (int32_t m = 0; m < numMics; ++m) {
            const int32_t g = table[m];
            // Frames are planar: channel m occupies batch consecutive samples starting at m *
            // batch. With a batch of 160, channel 2 starts at sample 320.
            int32_t *dst = mOut->data + static_cast<size_t>(m) * batch;
            const int32_t *src = mIn->data + static_cast<size_t>(m) * batch;
            // A channel at the default gain is copied bit for bit. This skips the multiplication,
            // and also its rounding, which would clear the lowest bit of each sample.
            if (g == mDefaultGain) {
                std::memcpy(dst, src, static_cast<size_t>(batch) * sizeof(int32_t));
                continue;
            }
            // The shift by 31 treats the gain as a fraction and the doubling makes 0x40000000 a
            // factor of one: 1000 * 0x40000000 >> 31 is 500, then 1000. A gain of 0x60000000 gives
            // 750, then 1500. The product needs 64 bits, and the outer sat32 clips results that
            // the doubling pushes past 32 bits.
            for (int32_t s = 0; s < batch; ++s)
                dst[s] = sat32(static_cast<int64_t>(sat32((static_cast<int64_t>(src[s]) * g) >> 31)) * 2);
        }
        audio::fromQ31Frame(*mOut, channels, batch, in_calibrated_buf_.data() + b * batchBytes, format);
    }
    // The tray only borrows this memory. The samples are overwritten by the next Process call and
    // disappear with the node.
    tray->calibrated_buf.buf = in_calibrated_buf_.data();
    tray->calibrated_buf.sample_count = inbuf_info.sample_count;
    return 0;
}

// Overwrites the shared table with the gains in the command, which must hold at least mNumMics
// values. They are stored without toInternal, so 0x40000000 is a factor of one here, and 16384 is
// not expanded as it would be from a file.
int32_t Calibrator::HandleCmd(Command *command) {
    if (command->id != SET_MIC_CALIBRATION) {
        __android_log_print(ANDROID_LOG_DEBUG, kCalTag, "%s() Not handled cmd %d", "HandleCmd", command->id);
        return ASP_STATUS_NOT_HANDLED;
    }
    const int32_t numMics = mNumMics.load();
    if (numMics == 0) return 0;
    if (!command->calibration) return ASP_STATUS_INVALID;
    std::vector<int32_t> &table = micCalibrationTable();
    // Only grows the table. Entries beyond this node's microphones, which another instance may
    // use, are kept.
    if (table.size() < static_cast<size_t>(numMics)) table.resize(numMics, mDefaultGain);
    bool zero = false;
    for (int32_t m = 0; m < numMics; ++m) {
        const int32_t value = command->calibration[m];
        if (value != 0) {
            table[m] = value;
            continue;
        }
        __android_log_print(ANDROID_LOG_ERROR, kCalTag, "%s() mic[%d] calibration data is 0, use default value",
                            "HandleCmd", m);
        // A zero gain would mute the microphone, so the default takes its place and the remaining
        // values are still applied. The call then reports ASP_STATUS_INVALID even though the table
        // has been updated.
        table[m] = mDefaultGain;
        zero = true;
    }
    if (!zero) return 0;
    if (mMetrics) mMetrics->recordInvalidMicCal();
    return ASP_STATUS_INVALID;
}

// Inconsistent channel counts are only logged here. Process tests them again and refuses each
// period, so construction never fails.
MicChannelExtractor::MicChannelExtractor(asp_pipeline_type_t pipeline, uint32_t micChannels, uint32_t inChannels,
                                         uint32_t maxInBytes)
    : NodeI(pipeline, false),
      mMicChannels(micChannels),
      mActualInChannelCnt(inChannels),
      mMaxExtracedBufSizeInBytes(maxInBytes),
      mMicBuf(maxInBytes) {
    if (maxInBytes == 0 || micChannels > inChannels || micChannels == 0)
        __android_log_print(ANDROID_LOG_ERROR, kExtractTag, "%s", "mic_channel_count <= in_channel_count");
    __android_log_print(ANDROID_LOG_INFO, kExtractTag, "%s() mic_channel_count: %u, in_channel_count: %u",
                        "MicChannelExtractor", micChannels, inChannels);
}

// Keeps the first mMicChannels of every interleaved frame and drops the rest, so microphones must
// come first in the input. It reads in_buf, not calibrated_buf.
int32_t MicChannelExtractor::Process(Tray *tray, int32_t, const timespec &, asp_info_t *) {
    const TrayBuffer &inbuf_info = tray->in_buf;
    TrayBuffer &extractedbuf_info = tray->extracted_buf;
    const uint8_t *source_p = static_cast<const uint8_t *>(inbuf_info.buf);
    const uint32_t mic_frame_size_in_bytes = mMicChannels * inbuf_info.header.sample_depth;
    // The samples are moved as raw bytes without conversion, so format, depth and rate must
    // already agree between the two entries.
    NODE_REQUIRE(kExtractTag, inbuf_info.header.format == extractedbuf_info.header.format);
    NODE_REQUIRE(kExtractTag, inbuf_info.header.sample_depth == extractedbuf_info.header.sample_depth);
    NODE_REQUIRE(kExtractTag, inbuf_info.header.sample_rate == extractedbuf_info.header.sample_rate);
    NODE_REQUIRE(kExtractTag, source_p);
    NODE_REQUIRE(kExtractTag, mActualInChannelCnt == inbuf_info.header.channel_count);
    // Bounds the write into mMicBuf, which was allocated with this size. Only the kept channels
    // count: 160 samples of 2 microphones at 2 bytes need 640 bytes, however wide the input is.
    NODE_REQUIRE(kExtractTag, inbuf_info.sample_count * mic_frame_size_in_bytes <= mMaxExtracedBufSizeInBytes);
    NODE_REQUIRE(kExtractTag, mMicChannels > 0 && mMicChannels <= mActualInChannelCnt);
    const uint32_t inFrame = inbuf_info.header.channel_count * inbuf_info.header.sample_depth;
    // With 4 input channels, 2 microphones and 2-byte samples, a frame is 8 bytes and 4 are kept,
    // so sample 3 is copied from byte 24 to byte 12.
    for (uint32_t s = 0; s < inbuf_info.sample_count; ++s)
        std::memcpy(&mMicBuf[s * mic_frame_size_in_bytes], source_p + s * inFrame, mic_frame_size_in_bytes);
    extractedbuf_info.sample_count = inbuf_info.sample_count;
    extractedbuf_info.buf = mMicBuf.data();
    extractedbuf_info.afe_frame_count = inbuf_info.afe_frame_count;
    // The entry starts out with the input's channel count, so it has to be narrowed to match the
    // packed data.
    extractedbuf_info.header.channel_count = mMicChannels;
    return 0;
}

// Registers the pipeline as a reader with the manager, describing both the reference and the input
// stream. If anything fails, mRegistered stays unset: Process then refuses to run and the
// destructor leaves the manager alone. The manager is held by plain pointer and must outlive the
// node.
ErReader::ErReader(asp_pipeline_type_t pipeline, const ReaderConfig &config, ReferenceMgrI *manager,
                   int32_t inFormat, int32_t inChannels, int32_t inRate, int32_t refFormat, int32_t refDelayNs,
                   uint32_t maxRefBytes)
    : NodeI(pipeline, false), max_ref_buf_size_in_bytes_(maxRefBytes), ref_buf_(maxRefBytes), mReferenceMgr(manager) {
    __android_log_print(ANDROID_LOG_INFO, kReaderTag, "%s() pipeline_id = %d, max_ref_buf_size_in_bytes = %u",
                        "ErReader", pipeline, maxRefBytes);
    if (maxRefBytes == 0 || !manager) {
        __android_log_print(ANDROID_LOG_ERROR, kReaderTag, "%s", !manager ? "mReferenceMgr" : "max_ref_buf_size_in_bytes_ > 0");
        return;
    }
    const int32_t status = manager->OnReaderCreated(pipeline, refDelayNs, refFormat, config.refChannelCount,
                                                    config.refSampleRate, inFormat, inChannels, inRate);
    if (status != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kReaderTag, "%s() mReferenceMgr->OnReaderCreated failed. status = %d",
                            "ErReader", status);
        return;
    }
    mRegistered = true;
}

ErReader::~ErReader() {
    if (mRegistered && mReferenceMgr->OnReaderDestroyed(mPipelineId) != ASP_STATUS_OK)
        __android_log_print(ANDROID_LOG_ERROR, kReaderTag, "%s", "status == ASP_STATUS_OK");
}

// Fetches the reference that belongs to this period's input and publishes it as ref_buf, replacing
// any host pointer the tray held there. The manager also receives the input, the delay and the
// timestamp.
int32_t ErReader::Process(Tray *tray, int32_t delay, const timespec &timestamp, asp_info_t *) {
    const TrayBuffer &inbuf_info = tray->in_buf;
    TrayBuffer &refbuf_info = tray->ref_buf;
    NODE_REQUIRE(kReaderTag, mRegistered);
    NODE_REQUIRE(kReaderTag, inbuf_info.buf);
    NODE_REQUIRE(kReaderTag, inbuf_info.afe_frame_count > 0);
    // The reference covers the same number of batches as the input, even when the batch sizes
    // differ: 3 input batches with a reference batch of 80 ask for 240 samples.
    const uint32_t ref_sample_count = inbuf_info.afe_frame_count * refbuf_info.afe_batch_sample_count;
    NODE_REQUIRE(kReaderTag, ref_sample_count * refbuf_info.header.channel_count * refbuf_info.header.sample_depth <=
                                 max_ref_buf_size_in_bytes_);
    // The manager decides how many channels this reader really gets, and that can differ from the
    // header, so the size is checked a second time with its number. The sign test comes first
    // because the product is computed unsigned.
    const int32_t effective_reader_channel_count = mReferenceMgr->GetRefReaderChannelCount(mPipelineId);
    NODE_REQUIRE(kReaderTag, effective_reader_channel_count >= 0 &&
                                 effective_reader_channel_count * ref_sample_count * refbuf_info.header.sample_depth <=
                                     max_ref_buf_size_in_bytes_);
    // Whatever Read does not fill is heard as silence instead of the previous period's reference.
    std::fill(ref_buf_.begin(), ref_buf_.end(), 0);
    AspBuffer reference{refbuf_info.header, static_cast<int32_t>(ref_sample_count), ref_buf_.data()};
    reference.header.channel_count = static_cast<uint32_t>(effective_reader_channel_count);
    const asp_ref_sync_status_t status =
        mReferenceMgr->Read(mPipelineId, aspBuffer(inbuf_info), &reference, delay, timestamp);
    tray->ref_silence_ms = static_cast<uint32_t>(mReferenceMgr->RefSilenceInsertedInMs(mPipelineId));
    refbuf_info.header.channel_count = static_cast<uint32_t>(effective_reader_channel_count);
    refbuf_info.buf = ref_buf_.data();
    refbuf_info.sample_count = ref_sample_count;
    // The sync status is passed on through the tray and not returned, so a reference that is out
    // of sync does not stop the node chain.
    tray->ref_sync = status;
    return 0;
}

// Forwards playback and sync commands to the manager. Without a manager they count as done, which
// lets the dispatch go on to the next node.
int32_t ErReader::HandleCmd(Command *command) {
    switch (command->id) {
        case NOTIFY_PLAYBACK_STATUS: return mReferenceMgr ? mReferenceMgr->HandleCmd(*command) : 0;
        case SET_EXT_REF_SYNC_STATUS:
            if (mReferenceMgr) mReferenceMgr->SetExtRefSyncStatus(command->value);
            return 0;
        default:
            __android_log_print(ANDROID_LOG_DEBUG, kReaderTag, "%s() Not handled cmd %d", "HandleCmd", command->id);
            return ASP_STATUS_NOT_HANDLED;
    }
}

// Keeps the stream description as well as registering it, because ErWriterDynamicCreateDestroy
// needs the same values to register again later.
ErWriter::ErWriter(asp_pipeline_type_t pipeline, int32_t format, int32_t channels, int32_t rate,
                   ReferenceMgrI *manager)
    : NodeI(pipeline, false), mFormat(format), mChannels(channels), mRate(rate), mReferenceMgr(manager) {
    __android_log_print(ANDROID_LOG_INFO, kWriterTag,
                        "%s() pipeline_id %d, writer_format %d, writer_channel_count %u, writer_sample_rate %u",
                        "ErWriter", pipeline, format, channels, rate);
    if (!manager) {
        __android_log_print(ANDROID_LOG_ERROR, kWriterTag, "%s", "mReferenceMgr");
        return;
    }
    const int32_t status = manager->OnWriterCreated(pipeline, format, channels, rate);
    if (status != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kWriterTag, "%s() mReferenceMgr->OnWriterCreated failed. status = %d",
                            "ErWriter", status);
        return;
    }
    mRegistered = true;
}

ErWriter::~ErWriter() {
    // A registration a playback status already removed has nothing left to remove.
    if (mRegistered && mReferenceMgr->OnWriterDestroyed(mPipelineId) != ASP_STATUS_OK)
        __android_log_print(ANDROID_LOG_ERROR, kWriterTag, "%s", "status == ASP_STATUS_OK");
}

// Hands the period's output to the manager, so nodes that produce out_buf must run earlier in the
// chain. It tests the manager pointer, not mRegistered, and turns any nonzero status into
// ASP_STATUS_INVALID, which ends the period.
int32_t ErWriter::Process(Tray *tray, int32_t delay, const timespec &timestamp, asp_info_t *) {
    if (!mReferenceMgr) return ASP_STATUS_INVALID;
    const int32_t status = mReferenceMgr->SupplyReference(mPipelineId, aspBuffer(tray->out_buf), delay, timestamp,
                                                          tray->out_fullband_buf.buf);
    if (status != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kWriterTag, "%s() Failed to SupplyReference", "Process");
        return ASP_STATUS_INVALID;
    }
    return 0;
}

ErWriterDynamicCreateDestroy::ErWriterDynamicCreateDestroy(asp_pipeline_type_t pipeline, int32_t format,
                                                           int32_t channels, int32_t rate, ReferenceMgrI *manager)
    : ErWriter(pipeline, format, channels, rate, manager) {
    __android_log_print(ANDROID_LOG_INFO, kDynamicTag,
                        "%s() pipeline_id %d, writer_format %d, writer_channel_count %u, writer_sample_rate %u",
                        "ErWriterDynamicCreateDestroy", pipeline, format, channels, rate);
}

// Ties the registration to playback: value 1 registers the writer and 0 removes it, on top of the
// registration the base constructor made. The manager is called without looking at mRegistered, so
// its answer to a repeated status is what the caller gets.
int32_t ErWriterDynamicCreateDestroy::HandleCmd(Command *command) {
    __android_log_print(ANDROID_LOG_INFO, kDynamicTag, "%s %p %d", "HandleCmd", static_cast<void *>(this), command->id);
    if (command->id != NOTIFY_PLAYBACK_STATUS) {
        __android_log_print(ANDROID_LOG_DEBUG, kDynamicTag, "%s() Unhandled cmd.id: %d", "HandleCmd", command->id);
        return 0;
    }
    if (!mReferenceMgr) return ASP_STATUS_INVALID;
    int32_t status;
    switch (command->value) {
        case 1:
            status = mReferenceMgr->OnWriterCreated(mPipelineId, mFormat, mChannels, mRate);
            if (status == 0) mRegistered = true;
            return status;
        case 0:
            status = mReferenceMgr->OnWriterDestroyed(mPipelineId);
            // Clearing the flag keeps the base destructor from removing the same registration
            // twice. After a failure the flag stays as it was, and the destructor tries again if
            // it is set.
            if (status == 0) mRegistered = false;
            return status;
        default:
            __android_log_print(ANDROID_LOG_ERROR, kDynamicTag, "%s() Invalid status: %d", "HandleCmd", command->value);
            return ASP_STATUS_INVALID;
    }
}

// Gives the host a copy of the full-band output if it supplied a buffer for it. A host that asked
// for none, or a period without full-band data, is a normal case and returns 0 with info
// untouched.
int32_t CopySecondErbToExternal::Process(Tray *tray, int32_t, const timespec &, asp_info_t *info) {
    NODE_REQUIRE(kCopyTag, mPipelineId == ASP_PIPELINE_SPEAKER);
    if (!info || !info->second_ref_buf || !tray->out_fullband_buf.buf) return 0;
    // The length follows the shape of out_buf while the bytes come from out_fullband_buf, so the
    // full-band buffer must hold at least that many.
    const uint32_t length = bytesOf(tray->out_buf);
    // Cleared before the capacity test, so the host reads 0 rather than an old length when its
    // buffer is too small. That case is logged but does not fail the period.
    info->second_ref_written = 0;
    if (info->second_ref_capacity < length) {
        __android_log_print(ANDROID_LOG_ERROR, kCopyTag, "%s allocated buffer is too small to hold Er data", "Process");
        return 0;
    }
    std::memcpy(info->second_ref_buf, tray->out_fullband_buf.buf, length);
    info->second_ref_written = length;
    return 0;
}

}  // namespace asp
