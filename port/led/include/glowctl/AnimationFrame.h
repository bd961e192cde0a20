// The colour and frame types that carry LED patterns through glowctl. The
// animation resources library builds and fills frames of these types, and
// the daemon reads them: both sides compile against this header.
#ifndef GLOWCTL_ANIMATION_FRAME_H
#define GLOWCTL_ANIMATION_FRAME_H

#include <atomic>
#include <cstdint>
#include <vector>

namespace corvane {

// Three 8-bit channels, packed: frames store them with a stride of 3 bytes.
struct __attribute__((packed)) RGB888 {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;

    RGB888() = default;
    RGB888(uint8_t red, uint8_t green, uint8_t blue) : r(red), g(green), b(blue) {}
    void set(uint8_t red, uint8_t green, uint8_t blue) {
        r = red;
        g = green;
        b = blue;
    }
    bool isEmptyLed() const { return r == 0 && g == 0 && b == 0; }
};
static_assert(sizeof(RGB888) == 3, "colours are packed");

class AnimationFrame {
public:
    explicit AnimationFrame(uint32_t leds) : colours_(leds), noOfLeds_(leds) {}
    AnimationFrame(const AnimationFrame& other)
        : colours_(other.colours_),
          lengthMs_(other.lengthMs_),
          startTime_(other.startTime_),
          empty_(other.empty_),
          beamOffset_(other.beamOffset_.load()),
          noOfLeds_(other.noOfLeds_) {}
    AnimationFrame& operator=(const AnimationFrame&) = delete;

    bool isEmpty() const { return empty_; }
    void setEmpty(bool empty) { empty_ = empty; }
    uint32_t getLengthMs() const { return lengthMs_; }
    void setLengthMs(uint32_t ms) { lengthMs_ = ms; }
    int64_t getStartTime() const { return startTime_; }
    void setStartTime(int64_t ns) { startTime_ = ns; }
    uint32_t getNoOfLeds() const { return noOfLeds_; }
    int32_t getBeamOffset() const { return beamOffset_.load(); }

    // The colour stored at position i, as written.
    RGB888& operator[](uint32_t i) { return colours_[i]; }
    // The colour LED i shows: position (i + n - beamOffset) mod n.
    const RGB888& operator[](uint32_t i) const { return colours_[rotated(i)]; }
    // Rotation from the beam direction; any thread may set it while the
    // animation thread reads the frame.
    void onBeamIndex(int offset) {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        beamOffset_.store(offset);
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    // Position shown on LED i (unsigned 32-bit arithmetic, as the ring does).
    uint32_t rotated(uint32_t i) const {
        const uint32_t n = noOfLeds_;
        return (i + n - static_cast<uint32_t>(beamOffset_.load())) % n;
    }

private:
    std::vector<RGB888> colours_;
    uint32_t lengthMs_ = 0;
    int64_t startTime_ = 0;
    bool empty_ = true;
    std::atomic<int32_t> beamOffset_{0};
    uint32_t noOfLeds_;
};

}  // namespace corvane

#endif
