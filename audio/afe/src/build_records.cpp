/*
 * Writes configuration records to the log as aligned name and value lines, one function per record
 * type. The functions only read their argument, and none depends on another having run. Labels are
 * fixed text and do not always match the field they show, so searching by label may not lead to
 * the field.
 */
#include "voxdsp/build_records.h"

#include "voxdsp/afe_log.h"

namespace voxdsp {

void printCancellerStageSettings(const CancellerStageSettings &s) {
    afeLog("m_cancel        = %d\n", s.cancel);
    afeLog("m_adapt         = %d\n", s.adapt);
    afeLog("m_stepSizeType  = %d\n", s.stepSizeType);
    afeLog("m_adaptBandLo   = %d\n", s.adaptBandLo);
    afeLog("m_adaptBandHi   = %d\n", s.adaptBandHi);
    afeLog("m_leakyFactor   = %0.10f\n", s.leakyFactor);
}

void printSBBeamFormerV2(const ConfSBBeamFormerV2 &r) {
    afeLog("ConfSBBeamFormerV2:\n");
    // Cast to a signed int to suit %d, as is the beam count below.
    afeLog("m_numTaps                  = %d\n", static_cast<int32_t>(r.m_numTaps));
    afeLog("m_numMics                  = %d\n", r.m_numMics);
    afeLog("m_numBeams                 = %d\n", static_cast<int32_t>(r.m_numBeams));
}

// The record is an array of words addressed by number, each read through f or u. Both the position
// and the choice of member must agree with the table in parseAECARAUtilsV2, which stores 19, 22
// and 23 through u. Words 0 to 12 are not logged here.
void printAECARAUtilsV2(const ConfAECARAUtilsV2 &r) {
    const auto f = [&r](int i) { return static_cast<double>(r.words[i].f); };
    const auto u = [&r](int i) { return static_cast<int32_t>(r.words[i].u); };
    afeLog("Conf AEC ARA Utils V2\n");
    afeLog("m_micAlpha                     = %.4f\n", f(13));
    afeLog("m_micBeta                      = %.4f\n", f(14));
    afeLog("m_micPowerHighThreshold        = %.6f\n", f(15));
    afeLog("m_micPowerLowThreshold         = %.6f\n", f(16));
    afeLog("m_micPowerBandStart            = %.4f\n", f(17));
    afeLog("m_micPowerBandEnd              = %.4f\n", f(18));
    afeLog("m_trainingDurationSeconds      = %d\n", u(19));
    afeLog("m_sectionProbabilityThreshold  = %.4f\n", f(20));
    afeLog("m_araProbabilityMargin         = %.4f\n", f(21));
    afeLog("m_totalNumLevels               = %d\n", u(22));
    afeLog("m_framesInOneSecond            = %d\n", u(23));
    afeLog("m_micPowerScaleFactor          = %.6f\n", f(24));
}

void printAECV2(const ConfAEC_V2 &r) {
    afeLog("\nConfAEC_V2\n");
    afeLog("m_numMics               = %d\n", r.numMics);
    afeLog("m_numRefs               = %d\n", r.numRefs);
    // This label shows fftLen; the two frequency labels below likewise show errStartFreq and
    // errStopFreq.
    afeLog("m_fftSize               = %d\n", r.fftLen);
    afeLog("m_tailLength            = %d\n", r.tailLength);
    afeLog("m_startFreqErr          = %f\n", static_cast<double>(r.errStartFreq));
    afeLog("m_stopFreqErr           = %f\n", static_cast<double>(r.errStopFreq));
}

void printGroupBeamMergerV2(const ConfGroupBeamMergerV2 &r) {
    afeLog("ConfGroupBeamMergerV2:\n");
    afeLog("m_numBeams                      = %d  \n", r.m_numBeams);
    afeLog("m_numBeamGroups                 = %d  \n", r.m_numBeamGroups);
    afeLog("m_numBeamsInGroup               = %d  \n", r.m_numBeamsInGroup);
    afeLog("m_groupMargin                   = %.4f\n", static_cast<double>(r.m_groupMargin));
    afeLog("m_groupFrameHoldThreshold       = %d\n", r.m_groupFrameHoldThreshold);
}

void printSpatialXTalkCanceler(const SpatialXTalkCancelerConfig &r) {
    afeLog("SpatialXTalkCancelerConfig:\n");
    afeLog("m_enable = %d\n", r.m_enable);
    // The string goes through a C-style variable argument list, so %s needs c_str() rather than
    // the std::string itself.
    afeLog("Filter type = %s\n", r.m_filterType.c_str());
}

}  // namespace voxdsp
