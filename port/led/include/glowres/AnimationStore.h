// libglowres: the animations of one LED device, built from its resource
// file, "/system/etc/led-resources/glowres_<device>.json" ("glowres.json"
// for the unnamed device):
//
//   {"animations": {
//      "<name>": {"loop": bool (false), "beam": bool (false),
//                 "frames": [{"ms": length > 0, "fill": "rrggbb"} or
//                            {"ms": length > 0, "leds": ["rrggbb", ... one per LED]}, ...]},
//      ...}}
//
// A looping animation starts over after its last frame; another one holds
// its last frame, which is then constant. Frames of "beam" animations are
// rotated by the beam handler. An animation with a malformed frame (length
// 0, bad colour, wrong LED count) is left out, with a log line. Names may
// combine animations ("spinner-mute"); "off" is the store's off animation
// (one dark frame unless the file defines it).
#ifndef GLOWRES_ANIMATION_STORE_H
#define GLOWRES_ANIMATION_STORE_H

#include "glowres_export.h"

#include <glowctl/AnimationFrame.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace corvane {

class GLOWRES_EXPORT AnimationResource {
public:
    AnimationResource(std::string name, std::vector<AnimationFrame> frames, bool loop);
    // Plays from the beginning: the current frame is none until the next.
    void start();
    // The frame shown now; null before the first getNextFrame after start.
    AnimationFrame* getCurrentFrame();
    // Advances (starting over or holding the last frame) and returns it.
    AnimationFrame* getNextFrame();
    bool isCurrentFrameBlank();
    // True when the current frame will not change any more.
    bool isCurrentFrameConstant();
    const std::string& getName() const { return name_; }
    std::vector<AnimationFrame>& frames() { return frames_; }

private:
    std::string name_;
    std::vector<AnimationFrame> frames_;
    bool loop_;
    long current_ = -1;
};

class GLOWRES_EXPORT AnimationStore {
public:
    // The shared store of a device for `ledCount` LEDs. Throws
    // std::invalid_argument for a device name it refuses: one with a path
    // separator or without a readable resource file.
    static std::shared_ptr<AnimationStore> getAnimationStore(uint32_t ledCount, const std::string& deviceName);
    virtual ~AnimationStore();

    virtual std::shared_ptr<AnimationResource> getAnimation(const std::string& name);
    virtual std::shared_ptr<AnimationResource> getOffAnimation();
    // Turns a beam index (the LED the sound came from; negative: none) into
    // the rotation of every beam animation's frames.
    virtual std::function<void(int)> getBeamHandler();

    // The resource file of a device.
    static std::string resourceFile(const std::string& deviceName);

protected:
    AnimationStore(uint32_t ledCount, std::map<std::string, std::shared_ptr<AnimationResource>> animations,
                   std::vector<std::shared_ptr<AnimationResource>> beamAnimations);

private:
    uint32_t ledCount_;
    std::map<std::string, std::shared_ptr<AnimationResource>> animations_;
    std::vector<std::shared_ptr<AnimationResource>> beamAnimations_;
    std::shared_ptr<AnimationResource> off_;
};

}  // namespace corvane

#endif
