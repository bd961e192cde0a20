// The mixer's power resource: held while at least one client (by name)
// holds it, so that the device stays awake while audio needs it.
#ifndef SOUNDCTL_POWER_MANAGER_H
#define SOUNDCTL_POWER_MANAGER_H

#include "vantorutil/PowerResource.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace audioctrl {

class PowerManager {
public:
    // Creates the reference-counted resource "AudioMixer"; ends the process
    // when the power service refuses it.
    PowerManager();
    void GetResource(const std::string &client, bool enable);
    bool holds(const std::string &client) const;

private:
    mutable std::mutex m_lock;
    std::shared_ptr<corvane::util::PowerResourceWrapper> m_resource;
    std::set<std::string> m_clients;
};

}  // namespace audioctrl

#endif
