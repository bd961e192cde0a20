// Element-wise routines of the FlexBF blocks over their fixed sizes (128
// bins, 16 frames, 512 samples, 16000 samples); variable selections carry a
// size record {rows, columns} whose first field is the count.
#ifndef FLEXBF_FIXED_VECTORS_H
#define FLEXBF_FIXED_VECTORS_H

#include <cstdint>

#include "flexbf/complex_kernels.h"
#include "voxdsp_export.h"

namespace flexbf {

VOXDSP_API void absValues16000(const float *src, float *dst);
VOXDSP_API float meanOf16000(const float *src);
VOXDSP_API void meanOf16Rows(const float *src, float *dst);
VOXDSP_API float mean128(const float *v);
VOXDSP_API float mean3(const float *v);
VOXDSP_API double maskFraction128(const uint8_t *mask);
VOXDSP_API double maskCount128(const uint8_t *mask);
VOXDSP_API float sumN(const float *v, const SizeRecord &size);
VOXDSP_API void log10Values128(float *v);
VOXDSP_API void log10Value(float *x);
VOXDSP_API void powersOf10(const float *src, const SizeRecord &size, float *dst, SizeRecord *sizeOut);
VOXDSP_API void squares512(const float *src, float *dst);
VOXDSP_API void sqrtN(float *v, const SizeRecord &size);
VOXDSP_API void divideN(const float *num, const SizeRecord &size, const float *den, float *dst, SizeRecord *sizeOut);
VOXDSP_API void copyN(const float *src, const SizeRecord &size, float *dst, SizeRecord *sizeOut);
VOXDSP_API void replicate3(const float *src, const SizeRecord &size, float *dst, SizeRecord *sizeOut);
VOXDSP_API void replicate16Int(const int32_t *src, const SizeRecord &size, int32_t *dst, SizeRecord *sizeOut);
VOXDSP_API void replicate25(const float *src, float *dst);
VOXDSP_API void replicate16x32(const float *src, float *dst);

}  // namespace flexbf

#endif
