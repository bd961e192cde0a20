// Volume levelling records: automatic volume levelling with its volume
// tables and optional table file, and noise-dependent volume control.
#ifndef VOXDSP_CONF_LEVELLING_H
#define VOXDSP_CONF_LEVELLING_H

#include <cstdint>

#include "voxdsp/aligned_buffer.h"
#include "voxdsp/conf_mbcl.h"
#include "voxdsp/json_tree.h"
#include "voxdsp_export.h"

namespace voxdsp {

constexpr int32_t kVolumeSteps = 31;  // volume steps 0 to 30

namespace AutomaticVolumeLeveling {
// Content classes FB, video and music.
enum ContentClass { kFb = 0, kVideo = 1, kMusic = 2, kClasses = 3 };
struct Config {
    static constexpr float kUnset = -1.0f;
    bool bypass = false;
    bool bypassLimiter = true;
    bool enableForTTS = false;
    float gainOffsetdB = 0;
    float attackTime[kClasses] = {kUnset, kUnset, kUnset};
    float releaseTime[kClasses] = {kUnset, kUnset, kUnset};
    float downCompRatio[kClasses] = {kUnset, kUnset, kUnset};
    float downCompThresh[kClasses] = {1.0f, 1.0f, 1.0f};
    float upCompRatio[kClasses] = {kUnset, kUnset, kUnset};
    float upCompThresh[kClasses] = {1.0f, 1.0f, 1.0f};
    float nzGateRatio[kClasses] = {kUnset, kUnset, kUnset};
    float nzGateThresh[kClasses] = {1.0f, 1.0f, 1.0f};
    AlignedBuffer maxGain[kClasses];
    int32_t loudnessHpfHz = 0;
    float expanderThreshDb = 0;
    ConfLimiter fullBandLimiter;
};
}  // namespace AutomaticVolumeLeveling

// Tables are caller-owned int buffers: music and TTS of 31 entries, percent of any length.
VOXDSP_API int parseAvlConfig(const JsonNode *node, AutomaticVolumeLeveling::Config *config, AlignedBuffer *musicTable,
                              AlignedBuffer *ttsTable, AlignedBuffer *percentTable);
// Reads row `row` (a title and 31 integers) of a comma-separated table file
// at a device path; 0 when it cannot be opened.
VOXDSP_API int readAvlVolumeTableFile(const char *path, int32_t row, AlignedBuffer *table);

struct ConfNDVC {
    bool bypass = false;
    float attackTime = 0, releaseTime = 0, shortAttackTime = 0, attackHoldTime = 0, minNoiseFreq = 0,
          maxNoiseFreq = 0, nominalQuietLevel = 0, maxGainStep = 0, voipFarEndSNRThresh = 0,
          voipFarEndPauseMaxDuration = 0, volumeHoldTime = 0, volumeHysteresisTime = 0;
    uint32_t maxVolume = 0, minVolume = 0, maxVolumeBoost = 0, mode = 0;
    float metricPeriod = 0, sensitivityFactor = 0;
    AlignedBuffer sensitivityTable, voip_volTab, music_volTab, TTS_volTab, default_volTab;
};
VOXDSP_API int parseNDVCConfig(const JsonNode *node, ConfNDVC *record);
VOXDSP_API int parseVoipFarEndConfig(const JsonNode *node, float *snrThreshold, float *pauseMaxDuration);

}  // namespace voxdsp

#endif
