// Three helpers of the front end: the metadata embedder, which writes a small
// framed record into the least significant bits of the 16-bit microphone
// output (and the level measure that ignores those bits); the white-noise-gain
// reduction controller of the serial ARA stage, which decides how much of a
// parallel fixed beam former to mix in; and the playback signal power meter.
#ifndef VOXDSP_OUTPUT_METADATA_H
#define VOXDSP_OUTPUT_METADATA_H

#include <cstdint>
#include <memory>
#include <vector>

#include "voxdsp/conf_detector_eq.h"
#include "voxdsp/conf_filterbank_beam.h"
#include "voxdsp/fixed_beamformer.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

// Five 32-bit words filled by the microphone path.
struct MetadataRecord {
    uint32_t words[5] = {};
};

class VOXDSP_API MetadataEmbedder {
public:
    static constexpr int32_t kFrameTypes = 7;
    static constexpr int32_t kFrameSamples = 128;
    static constexpr uint8_t kSync = 0xA5;

    bool enabled = true;
    int32_t frameType = 0;  // 0..6; others write nothing

    // Writes the record into the low bits of the frame's first 128 samples
    // (in storage order); a frame of fewer samples is left untouched.
    void embedMetadata(Frame<int16_t> &pcm, const MetadataRecord &record) const;
    static uint8_t headerByte(int32_t type);
    static int32_t payloadBits(int32_t type);
};

// Mean of the squared samples with bit 0 cleared, as 10·log10 − 90 (integer
// part); −90 for silence.
VOXDSP_API int32_t pcmLevelDb(const Frame<int16_t> &pcm);

class VOXDSP_API WngReduction {
public:
    static constexpr int32_t kHistory = 15;
    static constexpr int32_t kSection = 125;

    // `coefficientFloats`: the length of the record's coefficient array.
    WngReduction(const ConfARAWNGReduction &record, int32_t coefficientFloats);

    // The parallel fixed beam former over the microphones' sub-band frame.
    void beamform(const Frame<vcplx> &in, Frame<vcplx> &out);
    // frameLength: the transform length whose bins the frame holds.
    void update(const Frame<vcplx> &frame, bool farEndActive, bool otherActive, bool forceParallel,
                int32_t probabilityCount, int32_t frameLength, const float *probabilities);
    float mainWeight() const { return m_weights[0]; }
    float parallelWeight() const { return m_weights[1]; }
    float smoothedPower() const { return m_smoothed; }

private:
    ConfARAWNGReduction m_config;
    std::unique_ptr<FBF_V2> m_parallel;
    float m_alpha = 0.0f;
    float m_smoothed = 0.0f;
    int32_t m_counts[3] = {};  // high, middle, low
    int32_t m_history[3][kHistory] = {};
    int32_t m_historyIndex = 0, m_historyFill = 0;
    int32_t m_sectionFrames = 0;
    float m_weights[2] = {1.0f, 0.0f};
};

class VOXDSP_API PlaybackSignalPower {
public:
    static constexpr int32_t kMsPerFrame = 8;

    PlaybackSignalPower(const PlaybackSignalPowerConfig &record, int32_t channels);
    // One frame (channels × length); returns the frame counter.
    int32_t process(const Frame<float> &frame);
    float rms(int32_t channel) const { return m_rms[channel]; }
    int32_t window() const { return m_window; }

private:
    bool m_enable = false;
    int32_t m_window = 1;
    int32_t m_frames = 0;
    std::vector<double> m_sums;
    std::vector<float> m_rms;
};

}  // namespace voxdsp

#endif
