// Fades a signal in after start-up and after every reset: a low initial gain
// held for a delay, then an exponential or linear rise to unity, after which
// the signal passes unchanged. The first start after boot uses its own set of
// ramp parameters.
#ifndef VOXDSP_GAIN_RAMP_UP_H
#define VOXDSP_GAIN_RAMP_UP_H

#include <cstdint>
#include <vector>

#include "voxdsp/conf_dynamics.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API GainRampUp {
public:
    enum RampMode : int32_t { kExp = 0, kLinear = 1 };

    struct RampSet {
        int32_t mode = kExp;
        int32_t delayFrames = 0;
        float initialGain = 0.0f;
        float alpha = 0.0f;
        int32_t rampFrames = 0;
        float linearStep = 0.0f;
    };

    GainRampUp(const GainRampUpConfig &config, int32_t channels, int32_t frameLength, int32_t samplingRate);

    void reset();
    // Frames of `channels` × frame length; may be the same frame.
    void process(const Frame<float> &in, Frame<float> &out);

    bool bypass = false;
    bool firstCallAfterBoot() const { return m_firstCall; }
    float currentGain() const { return m_gain; }
    int32_t rampFramesLeft() const { return m_rampFrames; }
    int32_t delayFramesLeft() const { return m_delayFrames; }
    const std::vector<float> &gains() const { return m_gains; }
    const RampSet &normalSet() const { return m_normal; }
    const RampSet &rebootSet() const { return m_reboot; }

private:
    RampSet makeSet(int32_t mode, float timeMs, float gainDb, float delayMs) const;
    void rebuildGains();

    bool m_firstCall = true;
    int32_t m_channels, m_frameLength, m_rate;
    RampSet m_normal, m_reboot, m_active;
    std::vector<float> m_gains;
    float m_gain = 0.0f;
    int32_t m_rampFrames = 0, m_delayFrames = 0;
};

}  // namespace voxdsp

#endif
