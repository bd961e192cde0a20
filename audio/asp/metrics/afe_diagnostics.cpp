// The front end's diagnostics records as the metrics records.
//
// The VoIP metrics record is the front end's fifteen-word call record read
// as the device read it: both once shared the same 32-bit memory, a byte
// followed by thirteen aligned 32-bit values. So the valid byte is the low
// byte of word 0 and field k of the record is word k; word 14 has no field.
//
//   word  front end's value                      metrics field
//    0    internal speaker playback (low byte)   valid
//    1    call duration (s)                      callDuration
//    2    most frequent volume                   volume
//    3    its duration (s)                       volumeDuration
//    4    ERLE at that volume (dB)               erle
//    5    Tx/Rx AGC/NR bypass flags              groupCall
//    6    first call after boot                  firstCall
//    7    near-end active speech SNR (dB)        nearEndSnr
//    8    far-end active speech SNR (dB)         farEndSnr
//    9    Tx SNR after noise reduction (dB)      txOutSnr
//   10    Rx SNR after noise reduction (dB)      rxOutSnr
//   11    microphone above -6 dBFS (% x 1000)    micAboveN6
//   12    playback above -6 dBFS (% x 1000)      refAboveN6
//   13    near-end single-talk duration (s)      nestDuration
//   14    passed through                         (none)
//
// Consequences kept on purpose: a call not played on the internal speaker
// (word 0 = 0) is not reported, and "group call" carries the bypass flags.
//
// The utterance record has the same fields in the same order on both sides.
#include "voxdsp/asp/afe_diagnostics.h"

#include <algorithm>
#include <iterator>

namespace asp {
namespace {

constexpr int32_t kValidWord = 0;
constexpr uint32_t kLowByte = 0xffu;

constexpr VoipWordField kVoipFields[] = {
    {1, &VoipDiagnosticsRecord::callDuration, "callDuration"},
    {2, &VoipDiagnosticsRecord::volume, "volume"},
    {3, &VoipDiagnosticsRecord::volumeDuration, "volumeDuration"},
    {4, &VoipDiagnosticsRecord::erle, "erle"},
    {5, &VoipDiagnosticsRecord::groupCall, "groupCall"},
    {6, &VoipDiagnosticsRecord::firstCall, "firstCall"},
    {7, &VoipDiagnosticsRecord::nearEndSnr, "nearEndSnr"},
    {8, &VoipDiagnosticsRecord::farEndSnr, "farEndSnr"},
    {9, &VoipDiagnosticsRecord::txOutSnr, "txOutSnr"},
    {10, &VoipDiagnosticsRecord::rxOutSnr, "rxOutSnr"},
    {11, &VoipDiagnosticsRecord::micAboveN6, "micAboveN6"},
    {12, &VoipDiagnosticsRecord::refAboveN6, "refAboveN6"},
    {13, &VoipDiagnosticsRecord::nestDuration, "nestDuration"},
};

}  // namespace

const VoipWordField *voipWordFields(int32_t *count) {
    if (count) *count = static_cast<int32_t>(std::size(kVoipFields));
    return kVoipFields;
}

voxdsp::tAFEDiagData notAvailableAfeDiagData() {
    voxdsp::tAFEDiagData d;
    for (int32_t *v : {&d.snrAtWakeWord, &d.music, &d.tts, &d.alarmTimer, &d.speakerVolume, &d.beamChangeCount,
                       &d.aecDivergenceCount, &d.averageErle, &d.roomDetection, &d.roomDetectionConfidence,
                       &d.micDecayNumMics, &d.micDecayMaxGain})
        *v = kNotAvailable;
    std::fill(std::begin(d.selectedBeam), std::end(d.selectedBeam), kNotAvailable);
    std::fill(std::begin(d.selectedBeamResidency), std::end(d.selectedBeamResidency), kNotAvailable);
    std::fill(std::begin(d.dominantBeamSwitches), std::end(d.dominantBeamSwitches), kNotAvailable);
    return d;
}

AsrDiagnosticsRecord asrRecordOf(const voxdsp::tAFEDiagData &d) {
    static_assert(voxdsp::kDiagBeamSlots == kDiagSlots, "both sides keep eight beam slots");
    AsrDiagnosticsRecord r;
    r.snrAtWakeWord = d.snrAtWakeWord;
    r.musicState = d.music;
    r.ttsState = d.tts;
    r.alarmState = d.alarmTimer;
    r.speakerVolume = d.speakerVolume;
    r.beamChangeCount = d.beamChangeCount;
    r.aecDivergenceCount = d.aecDivergenceCount;
    r.averageErle = d.averageErle;
    r.roomDetection = d.roomDetection;
    r.roomDetectionConfidence = d.roomDetectionConfidence;
    r.micCompensationMics = d.micDecayNumMics;
    r.micCompensationMaxGain = d.micDecayMaxGain;
    for (int32_t i = 0; i < kDiagSlots; ++i) {
        r.beam[i] = d.selectedBeam[i];
        r.residency[i] = d.selectedBeamResidency[i];
        r.switches[i] = d.dominantBeamSwitches[i];
        std::copy(std::begin(d.mergedBeamWeights[i]), std::end(d.mergedBeamWeights[i]), r.weights[i]);
    }
    return r;
}

VoipDiagnosticsRecord voipRecordOf(const voxdsp::VoipDiagnosticsData &data) {
    VoipDiagnosticsRecord r;
    r.valid = static_cast<uint8_t>(static_cast<uint32_t>(data.words[kValidWord]) & kLowByte);
    for (const VoipWordField &f : kVoipFields) r.*(f.field) = data.words[f.word];
    return r;
}

}  // namespace asp
