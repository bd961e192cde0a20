// The multi-microphone chain of the call uplink, used for calls over
// Bluetooth or HDMI audio: the selected microphones and the echo references
// through their downsamplers and gain ramps into the FlexBF beam former, then
// its own full-band AGC. Every frame is sized by the build.
#ifndef VOXDSP_VOICE_MULTIMIC_H
#define VOXDSP_VOICE_MULTIMIC_H

#include <cstdint>
#include <memory>
#include <vector>

#include "voxdsp/call_blocks.h"
#include "voxdsp/conf_dynamics.h"
#include "voxdsp/conf_filterbank_beam.h"
#include "voxdsp/frame.h"
#include "voxdsp/gain_ramp_up.h"
#include "voxdsp/resampler.h"
#include "voxdsp/voip_agc.h"

namespace voxdsp {

struct MultiMicChain {
    int32_t mics = 0;
    int32_t refs = 0;
    int32_t frameLength = 0;         // samples per sub-block at the processing rate
    std::vector<int32_t> order;      // the microphone channel of each beam-former input
    bool reorder = false;            // the order is not the identity

    MultiMicConfig record;
    VoipAgcConfig agcRecord;
    bool configuredTxAgcBypass = false;

    std::unique_ptr<FlexBF> beamFormer;
    std::unique_ptr<Resampler> micDownsampler, refDownsampler;
    std::unique_ptr<GainRampUp> micRamp, refRamp;
    std::unique_ptr<VoipAgc> txAgc;

    Frame<float> micIn, refIn, micWork, refWork, out;
    float agcGain = 1.0f;

    // The blocks a new call starts from.
    void reset();
};

// The geometry a full-band Tx AGC record gets besides its keys: one channel
// on the uplink's sub-blocks.
void prepareTxAgcRecord(VoipAgcConfig &record, int32_t bands, int32_t frameLength, int32_t rate);

// Whether calls on a device type may use the multi-microphone chain
// (Bluetooth and HDMI audio).
bool multiMicDeviceType(int32_t type);

}  // namespace voxdsp

#endif
