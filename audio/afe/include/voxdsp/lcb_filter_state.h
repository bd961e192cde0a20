// Filter state of the LCB beam former (and of the ABF, built the same way):
// for every group of four bands, numMics × coefficient-count four-lane
// complex values, plus the sizes the processing walks them with.
#ifndef VOXDSP_LCB_FILTER_STATE_H
#define VOXDSP_LCB_FILTER_STATE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "voxdsp/conf_filterbank_beam.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API LcbFilterState {
public:
    // Band count, microphones, source beams, the coefficient array (kept,
    // not copied) and the coefficient count per microphone. Negative counts
    // are taken as 0.
    LcbFilterState(int32_t numBands, int32_t numMics, int32_t numSourceBeams, const float *coefficients,
                   int32_t numCoefs);
    explicit LcbFilterState(const ConfSBBeamFormerLCB &record);

    int32_t bandGroups() const { return static_cast<int32_t>(groups_.size()); }
    // numMics × numCoefs zeroed values, 32-byte aligned.
    vcplx *group(int32_t g) { return groups_[g].get(); }
    const vcplx *group(int32_t g) const { return groups_[g].get(); }

    int32_t numMics = 0;
    int32_t numSourceBeams = 0;
    const float *coefficients = nullptr;
    int32_t valuesPerBeam = 0;   // numMics × numCoefs
    int32_t valuesAllBeams = 0;  // valuesPerBeam × numSourceBeams

private:
    struct Free {
        void operator()(vcplx *block) const;
    };
    std::vector<std::unique_ptr<vcplx, Free>> groups_;
};

}  // namespace voxdsp

#endif
