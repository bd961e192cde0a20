// The mixer client interface over the stream queue and the mixer directory.
#include "blendapi/MixerApi.h"

#include "Log.h"
#include "blendapi/DataTrans.h"
#include "blendapi/MixerUtils.h"
#include "mipc.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

using mixer::DataTrans;

namespace {

constexpr unsigned kMinRate = 4000;
constexpr unsigned kMaxRate = 96000;
constexpr unsigned kMinChannels = 1;
constexpr unsigned kMaxChannels = 50;
constexpr int kOpenAttempts = 10;
constexpr uint32_t kBufferWaitMs = 1500;
constexpr uint32_t kControlWaitMs = 200;
constexpr uint32_t kRecordBlocks = 16;
constexpr int kStatusUnset = 22;
// These two are the negated Linux errno values ENODEV and EINVAL, returned by the effect,
// low-power and format calls below.
constexpr int kResultNoDevice = -19;
constexpr int kResultInvalid = -22;
constexpr int kPlaybackEffect = 1;
constexpr const char *kAudioService = "com.zephan.audiod";
constexpr const char *kUserEffectProperty = "UserEffect";
constexpr const char *kDefaultPlayName = "Music";
constexpr const char *kDefaultDevice = "default";

// Shape of a playback queue. The product of the two fields is the length of audio it can hold: 16
// blocks of 50 ms make 800 ms.
struct Geometry {
    uint32_t blocks;
    uint32_t blockMs;
};

// Trades latency against slack by stream name: OXA gets 1024 ms in short blocks, Voip 200 ms,
// LineIn 64 ms. The match is exact and case-sensitive, so any other spelling falls through to the
// 800 ms default.
Geometry playGeometry(const std::string &name) {
    if (name == "OXA") return {64, 16};
    if (name == "Voip") return {4, 50};
    if (name == "LineIn") return {8, 8};
    return {16, 50};
}

// The channel count matters for micMultiChAsr alone, where 4 channels give 6400 bytes. The names
// in the table and the 3200-byte fallback keep their size whatever count is passed.
uint32_t recordBlockBytes(const std::string &name, unsigned channels) {
    struct Entry {
        const char *name;
        uint32_t bytes;
    };
    static const Entry table[] = {{"btA2dp", 2646},  {"btSco", 800},       {"micHfp", 1280},    {"micPstn", 640},
                                  {"lineIn", 1536},  {"ultraSound", 3600}, {"tapDetect", 12800}};
    for (const Entry &e : table)
        if (name == e.name) return e.bytes;
    if (name == "micMultiChAsr") return 1600u * channels;
    return 3200;
}

// "/mstream" + process id + "_" + steady-clock nanoseconds: fresh at every
// attempt.
std::string freshShmName() {
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    return "/mstream" + std::to_string(::getpid()) + "_" + std::to_string(static_cast<uint64_t>(nanos));
}

// A handle is the DataTrans pointer itself, so only a value from one of the open calls, and not
// yet given to MixerClose, may be passed in. Null is checked by each caller.
DataTrans *queueOf(tMixerHandle h) { return static_cast<DataTrans *>(h); }

// A failed ping is logged and nothing more, so the caller carries on. getPlay calls UtilPing
// directly because it needs the result.
void ping(const char *function) {
    if (!mixer::UtilPing()) BLEND_E("E Mixer_MixerAPI:%s:UtilPing Failed:", function);
}

// Publishes the stream's description. On failure it also shuts down and deletes the queue, so
// after false the caller must return without touching the pointer again.
bool announce(DataTrans *queue, const mixer::sStreamInfo &info) {
    if (mixer::UtilWriteFile(info) == 0) return true;
    queue->DeInit();
    delete queue;
    return false;
}

// Shared body of the two playback getters. It asks for a block, and if none comes it pings the
// mixer and asks once more, so a call can spend two waits of 1500 ms, about 3 s, plus the ping.
// With a null handle the outputs still hold 22 and 0; with a null output pointer nothing is
// written.
void *getPlay(const char *function, tMixerHandle h, int *status, int *size, uint64_t timestamp) {
    if (!status || !size) {
        BLEND_E("E Mixer_MixerAPI:%s:Null pStatus or pSize:", function);
        return nullptr;
    }
    *status = kStatusUnset;
    *size = 0;
    DataTrans *queue = queueOf(h);
    if (!queue) {
        BLEND_E("E Mixer_MixerAPI:%s:Null Handle:", function);
        return nullptr;
    }
    uint8_t *block = queue->GetWriteBuff(status, kBufferWaitMs, timestamp);
    if (!block && *status == ECANCELED) return nullptr;  // the writer's own process gave the wait up
    if (!block) {
        // A second wait is worth it only if the mixer answers. If the ping fails the call ends
        // here, leaving in status what the first attempt put there.
        if (!mixer::UtilPing()) {
            BLEND_E("E Mixer_MixerAPI:%s:UtilPing Failed:", function);
            return nullptr;
        }
        block = queue->GetWriteBuff(status, kBufferWaitMs, timestamp);
        if (!block) {
            BLEND_E("E Mixer_MixerAPI:%s:Could not get a buffer:", function);
            return nullptr;
        }
    }
    *size = static_cast<int>(queue->GetUserBlkSize());
    BLEND_D("D Mixer_MixerAPI:%s: %p %d (%s:%s:%d)", function, static_cast<void *>(block), *size,
            __PRETTY_FUNCTION__, __FILE__, __LINE__);
    return block;
}

// Common path of pause, drain, flush and resume: store the command, optionally ping, then
// optionally wait for the matching state with a limit of 200 ms. The command goes in before the
// ping so that it is already there when the mixer is prompted. Nothing is returned, so callers do
// not learn whether the state was reached.
void control(const char *function, tMixerHandle h, mixer::tInOutCmd cmd, bool pingAfter, bool wait,
             mixer::tInOutState state) {
    DataTrans *queue = queueOf(h);
    if (!queue) {
        BLEND_E("E Mixer_MixerAPI:%s:Null Handle:", function);
        return;
    }
    queue->SetCmd(cmd);
    if (pingAfter) ping(function);
    if (wait) queue->waitIoState(state, kControlWaitMs);
}

}  // namespace

extern "C" {

tMixerHandle MixerOpenPlay(unsigned rate, unsigned channels, unsigned bits, const char *name) {
    return MixerOpenPlayAdv(rate, channels, bits, 0, name);
}

// Checks the format, sizes the queue from the stream name, creates it and then announces it. The
// result is null on any failure; otherwise the caller owns the handle until MixerClose deletes it.
tMixerHandle MixerOpenPlayAdv(unsigned rate, unsigned channels, unsigned bits, unsigned mode, const char *name) {
    if (rate < kMinRate || rate > kMaxRate) {
        BLEND_E("E Mixer_MixerAPI:%s:Rate %u <= %u <= %u:", "MixerOpenPlayAdv", kMinRate, rate, kMaxRate);
        return nullptr;
    }
    if (channels < kMinChannels || channels > kMaxChannels) {
        BLEND_E("E Mixer_MixerAPI:MixerOpenPlay:Num Ch %u <= %u <= %u:", kMinChannels, channels, kMaxChannels);
        return nullptr;
    }
    if (bits != 16 && bits != 32) {
        BLEND_E("E Mixer_MixerAPI:%s:Unsupported num bits%u:", "MixerOpenPlayAdv", bits);
        return nullptr;
    }
    const std::string streamName = name && *name ? name : kDefaultPlayName;
    const Geometry g = playGeometry(streamName);
    // Integer division drops a partial frame: 44100 Hz with 16 ms blocks gives 705 frames, not
    // 705.6.
    const uint32_t frames = static_cast<uint32_t>(static_cast<uint64_t>(rate) * g.blockMs / 1000);
    // For 48000 Hz, stereo, 16 bits and 50 ms this is 2400 * 2 * 2 = 9600 bytes. The largest
    // accepted format needs 4800 * 50 * 4 = 960000, well inside 32 bits.
    const uint32_t blockBytes = frames * channels * (bits / 8);
    DataTrans *queue = nullptr;
    std::string shmName;
    // Every attempt uses a new name and a new DataTrans, so nothing of a failed Init is reused.
    // The log line counts the attempts left, from 9 down to 0, and after the tenth failure queue
    // stays null.
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        shmName = freshShmName();
        queue = new DataTrans;
        if (queue->Init(shmName.c_str(), g.blocks, blockBytes) == 0) break;
        delete queue;
        queue = nullptr;
        BLEND_I("I Mixer_MixerAPI:%s:%s Failed:Retrying %d", "MixerOpenPlayAdv", shmName.c_str(),
                kOpenAttempts - attempt);
    }
    if (!queue) return nullptr;
    // The format must be stored before announce, since from then on the mixer can learn of the
    // queue and may read these values.
    queue->SetRate(static_cast<int32_t>(rate));
    queue->SetNumCh(static_cast<int32_t>(channels));
    queue->SetSampleSize(static_cast<int32_t>(bits / 8));
    mixer::sStreamInfo info;
    info.direction = 0;
    info.device = kDefaultDevice;
    info.shmName = shmName;
    info.rate = rate;
    info.numCh = channels;
    info.sampleSize = bits / 8;
    info.pid = static_cast<int32_t>(::getpid());
    info.mode = mode;
    info.streamName = streamName;
    if (!announce(queue, info)) return nullptr;
    BLEND_I("I Mixer_MixerAPI:%s:%s %u-Hz %u-channels %u-bits:File %s", "MixerOpenPlayAdv", streamName.c_str(), rate,
            channels, bits, shmName.c_str());
    return queue;
}

void *MixerGetBufPlay(tMixerHandle h, int *status, int *size) { return getPlay("MixerGetBufPlay", h, status, size, 0); }

void *MixerGetBufPlayTimed(tMixerHandle h, int *status, int *size, uint64_t timestamp) {
    return getPlay("MixerGetBufPlayTimed", h, status, size, timestamp);
}

// Hands the filled block to the reader. A size of 0 returns success before the commit, so no block
// is passed on and the count stays as it was. An oversized value is logged and cut to the block
// size: 10000 bytes on a 9600-byte block commits 9600.
int MixerReleaseBufPlay(tMixerHandle h, uint32_t bytes) {
    DataTrans *queue = queueOf(h);
    if (!queue) {
        BLEND_E("E Mixer_MixerAPI:MixerReleaseBufPlay:Null Handle:");
        return -1;
    }
    if (bytes == 0) return 0;
    const uint32_t blockBytes = queue->GetUserBlkSize();
    if (bytes > blockBytes) {
        BLEND_E("E Mixer_MixerAPI:MixerReleaseBufPlay:Size %u > %u:", bytes, blockBytes);
        bytes = blockBytes;
    }
    BLEND_D("D Mixer_MixerAPI:MixerReleaseBufPlay: %d (%s:%s:%d)", static_cast<int>(bytes), __PRETTY_FUNCTION__,
            __FILE__, __LINE__);
    if (!queue->CommitWriteBuff(bytes)) {
        BLEND_E("E Mixer_MixerAPI:MixerReleaseBufPlay:Commit Failed:");
        return -1;
    }
    // Added only after a successful commit, so MixerGetNumBytes does not count bytes that were
    // never handed over.
    queue->AddCount(bytes);
    return 0;
}

tMixerHandle MixerOpenRec(const char *name) { return MixerOpenRecCh(name, 1); }

// The recording counterpart of MixerOpenPlayAdv: the name is mandatory because it selects the
// block size, and creation is tried once, without a retry loop. A name not in the table gets 16
// blocks of 3200 bytes, 51200 in all.
tMixerHandle MixerOpenRecCh(const char *name, unsigned channels) {
    if (!name || !*name) {
        BLEND_E("E Mixer_MixerAPI:MixerOpenRec:No Record type:");
        return nullptr;
    }
    const std::string shmName = freshShmName();
    auto *queue = new DataTrans;
    if (queue->Init(shmName.c_str(), kRecordBlocks, recordBlockBytes(name, channels)) != 0) {
        BLEND_E("E Mixer_MixerAPI:MixerOpenRec:Could not create %s:", shmName.c_str());
        delete queue;
        return nullptr;
    }
    mixer::sStreamInfo info;
    // 1 marks a recording; MixerOpenPlayAdv writes 0 for playback.
    info.direction = 1;
    info.device = kDefaultDevice;
    info.shmName = shmName;
    info.numCh = channels;
    info.pid = static_cast<int32_t>(::getpid());
    info.streamName = name;
    if (!announce(queue, info)) return nullptr;
    BLEND_I("I Mixer_MixerAPI:MixerOpenRec:%s:File %s", name, shmName.c_str());
    return queue;
}

void *MixerGetBufRec(tMixerHandle h, int *status, int *size) { return MixerGetBufRecTimed(h, status, size, nullptr); }

// Here the client is the reading end, so size comes from what the block holds, not from the block
// size as in getPlay. On a timeout or other failure size stays 0.
void *MixerGetBufRecTimed(tMixerHandle h, int *status, int *size, uint64_t *timestamp) {
    DataTrans *queue = queueOf(h);
    if (!queue || !status || !size) {
        BLEND_E("E Mixer_MixerAPI:MixerGetBufRec:Null handle or pStatus or pSize:");
        return nullptr;
    }
    *status = -1;
    *size = 0;
    uint32_t got = 0;
    uint8_t *block = queue->GetReadBuff(status, &got, kBufferWaitMs);
    // Done before the null check, so the caller's timestamp is overwritten even when no block is
    // returned.
    if (timestamp) *timestamp = queue->lastTimestamp();
    if (!block) {
        BLEND_D("D Mixer_MixerAPI:MixerGetBufRec:ERROR %d:", *status);
        return nullptr;
    }
    *size = static_cast<int>(got);
    // The bytes leave the count when the block is handed out, so MixerReleaseBufRec has no count
    // to adjust.
    queue->SubCount(got);
    BLEND_D("D Mixer_MixerAPI:MixerGetBufRec:%p %d:", static_cast<void *>(block), *size);
    return block;
}

int MixerReleaseBufRec(tMixerHandle h) {
    DataTrans *queue = queueOf(h);
    if (!queue) {
        BLEND_E("E Mixer_MixerAPI:MixerReleaseBufRec:Null Handle:");
        return -1;
    }
    if (queue->ReleaseReadBuff()) return 0;
    BLEND_E("E Mixer_MixerAPI:MixerReleaseBufRec:Release Failed:");
    return -1;
}

// The order matters: the directory entry goes first so the mixer no longer finds a queue that is
// being torn down, the name is read while the queue still exists, and the ping comes last, when
// the entry is already gone. The handle is invalid afterwards.
void MixerClose(tMixerHandle h) {
    DataTrans *queue = queueOf(h);
    if (!queue) {
        BLEND_E("E Mixer_MixerAPI:MixerClose:Null Handle:");
        return;
    }
    BLEND_I("I Mixer_MixerAPI:MixerClose:Closing Handle:%s", queue->name().c_str());
    mixer::UtilRemoveFile(queue->name());
    queue->DeInit();
    delete queue;
    ping("MixerClose");
}

uint32_t MixerGetNumBytes(tMixerHandle h) {
    DataTrans *queue = queueOf(h);
    if (!queue) {
        BLEND_E("E Mixer_MixerAPI:MixerGetNumBytes:Null Handle:");
        return 0;
    }
    // Adding 0 reads the count without changing it. A result of 0 can also mean a null handle.
    return queue->AddCount(0);
}

uint32_t MixerGetBufSize(tMixerHandle h) {
    DataTrans *queue = queueOf(h);
    if (!queue) {
        BLEND_E("E Mixer_MixerAPI:MixerGetBufSize:Null Handle:");
        return 0;
    }
    return queue->GetUserBlkSize();
}

void MixerPause(tMixerHandle h) {
    control("MixerPause", h, mixer::IO_CMD_PAUSE, false, true, mixer::IO_STATE_PAUSED);
}

// Only posts the command and returns at once; with wait false the state argument is not used.
void MixerDrain(tMixerHandle h) {
    control("MixerDrain", h, mixer::IO_CMD_DRAIN, false, false, mixer::IO_STATE_RUNNING);
}

void MixerFlush(tMixerHandle h) {
    control("MixerFlush", h, mixer::IO_CMD_FLUSH, true, true, mixer::IO_STATE_FLUSHED);
}

void MixerResume(tMixerHandle h) {
    control("MixerResume", h, mixer::IO_CMD_RESUME, true, true, mixer::IO_STATE_RUNNING);
}

int MixerGetRate(tMixerHandle h) {
    if (!h) {
        BLEND_E("E Mixer_MixerAPI:MixerGetRate:Null Handle:");
        return -1;
    }
    return queueOf(h)->GetRate();
}

int MixerGetNumCh(tMixerHandle h) {
    if (!h) {
        BLEND_E("E Mixer_MixerAPI:MixerGetNumCh:Null Handle:");
        return -1;
    }
    return queueOf(h)->GetNumCh();
}

int MixerGetSampleSizeBits(tMixerHandle h) {
    if (!h) {
        BLEND_E("E Mixer_MixerAPI:MixerGetSampleSizeBits:Null Handle:");
        return -1;
    }
    const int bytes = queueOf(h)->GetSampleSize();
    // Bytes become bits, so 2 gives 16. Zero or a negative value is passed through unscaled, which
    // keeps a negative result recognisable.
    return bytes > 0 ? bytes * 8 : bytes;
}

// Fixed answer that needs no handle: 48000 Hz, stereo, 2 bytes a sample. The size is in bytes
// here, whereas MixerGetSampleSizeBits reports bits.
int MixerGetPlaybackOutputFormat(int *rate, int *channels, int *bytesPerSample) {
    if (!rate || !channels || !bytesPerSample) {
        BLEND_E("E Mixer_MixerAPI:MixerGetPlaybackOutputFormat:Null input pointer:");
        return kResultInvalid;
    }
    *rate = 48000;
    *channels = 2;
    *bytesPerSample = 2;
    return 0;
}

int MixerGetUnderflowMs(tMixerHandle h) {
    if (!h) {
        BLEND_E("E Mixer_MixerAPI:MixerGetUnderflowMs:Null Handle:");
        return -1;
    }
    return static_cast<int>(queueOf(h)->GetResetUnderflowMs());
}

int MixerSetupAsyncCallbacks(tMixerHandle h, const tMixerAsyncCallbacks *callbacks) {
    if (!h || !callbacks) {
        BLEND_E("E Mixer_MixerAPI:MixerSetupAsyncCallbacks:Null Handle or arg:");
        return -1;
    }
    return queueOf(h)->SetupAsyncCallbacks(callbacks);
}

void MixerStopAsyncCallbacks(tMixerHandle h) {
    if (!h) {
        BLEND_E("E Mixer_MixerAPI:MixerStopAsyncCallbacks:Null Handle:");
        return;
    }
    queueOf(h)->StopAsyncCallbacks();
}

int MixerPlaybackEffectControl(tMixerHandle h, MipcHandleStruct *ipc, int effect, int op) {
    if (!h) {
        BLEND_E("E Mixer_MixerAPI:MixerPlaybackEffect:Null mixer handle:");
        return kResultNoDevice;
    }
    if (!ipc) {
        BLEND_E("E Mixer_MixerAPI:MixerPlaybackEffect:Null mipc handle:");
        return kResultNoDevice;
    }
    if (effect != kPlaybackEffect) {
        BLEND_E("E Mixer_MixerAPI:MixerPlaybackEffect:invalid effect %d:", effect);
        return kResultInvalid;
    }
    if (op < 1 || op > 3) {
        BLEND_E("E Mixer_MixerAPI:MixerPlaybackEffect:invalid effect op %d:", op);
        return kResultInvalid;
    }
    // The value lists op before effect, the reverse of the parameter order: op 2 with effect 1
    // gives "2,1," followed by the queue's name.
    const std::string value = std::to_string(op) + "," + std::to_string(effect) + "," + queueOf(h)->name();
    return MipcSetStringProperty(ipc, kAudioService, kUserEffectProperty, value.c_str());
}

int MixerLpmControl(tMixerHandle h, int control) {
    if (!h) {
        BLEND_E("E Mixer_MixerAPI:MixerLpmControl:Null mixer handle:");
        return kResultNoDevice;
    }
    if (control < 1 || control > 3) {
        BLEND_E("E Mixer_MixerAPI:MixerLpmControl: invalid lpm control %d:", control);
        return kResultInvalid;
    }
    // Maps control 1 to 3 onto IO_CMD_LPM_1 and the two values after it, so those commands must
    // stay consecutive in tInOutCmd. Unlike control(), this call returns the answer to its
    // command.
    const auto cmd = static_cast<mixer::tInOutCmd>(mixer::IO_CMD_LPM_1 + control - 1);
    const int32_t answer = queueOf(h)->SetCmdSynchronously(cmd);
    BLEND_D("D Mixer_MixerAPI:MixerLpmControl: Return: %d:", answer);
    return answer;
}

// The pointer must not be used after MixerClose, which deletes the queue; copy the text if it is
// needed longer.
const char *MixerGetStreamName(tMixerHandle h) {
    if (!h) {
        BLEND_E("E Mixer_MixerAPI:MixerGetStreamName:Null mixer handle:");
        return nullptr;
    }
    return queueOf(h)->name().c_str();
}

int MixerMultiChannelAsrSetup(const int *channels, int count, bool asrOut, int refOut) {
    if (mixer::UtilMultiChAsrSetup(channels, count, asrOut, refOut)) return 0;
    BLEND_E("E Mixer_MixerAPI:MixerMultiChannelAsrSetup:Failed to write the set-up:");
    return kResultInvalid;
}

}  // extern "C"
