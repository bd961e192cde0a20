// The daemon's client of the LED daemon: UX events start and clear LED
// animations through it. Per animation group it remembers the animation it
// last started, so that a new one of the group also clears the old one.
#ifndef CUED_GLOWCTL_H
#define CUED_GLOWCTL_H

#include "vantorutil/UXEventClientLib.h"
#include "vantorutil/VipcWrapper.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace cued {

class AttentionSystemController {
public:
    virtual bool playAnimation(const corvane::util::Animation& animation) = 0;
    virtual bool clearAnimation(const std::string& animationName) = 0;
    virtual bool clearGroup(const corvane::util::Animation& animation) = 0;
    virtual ~AttentionSystemController() = default;
};

class Glowctl : public AttentionSystemController {
public:
    // Empty (counted and logged) without a wrapper or a connection to the
    // LED daemon.
    static std::shared_ptr<Glowctl> create(std::shared_ptr<corvane::util::VipcWrapper> vipcWrapper);
    // The new animation is requested before the group's previous one is
    // removed; true when the request went out.
    bool playAnimation(const corvane::util::Animation& animation) override;
    // Sends the removal only; the group still names the animation.
    bool clearAnimation(const std::string& animationName) override;
    // Removes the group's current animation; false when it has none.
    bool clearGroup(const corvane::util::Animation& animation) override;

private:
    explicit Glowctl(std::shared_ptr<corvane::util::VipcWrapper> vipcWrapper);
    const std::shared_ptr<corvane::util::VipcWrapper> m_vipcWrapper;
    std::unordered_map<uint32_t, std::string> m_currentAnimationByGroup;
    std::mutex m_mutex;
};

}  // namespace cued

#endif
