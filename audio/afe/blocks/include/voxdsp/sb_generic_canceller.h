// The adaptive sub-band canceller engine: removes from each adapted input
// the part linearly predictable from its reference channels, one band group
// (four sub-bands, one vcplx) at a time, with a leaky normalised LMS filter
// per (input, reference slot, band). Several configured cancellers are fused
// into one engine whose slots all adapt against one common error. The
// interference canceller, the adaptive beam former and the echo cancellers
// derive from it and drive the per-group loop.
#ifndef VOXDSP_SB_GENERIC_CANCELLER_H
#define VOXDSP_SB_GENERIC_CANCELLER_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "voxdsp/conf_canceller.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

constexpr int32_t kMaxCancellerRefChannels = 128;

struct GenCancelerInfo {
    int32_t m_refIdxStart = 0;
    int32_t m_nTotRefCh = 0;
    int32_t refsPerInput = 0;
    int32_t firstSlot = 0;
};

struct UseRefInfo {
    uint8_t m_enable = 1;
    float regularisation = 0.0f;
    int32_t m_refSource = 1;  // 1: the reference frame; 0: the engine's input buffer
    int32_t m_refIndex = 0;
    int32_t index = 0;
};

struct RefInfo {
    uint8_t enable = 1;
    uint8_t adapt = 1;
    int32_t stepSizeType = SS_DISABLED;
    int32_t groupLo = 0;
    int32_t groupHi = -1;
    float leakyFactor = 1.0f;
    int32_t canceller = 0;
};

struct AdaptedInputInfo {
    uint8_t enable = 1;
    int32_t inIndex = 0;
    std::vector<int32_t> slotRef;  // UseRefInfo per slot, -1 when none
};

struct SBCancellerPairState {
    float stepConfigured[kBinsPerVcplx] = {};
    float stepEffective[kBinsPerVcplx] = {};
    std::vector<vcplx> taps;  // oldest tap first
    vcplx estimate{};
    vcplx scaledError{};
    float gain[kBinsPerVcplx] = {1.0f, 1.0f, 1.0f, 1.0f};
};

struct SBCancellerRefState {
    float alpha[kBinsPerVcplx] = {};
    float beta[kBinsPerVcplx] = {};
    std::vector<vcplx> ring;  // T + 2 entries
    int32_t writePosition = 0;
    float power[kBinsPerVcplx] = {};
    float normaliser[kBinsPerVcplx] = {};
    int32_t taps = 0;
};

struct SBCancellerInputError {
    vcplx error{};
};

struct SBCancellerBandGroup {
    std::vector<SBCancellerPairState> pairs;  // input × m_nRefsPerInput + slot
    std::vector<SBCancellerRefState> refs;    // per UseRefInfo
    std::vector<SBCancellerInputError> errors;
    std::vector<vcplx> previousInput;
    float mask[kBinsPerVcplx] = {};
};

class VOXDSP_API SBGenericCanceller {
public:
    SBGenericCanceller() = default;
    virtual ~SBGenericCanceller() = default;
    SBGenericCanceller(const SBGenericCanceller &) = delete;
    SBGenericCanceller &operator=(const SBGenericCanceller &) = delete;

    void init(const ConfSBGenericCanceller &record);
    virtual void setEnabled(bool flag);

    // One band group of one frame; inputs, references and outputs are the
    // group's consecutive channels. Returns whether adaptation ran.
    bool adaptGroup(const vcplx *input, const vcplx *references, vcplx *output, vcplx *auxOutput, int32_t group,
                    int32_t count, int32_t perInputEnable);
    void updateStepSizeAecOriginal(int32_t group);
    // The "SS_ABF_ORIGINAL" control over all groups, once per frame (only
    // while adapting and active); reads the smoothed lane powers that the
    // block keeps with trackLanePower.
    void updateStepSizeAbfOriginal();
    // Bands first … last (inclusive) form the step-size-control range.
    void setStepControlRange(int32_t firstBand, int32_t lastBand);

    // p = |x|² per lane of source[g × stride + c]; smoothed = α·smoothed + (p − α·p).
    static void trackLanePower(const vcplx *source, float *instantaneous, float *smoothed, int32_t firstGroup,
                               int32_t groupCount, int32_t channelCount, float alpha, int32_t channelStride);
    // Per channel c: Σ lanes of bands first … last of buffer (groups × channels, group-major).
    static void sumBandRangePower(const float *buffer, float *result, int32_t groups, int32_t channels,
                                  int32_t firstBand, int32_t lastBand);
    // Per channel c: Σ of the four lanes of `group`, at result[group + c × groups].
    static void sumGroupLanePower(const float *buffer, float *result, int32_t groups, int32_t channels,
                                  int32_t group);

    void resetAdaptiveState();
    void fullReset();
    // Asks for the filters to be cleared at the start of the next frame,
    // which then passes through; safe from another thread.
    void requestFilterReset();
    // Logs the engine's counts and every reference slot's stage settings.
    void dumpSettings() const;

    // Settings of the owning block.
    float energyFloor = 0.0f;
    float stepControlRegularisation = 0.0f;
    float stepReductionScale = 1.0f;

    // Read access for the owning blocks and the tests.
    int32_t groups() const { return m_nGroups; }
    int32_t refsPerInput() const { return m_nRefsPerInput; }
    int32_t inputsToAdapt() const { return m_nInputsToAdapt; }
    const std::vector<UseRefInfo> &useRefInfo() const { return m_useRefInfo; }
    const std::vector<AdaptedInputInfo> &adaptedInputs() const { return m_adaptedInputs; }
    const std::vector<RefInfo> &refInfo() const { return m_refInfo; }
    const SBCancellerBandGroup &bandGroup(int32_t g) const { return m_groups[g]; }
    SBCancellerBandGroup &bandGroup(int32_t g) { return m_groups[g]; }
    void setInputDelay(bool on) { m_inputDelay = on; }
    void setAdapt(bool on) { m_adapt = on; }
    bool adaptMaster() const { return m_adapt; }
    // Per adapted input: whether its pairs adapt when a block gates per input.
    void setInputAdapt(int32_t input, bool on) { m_inputAdapt[input] = on ? 1 : 0; }
    // Lane powers (groups × channels × 4, group-major) for trackLanePower.
    float *inputPower() { return m_inputPower.data(); }
    float *inputPowerSmoothed() { return m_inputPowerSmoothed.data(); }
    float *outputPower() { return m_outputPower.data(); }
    float *outputPowerSmoothed() { return m_outputPowerSmoothed.data(); }
    // The "SS_ABF_ORIGINAL" averages of (slot, adapted input).
    float abfAverageA(int32_t slot, int32_t input) const { return m_abfA[slot * m_nInputsToAdapt + input]; }
    float abfAverageB(int32_t slot, int32_t input) const { return m_abfB[slot * m_nInputsToAdapt + input]; }

protected:
    void buildCancellerTopology(const ConfSBGenericCanceller &record);
    // On band group 0: reads the adaptation-enable flag under the lock and
    // latches it as the frame flag, cleared instead when a filter reset was
    // requested (the request is then taken and clearFilters runs). Returns
    // the frame flag.
    bool latchFrameFlag(int32_t group);
    virtual void clearFilters() { resetAdaptiveState(); }
    std::vector<RefInfo> &refInfoMutable() { return m_refInfo; }
    std::vector<AdaptedInputInfo> &adaptedInputsMutable() { return m_adaptedInputs; }
    std::vector<UseRefInfo> &useRefInfoMutable() { return m_useRefInfo; }
    bool inputDelay() const { return m_inputDelay; }
    int32_t inputs() const { return m_nInputs; }
    int32_t references() const { return m_nRefs; }
    uint8_t inputAdaptFlag(int32_t input) const { return m_inputAdapt[input]; }

private:
    void designCanceller(const ConfSBGenericCanceller &record, int32_t c);
    void passThrough(const vcplx *input, vcplx *output, vcplx *auxOutput);
    void updateReferences(SBCancellerBandGroup &group, const vcplx *input, const vcplx *references);
    void estimateSlot(SBCancellerPairState &pair, const RefInfo &slot, SBCancellerRefState &ref);

    int32_t m_nBands = 0;
    int32_t m_nGroups = 0;
    int32_t m_nInputs = 0;
    int32_t m_nRefs = 0;
    int32_t m_nInputsToAdapt = 0;
    int32_t m_nGenCancelers = 0;
    int32_t m_nRefsPerInput = 0;
    int32_t m_nTotRefCh = 0;
    std::vector<GenCancelerInfo> m_genCancelers;
    std::vector<UseRefInfo> m_useRefInfo;
    std::vector<RefInfo> m_refInfo;
    std::vector<AdaptedInputInfo> m_adaptedInputs;
    std::vector<SBCancellerBandGroup> m_groups;
    std::vector<uint8_t> m_inputAdapt;
    std::vector<float> m_inputPower, m_inputPowerSmoothed, m_outputPower, m_outputPowerSmoothed;
    std::vector<vcplx> m_cancellerSums;
    std::vector<float> m_abfA, m_abfB;  // per (slot, adapted input)
    int32_t m_stepBandFirst = 0, m_stepBandLast = -1;  // per-group scratch, one per generic canceller

    bool m_enabled = true;
    std::atomic<bool> m_adapt{true};  // also written by the control thread
    bool m_active = true;
    bool m_resetRequested = false;
    bool m_inputDelay = false;
    std::mutex m_enableLock;
};

}  // namespace voxdsp

#endif
