// Fractions of the common-time clock arithmetic (frequency ratios).
#ifndef PORT_COMMONTIME_LINEARTRANSFORM_H
#define PORT_COMMONTIME_LINEARTRANSFORM_H

#include <cstdint>

namespace android {

struct LinearTransform {
    // Divides numerator and denominator by their greatest common divisor.
    // A zero numerator leaves 0/1; both zero are left as they are.
    static void reduce(uint64_t *numerator, uint64_t *denominator);
};

}  // namespace android

#endif
