// The reference manager: one buffer per reader/writer pair; readers are
// served from the active writer's buffer. Buffer calls run outside the lock
// on shared copies, so an unregistration frees a buffer only after them.
#include <android/log.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>

#include "voxdsp/asp/asp_utils.h"
#include "voxdsp/asp/echo_reference.h"

// Pairs each registered reader with each registered writer through a table of buffers and tracks
// which writer is active. SupplyReference pushes a writer's samples into that writer's buffer for
// each reader, and Read pulls from the buffer that pairs the reader with the active writer.
// Registration fills the tables, so it comes before both. The first writer becomes active; later a
// playback device command, or the removal of the active writer, moves the role on. All of this
// state is shared between threads and guarded by mutex_, which is not recursive.
#define MGR_TAG "ASP/EchoReferenceWithExternalSync"
#define MGR_ERR(...) __android_log_print(ANDROID_LOG_ERROR, MGR_TAG, __VA_ARGS__)
#define MGR_WARN(...) __android_log_print(ANDROID_LOG_WARN, MGR_TAG, __VA_ARGS__)
#define MGR_INFO(...) __android_log_print(ANDROID_LOG_INFO, MGR_TAG, __VA_ARGS__)
#define MGR_DEBUG(...) __android_log_print(ANDROID_LOG_DEBUG, MGR_TAG, __VA_ARGS__)

namespace asp {

EchoReferenceWithExternalSync::EchoReferenceWithExternalSync() { MGR_INFO("%s", "EchoReferenceWithExternalSync"); }

EchoReferenceWithExternalSync::~EchoReferenceWithExternalSync() {
    MGR_INFO("%s", "~EchoReferenceWithExternalSync");
    // Logs one line for each reader still registered. OnReaderDestroyed logs the same line for a
    // reader removed earlier, so a reader's end shows up in the log either way.
    for (size_t i = 0; i < readers_.size(); ++i)
        __android_log_print(ANDROID_LOG_INFO, "ASP/EchoReferenceReader", "%s", "~EchoReferenceReader");
}

// Gives ASR and VOICE readers the active writer's channel count, or their own primary count when
// no writer is active. With a primary count of 2, such a reader reports 1 while a mono writer is
// active and 2 again once the last writer is gone. Other reader types are left as they registered.
// The caller holds mutex_.
void EchoReferenceWithExternalSync::applyChannelFollowing() {
    auto writer = writers_.find(active_writer_);
    for (auto &entry : readers_) {
        EchoReferenceReader &reader = entry.second;
        if (reader.pipeline != ASP_PIPELINE_ASR && reader.pipeline != ASP_PIPELINE_VOICE) continue;
        reader.channel_count_ =
            writer != writers_.end() ? writer->second.channel_count_ : reader.primary_channel_count_;
    }
}

// The one place that changes active_writer_ in these methods, so the channel counts are refreshed
// with every switch. It takes no lock itself: the caller must already hold mutex_, and locking
// again here would deadlock.
void EchoReferenceWithExternalSync::makeActive(asp_pipeline_type_t writer) {
    active_writer_ = writer;
    applyChannelFollowing();
}

// Registers a reader and builds its table with one entry per known writer. A second registration
// of the same pipeline is refused and leaves the first untouched. A buffer that cannot be created
// is only logged: the reader is still registered, the result is 0, and Read answers
// ASP_REF_SYNC_WAITING for that pair.
int32_t EchoReferenceWithExternalSync::OnReaderCreated(asp_pipeline_type_t pipeline, int32_t refDelayNs,
                                                       int32_t refFormat, int32_t refChannelCount,
                                                       int32_t refSampleRate, int32_t inFormat,
                                                       int32_t inChannelCount, int32_t inSampleRate) {
    constexpr const char *fn = "OnReaderCreated";
    MGR_INFO("%s() pipeline = %d, ref_delay_ns = %d, ref_format = %d, ref_channel_count = %d, ref_sample_rate = %d, "
             "in_format = %d, in_channel_count = %d, in_sample_rate = %d",
             fn, pipeline, refDelayNs, refFormat, refChannelCount, refSampleRate, inFormat, inChannelCount,
             inSampleRate);
    std::lock_guard<std::mutex> lock(mutex_);
    if (readers_.count(pipeline)) {
        MGR_ERR("%s Pipeline %d already registered as reader", fn, pipeline);
        return ASP_STATUS_INVALID;
    }
    // refChannelCount is passed twice because the record keeps both the count in use, which can
    // follow a writer, and the primary count to fall back to.
    EchoReferenceReader reader{refChannelCount, refDelayNs, refFormat, refChannelCount, refSampleRate,
                               inFormat,        inChannelCount, inSampleRate, pipeline};
    readers_[pipeline] = reader;
    auto &table = buffers_[pipeline];
    table.clear();
    if (writers_.empty()) {
        // With no writers yet, the table gets a null placeholder under the invalid pipeline. It is
        // never read from as a buffer, since Read returns early while no writer is active.
        table[ASP_PIPELINE_INVALID] = nullptr;
        return 0;
    }
    for (int32_t writer : writerOrder_) {
        auto buffer = EchoReferenceBuffer::Create(reader, writers_[writer], this);
        if (!buffer) MGR_WARN("%s() Failed to create ERB", fn);
        MGR_DEBUG("%s() Creating ERB for writer %d", fn, writer);
        // A null buffer is stored as well, because OnWriterDestroyed aborts if a reader's table
        // has no entry for the writer.
        table[writer] = buffer;
    }
    return 0;
}

// Registers a writer and adds a buffer for it to every reader's table. If one creation fails the
// loop still goes on, and the result is ASP_STATUS_INVALID although the writer stays registered,
// so that result does not by itself mean the writer is absent.
int32_t EchoReferenceWithExternalSync::OnWriterCreated(asp_pipeline_type_t pipeline, int32_t format,
                                                       int32_t channelCount, int32_t sampleRate) {
    constexpr const char *fn = "OnWriterCreated";
    MGR_INFO("%s() pipeline = %d, writer_format = %d, writer_channel_count = %d, writer_sample_rate = %d", fn,
             pipeline, format, channelCount, sampleRate);
    std::lock_guard<std::mutex> lock(mutex_);
    if (writers_.count(pipeline)) {
        MGR_ERR("%s() Writer pipeline %d already registered", fn, pipeline);
        return ASP_STATUS_INVALID;
    }
    const EchoReferenceWriter writer{format, channelCount, sampleRate, pipeline};
    writers_[pipeline] = writer;
    // Registration order is kept separately because it decides which writer takes over when the
    // active one is removed.
    writerOrder_.push_back(pipeline);
    int32_t result = 0;
    for (auto &entry : readers_) {
        MGR_INFO("%s() Create ERB for reader pipeline %d", fn, entry.first);
        auto buffer = EchoReferenceBuffer::Create(entry.second, writer, this);
        if (!buffer) {
            MGR_ERR("%s() Failed to create ERB", fn);
            result = ASP_STATUS_INVALID;
        }
        buffers_[entry.first][pipeline] = buffer;
    }
    // Only a writer that finds the role vacant becomes active here; later writers wait for a
    // device command or a removal.
    if (active_writer_ == ASP_PIPELINE_INVALID) makeActive(pipeline);
    return result;
}

int32_t EchoReferenceWithExternalSync::OnReaderDestroyed(asp_pipeline_type_t pipeline) {
    constexpr const char *fn = "OnReaderDestroyed";
    MGR_INFO("%s Removing reader pipeline = %d", fn, pipeline);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!readers_.count(pipeline)) {
        MGR_ERR("%s() Reader pipeline %d does not exist", fn, pipeline);
        return ASP_STATUS_INVALID;
    }
    if (!buffers_.count(pipeline)) return ASP_STATUS_INVALID;
    buffers_.erase(pipeline);
    readers_.erase(pipeline);
    __android_log_print(ANDROID_LOG_INFO, "ASP/EchoReferenceReader", "%s", "~EchoReferenceReader");
    return 0;
}

int32_t EchoReferenceWithExternalSync::OnWriterDestroyed(asp_pipeline_type_t pipeline) {
    constexpr const char *fn = "OnWriterDestroyed";
    std::lock_guard<std::mutex> lock(mutex_);
    MGR_DEBUG("%s() pipeline %d", fn, pipeline);
    if (!writers_.count(pipeline)) {
        MGR_ERR("%s() Writer pipeline %d does not exist", fn, pipeline);
        return ASP_STATUS_INVALID;
    }
    // Creation of readers and writers together keeps one entry per reader and writer pair, null
    // ones included. A missing entry means the tables and writers_ disagree, and the process ends
    // rather than continue with them.
    for (auto &table : buffers_) {
        auto found = table.second.find(pipeline);
        if (found == table.second.end()) {
            MGR_ERR("iter != reader_buffers.second.end()");
            std::abort();
        }
        table.second.erase(found);
    }
    writers_.erase(pipeline);
    writerOrder_.erase(std::remove(writerOrder_.begin(), writerOrder_.end(), pipeline), writerOrder_.end());
    // The removed writer must already be out of both containers here, or it could be picked again.
    // The oldest remaining writer takes over: with writers registered in the order A, B, C and C
    // active, removing C activates A. With none left the role becomes invalid and the next writer
    // to register takes it.
    if (active_writer_ == pipeline)
        makeActive(writerOrder_.empty() ? ASP_PIPELINE_INVALID : writerOrder_.front());
    return 0;
}

// Returns ASP_REF_SYNC_NONE for an unknown reader or when no writer is active, and
// ASP_REF_SYNC_WAITING when the pair has no buffer or the caller passed no reference. Otherwise
// the status comes from the buffer.
asp_ref_sync_status_t EchoReferenceWithExternalSync::Read(asp_pipeline_type_t reader, const AspBuffer &input,
                                                          AspBuffer *reference, int32_t delay,
                                                          const timespec &timestamp) {
    std::shared_ptr<EchoReferenceBuffer> buffer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!readers_.count(reader)) {
            MGR_ERR("%s() Invalid reader %d", "Read", reader);
            return ASP_REF_SYNC_NONE;
        }
        if (active_writer_ == ASP_PIPELINE_INVALID) return ASP_REF_SYNC_NONE;
        // Copying the shared pointer under the lock lets the read below run without it, so a slow
        // read does not hold up registration or other streams.
        buffer = buffers_[reader][active_writer_];
    }
    if (!buffer || !reference) return ASP_REF_SYNC_WAITING;
    return buffer->Read(reference->buf, reference->sample_count, delay, timestamp, input.buf, input.sample_count);
}

int32_t EchoReferenceWithExternalSync::SupplyReference(asp_pipeline_type_t writer, const AspBuffer &reference,
                                                       int32_t delay, const timespec &timestamp,
                                                       const void *secondReference) {
    // At most one buffer per reader type; a fixed array keeps the audio
    // thread free of allocations.
    std::array<std::shared_ptr<EchoReferenceBuffer>, ASP_PIPELINE_TABLE_SIZE> targets;
    size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!writers_.count(writer)) {
            MGR_ERR("%s() Writer pipeline %d does not exist", "SupplyReference", writer);
            return ASP_STATUS_INVALID;
        }
        for (auto &table : buffers_) {
            auto found = table.second.find(writer);
            // Null entries stand for pairs whose buffer could not be created and are skipped. The
            // bound on count keeps the fixed array from being overrun.
            if (found != table.second.end() && found->second && count < targets.size()) targets[count++] = found->second;
        }
    }
    int32_t result = 0;
    for (size_t i = 0; i < count; ++i) {
        const std::shared_ptr<EchoReferenceBuffer> &buffer = targets[i];
        const int32_t written = buffer->Write(reference.buf, reference.sample_count, delay, timestamp, secondReference);
        // Keeps the first non-zero result while still writing to the remaining buffers: results of
        // 0, 7 and 9 give 7. With no buffers to write to, the result is 0.
        if (result == 0) result = written;
    }
    return result;
}

// An unknown reader and a reader without a buffer both give 0.
int32_t EchoReferenceWithExternalSync::RefSilenceInsertedInMs(asp_pipeline_type_t reader) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!readers_.count(reader)) {
        MGR_ERR("%s() Invalid reader", "RefSilenceInsertedInMs");
        return 0;
    }
    int32_t value = 0;
    for (auto &entry : buffers_[reader])
        if (entry.second) value = entry.second->RefSilenceInsertedInMs();
    return value;
}

int32_t EchoReferenceWithExternalSync::GetRefReaderChannelCount(asp_pipeline_type_t reader) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = readers_.find(reader);
    if (found == readers_.end()) {
        MGR_ERR("%s() Reader pipeline %d does not exist", "GetRefReaderChannelCount", reader);
        // An unknown reader is answered with stereo rather than an error code, so the caller
        // cannot tell the two apart from the value.
        return 2;
    }
    return found->second.channel_count_;
}

// Returns 0 for every command, including unhandled ones and a device switch that found no writer.
int32_t EchoReferenceWithExternalSync::HandleCmd(const Command &command) {
    constexpr const char *fn = "HandleCmd";
    switch (command.id) {
        case NOTIFY_ACTIVE_PLAYBACK_DEVICE:
            MGR_INFO("%s() Active playback device %d", fn, command.value);
            setActivePlaybackDevice(static_cast<uint32_t>(command.value));
            break;
        case NOTIFY_PLAYBACK_STATUS:
            MGR_INFO("%s() Playback status %d", fn, command.value);
            SetInPlayback(command.value != 0);
            break;
        default: MGR_DEBUG("%s() Not handled cmd %d", fn, command.id); break;
    }
    return 0;
}

// Maps the device mask to a pipeline type and makes that writer active. Without a registered
// writer of that type the current one stays active.
void EchoReferenceWithExternalSync::setActivePlaybackDevice(uint32_t deviceMask) {
    const asp_pipeline_type_t type = outputDeviceToPipelineType(deviceMask);
    MGR_INFO("%s: %d", "setActivePlaybackDevice", type);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!writers_.count(type)) {
        MGR_ERR("Not find writer for this device");
        return;
    }
    if (active_writer_ == type) return;
    MGR_INFO("Switch active writer to %d", type);
    makeActive(type);
}

// The callback runs with mutex_ held, so it must not call back into a method of this class that
// locks. An empty callback is skipped, which makes setting an empty one the way to turn
// notification off.
void EchoReferenceWithExternalSync::OnSynchronized() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (syncCallback_) syncCallback_();
}

void EchoReferenceWithExternalSync::SetSyncCallback(const std::function<void()> &callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    syncCallback_ = callback;
}

void EchoReferenceWithExternalSync::SetInPlayback(bool inPlayback) {
    std::lock_guard<std::mutex> lock(mutex_);
    in_playback_ = inPlayback;
}

asp_pipeline_type_t EchoReferenceWithExternalSync::activeWriter() {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_writer_;
}

bool EchoReferenceWithExternalSync::inPlayback() {
    std::lock_guard<std::mutex> lock(mutex_);
    return in_playback_;
}

bool EchoReferenceWithExternalSync::hasBufferEntry(asp_pipeline_type_t reader, asp_pipeline_type_t writer) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto table = buffers_.find(reader);
    return table != buffers_.end() && table->second.count(writer) != 0;
}

// Returns null both for an unknown pair and for a pair whose buffer could not be created;
// hasBufferEntry tells the two cases apart.
std::shared_ptr<EchoReferenceBuffer> EchoReferenceWithExternalSync::buffer(asp_pipeline_type_t reader,
                                                                           asp_pipeline_type_t writer) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto table = buffers_.find(reader);
    if (table == buffers_.end()) return nullptr;
    auto found = table->second.find(writer);
    return found == table->second.end() ? nullptr : found->second;
}

}  // namespace asp
