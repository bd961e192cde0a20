#include "voxdsp/lcb_filter_state.h"

#include <algorithm>
#include <cstdint>

#include "voxdsp/aligned_buffer.h"

namespace voxdsp {

namespace {

constexpr size_t kStateAlignment = 32;
constexpr int32_t kBandsPerGroup = 4;

int32_t atLeastZero(int32_t value) { return std::max<int32_t>(value, 0); }

// Product of two non-negative counts, held at the largest int32 rather than
// wrapping; a state that large cannot be allocated anyway.
int32_t countProduct(int32_t a, int32_t b) {
    const int64_t product = static_cast<int64_t>(a) * b;
    return static_cast<int32_t>(std::min<int64_t>(product, INT32_MAX));
}

}  // namespace

void LcbFilterState::Free::operator()(vcplx *block) const { afeAlignedFree(block); }

LcbFilterState::LcbFilterState(int32_t numBands, int32_t mics, int32_t sourceBeams, const float *coefs,
                               int32_t numCoefs)
    : numMics(atLeastZero(mics)), numSourceBeams(atLeastZero(sourceBeams)), coefficients(coefs) {
    valuesPerBeam = countProduct(numMics, atLeastZero(numCoefs));
    valuesAllBeams = countProduct(valuesPerBeam, numSourceBeams);
    const int32_t count = atLeastZero(numBands) / kBandsPerGroup;
    groups_.reserve(count);
    const int64_t bytes = static_cast<int64_t>(valuesPerBeam) * static_cast<int64_t>(sizeof(vcplx));
    for (int32_t g = 0; g < count; ++g)
        groups_.emplace_back(static_cast<vcplx *>(afeAlignedAlloc(bytes, kStateAlignment)));
}

LcbFilterState::LcbFilterState(const ConfSBBeamFormerLCB &r)
    : LcbFilterState(r.m_nBands, r.m_nMics, r.m_nSourceBeams, r.m_coefs, r.m_nCoefs) {}

}  // namespace voxdsp
