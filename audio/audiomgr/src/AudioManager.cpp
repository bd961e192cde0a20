/*
 * Passes each client call on to the one transport of the process, after the few argument checks
 * that need no daemon. Two singletons are made on first use, each behind its own once flag: the
 * facade, and the transport that the facade's constructor asks the factory for. The facade does
 * not keep the transport but fetches it from the factory in every operation. A call therefore ends
 * in -19 without a transport, in -22 for an argument refused here, or in whatever the transport
 * returns; only the global volume is answered without it.
 */
#include "AudioManagerMipc.h"

namespace calvex {
namespace audio {
namespace framework {

// These four are initialised at compile time, before any constructor of a static object runs, so
// getInstance may be called even from such a constructor in another source file.
AudioManager *AudioManager::mInstance = nullptr;
std::once_flag AudioManager::mInstanceFlag;
AudioManagerBase *AudioManagerIpcFactory::mInstance = nullptr;
std::once_flag AudioManagerIpcFactory::mInstanceFlag;

// Defined here rather than in the header so that the library holds the virtual tables of these
// interfaces, instead of each user's object files emitting their own.
AudioEventHandler::~AudioEventHandler() = default;
AudioFocusListener::~AudioFocusListener() = default;
AudioFocusStackObserver::~AudioFocusStackObserver() = default;
IAudioStreamHandler::~IAudioStreamHandler() = default;
AudioManagerBase::~AudioManagerBase() = default;

// Threads that arrive during the creation wait until it is done. If it throws, the flag stays
// open, the exception reaches that caller, and the next call tries again.
AudioManagerBase *AudioManagerIpcFactory::getInstance() {
    std::call_once(mInstanceFlag, createInsance);
    return mInstance;
}

void AudioManagerIpcFactory::createInsance() {
    // The one place in this file that names the concrete transport; the rest works through
    // AudioManagerBase.
    if (mInstance == nullptr) mInstance = new AudioManagerMipc;
}

// The result is dropped because the call is made for its effect: the transport exists once the
// facade does. This runs inside the facade's call_once and enters the factory's, so the
// transport's constructor must call neither getInstance, or it would wait on a creation that is
// waiting for it.
AudioManager::AudioManager() { (void)AudioManagerIpcFactory::getInstance(); }

AudioManager *AudioManager::getInstance() {
    std::call_once(mInstanceFlag, createInstance);
    return mInstance;
}

void AudioManager::createInstance() { mInstance = new AudioManager; }

// Every operation below takes the transport first: none, -19.
#define AM_TRANSPORT(failure)                                          \
    AudioManagerBase *transport = AudioManagerIpcFactory::getInstance(); \
    if (transport == nullptr) return failure

bool AudioManager::isServerReady() {
    // The macro declares `transport` and may return from the function, so it has to stand as a
    // statement of its own, once per body. Its argument is the value returned on failure, here
    // false, which a caller cannot tell from a daemon that is not ready.
    AM_TRANSPORT(false);
    return transport->isServerReady();
}

int32_t AudioManager::setDeviceConnectState(corvane_audio_devices_e d, corvane_audio_role_e r, bool c, const char *n) {
    AM_TRANSPORT(kAudioNoDevice);
    return transport->setDeviceConnectState(d, r, c, n);
}

int32_t AudioManager::getDeviceConnectState(corvane_audio_devices_e d, corvane_audio_role_e r, const char *n, bool *c) {
    AM_TRANSPORT(kAudioNoDevice);
    return transport->getDeviceConnectState(d, r, n, c);
}

int32_t AudioManager::setVolume(corvane_audio_volume_type_e t, int32_t l, corvane_audio_volume_flags_e f) {
    AM_TRANSPORT(kAudioNoDevice);
    return transport->setVolume(t, l, f);
}

int32_t AudioManager::setActiveVolume(int32_t l, corvane_audio_volume_flags_e f) {
    AM_TRANSPORT(kAudioNoDevice);
    return transport->setActiveVolume(l, f);
}

int32_t AudioManager::updateVolume(corvane_audio_volume_type_e t, corvane_audio_volume_update_e u,
                                   corvane_audio_volume_flags_e f) {
    AM_TRANSPORT(kAudioNoDevice);
    return transport->updateVolume(t, u, f);
}

int32_t AudioManager::updateActiveVolume(corvane_audio_volume_update_e u, corvane_audio_volume_type_e t,
                                         corvane_audio_volume_flags_e f) {
    AM_TRANSPORT(kAudioNoDevice);
    return transport->updateActiveVolume(u, t, f);
}

int32_t AudioManager::getVolume(corvane_audio_volume_type_e t, int32_t *level) {
    AM_TRANSPORT(kAudioNoDevice);
    // Checked after the transport, as in most getters here: with a null pointer and no transport
    // the answer is -19, not -22.
    if (level == nullptr) return kAudioInvalid;
    return transport->getVolume(t, level);
}

int32_t AudioManager::setAlarmVolumeRamp(bool e, uint16_t s, uint16_t g, uint64_t d) {
    AM_TRANSPORT(kAudioNoDevice);
    return transport->setAlarmVolumeRamp(e, s, g, d);
}

int32_t AudioManager::setAuxMode(corvane_aux_mode_e m) {
    AM_TRANSPORT(kAudioNoDevice);
    return transport->setAuxMode(m);
}

int32_t AudioManager::getAuxMode(corvane_aux_mode_e *m) {
    AM_TRANSPORT(kAudioNoDevice);
    if (m == nullptr) return kAudioInvalid;
    return transport->getAuxMode(m);
}

int32_t AudioManager::setAuxInPlaybackState(corvane_aux_input_state_e s) {
    AM_TRANSPORT(kAudioNoDevice);
    return transport->setAuxInPlaybackState(s);
}

int32_t AudioManager::getAuxInPlaybackState(corvane_aux_input_state_e *s) {
    AM_TRANSPORT(kAudioNoDevice);
    if (s == nullptr) return kAudioInvalid;
    return transport->getAuxInPlaybackState(s);
}

// A mode above the last is refused before the transport is made.
int32_t AudioManager::setMode(corvane_audio_mode_e m) {
    // The bound is inclusive: 3 goes on, 4 is refused. A mode added after SILENT needs this line
    // changed too.
    if (m > CORVANE_AUDIO_MODE_SILENT) return kAudioInvalid;
    AM_TRANSPORT(kAudioNoDevice);
    return transport->setMode(m);
}

int32_t AudioManager::getMode(corvane_audio_mode_e *m) {
    AM_TRANSPORT(kAudioNoDevice);
    if (m == nullptr) return kAudioInvalid;
    return transport->getMode(m);
}

// The global volume is not the daemon's: never forwarded.
int32_t AudioManager::setGlobalVolume(int32_t) {
    AM_TRANSPORT(kAudioNoDevice);
    // The same -19 as for a missing transport, so a caller cannot tell the two apart.
    return kAudioNoDevice;
}

int32_t AudioManager::getGlobalVolume(int32_t *v) {
    AM_TRANSPORT(kAudioNoDevice);
    // A valid pointer gets -19 and nothing is written through it, so the caller's variable keeps
    // its old value.
    return v == nullptr ? kAudioInvalid : kAudioNoDevice;
}

// The global mute, unlike the global volume, does go to the transport.
int32_t AudioManager::setGlobalMute(bool m, corvane_audio_volume_flags_e f) {
    AM_TRANSPORT(kAudioNoDevice);
    return transport->setGlobalMute(m, f);
}

int32_t AudioManager::getGlobalMute(bool *m) {
    AM_TRANSPORT(kAudioNoDevice);
    if (m == nullptr) return kAudioInvalid;
    return transport->getGlobalMute(m);
}

int32_t AudioManager::setMicMute(bool m) {
    AM_TRANSPORT(kAudioNoDevice);
    return transport->setMicMute(m);
}

int32_t AudioManager::getMicMute(bool *m) {
    AM_TRANSPORT(kAudioNoDevice);
    if (m == nullptr) return kAudioInvalid;
    return transport->getMicMute(m);
}

int32_t AudioManager::setParameters(const std::string &p) {
    AM_TRANSPORT(kAudioNoDevice);
    return transport->setParameters(p);
}

std::string AudioManager::getParameters(const std::string &k) {
    AM_TRANSPORT(std::string());
    return transport->getParameters(k);
}

int32_t AudioManager::duckVolume(corvane_audio_volume_type_e t, int32_t g) {
    AM_TRANSPORT(kAudioNoDevice);
    return transport->duckVolume(t, g);
}

int32_t AudioManager::getActivePlaybackDevice(corvane_audio_devices_e *d) {
    AM_TRANSPORT(kAudioNoDevice);
    if (d == nullptr) return kAudioInvalid;
    return transport->getActivePlaybackDevice(d);
}

int32_t AudioManager::getAudioUsageStatistics(corvane_audio_usage_e u, bool *a, uint64_t *d) {
    AM_TRANSPORT(kAudioNoDevice);
    // The cast lets one comparison check both ends: -1 becomes 4294967295 and is refused like 11,
    // while 0 to 10 pass. The usages 1024 to 1026 of focus requests have no statistics and are
    // refused as well.
    if (static_cast<uint32_t>(u) > CORVANE_AUDIO_USAGE_MAX_STATISTICS || a == nullptr || d == nullptr) return kAudioInvalid;
    return transport->getAudioUsageStatistics(u, a, d);
}

int32_t AudioManager::getSupportedPlaybackSampleRates(corvane_audio_sample_rate_e r[kMaxFormats], uint32_t *c) const {
    AM_TRANSPORT(kAudioNoDevice);
    // Here and in the other list queries only the count is checked. The array pointer goes on as
    // given, so providing the entries is up to the caller.
    if (c == nullptr) return kAudioInvalid;
    return transport->getSupportedPlaybackSampleRates(r, c);
}

int32_t AudioManager::getSupportedPlaybackChannelMasks(corvane_audio_channel_mask_e m[kMaxFormats], uint32_t *c) const {
    AM_TRANSPORT(kAudioNoDevice);
    if (c == nullptr) return kAudioInvalid;
    return transport->getSupportedPlaybackChannelMasks(m, c);
}

int32_t AudioManager::getSupportedPlaybackSampleFormats(corvane_audio_sample_format_e f[kMaxFormats], uint32_t *c) const {
    AM_TRANSPORT(kAudioNoDevice);
    if (c == nullptr) return kAudioInvalid;
    return transport->getSupportedPlaybackSampleFormats(f, c);
}

int32_t AudioManager::getNativePlaybackFormats(const corvane_audio_attributes_s &a, corvane_audio_devices_e d,
                                               corvane_audio_config_s configs[kMaxFormats], uint32_t *c) const {
    AM_TRANSPORT(kAudioNoDevice);
    if (c == nullptr) return kAudioInvalid;
    return transport->getNativePlaybackFormats(a, d, configs, c);
}

int32_t AudioManager::addAudioEventHandler(AudioEventHandler *h) {
    AM_TRANSPORT(kAudioNoDevice);
    // Only null is refused. A handler added twice is passed on twice, and what that means is up to
    // the transport.
    if (h == nullptr) return kAudioInvalid;
    return transport->addAudioEventHandler(h);
}

int32_t AudioManager::removeAudioEventHandler(AudioEventHandler *h) {
    AM_TRANSPORT(kAudioNoDevice);
    if (h == nullptr) return kAudioInvalid;
    return transport->removeAudioEventHandler(h);
}

int32_t AudioManager::getAudioDeviceList(corvane_audio_devices_e d, corvane_audio_role_e r,
                                         corvane_audio_device_info_s infos[kMaxDeviceInfos], uint32_t *c) const {
    AM_TRANSPORT(kAudioNoDevice);
    if (c == nullptr) return kAudioInvalid;
    return transport->getAudioDeviceList(d, r, infos, c);
}

int32_t AudioManager::startTelephony(corvane_audio_devices_e d, const char *n, corvane_audio_telephony_mode_e m) {
    AM_TRANSPORT(kAudioNoDevice);
    // Nothing is checked here, so a refusal of the device, name or mode comes from the transport.
    return transport->startTelephony(d, n, m);
}

int32_t AudioManager::stopTelephony(corvane_audio_devices_e d, const char *n) {
    AM_TRANSPORT(kAudioNoDevice);
    return transport->stopTelephony(d, n);
}

}  // namespace framework
}  // namespace audio
}  // namespace calvex
