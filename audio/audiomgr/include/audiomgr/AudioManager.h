// The audio manager client: how other processes read and change the audio
// daemon's volumes, mute, mode, aux port, ducking and output device, pass
// audio parameters, query playback formats, take part in audio focus and
// hear the daemon's events. Every request is a property of
// "com.zephan.audiod"; the facade checks arguments and forwards to the one
// transport of the process.
#ifndef AUDIOMGR_AUDIO_MANAGER_H
#define AUDIOMGR_AUDIO_MANAGER_H

#include "audiomgr/AudioTypes.h"
#include "calvexaudiomgr_export.h"

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace calvex {
namespace audio {
namespace framework {

// The daemon's events, delivered to handlers a user registers; every
// notification does nothing unless overridden. Never owned by the library.
class CALVEXAUDIOMGR_EXPORT AudioEventHandler {
public:
    // Registration hands over a raw pointer, so whoever owns the handler has to keep it alive
    // until removeAudioEventHandler has taken it back.
    virtual ~AudioEventHandler();
    virtual void onDeviceConnectStateChange(corvane_audio_devices_e, corvane_audio_role_e, bool) {}
    virtual void onAuxInputActivityChange(bool) {}
    virtual void onAudioVolumeUpdate(corvane_audio_volume_type_e, uint32_t, corvane_audio_volume_flags_e) {}
    virtual void onAudioMuteUpdate(bool, corvane_audio_volume_flags_e) {}
    virtual void onAudioOutputDeviceChange(corvane_audio_devices_e, const char *, const char *) {}
    virtual void onAudioUsageChange(corvane_audio_usage_e, bool) {}
    virtual void onMixerCrashed() {}
    virtual void onUnusedNotification() {}
};

// What a focus session's owner hears; `groupId` below 0 is invalid.
class CALVEXAUDIOMGR_EXPORT AudioFocusListener {
public:
    // Group 0 is the default and counts as valid, so a listener that names no group can be used as
    // it is. A negative group is stored without complaint.
    explicit AudioFocusListener(int32_t group = 0) : groupId(group) {}
    virtual ~AudioFocusListener();
    // Unlike the notifications of AudioEventHandler, these five have no empty default, so a
    // listener must implement each of them. The session id is passed along so that one listener
    // can serve several sessions and tell them apart.
    virtual void onAudioFocusGained(uint32_t sessionId) = 0;
    virtual void onAudioFocusDucked(uint32_t sessionId) = 0;
    virtual void onAudioFocusPaused(uint32_t sessionId) = 0;
    virtual void onAudioFocusStopped(uint32_t sessionId) = 0;
    virtual void onAudioFocusReleased(uint32_t sessionId) = 0;
    int32_t groupId;
};

// Hears changes by focus group, where AudioFocusListener hears them by session. That is why it is
// registered through AudioFocusManager and without a session id.
class CALVEXAUDIOMGR_EXPORT AudioFocusStackObserver {
public:
    virtual ~AudioFocusStackObserver();
    virtual void onAudioFocusStackChanged(int32_t groupId, int32_t event) = 0;
};

// A stream a focus session pauses, resumes or stops; 0 = done.
class CALVEXAUDIOMGR_EXPORT IAudioStreamHandler {
public:
    // Handlers are kept as plain pointers under a session id in AudioManagerBase::streamHandlers.
    // The owner has to unregister one before destroying it, or the list would keep a dangling
    // pointer.
    virtual ~IAudioStreamHandler();
    virtual int32_t stopStream() = 0;
    virtual int32_t pauseStream() = 0;
    virtual int32_t resumeStream() = 0;
};

// The five values of a focus request, fixed once built: there are getters but no setters. No range
// is checked here, neither by the constructor nor by the Builder.
class CALVEXAUDIOMGR_EXPORT AudioFocusAttributes {
public:
    // All five parameters have the same type, so the compiler cannot notice two that are swapped.
    // Builder names each value at the call and keeps the order in one place, its build().
    AudioFocusAttributes(int32_t lifeSpan, int32_t request, int32_t flag, int32_t contentType, int32_t usage)
        : m_lifeSpan(lifeSpan), m_request(request), m_flag(flag), m_contentType(contentType), m_usage(usage) {}
    int32_t getLifeSpan() const { return m_lifeSpan; }
    int32_t getRequest() const { return m_request; }
    int32_t getFlag() const { return m_flag; }
    int32_t getContentType() const { return m_contentType; }
    int32_t getUsage() const { return m_usage; }

    // Collects the values by name. Each setter returns the builder itself, so calls chain:
    // Builder().setRequest(2).build() gives life span 0, request 2, flag 0, content type 0 and
    // usage 1.
    class Builder {
    public:
        Builder &setLifeSpan(int32_t v) { m_lifeSpan = v; return *this; }
        Builder &setRequest(int32_t v) { m_request = v; return *this; }
        Builder &setFlag(int32_t v) { m_flag = v; return *this; }
        Builder &setContentType(int32_t v) { m_contentType = v; return *this; }
        Builder &setUsage(int32_t v) { m_usage = v; return *this; }
        // The values are copied into a new object, so the builder can be changed and used again
        // without touching attributes it built before.
        AudioFocusAttributes build() const {
            return AudioFocusAttributes(m_lifeSpan, m_request, m_flag, m_contentType, m_usage);
        }

    private:
        // Usage starts at 1, the value of CORVANE_AUDIO_USAGE_MEDIA, while the others start at 0.
        // A request whose builder never sets a usage therefore counts as media, not as unknown.
        int32_t m_lifeSpan = 0, m_request = 0, m_flag = 0, m_contentType = 0, m_usage = 1;
    };

private:
    int32_t m_lifeSpan, m_request, m_flag, m_contentType, m_usage;
};

// Room the caller must provide in each array of a playback-format query. An array parameter is
// really a pointer, so the bound in the signatures is only a promise: the compiler accepts a
// shorter array.
constexpr uint32_t kMaxFormats = 64;
// The same promise for getAudioDeviceList: the caller's array needs 32 entries, whatever number it
// expects back.
constexpr uint32_t kMaxDeviceInfos = 32;

// The transport interface; it also keeps the stream handlers of focus
// sessions.
class CALVEXAUDIOMGR_EXPORT AudioManagerBase {
public:
    virtual ~AudioManagerBase();
    virtual bool isServerReady() = 0;
    virtual int32_t setDeviceConnectState(corvane_audio_devices_e, corvane_audio_role_e, bool connect, const char *name) = 0;
    virtual int32_t getDeviceConnectState(corvane_audio_devices_e, corvane_audio_role_e, const char *name, bool *connected) = 0;
    virtual int32_t setVolume(corvane_audio_volume_type_e, int32_t level, corvane_audio_volume_flags_e) = 0;
    virtual int32_t setActiveVolume(int32_t level, corvane_audio_volume_flags_e) = 0;
    virtual int32_t updateVolume(corvane_audio_volume_type_e, corvane_audio_volume_update_e, corvane_audio_volume_flags_e) = 0;
    // The update comes before the type here, the reverse of updateVolume. The two enums do not
    // convert into each other, so a swapped call fails to compile.
    virtual int32_t updateActiveVolume(corvane_audio_volume_update_e, corvane_audio_volume_type_e, corvane_audio_volume_flags_e) = 0;
    // As with the other getters, the return value is the status and the answer comes through the
    // pointer. AudioManager refuses a null `level` before calling this; code that takes the
    // transport straight from the factory goes without that check.
    virtual int32_t getVolume(corvane_audio_volume_type_e, int32_t *level) = 0;
    virtual int32_t setMicMute(bool mute) = 0;
    virtual int32_t getMicMute(bool *mute) = 0;
    virtual int32_t setAlarmVolumeRamp(bool enable, uint16_t startGain, uint16_t endGain, uint64_t durationMs) = 0;
    virtual int32_t setAuxMode(corvane_aux_mode_e) = 0;
    virtual int32_t getAuxMode(corvane_aux_mode_e *) = 0;
    virtual int32_t setAuxInPlaybackState(corvane_aux_input_state_e) = 0;
    virtual int32_t getAuxInPlaybackState(corvane_aux_input_state_e *) = 0;
    virtual int32_t setMode(corvane_audio_mode_e) = 0;
    virtual int32_t getMode(corvane_audio_mode_e *) = 0;
    // AudioManager answers both global volume calls itself and does not forward them. They are
    // still pure virtual, so a transport has to define them to be instantiable.
    virtual int32_t setGlobalVolume(int32_t) = 0;
    virtual int32_t getGlobalVolume(int32_t *) = 0;
    virtual int32_t setGlobalMute(bool mute, corvane_audio_volume_flags_e) = 0;
    virtual int32_t getGlobalMute(bool *mute) = 0;
    virtual int32_t setParameters(const std::string &parameters) = 0;
    // The text is the whole result: there is no status beside it, so a failure has no code of its
    // own as it has in setParameters.
    virtual std::string getParameters(const std::string &keys) = 0;
    virtual int32_t duckVolume(corvane_audio_volume_type_e, int32_t gain) = 0;
    virtual int32_t getActivePlaybackDevice(corvane_audio_devices_e *) = 0;
    virtual int32_t getAudioUsageStatistics(corvane_audio_usage_e, bool *active, uint64_t *durationMs) = 0;
    virtual int32_t getSupportedPlaybackSampleRates(corvane_audio_sample_rate_e rates[kMaxFormats], uint32_t *count) const = 0;
    virtual int32_t getSupportedPlaybackChannelMasks(corvane_audio_channel_mask_e masks[kMaxFormats], uint32_t *count) const = 0;
    virtual int32_t getSupportedPlaybackSampleFormats(corvane_audio_sample_format_e formats[kMaxFormats], uint32_t *count) const = 0;
    virtual int32_t getNativePlaybackFormats(const corvane_audio_attributes_s &, corvane_audio_devices_e,
                                             corvane_audio_config_s configs[kMaxFormats], uint32_t *count) const = 0;
    virtual int32_t addAudioEventHandler(AudioEventHandler *) = 0;
    virtual int32_t removeAudioEventHandler(AudioEventHandler *) = 0;
    // The focus calls from here on have no counterpart in AudioManager; AudioFocusSession and
    // AudioFocusManager offer them instead. The new id comes back through the reference, the
    // return value is the status, and an allocated id is given back with
    // recycleAudioFocusSessionId.
    virtual int32_t allocateAudioFocusSessionId(uint32_t &id) = 0;
    virtual int32_t recycleAudioFocusSessionId(uint32_t id) = 0;
    virtual int32_t registerAudioFocusListener(uint32_t id, AudioFocusListener *) = 0;
    virtual int32_t unregisterAudioFocusListener(uint32_t id, AudioFocusListener *) = 0;
    virtual int32_t requestAudioFocus(uint32_t id, const AudioFocusAttributes &) = 0;
    virtual int32_t releaseAudioFocus(uint32_t id) = 0;
    virtual int32_t registerAudioFocusStackObserver(AudioFocusStackObserver *) = 0;
    virtual int32_t unregisterAudioFocusStackObserver(AudioFocusStackObserver *) = 0;
    // Not pure, unlike the calls around it: the base class keeps the handlers itself, so a
    // transport inherits a working version and need not override it.
    virtual int32_t registerStreamHandler(uint32_t id, IAudioStreamHandler *);
    virtual int32_t unregisterStreamHandler(uint32_t id, IAudioStreamHandler *);
    virtual int32_t getAudioDeviceList(corvane_audio_devices_e, corvane_audio_role_e,
                                       corvane_audio_device_info_s infos[kMaxDeviceInfos], uint32_t *count) const = 0;
    virtual int32_t startTelephony(corvane_audio_devices_e, const char *, corvane_audio_telephony_mode_e) = 0;
    virtual int32_t stopTelephony(corvane_audio_devices_e, const char *) = 0;

    // The streams of session `id` resumed, paused or stopped, in
    // registration order; -22 when the session has none registered.
    int32_t onAudioFocusResumed(uint32_t id);
    // Not virtual, like its two siblings: the derived transports share this one way of reaching
    // the registered streams, built on streamHandlers, and cannot override it.
    int32_t onAudioFocusPaused(uint32_t id);
    int32_t onAudioFocusStopped(uint32_t id);

protected:
    // Goes with streamHandlers. Both are open to derived classes, so one that touches the map
    // itself has to take this lock. A std::mutex is not recursive: a thread that holds it must not
    // call something that locks it again.
    std::mutex streamHandlerLock;
    // Session id to its handlers. The list keeps registration order, which the three calls above
    // promise: if A and then B register under id 5, a pause of session 5 reaches A first. The
    // pointers are not owned, so clearing the map destroys no handler.
    std::unordered_map<uint32_t, std::list<IAudioStreamHandler *>> streamHandlers;
};

// Creates and keeps the one transport of the process (never destroyed).
class CALVEXAUDIOMGR_EXPORT AudioManagerIpcFactory {
public:
    static AudioManagerBase *getInstance();

private:
    // Static, so getInstance can hand it to std::call_once without an object.
    static void createInsance();
    static AudioManagerBase *mInstance;
    // Guards the creation of mInstance. Each return from call_once comes after the finished
    // creation, which is what allows the pointer itself to be a plain one, read without a lock.
    static std::once_flag mInstanceFlag;
};

// The process-wide facade; it holds no state.
class CALVEXAUDIOMGR_EXPORT AudioManager {
public:
    static AudioManager *getInstance();

    bool isServerReady();
    int32_t setDeviceConnectState(corvane_audio_devices_e, corvane_audio_role_e, bool connect, const char *name);
    int32_t getDeviceConnectState(corvane_audio_devices_e, corvane_audio_role_e, const char *name, bool *connected);
    int32_t setVolume(corvane_audio_volume_type_e, int32_t level, corvane_audio_volume_flags_e);
    int32_t setActiveVolume(int32_t level, corvane_audio_volume_flags_e);
    int32_t updateVolume(corvane_audio_volume_type_e, corvane_audio_volume_update_e, corvane_audio_volume_flags_e);
    int32_t updateActiveVolume(corvane_audio_volume_update_e, corvane_audio_volume_type_e, corvane_audio_volume_flags_e);
    int32_t getVolume(corvane_audio_volume_type_e, int32_t *level);
    int32_t setAlarmVolumeRamp(bool enable, uint16_t startGain, uint16_t endGain, uint64_t durationMs);
    int32_t setAuxMode(corvane_aux_mode_e);
    int32_t getAuxMode(corvane_aux_mode_e *);
    int32_t setAuxInPlaybackState(corvane_aux_input_state_e);
    int32_t getAuxInPlaybackState(corvane_aux_input_state_e *);
    int32_t setMode(corvane_audio_mode_e);
    int32_t getMode(corvane_audio_mode_e *);
    int32_t setGlobalVolume(int32_t);
    int32_t getGlobalVolume(int32_t *);
    int32_t setGlobalMute(bool mute, corvane_audio_volume_flags_e);
    int32_t getGlobalMute(bool *mute);
    int32_t setMicMute(bool mute);
    int32_t getMicMute(bool *mute);
    int32_t setParameters(const std::string &parameters);
    std::string getParameters(const std::string &keys);
    int32_t duckVolume(corvane_audio_volume_type_e, int32_t gain);
    int32_t getActivePlaybackDevice(corvane_audio_devices_e *);
    int32_t getAudioUsageStatistics(corvane_audio_usage_e, bool *active, uint64_t *durationMs);
    int32_t getSupportedPlaybackSampleRates(corvane_audio_sample_rate_e rates[kMaxFormats], uint32_t *count) const;
    int32_t getSupportedPlaybackChannelMasks(corvane_audio_channel_mask_e masks[kMaxFormats], uint32_t *count) const;
    int32_t getSupportedPlaybackSampleFormats(corvane_audio_sample_format_e formats[kMaxFormats], uint32_t *count) const;
    int32_t getNativePlaybackFormats(const corvane_audio_attributes_s &, corvane_audio_devices_e,
                                     corvane_audio_config_s configs[kMaxFormats], uint32_t *count) const;
    int32_t addAudioEventHandler(AudioEventHandler *);
    int32_t removeAudioEventHandler(AudioEventHandler *);
    int32_t getAudioDeviceList(corvane_audio_devices_e, corvane_audio_role_e,
                               corvane_audio_device_info_s infos[kMaxDeviceInfos], uint32_t *count) const;
    int32_t startTelephony(corvane_audio_devices_e, const char *, corvane_audio_telephony_mode_e);
    int32_t stopTelephony(corvane_audio_devices_e, const char *);

private:
    // Private, so the one object comes from createInstance. Constructing it also brings the
    // transport into being.
    AudioManager();
    static void createInstance();
    static AudioManager *mInstance;
    static std::once_flag mInstanceFlag;
};

// A focus session: the default one (id 0) or one whose id the daemon
// allocated, returned to it when the session ends.
class CALVEXAUDIOMGR_EXPORT AudioFocusSession {
public:
    enum SessionType { DEFAULT_SESSION = 0, ALLOCATED_SESSION = 1 };
    // Takes a plain int rather than SessionType, so the compiler does not hold a caller to the two
    // values above.
    explicit AudioFocusSession(int type);
    ~AudioFocusSession();
    // Two copies would hold the same session id, and an allocated id would then be returned to the
    // daemon twice.
    AudioFocusSession(const AudioFocusSession &) = delete;
    AudioFocusSession &operator=(const AudioFocusSession &) = delete;

    static AudioFocusSession *getDefaultInstance();
    uint32_t getSessionId() const { return sessionId; }
    // The transport's calls of the same names want the session id as first argument; here the
    // object stands for it, so a caller cannot pair a listener with the wrong id.
    int32_t registerAudioFocusListener(AudioFocusListener *);
    int32_t unregisterAudioFocusListener(AudioFocusListener *);
    int32_t requestAudioFocus(const AudioFocusAttributes &);
    int32_t releaseAudioFocus();

private:
    static void createInstance();
    static AudioFocusSession *m_instance;
    static std::once_flag m_instanceFlag;
    // 0 is the default session's id, so this initial value is already right for it; an allocated
    // session replaces it with the id from the daemon.
    uint32_t sessionId = 0;
};

// Hands out focus sessions and takes the observers of the focus stack. It has no fields of its own
// in which to remember the sessions it creates, so a caller that loses the pointer can no longer
// end that session.
class CALVEXAUDIOMGR_EXPORT AudioFocusManager {
public:
    static AudioFocusManager *getInstance();
    AudioFocusSession *getDefaultFocusSession();
    // Owned by the caller; given back with destroyFocusSession.
    AudioFocusSession *createFocusSession();
    // Meant for pointers from createFocusSession; the pointer must not be used after the call.
    void destroyFocusSession(AudioFocusSession *);
    int32_t registerAudioFocusStackObserver(AudioFocusStackObserver *);
    int32_t unregisterAudioFocusStackObserver(AudioFocusStackObserver *);

private:
    // Unlike the constructor of AudioManager, this one does not touch the transport.
    AudioFocusManager() = default;
    static void createInstance();
    static AudioFocusManager *m_instance;
    static std::once_flag m_instanceFlag;
};

// The names of a device value's bits, lowest first, "|" between them
// ("none" without a known bit), cut to fit 50 bytes with its zero.
constexpr size_t kDeviceTextSize = 50;
// The caller provides all 50 bytes, of which at most 49 are text; the bound in the parameter is
// not enforced. For 0x6 the name of bit 0x2 comes first, then "|", then the name of bit 0x4.
// Because of the cut, the text suits logs better than parsing.
CALVEXAUDIOMGR_EXPORT void deviceMaskToText(int32_t devices, char text[kDeviceTextSize]);

}  // namespace framework
}  // namespace audio
}  // namespace calvex

#endif
