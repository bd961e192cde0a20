// Runs the microphone path over WAV files: the microphones and the echo
// references are read frame by frame, processASRToPCM16 cleans them with the
// "AFE.cfg" of a configuration folder, and the 16-bit output and the
// per-microphone echo-cancelled signals are written as WAV files.
//
//   afe_wav_driver CONFIG_DIR MIC.wav REF.wav OUT.wav AEC.wav [FRAME]
//
// FRAME is the ASR frame in samples at the 16 kHz processing rate (128).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "voxdsp/audio_front_end.h"
#include "voxdsp/wav_reader.h"
#include "voxdsp/wav_writer.h"

namespace {

constexpr int32_t kProcessingRate = 16000;
constexpr int32_t kDefaultFrame = 128;

int usage() {
    std::fprintf(stderr, "usage: afe_wav_driver CONFIG_DIR MIC.wav REF.wav OUT.wav AEC.wav [FRAME]\n");
    return 2;
}

bool load(const char *path, voxdsp::WavData *data) {
    std::string error;
    if (voxdsp::readWavFile(path, data, &error)) return true;
    std::fprintf(stderr, "%s: %s\n", path, error.c_str());
    return false;
}

// Samples of `data` per ASR frame: the frame scaled to the file's rate.
int32_t perFrame(const voxdsp::WavData &data, int32_t frame) {
    return static_cast<int32_t>(static_cast<int64_t>(frame) * data.sampleRate / kProcessingRate);
}

void fill(const voxdsp::WavData &data, int64_t first, voxdsp::Frame<float> &frame) {
    for (int32_t c = 0; c < frame.channels; ++c)
        for (int32_t j = 0; j < frame.capacity; ++j)
            frame.at(c, j) = data.samples[static_cast<size_t>(c * data.frames + first + j)];
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 6 || argc > 7) return usage();
    const int32_t frame = argc == 7 ? std::atoi(argv[6]) : kDefaultFrame;
    if (frame <= 0) return usage();
    voxdsp::WavData mic, ref;
    if (!load(argv[2], &mic) || !load(argv[3], &ref)) return 1;
    voxdsp::AfeConfiguration config;
    config.asrFrameLength = frame;
    config.processingLength = frame;
    config.numMics = mic.channels;
    config.numRefs = ref.channels;
    config.numSpeakers = ref.channels;
    config.processingRate = kProcessingRate;
    config.micRate = mic.sampleRate;
    config.refRate = ref.sampleRate;
    config.speakerRate = ref.sampleRate;
    config.configDirectory = std::string(argv[1]) + "/";
    config.configFileName = "AFE.cfg";
    std::unique_ptr<voxdsp::AudioFrontEndBase> afe(voxdsp::CreateAFE());
    voxdsp::AfeConfigResult result;
    if (!afe->configure(config, &result)) {
        std::fprintf(stderr, "%s/AFE.cfg: the configuration cannot be parsed\n", argv[1]);
        return 1;
    }
    const int32_t micLength = perFrame(mic, frame), refLength = perFrame(ref, frame);
    if (micLength <= 0 || refLength <= 0) {
        std::fprintf(stderr, "sample rates below the processing rate's frame\n");
        return 1;
    }
    voxdsp::WavWriter out, aec;
    if (!out.open(argv[4], 1, 2, voxdsp::kWavFormatPcm, kProcessingRate) ||
        !aec.open(argv[5], mic.channels, 4, voxdsp::kWavFormatFloat, kProcessingRate)) {
        std::fprintf(stderr, "cannot write the outputs\n");
        return 1;
    }
    voxdsp::Frame<float> m(mic.channels, micLength), r(ref.channels, refLength), aecFrame(mic.channels, frame);
    voxdsp::Frame<int16_t> out16(1, frame);
    std::vector<float> interleaved(static_cast<size_t>(mic.channels) * frame);
    int64_t frames = 0;
    for (; (frames + 1) * micLength <= mic.frames && (frames + 1) * refLength <= ref.frames; ++frames) {
        fill(mic, frames * micLength, m);
        fill(ref, frames * refLength, r);
        afe->processASRToPCM16(m, r, out16, aecFrame, 0);
        for (int32_t j = 0; j < frame; ++j)
            for (int32_t c = 0; c < mic.channels; ++c) interleaved[static_cast<size_t>(j * mic.channels + c)] = aecFrame.at(c, j);
        if (!out.write(out16.data, sizeof(int16_t) * frame) ||
            !aec.write(interleaved.data(), sizeof(float) * interleaved.size())) {
            std::fprintf(stderr, "cannot write the outputs\n");
            return 1;
        }
    }
    out.close();
    aec.close();
    std::printf("frames %lld\n", static_cast<long long>(frames));
    return 0;
}
