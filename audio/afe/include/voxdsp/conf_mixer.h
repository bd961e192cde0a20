// Records that route and scale playback channels: gain and delay stages, the
// channel mapper, matrix mixers, the channel remapper, speech enhancement,
// the battery-level threshold curve, the crossover ramp and output trims.
#ifndef VOXDSP_CONF_MIXER_H
#define VOXDSP_CONF_MIXER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "voxdsp/aligned_buffer.h"
#include "voxdsp/conf_equaliser.h"
#include "voxdsp_export.h"

namespace voxdsp {

struct ConfGain {
    bool bypass = false;
    int32_t frameLength = 0;
    int32_t numChannels = 0;
    // Gains stay in decibels and the sign is kept apart in invert. A linear factor is 10^(dB/20),
    // negated when inverted: 0 dB inverted becomes -1, and -6 dB about 0.5.
    AlignedBuffer gainsDb;
    AlignedByteBuffer invert;
};
VOXDSP_API void dumpGain(const ConfGain &record);


struct ConfChannelMapper {
    bool bypass = false;
    int32_t frameLength = 0;
    uint32_t numInputChannels = 0;
    uint32_t numOutputChannels = 0;
    // The stride is the output count. With 3 outputs, the gain from input 1 to output 2 is at 2 +
    // 1 * 3 = 5.
    std::vector<AlignedBuffer> useCaseGains;  // gain input k -> output j at j + k * outputs
};
VOXDSP_API int parseChannelMapper(const JsonNode *node, ConfChannelMapper *record);

struct ConfMatrixMixer {
    bool bypass = false;
    int32_t frameLength = 0;
    int32_t samplingRate = 0;
    int32_t numInputChannels = 0;
    int32_t numOutputChannels = 0;
    AlignedBuffer inputGains;  // linear
    int32_t numBiquads = 0;
    // The unique_ptr elements make this record impossible to copy; pass it by pointer or
    // reference.
    std::vector<std::unique_ptr<ConfParametricEQ>> crossovers;
    // Transposed against the channel mapper: here the stride is the input count. With 4 inputs,
    // the gain from input 1 to output 2 is at 1 + 2 * 4 = 9.
    AlignedBuffer mixerGains;  // input j, output i at j + i * inputs
    int32_t mixerRowLength = 0;
    int32_t mixerRows = 0;
    // AlignedBuffer does not carry its element type: it holds integers here and floats in the gain
    // members, so each buffer must be read as the type it was written with.
    AlignedBuffer outputDelays;  // ints
    AlignedBuffer outputGains;   // linear, negated where inverted
};
VOXDSP_API int parseMatrixMixer(const AfeConfigFile &config, const JsonNode *node, ConfMatrixMixer *record);

// Unlike ConfMatrixMixer, the input and output gains are ConfGain records, so they are still in
// decibels with separate invert flags and need converting before use.
struct ConfMatrixMixerV2 {
    bool bypass = false;
    int32_t frameLength = 0;
    int32_t samplingRate = 0;
    int32_t numInputChannels = 0;
    int32_t numOutputChannels = 0;
    ConfGain inputGain;
    ConfGain outputGain;
    ConfDelay outputDelay;
    // The delay from input j to output i is entry j of the delays in matrixDelays[i].
    std::vector<ConfDelay> matrixDelays;  // one per output, over the inputs
    int32_t numBiquads = 0;
    std::vector<std::unique_ptr<ConfParametricEQ>> crossovers;
    // One buffer per input-output path: 4 inputs and 3 outputs give 12, the last at 3 + 2 * 4 =
    // 11.
    std::vector<AlignedBuffer> biquads;  // input + output * inputs
    AlignedBuffer mixerGains;
    int32_t mixerRowLength = 0;
    int32_t mixerRows = 0;
};
VOXDSP_API int parseMatrixMixerV2(const AfeConfigFile &config, const JsonNode *node, ConfMatrixMixerV2 *record);

struct ChannelRemapperConfig {
    bool m_bypassChannelRemapper = false;
    float m_gainCompensationOffsetTTS_dB = 0;
    float m_gainCompensationOffsetMusicSingle_dB = 0;
    float m_gainCompensationOffsetMusicTuple_dB = 0;
};
VOXDSP_API int parseChannelRemapper(const JsonNode *node, ChannelRemapperConfig *record);

struct SpeechEnhancementConfig {
    ConfParametricEQ defaultEq;
    float m_spchEnhnCtrContentBoost_dB = 0;
    float m_spchEnhnLeftRightContentBoost_dB = 0;
    bool m_centerChannelAvailable = false;
    // The three channel indices default to 0, which is also a valid channel, so the index alone
    // cannot say that a centre channel is absent; m_centerChannelAvailable does.
    uint32_t m_spchEnhnCenterChannelIdx = 0;
    uint32_t m_spchEnhnLeftChannelIdx = 0;
    uint32_t m_spchEnhnRightChannelIdx = 0;
    int32_t m_numChannels = 0;
    int32_t m_playbackframeLength = 0;
    int32_t m_samplingRate = 0;
};
VOXDSP_API int parseSpeechEnhancement(const AfeConfigFile &config, const JsonNode *node,
                                      SpeechEnhancementConfig *record, int32_t numChannels, int32_t frameLength,
                                      int32_t samplingRate);

// Values start at 1, so a zeroed integer matches no type. The curve stores its type as a plain
// int32_t, which can hold numbers outside this enum.
enum InterpolationType : int32_t { kInterpolationStep = 1, kInterpolationLinear = 2, kInterpolationHermite = 3 };
struct ConfInterpolationCurve {
    int32_t type = kInterpolationStep;
    int32_t numPoints = 0;
    AlignedBuffer inputs;
    AlignedBuffer outputs;
};
// Returns nothing, so the caller can judge the outcome only from the contents of the curve, such
// as numPoints.
VOXDSP_API void parseInterpolationCurve(const JsonNode *node, const char *name, ConfInterpolationCurve *curve);

struct ConfBatteryLevelHandler {
    // Empty until assigned, so test it before use. Copies of the record share one curve, and a
    // change made through one shows in all.
    std::shared_ptr<ConfInterpolationCurve> levelToThreshold;
};
VOXDSP_API int parseBatteryLevelHandler(const JsonNode *node, ConfBatteryLevelHandler *record);

VOXDSP_API int parseCrossoverRamp(const JsonNode *node, float *value);
VOXDSP_API int parseOutputTrim(const JsonNode *node, float *gainDb);

}  // namespace voxdsp

#endif
