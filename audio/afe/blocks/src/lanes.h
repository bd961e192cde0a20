// Four float lanes as one value: the portable form of the vector unit's
// registers. Lane arithmetic is plain IEEE single precision, one rounding
// per operation (the kernels are compiled without contraction).
#ifndef VOXDSP_BLOCKS_LANES_H
#define VOXDSP_BLOCKS_LANES_H

#include <cstring>

namespace voxdsp {
namespace lanes {

typedef float v4f __attribute__((vector_size(16)));

inline v4f load(const float *p) {
    v4f v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
inline void store(float *p, v4f v) { std::memcpy(p, &v, sizeof(v)); }
inline v4f splat(float x) { return v4f{x, x, x, x}; }
// (v3, v0, v1, v2): lane k takes what lane k-1 held.
inline v4f rotate(v4f v) { return v4f{v[3], v[0], v[1], v[2]}; }

}  // namespace lanes
}  // namespace voxdsp

#endif
