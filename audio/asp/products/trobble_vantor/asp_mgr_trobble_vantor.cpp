// The product's manager: its components, configuration checks, pipeline
// builder and the command extensions in front of the base table.
#include <android/log.h>

#include <cstring>
#include <memory>

#include "port/port_path.h"
#include "voxdsp/asp/asp_manager.h"
#include "voxdsp/asp/asp_utils.h"
#include "voxdsp/asp/audio_control.h"
#include "voxdsp/asp/audio_metrics.h"
#include "voxdsp/asp/mipc_asp.h"
#include "voxdsp/asp/nodes.h"
#include "voxdsp/audio_front_end.h"

namespace asp {
namespace {

// Builds the product's manager as a chain of class templates over the base table. A command enters
// at the outermost extension and drops one layer at a time until a layer answers it or the base
// gets it. Before any ASR, voice or speaker pipeline can be built, loadConfig() must have accepted
// the configuration, because createPipelineLocked() reads the period sizes stored there. The
// pipelines meet in one reference manager: the speaker and A2DP ones get writers on it, the ASR
// and voice ones get readers. Text commands are turned into words or records for the front end, or
// passed as text to audio control.
constexpr const char *kMgrTag = "ASP/AspMgr";
// Bounds text both ways, but not alike: isText() refuses a request of exactly 4096 bytes, while
// userEq() and the reply checks still accept that size.
constexpr uint32_t kTextMax = 4096;
// Serves both as the least reply capacity command 110 accepts and as the size it reports back,
// however short the JSON is.
constexpr uint32_t kAudioFeaturesBytes = 1228;
constexpr uint32_t kArbitrationBytes = 256;
constexpr uint32_t kCalibratorMaxBytes = 12288;
constexpr uint32_t kAsrRefMaxBytes = 3072;
constexpr uint32_t kVoiceMaxBytes = 32768;
constexpr uint32_t kSpeakerMaxBytes = 12288;
constexpr int32_t kProductMics = 7;
constexpr int32_t kProductRefs = 2;
constexpr int32_t kAudioControlParam = 17;

#define EXT_ERR(tag, ...) __android_log_print(ANDROID_LOG_ERROR, tag, __VA_ARGS__)
#define EXT_INFO(tag, ...) __android_log_print(ANDROID_LOG_INFO, tag, __VA_ARGS__)

// Accepts 1 to 4095 bytes. A terminating NUL is not demanded here, because textOf() copes without
// one.
bool isText(uint32_t size, const void *data) { return data && size >= 1 && size < kTextMax; }
// Stops at the first NUL or at size, whichever comes first, so an unterminated payload is not read
// past its end. Seven bytes holding "abc", a NUL and "xyz" give "abc".
std::string textOf(uint32_t size, const void *data) {
    const char *chars = static_cast<const char *>(data);
    return std::string(chars, strnlen(chars, size));
}
// Takes a payload of exactly 4 bytes and leaves *v alone on refusal. The copy goes through memcpy
// because nothing guarantees that data is aligned for an int32_t.
bool wordOf(uint32_t size, const void *data, int32_t *v) {
    if (size != 4 || !data) return false;
    std::memcpy(v, data, 4);
    return true;
}

// Declines every code in handles(), and execute() answers "not handled" without touching the
// reply, so no command is ever carried out here.
class NoDspHandler : public DspHandlerI {
public:
    bool handles(int32_t) override { return false; }
    int32_t execute(int32_t, uint32_t, const void *, uint32_t *, void *) override { return ASP_STATUS_NOT_HANDLED; }
};

// The full service publishes "com.zephan.mzsp"; the instance lives as long
// as the process.
class IpcHandlerMipc : public IpcHandlerI {};

// Bottom of the extension chain: adds nothing, so commands that no extension answers end in
// AspManagerBase's own table.
class AspManagerBase1P : public AspManagerBase {};

// A text command handed to audio control (1 accepted, 0 refused).
template <typename Apply>
int32_t setText(uint32_t size, const void *data, const char *name, const char *label, const char *refused,
                Apply apply, const char *tag = "ASP/AspMgrAudioControlExt") {
    if (!isText(size, data)) {
        EXT_ERR(tag, "Invalid %s data/size", name);
        return ASP_STATUS_INVALID;
    }
    const std::string text = textOf(size, data);
    EXT_INFO(tag, "%s config %s", label, text.c_str());
    // Audio control's setters report refusal as 0, the reverse of the status codes returned here,
    // where 0 means success. The result is translated, not passed on.
    if (apply(text.c_str()) == 0) {
        EXT_ERR(tag, "%s", refused);
        return ASP_STATUS_INVALID;
    }
    return 0;
}

// A reply of audio control's text of at most 4096 bytes.
template <typename Fill>
int32_t getText(uint32_t *replySize, void *reply, const char *name, const char *refused, Fill fill,
                const char *tag = "ASP/AspMgrAudioControlExt") {
    // A capacity above 4096 is refused rather than trimmed, so a caller with a larger buffer has
    // to state a smaller size.
    if (!reply || !replySize || *replySize > kTextMax) {
        EXT_ERR(tag, "Invalid %s data/size", name);
        return ASP_STATUS_INVALID;
    }
    char *text = static_cast<char *>(reply);
    // On entry *replySize is the capacity of the reply; after a successful fill it becomes the
    // text length plus its NUL. A reply of "abc" in a 4096-byte buffer reports 4.
    if (fill(text, static_cast<int32_t>(*replySize)) == 0) {
        EXT_ERR(tag, "%s", refused);
        return ASP_STATUS_INVALID;
    }
    *replySize = static_cast<uint32_t>(strnlen(text, *replySize) + 1);
    return 0;
}

// Innermost extension, directly above the base. It covers stream state, user EQ, balance, speech
// enhancement and upmixing, and keeps no state itself: audio control and the front end hold it.
template <typename Base>
class AspMgrAudioControlExt : public Base {
public:
    AspMgrAudioControlExt() { EXT_INFO("ASP/AspMgrAudioControlExt", "%s()", "AspMgrAudioControlExt"); }
    int32_t executeCommandLocked(int32_t code, uint32_t size, const void *data, uint32_t *replySize,
                                 void *reply) override {
        // Pairs a command code with the stream it switches. The name is used only in the error
        // log.
        static const struct {
            int32_t code, type;
            const char *name;
        } kStreams[] = {{1, STREAM_TTS, "TTS"}, {3, STREAM_VOIP, "VOIP"}, {9, STREAM_ALARM, "ALARM"},
                        {13, STREAM_MUSIC, "MUSIC"}, {70, STREAM_FLASH, "flash briefing"}};
        for (const auto &s : kStreams) {
            if (s.code != code) continue;
            int32_t v = 0;
            if (!wordOf(size, data, &v)) return ASP_STATUS_INVALID;
            if (code == 70) EXT_INFO("ASP/AspMgrAudioControlExt", "Flash briefing status %d", v);
            // Any nonzero word switches the stream on, so 1 and -1 act alike. As with the text
            // setters, 0 from audio control means refusal.
            if (this->getAc()->updateStreamType(s.type, v != 0) == 0) {
                EXT_ERR("ASP/AspMgrAudioControlExt", "Fail to update stream type for audio control: %s", s.name);
                return ASP_STATUS_INVALID;
            }
            // Only 70 is finished at this point. Codes 1, 3, 9 and 13 run on to the switch, match
            // no case there and reach the base too, so audio control is updated first and the base
            // handles the same command afterwards.
            if (code == 70) return 0;
        }
        AudioControlI &ac = *this->getAc();
        switch (code) {
            case 21: return userEq(code, size, data, replySize, reply);
            case 28: return userEq(code, size, data, replySize, reply);
            case 30: return userEq(code, size, data, replySize, reply);
            case 29:
                // The capacity must be known and at most 4096. A null replySize is logged as -1,
                // which keeps the log line from dereferencing it.
                if (!reply || !replySize || *replySize > kTextMax) {
                    EXT_ERR(kTag, "pReplySize %d should be <= %d", replySize ? static_cast<int>(*replySize) : -1,
                            static_cast<int>(kTextMax));
                    return ASP_STATUS_INVALID;
                }
                ac.getUserEqAllBands(static_cast<char *>(reply), static_cast<int32_t>(*replySize));
                *replySize = static_cast<uint32_t>(strnlen(static_cast<char *>(reply), *replySize) + 1);
                return 0;
            case 39: return balance(size, data, replySize, reply);
            case 63:
                return setText(size, data, "ASP_CMD_SET_SPEECH_ENHANCEMENT_CONFIG", "Speech enhancement",
                               "Fail to set speech enhancement config to audio control",
                               [&](const char *t) { return ac.setSpeechEnhancementConfig(t); });
            case 64:
                return setText(size, data, "ASP_CMD_SET_UPMIXING_CONFIG", "Upmixing",
                               "Fail to set upmix config to audio control",
                               [&](const char *t) { return ac.setUpmixingConfig(t); });
            case 66:
                return getText(replySize, reply, "ASP_CMD_GET_SPEECH_ENHANCEMENT_CONFIG",
                               "Fail to get speech enhancement config",
                               [&](char *r, int32_t n) { return ac.getSpeechEnhancementConfig(r, n); });
            case 67:
                return getText(replySize, reply, "ASP_CMD_GET_UPMIXING_CONFIG", "Fail to get upmix config",
                               [&](char *r, int32_t n) { return ac.getUpmixingConfig(r, n); });
            default: return Base::executeCommandLocked(code, size, data, replySize, reply);
        }
    }

private:
    static constexpr const char *kTag = "ASP/AspMgrAudioControlExt";
    // Reply word for a request that audio control could not convert. It is preset as the answer
    // and replaced only when the front end has been asked.
    static constexpr int32_t kNotParsed = 4;
    static constexpr int32_t kLeftChannel = 1;
    static constexpr int32_t kRightChannel = 2;

    // 21 set, 28 adjust, 30 reset: the reply word is the front end's answer.
    int32_t userEq(int32_t code, uint32_t size, const void *data, uint32_t *replySize, void *reply) {
        // The reply needs room for one word even when the request turns out to be malformed, since
        // an answer is written in that case as well.
        if (!data || size < 1 || size > kTextMax || !reply || !replySize || *replySize < 4) {
            EXT_ERR(kTag, "Invalid user EQ command %d data/size", code);
            return ASP_STATUS_INVALID;
        }
        AudioControlI &ac = *this->getAc();
        const std::string request = textOf(size, data);
        AudioControlI::BandLevels levels;
        std::vector<int32_t> bands;
        // A reset yields a list of bands, while set and adjust yield band levels. The flag tells
        // those two apart: 1 for code 21 and 0 for code 28.
        const bool parsed = code == 30 ? ac.convertUserEqReset(request.c_str(), &bands) != 0
                                       : ac.convertUserEq(request.c_str(), code == 21 ? 1 : 0, &levels) != 0;
        int32_t answer = kNotParsed;
        if (parsed) {
            voxdsp::UserEqBandLevels applied;
            answer = code == 30 ? this->getAfe()->resetUserEq(bands, &applied)
                                : this->getAfe()->setUserEq(levels, &applied);
            // Saving happens only after the front end has answered 0, and it stores the levels the
            // front end reported in applied, not the ones requested. In standalone mode a set (21)
            // is not saved, but an adjust (28) or reset (30) still is.
            if (answer == 0 && (code != 21 || !this->isStandalone())) ac.saveUserEq(applied);
        }
        std::memcpy(reply, &answer, 4);
        *replySize = 4;
        // The status says only whether the request could be parsed. If the front end refuses a
        // well-formed request, the status is still 0 and the refusal is in the reply word, so
        // callers must check both.
        return parsed ? 0 : ASP_STATUS_INVALID;
    }

    // Audio control decides the balance, the front end applies it as two channel gains, and the
    // caller gets the balance that took effect. The reply capacity must be exactly 4 bytes, not
    // just at least 4.
    int32_t balance(uint32_t size, const void *data, uint32_t *replySize, void *reply) {
        int32_t requested = 0;
        if (!wordOf(size, data, &requested) || !reply || !replySize || *replySize != 4) {
            EXT_ERR(kTag, "Invalid ASP_CMD_SET_STEREO_BALANCE data/size");
            return ASP_STATUS_INVALID;
        }
        AudioControlI &ac = *this->getAc();
        // The effective value can differ from the requested one, so it is the one replied. The
        // gains are fetched after this call because they have to belong to the new balance.
        const int32_t effective = ac.setBalance(requested);
        const float left = ac.getChannelGainDb(kLeftChannel), right = ac.getChannelGainDb(kRightChannel);
        EXT_INFO(kTag, "L-R balance: requested %d ==> effective %d (left-ch gain %.1f dB, right-ch gain %.1f dB)",
                 requested, effective, static_cast<double>(left), static_cast<double>(right));
        // The playback path's mono generator applies the two gains, one per
        // output side.
        voxdsp::AudioFrontEndBase &afe = *this->getAfe();
        afe.setMonoGenMixerGain(kLeftChannel, left);
        afe.setMonoGenMixerGain(kRightChannel, right);
        std::memcpy(reply, &effective, 4);
        return 0;
    }
};

// Handles the normalization configuration (62 and 65) through audio control and the normalization
// level (35) through the front end. Other codes go on to the audio control extension.
template <typename Base>
class AspMgrAudioNormExt : public Base {
public:
    AspMgrAudioNormExt() { EXT_INFO("ASP/AspMgrAudioNormExt", "%s()", "AspMgrAudioNormExt"); }
    int32_t executeCommandLocked(int32_t code, uint32_t size, const void *data, uint32_t *replySize,
                                 void *reply) override {
        constexpr const char *tag = "ASP/AspMgrAudioNormExt";
        AudioControlI &ac = *this->getAc();
        if (code == 62)
            return setText(size, data, "ASP_CMD_SET_AUDIO_NORMALIZATION_CONFIG", "Audio normalization",
                           "Fail to set audio normalization config to audio control",
                           [&](const char *t) { return ac.setAudioNormalizationConfig(t); }, tag);
        if (code == 65)
            return getText(replySize, reply, "ASP_CMD_GET_AUDIO_NORMALIZATION_CONFIG",
                           "Fail to get audio normalization config",
                           [&](char *r, int32_t n) { return ac.getAudioNormalizationConfig(r, n); }, tag);
        if (code != 35) return Base::executeCommandLocked(code, size, data, replySize, reply);
        // A level travels in a fixed field of 8 bytes. Shorter names need a NUL after them, where
        // textOf() ends the string, and a name of 8 characters fills the field without one.
        if (size != 8 || !data) return ASP_STATUS_INVALID;
        const std::string level = textOf(size, data);
        int32_t value = 0;
        const int32_t status = convertAudioNormalizationLevel(level.c_str(), &value);
        // Runs before the status is looked at, so an unrecognized level changes the front end too.
        // It then receives whatever the conversion left in value, which is 0 if nothing was
        // written.
        this->getAfe()->setAVLContentType(value);
        if (status == 0) {
            EXT_INFO(tag, "Audio Normalization Level: %s\n", level.c_str());
            return 0;
        }
        EXT_ERR(tag, "Unrecognized Audio Normalization Level: %s, Turning Audio Normalization Off\n ", level.c_str());
        return ASP_STATUS_INVALID;
    }
};

// Translates the OXA commands: JSON requests are converted to a number or a record first, and the
// front end is called only once the conversion has succeeded.
template <typename Base>
class AspMgrOxaExt : public Base {
public:
    AspMgrOxaExt() { EXT_INFO("ASP/AspMgrOxaExt", "%s()", "AspMgrOxaExt"); }
    int32_t executeCommandLocked(int32_t code, uint32_t size, const void *data, uint32_t *replySize,
                                 void *reply) override {
        constexpr const char *tag = "ASP/AspMgrOxaExt";
        voxdsp::AudioFrontEndBase &afe = *this->getAfe();
        int32_t v = 0;
        switch (code) {
            case 8:
                if (!wordOf(size, data, &v)) return ASP_STATUS_INVALID;
                EXT_INFO(tag, "OXA mode %d", v);
                afe.setOXAMode(v);
                return 0;
            case 24: {
                if (!isText(size, data)) {
                    EXT_ERR(tag, "Invalid ASP_CMD_NOTIFY_OXA_CLUSTER_INFO data/size");
                    return ASP_STATUS_INVALID;
                }
                const std::string json = textOf(size, data);
                EXT_INFO(tag, "OXA Cluster Info %s", json.c_str());
                const int32_t mask = convertOXAClusterConfigInfo(json.c_str());
                // A negative result marks JSON that could not be converted. Zero is a valid mask
                // and is passed on.
                if (mask < 0) return ASP_STATUS_INVALID;
                afe.setOXAClusterConfig(mask);
                return 0;
            }
            case 25: {
                if (!isText(size, data)) {
                    EXT_ERR(tag, "Invalid ASP_CMD_SET_OXA_LOCAL_REQUEST data/size");
                    return ASP_STATUS_INVALID;
                }
                const std::string json = textOf(size, data);
                EXT_INFO(tag, "OXA local request %s", json.c_str());
                const int32_t value = convertOXALocalConfigReq(json.c_str());
                if (value < 0) return ASP_STATUS_INVALID;
                afe.setOXALocalConfigReq(value);
                return 0;
            }
            case 26: {
                int32_t mode = 0;
                afe.getOXALocalConfigInfo(&mode);
                // A null replySize is turned into a capacity of 0, so the converter is told there
                // is no room at all.
                const size_t capacity = replySize ? *replySize : 0;
                return convertOXAGetLocalInfo(mode, static_cast<char *>(reply), capacity) == 0 ? 0
                                                                                               : ASP_STATUS_INVALID;
            }
            case 34: {
                if (!reply || !replySize || *replySize < 8) {
                    EXT_ERR(tag, "Invalid reply size %d", replySize ? static_cast<int>(*replySize) : -1);
                    return ASP_STATUS_INVALID;
                }
                // The reply is two 32-bit words, the latency in samples first and the constant
                // 48000 second. They are built locally and copied as 8 bytes because reply may not
                // be aligned for int32_t.
                const int32_t words[2] = {afe.getAVLLatencySamples(), 48000};
                std::memcpy(reply, words, 8);
                *replySize = 8;
                return 0;
            }
            case 37: {
                if (!isText(size, data)) {
                    EXT_ERR(tag, "Invalid ASP_CMD_SET_CROSSOVER_CONFIG data/size");
                    return ASP_STATUS_INVALID;
                }
                const std::string json = textOf(size, data);
                EXT_INFO(tag, "OXA crossover request %s", json.c_str());
                CrossoverRecord record;
                // The record lives on the stack and is handed over only after a successful
                // conversion, so a half-filled one does not reach the front end. Command 38
                // follows the same pattern with its own record type.
                if (convertCrossOverConfig(json.c_str(), &record) < 0) return ASP_STATUS_INVALID;
                afe.setCrossoverConfig(record.words);
                return 0;
            }
            case 38: {
                if (!isText(size, data)) {
                    EXT_ERR(tag, "Invalid ASP_CMD_SET_VOLUME_CURVE_CONFIG data/size");
                    return ASP_STATUS_INVALID;
                }
                const std::string json = textOf(size, data);
                EXT_INFO(tag, "OXA tuple volume curve request %s", json.c_str());
                VolumeCurveRecord record;
                if (convertVolumeCurveConfig(json.c_str(), &record) < 0) return ASP_STATUS_INVALID;
                afe.setTupleVolumeCurve(record.words);
                return 0;
            }
            // Unlike command 24, which gives the front end a converted mask, this one hands the
            // text itself to audio control.
            case 68: {
                AudioControlI &ac = *this->getAc();
                return setText(size, data, "ASP_CMD_SET_OXA_CLUSTER_INFO", "Oxa cluster info",
                               "Fail to set oxa cluster mode to audio control",
                               [&](const char *t) { return ac.setOxaClusterInfo(t); }, tag);
            }
            default: return Base::executeCommandLocked(code, size, data, replySize, reply);
        }
    }
};

// Outermost command layer, so it sees each command before the other extensions. It answers only
// 110 and 23, both with replies of fixed size filled by the front end.
template <typename Base>
class AspMgrArbitrationExt : public Base {
public:
    AspMgrArbitrationExt() { EXT_INFO("ASP/AspMgrArbitrationExt", "%s()", "AspMgrArbitrationExt"); }
    int32_t executeCommandLocked(int32_t code, uint32_t size, const void *data, uint32_t *replySize,
                                 void *reply) override {
        constexpr const char *tag = "ASP/AspMgrArbitrationExt";
        voxdsp::AudioFrontEndBase &afe = *this->getAfe();
        if (code == 110) {
            if (!reply || !replySize) {
                EXT_ERR(tag, "Invalid ASP_CMD_REQUEST_AUDIO_FEATURES reply data. It must not be null.");
                return ASP_STATUS_INVALID;
            }
            if (*replySize < kAudioFeaturesBytes) {
                EXT_ERR(tag, "Invalid ASP_CMD_REQUEST_AUDIO_FEATURES reply size - APP:%d, ASP:%d",
                        static_cast<int>(*replySize), static_cast<int>(kAudioFeaturesBytes));
                return ASP_STATUS_INVALID;
            }
            // Clearing the whole reply first makes the bytes behind the JSON text zero. That
            // matters because the full 1228 bytes are reported as the reply size, whatever the
            // text length.
            std::memset(reply, 0, kAudioFeaturesBytes);
            afe.getAudioFeaturesJSON(static_cast<char *>(reply), kAudioFeaturesBytes);
            *replySize = kAudioFeaturesBytes;
            return 0;
        }
        if (code == 23) {
            // The caller states its buffer size twice, as the request word and in *replySize, and
            // each must be at least 256 on its own.
            int32_t appSize = 0;
            if (!wordOf(size, data, &appSize)) {
                EXT_ERR(tag, "Invalid command data/size");
                return ASP_STATUS_INVALID;
            }
            // The constant is cast to a signed type so that a negative request word compares as
            // too small. In an unsigned comparison -1 would pass as a huge size.
            if (appSize < static_cast<int32_t>(kArbitrationBytes)) {
                EXT_ERR(tag, "Buffer size not sufficient - APP:%d, ASP:%d", appSize, static_cast<int>(kArbitrationBytes));
                return ASP_STATUS_INVALID;
            }
            if (!reply || !replySize || *replySize < kArbitrationBytes) {
                EXT_ERR(tag, "Invalid reply size %d", replySize ? static_cast<int>(*replySize) : -1);
                return ASP_STATUS_INVALID;
            }
            std::memset(reply, 0, kArbitrationBytes);
            afe.getArbitrationDataJSON(static_cast<char *>(reply), kArbitrationBytes);
            *replySize = kArbitrationBytes;
            __android_log_print(ANDROID_LOG_DEBUG, tag, "Start AFE Diag");
            // Diagnostics start only after the arbitration data has been fetched. A request
            // refused by one of the checks above does not start them.
            afe.startAFEDiagnostics();
            return 0;
        }
        return Base::executeCommandLocked(code, size, data, replySize, reply);
    }
};

// Derives the layout of each port from one pipeline entry. The entry's frame length counts frames
// at the input rate, so the other ports need it converted to cover the same stretch of time.
AlgorithmConfig algorithmConfig(const PipelineConfig &entry, bool withReference) {
    AlgorithmConfig config;
    const int32_t inRate = static_cast<int32_t>(entry.input().sampleRate());
    const int32_t frames = static_cast<int32_t>(entry.frameLength());
    // Multiplying before dividing keeps the precision: 128 frames at 16000 Hz become 128 * 48000 /
    // 16000 = 384 at 48000 Hz. Fractions are cut, so 44100 Hz gives 352. The product has to fit in
    // 32 bits, which at 48000 Hz allows up to 44739 frames. An input rate of 0 gives 0 instead of
    // a division by zero.
    auto scaled = [&](int32_t rate) { return inRate == 0 ? 0 : frames * rate / inRate; };
    config.input = {static_cast<int32_t>(entry.input().channelCount()), inRate, frames, -1};
    if (withReference) {
        const int32_t rate = static_cast<int32_t>(entry.reference().sampleRate());
        config.reference = {static_cast<int32_t>(entry.reference().channelCount()), rate, scaled(rate), -1};
    } else {
        // Without a reference, the channel count, rate and period are all 0, and entry.reference()
        // is not touched, since the entry may not have one.
        config.reference = {0, 0, 0, -1};
    }
    const int32_t outRate = static_cast<int32_t>(entry.output().sampleRate());
    config.output = {static_cast<int32_t>(entry.output().channelCount()), outRate, scaled(outRate), -1};
    return config;
}

// The sample size is derived from the format, so the two fields cannot disagree.
BufferHeader header(asp_audio_format_t format, int32_t channels, int32_t rate) {
    return BufferHeader{static_cast<uint32_t>(format), static_cast<uint32_t>(asp_audio_format_bytes(format)),
                        static_cast<uint32_t>(channels), static_cast<uint32_t>(rate)};
}

}  // namespace

// Product layer on top of the command extensions. It adds no commands, but supplies the components
// the base asks for, checks the configuration and assembles the pipelines. It owns the beam
// reporter that ASR nodes borrow.
template <typename Base>
class AspMgrTrobble_Vantor : public Base {
public:
    // The microphones the configuration describes, else the product's own
    // array: a front end sized for 7 on a smaller array would take the
    // loopback channels (and a channel that is not there) for microphones.
    int32_t getMicCount() override {
        const Config *config = this->getConfig();
        const int32_t described = config ? static_cast<int32_t>(config->hwDef().mics().num()) : 0;
        // A configuration with 4 microphones gives 4; a null configuration, or one that lists
        // none, gives 7.
        return described > 0 ? described : kProductMics;
    }
    int32_t getReferenceParam() override { return kProductRefs; }
    int32_t getAfeModeParam() override { return 6; }
    int32_t getAudioControlParam() override { return kAudioControlParam; }
    ReferenceMgrI *createReferenceMgr() override { return new EchoReferenceWithExternalSync(); }
    AudioControlI *createAudioControlLocked() override {
        // The callback captures this manager by pointer, so audio control must not report events
        // after the manager is gone.
        return new AudioControl(
            [this](int32_t code, int32_t size, const void *data) { return this->reportEvent(code, size, data); });
    }
    DspHandlerI *createDspHandlerLocked() override { return new NoDspHandler(); }
    IpcHandlerI *createIpcHandlerLocked() override {
        // The service instance has to exist before a handler is made. If it cannot be created,
        // nullptr is returned and there is no handler.
        if (createMzspInstance() != 0) return nullptr;
        return new IpcHandlerMipc();
    }

    int32_t configureAfeLocked() override {
        // Low-latency playback follows standalone mode, and it is set before the base does its
        // share of the front end's configuration.
        this->getAfe()->setPlaybackLowLatencyMode(this->isStandalone());
        return Base::configureAfeLocked();
    }

    // Checks everything before it stores anything, so a refused configuration leaves the earlier
    // algorithm settings and passthrough values as they were.
    int32_t loadConfig() override {
        const Config *config = this->getConfig();
        // Names the first thing found missing; later gaps are not reported. The order of the tests
        // matters, because each one relies on those before it: the null check comes before any
        // access, and hasCalibration() before calibration().
        const char *missing = nullptr;
        if (!config)
            missing = "config";
        else if (!config->hwDef().mics().hasCalibration() || !config->hwDef().mics().calibration().hasPath() ||
                 !config->hwDef().mics().calibration().hasDefaultVal())
            missing = "mic calibration";
        else if (!hasPorts(*config, ASP_PIPELINE_SPEAKER, false))
            missing = "speaker pipeline";
        else if (!hasPorts(*config, ASP_PIPELINE_ASR, true))
            missing = "ASR pipeline";
        else if (!hasPorts(*config, ASP_PIPELINE_VOICE, true))
            missing = "voice pipeline";
        if (missing) {
            EXT_ERR(kMgrTag, "%s() missing %s in the ASP configuration", "loadConfig", missing);
            return ASP_STATUS_NOT_INIT;
        }
        // The speaker entry is converted without a reference, matching the check above, which does
        // not require one for it. ASR and voice need theirs.
        this->mAlgoConfigs[ALGO_SPEAKER] =
            std::make_unique<AlgorithmConfig>(algorithmConfig(config->pipeline(ASP_PIPELINE_SPEAKER), false));
        this->mAlgoConfigs[ALGO_ASR] =
            std::make_unique<AlgorithmConfig>(algorithmConfig(config->pipeline(ASP_PIPELINE_ASR), true));
        this->mAlgoConfigs[ALGO_VOICE] =
            std::make_unique<AlgorithmConfig>(algorithmConfig(config->pipeline(ASP_PIPELINE_VOICE), true));
        // Comes after the checks because it reads all three pipeline entries without testing that
        // they are present.
        copyPassthrough(*config);
        return 0;
    }

    // Can run more than once: the beam reporter is created the first time and then kept, so
    // pointers already handed to ASR nodes stay valid. The configuration is dereferenced without a
    // test, so it must be present by now.
    int32_t initDeviceSpecificLocked() override {
        if (!beamReporter_)
            beamReporter_ = std::make_unique<BeamReporter>(
                [this](int32_t code, int32_t size, const void *data) { return this->reportEvent(code, size, data); });
        copyPassthrough(*this->getConfig());
        return 0;
    }

    // Picks the stored layout for the type, describes the ports, then adds the nodes one after
    // another. For ASR, voice and speaker, loadConfig() must have succeeded, or algo is null when
    // its period sizes are read. An unknown type returns nullptr before anything is built.
    asp_pipeline_t *createPipelineLocked(asp_pipeline_type_t type, asp_audio_format_t inFormat, int32_t inChannels,
                                         int32_t inRate, asp_audio_format_t outFormat, int32_t outChannels,
                                         int32_t outRate) override {
        const Config &config = *this->getConfig();
        // Stands in for A2DP, which has no stored layout. It only has to live until this method
        // returns, as no node keeps a pointer to it.
        const AlgorithmConfig empty;
        const AlgorithmConfig *algo = nullptr;
        switch (type) {
            case ASP_PIPELINE_ASR: algo = this->mAlgoConfigs[ALGO_ASR].get(); break;
            case ASP_PIPELINE_VOICE: algo = this->mAlgoConfigs[ALGO_VOICE].get(); break;
            case ASP_PIPELINE_SPEAKER: algo = this->mAlgoConfigs[ALGO_SPEAKER].get(); break;
            case ASP_PIPELINE_A2DP: algo = &empty; break;
            default: EXT_ERR(kMgrTag, "Pipeline type %d is not supported", type); return nullptr;
        }
        const bool a2dp = type == ASP_PIPELINE_A2DP;
        Pipeline::AspAttribute attribute;
        // The caller chooses format, channels and rate, while the period comes from the
        // configuration. A2DP has no configured period and reports 0 frames.
        attribute.input = {header(inFormat, inChannels, inRate), a2dp ? 0u : static_cast<uint32_t>(algo->input.framesPerPeriod)};
        attribute.output = {header(outFormat, outChannels, outRate),
                            a2dp ? 0u : static_cast<uint32_t>(algo->output.framesPerPeriod)};
        if (type == ASP_PIPELINE_ASR || type == ASP_PIPELINE_VOICE) {
            // The caller passes no reference parameters, so format, channels and rate of the
            // reference come from the configuration.
            const SignalConfig &ref = config.pipeline(type).reference();
            attribute.reference = {header(ref.format(), static_cast<int32_t>(ref.channelCount()),
                                          static_cast<int32_t>(ref.sampleRate())),
                                   static_cast<uint32_t>(algo->reference.framesPerPeriod)};
        }
        const int32_t mics = static_cast<int32_t>(config.hwDef().mics().num());
        // Uses the output's format, rate and period but one channel per microphone, whatever
        // outChannels says.
        if (type == ASP_PIPELINE_ASR)
            attribute.aec_output = {header(outFormat, mics, outRate), static_cast<uint32_t>(algo->output.framesPerPeriod)};
        auto pipeline = std::make_unique<Pipeline>(type, attribute, this->getAfe(),
                                                   [](int32_t, int32_t, const void *) { return 0; }, mics);
        ReferenceMgrI *refs = this->getReferenceMgr();
        voxdsp::AudioFrontEndBase *afe = this->getAfe();
        switch (type) {
            case ASP_PIPELINE_ASR: {
                const MicCalibration &cal = config.hwDef().mics().calibration();
                // Room for 32 ms of audio from all microphones: samples per millisecond, times
                // bytes per sample, times microphones, times 32. At 16000 Hz with 2-byte samples
                // and 7 microphones that is 16 * 2 * 7 * 32 = 7168 bytes. The division comes
                // first, so 44100 Hz counts as 44 samples per millisecond.
                const uint32_t maxAec = static_cast<uint32_t>(outRate / 1000) * asp_audio_format_bytes(outFormat) *
                                        static_cast<uint32_t>(mics) * 32;
                // Reads from the reference manager that the speaker and A2DP pipelines write to.
                // The wanted channels and rate come from the stored layout, the capture format
                // from the caller.
                pipeline->addNode(std::make_unique<ErReader>(
                    type, ReaderConfig{algo->reference.channels, algo->reference.sampleRate}, refs, inFormat,
                    inChannels, inRate, config.pipeline(type).reference().format(), 0, kAsrRefMaxBytes));
                // The device's own microphone count: the product constant (7)
                // would refuse every period of a smaller array.
                pipeline->addNode(std::make_unique<Calibrator>(type, port::path(cal.path()), mics, cal.defaultVal(),
                                                               kCalibratorMaxBytes, 0, &AudioMetrics::instance()));
                // The beam reporter is borrowed as a raw pointer, so initDeviceSpecificLocked()
                // has to run before this and the manager must outlive the pipeline. The event
                // callback captures the manager as well.
                pipeline->addNode(std::make_unique<AsrAfeProcessor<float, short>>(
                    type, afe, beamReporter_.get(), this->mAsrPassthrough,
                    [this](int32_t code, int32_t size, const void *data) { return this->reportEvent(code, size, data); },
                    maxAec, nullptr, &AudioMetrics::instance()));
                break;
            }
            case ASP_PIPELINE_VOICE:
                // Takes both the channel count the configuration describes and the count the
                // caller delivers, because the two can differ.
                pipeline->addNode(std::make_unique<MicChannelExtractor>(type, static_cast<uint32_t>(algo->input.channels),
                                                                        static_cast<uint32_t>(inChannels), kVoiceMaxBytes));
                pipeline->addNode(std::make_unique<ErReader>(
                    type, ReaderConfig{algo->reference.channels, algo->reference.sampleRate}, refs, inFormat,
                    inChannels, inRate, config.pipeline(type).reference().format(), 0, kVoiceMaxBytes));
                pipeline->addNode(std::make_unique<VoiceAfeProcessor<float>>(type, afe, false, &AudioMetrics::instance()));
                break;
            case ASP_PIPELINE_SPEAKER:
                pipeline->addNode(std::make_unique<SpeakerAfeProcessor<float>>(type, afe, this->mSpeakerPassthrough,
                                                                               kSpeakerMaxBytes, std::vector<float>{}, 1.0f,
                                                                               &AudioMetrics::instance()));
                // Placed after the front end's node and set up with the output format, channels
                // and rate, so the reference is described in the terms of what leaves the
                // pipeline.
                pipeline->addNode(std::make_unique<ErWriter>(type, outFormat, outChannels, outRate, refs));
                pipeline->addNode(std::make_unique<CopySecondErbToExternal>(type));
                break;
            case ASP_PIPELINE_A2DP:
                // A2DP audio bypasses the front end and is forwarded as it is, yet it still gets a
                // reference writer on the shared manager.
                pipeline->addNode(std::make_unique<ForwardInBufToOutBuf>(type));
                pipeline->addNode(std::make_unique<ErWriterDynamicCreateDestroy>(type, outFormat, outChannels, outRate, refs));
                break;
            default: break;
        }
        // Added last for each pipeline type, behind all the processing nodes.
        pipeline->addNode(std::make_unique<DataDumper>(type));
        // Ownership passes to the caller here. Until this point the unique_ptr would free the
        // pipeline and its nodes on an early exit.
        return pipeline.release();
    }

private:
    // Tests that the entry exists before fetching it. A missing reference counts as a failure only
    // when withReference is set.
    static bool hasPorts(const Config &config, asp_pipeline_type_t type, bool withReference) {
        if (!config.hasPipeline(type)) return false;
        const PipelineConfig &p = config.pipeline(type);
        return p.hasInput() && p.hasOutput() && (!withReference || p.hasReference());
    }
    // Needs all three pipeline entries to exist, which loadConfig() has checked. It is called from
    // there and again at device setup, so the copies match the configuration at both moments.
    void copyPassthrough(const Config &config) {
        this->mAsrPassthrough = config.pipeline(ASP_PIPELINE_ASR).passthrough();
        this->mVoicePassthrough = config.pipeline(ASP_PIPELINE_VOICE).passthrough();
        this->mSpeakerPassthrough = config.pipeline(ASP_PIPELINE_SPEAKER).passthrough();
    }
    // Created in initDeviceSpecificLocked() and destroyed with the manager, whose pointer its
    // callback holds.
    std::unique_ptr<BeamReporter> beamReporter_;
};

using ProductManager =
    AspMgrTrobble_Vantor<AspMgrArbitrationExt<AspMgrOxaExt<AspMgrAudioNormExt<AspMgrAudioControlExt<AspManagerBase1P>>>>>;

// The caller receives a newly allocated manager and has to dispose of it. Base constructors run
// first, so the log shows the extensions from the inside out: audio control, normalization, OXA,
// then arbitration.
AspManagerBase *createProductManager() {
    __android_log_print(ANDROID_LOG_INFO, kMgrTag, "%s() creating AspMgrTrobble_Vantor", "create");
    return new ProductManager();
}

}  // namespace asp
