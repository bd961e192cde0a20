/* Placeholder: the process-wide client of the platform's audio manager.
 * It keeps its event handlers, reports the audio server ready unless a
 * test says otherwise, and raises the mixer-crashed event when a test asks
 * (the platform would on its daemon's event). */
#ifndef VANTOR_AUDIOCLIENT_AUDIO_MANAGER_H
#define VANTOR_AUDIOCLIENT_AUDIO_MANAGER_H

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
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

    // ---- placeholder controls for tests ----
    void placeholderSetServerReady(bool ready) { m_serverReady = ready; }
    void placeholderRefuseHandlers(bool refuse) { m_refuseHandlers = refuse; }
    // Calls every handler's mixer-crashed operation, under the handler
    // lock, as the manager's event thread would.
    void placeholderRaiseMixerCrashed() {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (AudioEventHandler* handler : m_handlers) handler->onMixerCrashed();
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
};

}  // namespace framework
}  // namespace audio
}  // namespace calvex

#endif
