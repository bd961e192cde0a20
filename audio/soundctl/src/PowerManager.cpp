#include "PowerManager.h"

#include "Log.h"

#include <cstdlib>

namespace audioctrl {

namespace {
constexpr const char *kResourceName = "AudioMixer";
constexpr uint32_t kResourceFlags = 1;
constexpr corvane::util::resource_type_enum kModeField = 3;
}  // namespace

PowerManager::PowerManager() {
    uint32_t flags = kResourceFlags;
    corvane::util::PowerResourceWrapper::updateResourceFlags(flags, kModeField, 0);
    m_resource = corvane::util::PowerResourceWrapper::createWithResourceFlags(kResourceName, flags, true);
    if (!m_resource) {
        SOUNDCTL_E("E Mixer_PowerManager:Init power manager fail : Aborting:");
        std::abort();
    }
    SOUNDCTL_I("I Mixer_PowerManager:Init power manager Success::");
}

void PowerManager::GetResource(const std::string &client, bool enable) {
    static const char *const kOp = "GetResource";
    std::lock_guard<std::mutex> lock(m_lock);
    if (enable) {
        if (m_clients.count(client) != 0) {
            SOUNDCTL_W("W Mixer_PowerManager:%s:client %s requested duplicate enable state:", kOp, client.c_str());
            return;
        }
        m_resource->acquirePowerResource();
        if (m_clients.empty()) {
            if (m_resource->isPowerResourceAcquired()) {
                SOUNDCTL_D("D Mixer_PowerManager:%s:Acquiring Mixer Power Resource Success:", kOp);
            } else {
                SOUNDCTL_E("E Mixer_PowerManager:%s:Acquiring Mixer Power Resource Failed: Aborting", kOp);
            }
        }
        m_clients.insert(client);
    } else {
        if (m_clients.count(client) == 0) {
            SOUNDCTL_E("E Mixer_PowerManager:%s:client %s requested disable without enable:", kOp, client.c_str());
            return;
        }
        m_resource->releasePowerResource();
        m_clients.erase(client);
        if (m_clients.empty()) {
            if (!m_resource->isPowerResourceAcquired()) {
                SOUNDCTL_D("D Mixer_PowerManager:%s:Releasing Mixer Power Resource Success:", kOp);
            } else {
                SOUNDCTL_W("W Mixer_PowerManager:%s:Releasing Mixer Power Resource failed:", kOp);
            }
        }
    }
    SOUNDCTL_I("I Mixer_PowerManager:%s:client %s state %d:", kOp, client.c_str(), enable ? 1 : 0);
}

bool PowerManager::holds(const std::string &client) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_clients.count(client) != 0;
}

}  // namespace audioctrl
