/*
 * Wraps one channel's speaker: volume and mute go to the speaker itself, while ducking goes to the
 * audio manager under a volume type and leaves the speaker's own volume alone. The type comes from
 * the channel name found in a process-wide table while the object is constructed, so a speaker
 * must be registered before create() for its ducking to work. The volume, mute and ducking calls
 * reach the speaker and the audio manager under m_mutex, which is not recursive, so a method that
 * locks it must not be called while it is held.
 */
#include "vantor/interaction/VantorChannelVolumeManager.h"

#include <algorithm>
#include <cstdlib>

#include "clientsdk/Logger.h"
#include "vantor/interaction/MixerModeController.h"
#include "vantorutil/MetricsWrapper.h"

namespace corvane {
namespace vantorApp {

namespace {
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkWarn;
constexpr const char* kTag = "VantorChannelVolumeManager";
constexpr int kMinVolume = 0;
constexpr int kMaxVolume = 100;
// Level 0 is a real duck level, so ending the ducking needs a value outside 0 to DUCK_STEP.
constexpr int kEndDucking = -1;

VantorChannelVolumeManager::SpeakerTable& speakers() {
    static VantorChannelVolumeManager::SpeakerTable table;
    return table;
}

const util::MetricsWrapper::Creator& metrics() {
    static const util::MetricsWrapper::Creator factory = util::makeMetricsWrapperFactory(kTag);
    return factory;
}
}  // namespace

void VantorChannelVolumeManager::registerSpeakers(const SpeakerTable& table) {
    // insert() leaves an existing entry alone, so a speaker registered twice keeps its first name.
    for (const auto& entry : table) speakers().insert(entry);
}

void VantorChannelVolumeManager::clearSpeakers() { speakers().clear(); }

std::string VantorChannelVolumeManager::channelNameOf(const Speaker& speaker) {
    const auto it = speakers().find(speaker);
    return it == speakers().end() ? std::string() : it->second;
}

std::shared_ptr<VantorChannelVolumeManager> VantorChannelVolumeManager::create(
    calvex::audio::framework::AudioManager* audioManager, Speaker speaker, ChannelVolumeType speakerType) {
    if (!speaker) {
        ocsdkError(LogEntry(kTag, "createFailed").m("Null SpeakerInterface"));
        return nullptr;
    }
    return std::shared_ptr<VantorChannelVolumeManager>(
        new VantorChannelVolumeManager(audioManager, std::move(speaker), speakerType));
}

VantorChannelVolumeManager::VantorChannelVolumeManager(calvex::audio::framework::AudioManager* audioManager,
                                                       Speaker speaker, ChannelVolumeType speakerType)
    : m_speaker(std::move(speaker)), m_speakerType(speakerType), m_audioManager(audioManager) {
    static const std::map<std::string, VolumeType> kDucking = {
        {"Music", MUSIC_VOLUME_TYPE}, {"Earcon", NOTIFICATION_VOLUME_TYPE}, {"LineIn", AUX_VOLUME_TYPE}};
    // Looks up m_speaker because the parameter has already been moved from. An unregistered
    // speaker yields an empty name, which matches none of the three and leaves ducking off, as
    // does a name such as "Alerts".
    const auto it = kDucking.find(channelNameOf(m_speaker));
    if (it != kDucking.end()) {
        m_duckingEnabled = true;
        m_volumeType = it->second;
    }
}

bool VantorChannelVolumeManager::startDucking() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_duckingEnabled || !m_audioManager) {
        ocsdkWarn(LogEntry(kTag, "startDucking").m("Ducking Disabled for this instance"));
        return false;
    }
    SpeakerInterface::SpeakerSettings settings;
    // Asks the speaker directly: this object's own getSpeakerSettings() would lock m_mutex a
    // second time.
    if (!m_speaker->getSpeakerSettings(&settings)) {
        ocsdkError(LogEntry(kTag, "startDucking").m("Unable to retrieve Speaker Settings"));
        return false;
    }
    // With a step of 20, volume 35 ducks to 15, volume 10 to 0, and volume 60 to 20 rather than
    // 40.
    const int level = std::clamp(int(settings.volume) - DUCK_STEP, 0, DUCK_STEP);
    const int status = m_audioManager->duckVolume(m_volumeType, level);
    if (status != 0) {
        ocsdkError(LogEntry(kTag, "startDuckingFailed").d("status", audioStatusToString(status)));
        return false;
    }
    return true;
}

bool VantorChannelVolumeManager::stopDucking() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_duckingEnabled || !m_audioManager) {
        ocsdkWarn(LogEntry(kTag, "stopDucking").m("Ducking Disabled for this instance"));
        return false;
    }
    // Ending needs no speaker settings, so it works even while the speaker cannot be read.
    const int status = m_audioManager->duckVolume(m_volumeType, kEndDucking);
    if (status != 0) {
        ocsdkError(LogEntry(kTag, "stopDuckingFailed").d("status", audioStatusToString(status)));
        return false;
    }
    return true;
}

bool VantorChannelVolumeManager::setUnduckedVolume(int8_t volume) {
    // Tested as an unsigned byte: every negative value is out of bounds.
    if (uint8_t(volume) > kMaxVolume) {
        ocsdkError(LogEntry(kTag, "checkBoundsFailed")
                       .d("value", int(volume))
                       .d("min", kMinVolume)
                       .d("max", kMaxVolume));
        ocsdkError(LogEntry(kTag, "setUnduckedVolume").m("Invalid Volume"));
        metrics()()->addCounter("VolumeOutOfBounds", 1);
        return false;
    }
    // In-bounds calls are recorded as 0, before the speaker is asked, so a setting that the
    // speaker refuses still counts as in bounds.
    metrics()()->addCounter("VolumeOutOfBounds", 0);
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_speaker->setVolume(volume);
}

bool VantorChannelVolumeManager::adjustUnduckedVolume(int8_t delta) {
    // Widened to int first, so that -128 becomes 128 and is refused.
    if (std::abs(int(delta)) > kMaxVolume) return false;
    if (delta == 0) return true;
    SpeakerInterface::SpeakerSettings settings;
    // Takes no lock here, since both this call and setUnduckedVolume() lock m_mutex themselves.
    if (!getSpeakerSettings(&settings)) return false;
    // Summed as int because 90 + 100 = 190 would not fit an int8_t; clamped to 100, it passes the
    // bounds check.
    return setUnduckedVolume(int8_t(std::clamp(int(settings.volume) + int(delta), kMinVolume, kMaxVolume)));
}

bool VantorChannelVolumeManager::setMute(bool mute) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_speaker->setMute(mute);
}

bool VantorChannelVolumeManager::getSpeakerSettings(SpeakerInterface::SpeakerSettings* settings) const {
    if (!settings) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_speaker->getSpeakerSettings(settings)) {
        ocsdkError(LogEntry(kTag, "getSpeakerSettingsFailed"));
        return false;
    }
    return true;
}

}  // namespace vantorApp
}  // namespace corvane
