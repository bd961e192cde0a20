/* Placeholder: the process-wide client of the platform's audio manager.
 * It keeps its event handlers, reports the audio server ready unless a
 * test says otherwise, raises the mixer-crashed event when a test asks
 * (the platform would on its daemon's event), and keeps the mode and duck
 * levels it is given as the audio daemon would, answering -19 while a test
 * has it disconnected. */
#ifndef VANTOR_AUDIOCLIENT_AUDIO_MANAGER_H
#define VANTOR_AUDIOCLIENT_AUDIO_MANAGER_H

#include <algorithm>
#include <atomic>
#include <climits>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace calvex {
namespace audio {
namespace framework {

// One operation per audio daemon event; a handler overrides those it cares
// about.
class AudioEventHandler {
public:
    virtual ~AudioEventHandler() = default;
    virtual void onAuxPluggedState(bool) {}
    virtual void onAuxInputActivity(bool) {}
    virtual void onAudioVolumeUpdate(int /*type*/, int /*volume*/, int /*flags*/) {}
    virtual void onMuteChanged(bool) {}
    virtual void onAudioOutputDeviceChange(int /*device*/, const std::string&, const std::string&) {}
    virtual void onAudioUsageChanged(int) {}
    virtual void onMixerCrashed() {}
    virtual void onOtherEvent() {}
};

class AudioManager {
public:
    static constexpr int OK = 0;
    static constexpr int NO_DEVICE = -19;
    static constexpr int INVALID = -22;

    // Never empty; lives as long as the process.
    static AudioManager* getInstance() {
        static AudioManager instance;
        return &instance;
    }

    int addAudioEventHandler(AudioEventHandler* handler) {
        if (!handler) return INVALID;
        if (m_refuseHandlers) return NO_DEVICE;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (std::find(m_handlers.begin(), m_handlers.end(), handler) == m_handlers.end()) m_handlers.push_back(handler);
        return OK;
    }
    int removeAudioEventHandler(AudioEventHandler* handler) {
        if (!handler) return INVALID;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handlers.erase(std::remove(m_handlers.begin(), m_handlers.end(), handler), m_handlers.end());
        return OK;
    }
    bool isServerReady() { return m_serverReady; }

    // 0 "Default", 1 "Music", 2 "Alarm", 3 "Silent".
    int setMode(int mode) {
        if (!m_connected) return NO_DEVICE;
        if (mode < 0 || mode > 3) return INVALID;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_modes.push_back(mode);
        return OK;
    }
    // Music (2), notification (7) or aux (10); -1 ends ducking.
    int duckVolume(int volumeType, int level) {
        if (!m_connected) return NO_DEVICE;
        if (volumeType != 2 && volumeType != 7 && volumeType != 10) return INT_MIN;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ducks.emplace_back(volumeType, level);
        return OK;
    }
    // Default (1) and music (2) read the main volume.
    int getVolume(int volumeType, int* volume) {
        if (!volume) return INVALID;
        if (!m_connected) return NO_DEVICE;
        if (volumeType != 1 && volumeType != 2) return INVALID;
        *volume = m_mainVolume;
        return OK;
    }

    // ---- placeholder controls for tests ----
    void placeholderSetServerReady(bool ready) { m_serverReady = ready; }
    void placeholderRefuseHandlers(bool refuse) { m_refuseHandlers = refuse; }
    // Calls every handler's mixer-crashed operation, under the handler
    // lock, as the manager's event thread would.
    void placeholderRaiseMixerCrashed() {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (AudioEventHandler* handler : m_handlers) handler->onMixerCrashed();
    }
    void placeholderSetConnected(bool connected) { m_connected = connected; }
    void placeholderSetMainVolume(int volume) { m_mainVolume = volume; }
    // What the daemon was told, oldest first; the calls are forgotten.
    std::vector<int> placeholderTakeModes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_modes, {});
    }
    std::vector<std::pair<int, int>> placeholderTakeDucks() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_ducks, {});
    }
    size_t placeholderHandlerCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_handlers.size();
    }

private:
    std::mutex m_mutex;
    std::vector<AudioEventHandler*> m_handlers;
    std::atomic<bool> m_serverReady{true};
    std::atomic<bool> m_refuseHandlers{false};
    std::atomic<bool> m_connected{true};
    std::atomic<int> m_mainVolume{50};
    std::vector<int> m_modes;
    std::vector<std::pair<int, int>> m_ducks;
};

}  // namespace framework
}  // namespace audio
}  // namespace calvex

#endif
