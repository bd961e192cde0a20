/*
 * Filters several microphones into several beams with a short FIR over past frames in each band.
 * The constructor sorts two coefficient sets into the vector layout; process() shifts each new
 * frame into a per-microphone history shared by the beams, then sums the filtered microphones for
 * each beam. Since process() advances that history, it must run once per frame. A mode change or
 * reset() empties the history but leaves the coefficients loaded.
 */
#include "voxdsp/fixed_beamformer.h"

#include <algorithm>
#include <cstring>

#include "voxdsp/afe_log.h"
#include "voxdsp/vector_kernels.h"

namespace voxdsp {
namespace {

// Without playback the result is 0 whatever the device. flagB counts only for device types outside
// the two listed groups: type 8 gives 2, while type 1 with flagB gives 3.
int32_t modeFor(bool playing, bool flagB, int32_t deviceType) {
    if (!playing) return 0;
    switch (deviceType) {
        case 2:
        case 4:
        case 8:
        case 128:
            return 2;
        case 16:
        case 32:
        case 64:
            return 4;
        default:
            return flagB ? 3 : 1;
    }
}

}  // namespace

FBF_V2::FBF_V2(const ConfSBBeamFormerV2 &record, int32_t numBands, int32_t normalFloats, int32_t diffusedFloats)
    : taps_(static_cast<int32_t>(record.m_numTaps)), mics_(record.m_numMics),
      beams_(static_cast<int32_t>(record.m_numBeams)), groups_(numBands / kBinsPerVcplx) {
    history_.assign(static_cast<size_t>(mics_ * groups_ * taps_), vcplx{});
    relay(record.normalNoise, normalFloats, normal_, "NormalNoise");
    relay(record.diffusedNoise, diffusedFloats, diffused_, "DiffusedNoise");
}

// The order is beam, microphone, group, tap: with 2 microphones, 3 groups and 4 taps, beam 1,
// microphone 0, group 2 starts at ((1·2 + 0)·3 + 2)·4 = 32.
size_t FBF_V2::tapIndex(int32_t beam, int32_t mic, int32_t group) const {
    return (static_cast<size_t>(beam * mics_ + mic) * groups_ + group) * taps_;
}

void FBF_V2::relay(const float *source, int32_t floats, std::vector<vcplx> &set, const char *name) {
    const int32_t bands = groups_ * kBinsPerVcplx;
    const int64_t expected = 2LL * taps_ * bands * mics_ * beams_;
    set.assign(static_cast<size_t>(beams_ * mics_ * groups_ * taps_), vcplx{});
    if (source == nullptr) floats = 0;
    if (floats != expected)
        afeLog("FBF_V2: %s coefficients hold %d values, expected %lld\n", name, floats,
               static_cast<long long>(expected));
    for (int32_t b = 0; b < beams_; ++b)
        for (int32_t k = 0; k < mics_; ++k)
            for (int32_t n = 0; n < bands; ++n)
                for (int32_t t = 0; t < taps_; ++t) {
                    const int64_t at = 2 * (((static_cast<int64_t>(b) * mics_ + k) * bands + n) * taps_ + t);
                    // The loops visit the source in rising order, so once one pair lies past the
                    // end all later ones do too; the rest of the set stays zero.
                    if (at + 1 >= floats) return;
                    vcplx &block = set[tapIndex(b, k, n / kBinsPerVcplx) + t];
                    block.re[n % kBinsPerVcplx] = source[at];
                    block.im[n % kBinsPerVcplx] = source[at + 1];
                }
}

void FBF_V2::reset() {
    std::fill(history_.begin(), history_.end(), vcplx{});
    alternateSet = false;
}

void FBF_V2::setMode(bool playing, bool flagA, bool flagB, bool flagC, int32_t deviceType) {
    playing_ = playing;
    flagA_ = flagA;
    flagB_ = flagB;
    flagC_ = flagC;
    const int32_t mode = modeFor(playing, flagB, deviceType);
    // Past frames are dropped only when the mode number changes: going from device type 2 to 4
    // during playback keeps them.
    if (mode != mode_) std::fill(history_.begin(), history_.end(), vcplx{});
    mode_ = mode;
}

void FBF_V2::process(const Frame<vcplx> &microphones, Frame<vcplx> &beams) {
    // Below one tap the byte count of the shift would be negative and wrap to a huge size.
    if (taps_ < 1) return;
    for (int32_t k = 0; k < mics_; ++k)
        for (int32_t g = 0; g < groups_; ++g) {
            vcplx *h = history_.data() + static_cast<size_t>(k * groups_ + g) * taps_;
            // Source and target overlap, which memmove allows. Slot t then holds the frame from t
            // calls ago.
            std::memmove(h + 1, h, static_cast<size_t>(taps_ - 1) * sizeof(vcplx));
            h[0] = microphones.at(k, g);
        }
    const std::vector<vcplx> &set = alternateSet ? normal_ : diffused_;
    for (int32_t b = 0; b < beams_; ++b)
        for (int32_t g = 0; g < groups_; ++g) {
            vcplx acc{};
            for (int32_t k = 0; k < mics_; ++k) {
                vcplx part;
                neonV4cplxMAC32f(&part, history_.data() + static_cast<size_t>(k * groups_ + g) * taps_,
                                 set.data() + tapIndex(b, k, g), taps_);
                for (int32_t lane = 0; lane < kBinsPerVcplx; ++lane) {
                    acc.re[lane] += part.re[lane];
                    acc.im[lane] += part.im[lane];
                }
            }
            beams.at(b, g) = acc;
        }
}

}  // namespace voxdsp
