/*
 * Loads a device's LED animations from its JSON resource file and plays them frame by frame.
 * getAnimationStore() parses the file and shares one store per LED count and device name for as
 * long as somebody holds it. An unusable file throws std::invalid_argument, while a malformed
 * animation is only logged and left out. Each animation keeps its own position, which start()
 * resets and getNextFrame() moves. Callers of one store receive the same animation objects, so
 * they share that position too.
 */
#include "glowres/AnimationStore.h"

#include <android/log.h>
#include <port/json_depth.h>
#include <port/port_path.h>
#include <rapidjson/document.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace corvane {
namespace {

using rapidjson::Value;

constexpr const char* kTag = "Glowres";
constexpr const char* kResourceFolder = "/system/etc/led-resources/";
constexpr const char* kOffName = "off";
constexpr size_t kHexColourLength = 6;

// Takes exactly six hex digits in either case, two per channel and without a prefix: "ff8000"
// gives 255, 128, 0. On failure `out` is left as it was.
bool parseColour(const Value& value, RGB888& out) {
    if (!value.IsString() || value.GetStringLength() != kHexColourLength) return false;
    // A NUL inside the JSON string cuts this copy short. The loop then meets the terminator, which
    // is not a hex digit, and returns before reading beyond it.
    const std::string text = value.GetString();
    uint8_t channels[3];
    for (int c = 0; c < 3; ++c) {
        unsigned parsed = 0;
        for (int d = 0; d < 2; ++d) {
            const char ch = text[c * 2 + d];
            int digit = (ch >= '0' && ch <= '9') ? ch - '0'
                        : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                        : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10
                                                   : -1;
            if (digit < 0) return false;
            parsed = parsed * 16 + static_cast<unsigned>(digit);
        }
        channels[c] = static_cast<uint8_t>(parsed);
    }
    out.set(channels[0], channels[1], channels[2]);
    return true;
}

// One frame of the file; false when malformed.
bool parseFrame(const Value& item, uint32_t ledCount, std::vector<AnimationFrame>& frames) {
    if (!item.IsObject()) return false;
    auto ms = item.FindMember("ms");
    // A frame of length 0 would keep the engine's step asking for more.
    if (ms == item.MemberEnd() || !ms->value.IsUint() || ms->value.GetUint() == 0) return false;
    AnimationFrame frame(ledCount);
    frame.setLengthMs(ms->value.GetUint());
    auto fill = item.FindMember("fill");
    auto leds = item.FindMember("leds");
    const bool hasFill = fill != item.MemberEnd();
    const bool hasLeds = leds != item.MemberEnd();
    // Exactly one of the two must be present; a frame with both or neither is malformed.
    if (hasFill == hasLeds) return false;
    bool dark = true;
    if (hasFill) {
        RGB888 colour;
        if (!parseColour(fill->value, colour)) return false;
        for (uint32_t i = 0; i < ledCount; ++i) frame[i] = colour;
        // With no LEDs nothing can be lit, so the frame counts as dark whatever its colour.
        dark = colour.isEmptyLed() || ledCount == 0;
    } else {
        if (!leds->value.IsArray()) return false;
        // With no LEDs (a failed count) every frame is empty whatever it lists.
        if (ledCount != 0 && leds->value.Size() != ledCount) return false;
        for (uint32_t i = 0; i < ledCount; ++i) {
            if (!parseColour(leds->value[i], frame[i])) return false;
            dark = dark && frame[i].isEmptyLed();
        }
    }
    frame.setEmpty(dark);
    // Appended only after the whole frame has parsed, so a refused frame adds nothing.
    frames.push_back(frame);
    return true;
}

// Only a JSON true counts: a missing member, false, 1 or "true" all read as false. `object` must
// already be known to be a JSON object.
bool boolMember(const Value& object, const char* key) {
    auto it = object.FindMember(key);
    return it != object.MemberEnd() && it->value.IsTrue();
}

// The stand-by for a file without a usable "off": one frame of a second that does not loop, so
// playback stays on it.
std::shared_ptr<AnimationResource> darkOff(uint32_t ledCount) {
    std::vector<AnimationFrame> frames;
    frames.emplace_back(ledCount);
    frames.back().setLengthMs(1000);
    return std::make_shared<AnimationResource>(kOffName, std::move(frames), false);
}

// False only when the file cannot be opened. An empty file succeeds with empty text, which the
// JSON parser then refuses.
bool readText(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return true;
}

}  // namespace

AnimationResource::AnimationResource(std::string name, std::vector<AnimationFrame> frames, bool loop)
    : name_(std::move(name)), frames_(std::move(frames)), loop_(loop) {}

// -1 means before the first frame, so the next getNextFrame() returns frame 0.
void AnimationResource::start() { current_ = -1; }

// Null until the first step after start(). The pointer leads into the resource's own frames, so it
// must not outlive the resource.
AnimationFrame* AnimationResource::getCurrentFrame() {
    if (current_ < 0 || frames_.empty()) return nullptr;
    return &frames_[static_cast<size_t>(current_)];
}

AnimationFrame* AnimationResource::getNextFrame() {
    if (frames_.empty()) return nullptr;
    // Signed, because current_ can be -1; in an unsigned comparison that would be a huge number
    // and the first step would fail.
    const long last = static_cast<long>(frames_.size()) - 1;
    if (current_ < last) {
        ++current_;
    } else if (loop_) {
        // With three frames the steps give 0, 1, 2 and then 0 again; without looping, the last
        // frame is returned over and over.
        current_ = 0;
    }
    return getCurrentFrame();
}

// Looks at the LEDs themselves and not at the flag set by setEmpty(). Before the first step the
// answer is false; a frame with no LEDs is blank.
bool AnimationResource::isCurrentFrameBlank() {
    AnimationFrame* frame = getCurrentFrame();
    if (!frame) return false;
    const AnimationFrame& shown = *frame;
    for (uint32_t i = 0; i < shown.getNoOfLeds(); ++i) {
        if (!shown[i].isEmptyLed()) return false;
    }
    return true;
}

bool AnimationResource::isCurrentFrameConstant() {
    // Constant means that further steps cannot change the picture: the last frame of an animation
    // that does not loop. The test for < 0 also covers an empty list, where size - 1 would equal
    // the starting -1.
    if (current_ < 0 || loop_) return false;
    return current_ == static_cast<long>(frames_.size()) - 1;
}

std::string AnimationStore::resourceFile(const std::string& deviceName) {
    const std::string file = deviceName.empty() ? "glowres.json" : "glowres_" + deviceName + ".json";
    return port::path(kResourceFolder) + file;
}

std::shared_ptr<AnimationStore> AnimationStore::getAnimationStore(uint32_t ledCount, const std::string& deviceName) {
    // The name becomes part of a file name, so a slash could lead to another folder.
    if (deviceName.find('/') != std::string::npos || deviceName == "." || deviceName == "..") {
        throw std::invalid_argument("device name refused: " + deviceName);
    }
    static std::mutex mutex;
    // Weak pointers let a store go with its last holder; the next request then reads the file
    // again. The LED count is part of the key because frames are built for that many LEDs.
    static std::map<std::pair<uint32_t, std::string>, std::weak_ptr<AnimationStore>> stores;
    // Held while the file is read and parsed, so simultaneous requests for one key end up with the
    // same store.
    std::lock_guard<std::mutex> lock(mutex);
    const auto key = std::make_pair(ledCount, deviceName);
    if (auto existing = stores[key].lock()) return existing;

    std::string text;
    const std::string path = resourceFile(deviceName);
    if (!readText(path, text)) throw std::invalid_argument("no resources for device " + deviceName);
    // Must come before Parse(), which by default recurses for each nested level and could run out
    // of stack.
    if (port::jsonTooDeep(text)) {
        throw std::invalid_argument("malformed resources for device " + deviceName + ": " + port::kJsonTooDeep);
    }
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    // The order matters: RapidJSON allows member lookups only on an object, so each test protects
    // the next.
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("animations") || !doc["animations"].IsObject()) {
        throw std::invalid_argument("malformed resources for device " + deviceName);
    }
    std::map<std::string, std::shared_ptr<AnimationResource>> animations;
    std::vector<std::shared_ptr<AnimationResource>> beam;
    for (const auto& member : doc["animations"].GetObject()) {
        const std::string name = member.name.GetString();
        const Value& spec = member.value;
        std::vector<AnimationFrame> frames;
        bool valid = spec.IsObject() && spec.HasMember("frames") && spec["frames"].IsArray() &&
                     !spec["frames"].Empty();
        if (valid) {
            // After the first bad frame the rest are no longer parsed, and the animation is
            // dropped as a whole.
            for (const Value& item : spec["frames"].GetArray()) valid = valid && parseFrame(item, ledCount, frames);
        }
        if (!valid) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "Animation %s of %s left out: malformed frames",
                                name.c_str(), path.c_str());
            continue;
        }
        auto resource = std::make_shared<AnimationResource>(name, std::move(frames), boolMember(spec, "loop"));
        if (boolMember(spec, "beam")) beam.push_back(resource);
        // If a name is repeated in the file, the map keeps the first animation.
        animations.emplace(name, resource);
    }
    std::shared_ptr<AnimationStore> store(new AnimationStore(ledCount, std::move(animations), std::move(beam)));
    stores[key] = store;
    return store;
}

AnimationStore::AnimationStore(uint32_t ledCount, std::map<std::string, std::shared_ptr<AnimationResource>> animations,
                               std::vector<std::shared_ptr<AnimationResource>> beamAnimations)
    : ledCount_(ledCount), animations_(std::move(animations)), beamAnimations_(std::move(beamAnimations)) {
    auto off = animations_.find(kOffName);
    // The file's own "off" wins when it was accepted; otherwise the built-in one is used, so
    // getOffAnimation() does not return null.
    off_ = off != animations_.end() ? off->second : darkOff(ledCount_);
}

AnimationStore::~AnimationStore() = default;

// Null for an unknown name and also for an animation left out as malformed.
std::shared_ptr<AnimationResource> AnimationStore::getAnimation(const std::string& name) {
    auto it = animations_.find(name);
    return it == animations_.end() ? nullptr : it->second;
}

std::shared_ptr<AnimationResource> AnimationStore::getOffAnimation() { return off_; }

std::function<void(int)> AnimationStore::getBeamHandler() {
    // The empty function tells the caller there is nothing to steer, so it must be tested before
    // it is called. This also keeps the % below from dividing by zero.
    if (beamAnimations_.empty() || ledCount_ == 0) return {};
    // The handler holds the animations themselves, so it still works after the store is gone.
    auto animations = beamAnimations_;
    const int count = static_cast<int>(ledCount_);
    return [animations, count](int beamIndex) {
        // Negative indexes count as 0 and large ones wrap around: with 12 LEDs, 14 becomes 2.
        const int offset = beamIndex < 0 ? 0 : beamIndex % count;
        for (const auto& animation : animations) {
            for (auto& frame : animation->frames()) frame.onBeamIndex(offset);
        }
    };
}

}  // namespace corvane
