// Loudspeaker driver correction and protection: per channel, a lumped
// electro-mechanical and thermal model of the driver runs sample by sample
// (coil current, cone velocity and excursion, position-dependent force
// factor, stiffness and inductance, back-volume air spring, coil and magnet
// temperatures); every ten samples the model's excursion, voltage, high-band
// voltage and temperatures set protective gain reductions; the drive voltage
// can be pre-corrected so the nonlinear driver follows its linear model.
// The output is the drive voltage divided by the amplifier gain.
#ifndef VOXDSP_DRIVER_CORRECTION_H
#define VOXDSP_DRIVER_CORRECTION_H

#include <cstdint>
#include <vector>

#include "voxdsp/afe_block.h"
#include "voxdsp/conf_driver_correction.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API VELMDriverCorrection : public AfeBlock {
public:
    static constexpr int32_t kMaxChannels = 5;
    static constexpr int32_t kSampleRate = 48000;

    // What the model reports of one channel after its last sample.
    struct Monitor {
        float driveVoltage = 0.0f;
        float gain = 1.0f;          // G × G2
        float protectionGain = 1.0f;  // G
        float coilTemperature = 20.0f;
        float magnetTemperature = 20.0f;
        float excursion = 0.0f;     // m
        float velocity = 0.0f;      // m/s
        float current = 0.0f;       // A
        bool crashPositive = false;
        bool crashNegative = false;
    };

    explicit VELMDriverCorrection(const std::vector<ConfVELMDriverCorrectionChannel> &channels);
    void process(const Frame<float> &input, Frame<float> &output) override;
    void setPassThrough(bool flag) { passThrough_ = flag; }
    void reset() override;
    int32_t channels() const { return static_cast<int32_t>(channels_.size()); }
    Monitor monitor(int32_t channel) const;

private:
    struct Follower {
        float level = 0.0f;
        float attack = 1.0f, release = 1.0f;
        float threshold = 0.0f;
        bool enabled = false;
        void track(float value);
        // The gain that brings the tracked level to the threshold (1 below it).
        float gain(float floorRatio) const;
    };
    struct Channel {
        ConfVELMDriverCorrectionChannel conf;
        // Derived constants.
        float rc, r25, mass, velocityStep, rm, k0, bl, le0, sd, vb, kRest, airSpring;
        float inputGain, outputScale, gainAdjust;
        float invRtv, invRtm, invRtc, invCtv, invCtm, velocitySmoothing, ambient;
        float hpCoefficient, g2Max, currentSmoothing, blModulation;
        // State.
        float i, iSmoothed, v, x, xLast, leLast, dLedx, fr, beta, blEffective, k, le, r, power;
        float deltaMagnet, deltaCoil, coilTemperature, magnetTemperature, vSmoothed, lowBand, highBand;
        float u1, u2, y1, y2;
        float drive;
        float g, g2;
        Follower xAverage, xPeak, voltage, hpBand, coil, magnet;
        int32_t counter;
        bool crashPositive, crashNegative;
    };
    void derive(Channel &ch);
    void clearState(Channel &ch);
    void updateProtection(Channel &ch);
    void thermalStep(Channel &ch);
    float step(Channel &ch, float input);

    std::vector<Channel> channels_;
    bool passThrough_ = false;
};

}  // namespace voxdsp

#endif
