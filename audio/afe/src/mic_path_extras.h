// The microphone path's further blocks: the wake-word residual echo
// suppression state, room detection, the second and third adaptive beam
// formers with the SIR beam selector, the adaptive reference path of the
// serial ARA, the microphone decay and occlusion detectors and the motion
// record. Everything is sized by the build; the audio thread only copies.
#ifndef VOXDSP_MIC_PATH_EXTRAS_H
#define VOXDSP_MIC_PATH_EXTRAS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "voxdsp/aligned_buffer.h"
#include "voxdsp/beam_mergers.h"
#include "voxdsp/beam_selectors.h"
#include "voxdsp/conf_arbitration.h"
#include "voxdsp/conf_canceller.h"
#include "voxdsp/conf_detector_eq.h"
#include "voxdsp/conf_filterbank_beam.h"
#include "voxdsp/conf_mbcl.h"
#include "voxdsp/conf_room_res.h"
#include "voxdsp/filter_bank.h"
#include "voxdsp/frame.h"
#include "voxdsp/interference_canceller.h"
#include "voxdsp/lcb_filter_state.h"
#include "voxdsp/mic_decay_detector.h"
#include "voxdsp/output_controllers.h"
#include "voxdsp/output_metadata.h"
#include "voxdsp/room_detector.h"
#include "voxdsp/sb_aec_ara.h"
#include "voxdsp/sb_ww_res.h"

namespace voxdsp {

// The last motion the service reported: the position and orientation words
// as received, and whether the last report changed them.
struct MotionState {
    uint32_t position[2] = {0, 0};
    uint32_t orientation = 0;
    bool positionChanged = false;
    bool orientationChanged = false;
};

struct MicPathExtras {
    // "MotionCompensation": the motion record the service's motion
    // information updates.
    bool motionConfigured = false;
    ConfMotionInfo motion;
    MotionState motionState;

    // "RES": the suppression state and the frame the cancelled microphones
    // are copied into.
    ConfSBWWRES resRecord;
    std::unique_ptr<SBWWRES> res;
    int32_t resEnableAboveVolume = 0;
    SBFrame resIn;
    // The ABF's filter state that exists beside the RES.
    std::unique_ptr<LcbFilterState> abfLcb;

    // "RAD": the room position detector on the path's own sub-band frames.
    RadConfig radRecord;
    std::unique_ptr<RoomPositionDetector> room;
    SBFrame roomMicSB, roomRefSB;
    int32_t roomMicChannel = 0;
    int32_t lastRoomMode = -1;

    // "ABFNonPlayback" with the "SIRBeamSelector": the beams while no
    // reference plays, chosen by their ratio to their null beams.
    ConfSBABF abf2Record;
    AlignedBuffer abf2Coefficients;
    std::unique_ptr<VSBABF> abf2;
    ConfSIRBeamSelector sirRecord;
    std::unique_ptr<SIRBeamSelector> sir;
    std::vector<int32_t> sirTable;  // per beam: its index, then its null beams
    std::vector<float> sirEnergies;
    bool sirUsable = false;

    // "EVD_BeamFormer".
    ConfSBABF evdRecord;
    AlignedBuffer evdCoefficients;
    std::unique_ptr<VSBABF> evd;

    // "SerialARA" and its children.
    ConfSB_AEC_ARA serialAraRecord, serialAraExtRecord;
    std::unique_ptr<VSB_AEC_ARA> serialAra, serialAraExt;
    int32_t serialAraTargets = 0;
    bool serialAraDynamic = false;
    ConfSNRBeamMerger araMergerRecord;
    std::unique_ptr<SerialARA_BeamMerger> araMerger;
    ConfSNRBeamSelector araSelectorRecord;
    std::unique_ptr<BeamSelector> araSelector;
    ConfARAWNGReduction wngRecord;
    AlignedBuffer wngCoefficients;
    std::unique_ptr<WngReduction> wng;
    SBFrame wngSB, serialAraSB;
    // The sub-block's serial ARA run: whether it ran, its target beams'
    // levels, the selector's target, the band table the merger reads
    // (per target, the energy of each four-bin block) and the merged beam.
    bool serialAraRan = false;
    std::vector<float> serialAraLevels, serialAraRatios, serialAraBandTable;
    int32_t serialAraTarget = 0;
    SBFrame araMergedSB;
    std::unique_ptr<SynthesisFront> araMergeSynthesis;

    // "MicDecayDetector" (path "Mic").
    MicDecayDetectorConfig decayRecord;
    std::unique_ptr<MicDecayDetector> decay;
    std::vector<float> decayGains;

    // "MicOcclusionDetector".
    ConfMicOcclusionDetector occlusionRecord;
    std::unique_ptr<MicOcclusionFallback> occlusion;
};

}  // namespace voxdsp

#endif
