/*
 * Reads a factor from the environment and multiplies the time limits of tests by it.
 */
#include "port/testing/eventually.h"

#include <cstdlib>

namespace port {
namespace testing {

double timeScale() {
    const char *text = std::getenv("UJO_TEST_TIME_SCALE");
    if (!text || !*text) return 1.0;
    char *end = nullptr;
    double factor = std::strtod(text, &end);
    // Trailing text, zero, negatives and NaN mean no scaling; the negated comparison is what
    // catches NaN.
    if (end == text || *end != '\0' || !(factor > 0.0)) return 1.0;
    return factor;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds limit) {
    return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(limit.count()) * timeScale()));
}

}  // namespace testing
}  // namespace port
