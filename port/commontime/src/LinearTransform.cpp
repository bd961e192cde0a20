/*
 * Brings a fraction to lowest terms in place; a null pointer leaves both values alone.
 */
#include "commontime/LinearTransform.h"

#include <numeric>

namespace android {

void LinearTransform::reduce(uint64_t *numerator, uint64_t *denominator) {
    if (!numerator || !denominator) return;
    uint64_t divisor = std::gcd(*numerator, *denominator);
    // The gcd is 0 only for 0/0, which stays as it is.
    if (divisor == 0) return;
    *numerator /= divisor;
    *denominator /= divisor;
}

}  // namespace android
