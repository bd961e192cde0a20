// The output of one python reference script (numpy/scipy under Debian's
// python), run once per test binary and cached in the build tree. The
// script writes every signal it makes and every expected result as raw
// little-endian arrays: NAME.f32, NAME.f64 or NAME.i32.
#ifndef VOXDSP_TESTS_DSP_REFERENCE_H
#define VOXDSP_TESTS_DSP_REFERENCE_H

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace voxdsp_test {

class DspReference {
public:
    explicit DspReference(const std::string &script);
    std::vector<float> f32(const std::string &name) const;
    std::vector<double> f64(const std::string &name) const;
    std::vector<int32_t> i32(const std::string &name) const;
    double scalar(const std::string &name) const;

private:
    std::string dir_;
};

// One instance per script for the whole test binary.
const DspReference &reference(const std::string &script);

// RMS of (actual − expected) divided by the RMS of expected (0 when both are
// zero); sizes must match.
double relativeError(const std::vector<double> &expected, const std::vector<float> &actual);
double relativeError(const std::vector<double> &expected, const std::vector<double> &actual);

// True when both arrays hold the same bits; names the first difference.
::testing::AssertionResult sameBits(const std::vector<float> &expected, const float *actual, size_t count);

}  // namespace voxdsp_test

#endif
