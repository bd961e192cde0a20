// The base of the front end's signal blocks. A bypassed block copies its
// input frame's data and valid length to the output.
#ifndef VOXDSP_AFE_BLOCK_H
#define VOXDSP_AFE_BLOCK_H

#include <cstring>

#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API AfeBlock {
public:
    virtual ~AfeBlock() = default;
    virtual void process(const Frame<float> &input, Frame<float> &output) = 0;
    virtual void setBypass(bool flag) { bypass = flag; }
    virtual void reset() = 0;

    bool bypass = false;
};

// The bypass copy: every channel's storage (channels × capacity values of
// the smaller frame) and the valid length.
inline void copyFrame(const Frame<float> &input, Frame<float> &output) {
    const int32_t total = input.total < output.total ? input.total : output.total;
    if (input.data != output.data && total > 0)
        std::memmove(output.data, input.data, static_cast<size_t>(total) * sizeof(float));
    output.length = input.length;
}

}  // namespace voxdsp

#endif
