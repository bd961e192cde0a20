/*
 * Turns the output of a python reference script into arrays that C++ tests can compare with. A
 * test gets the shared object from reference(), whose constructor has scriptOutput supply the
 * script's output folder, then reads arrays by name, the element type choosing the file extension.
 * The results go to relativeError for a tolerance or to sameBits for exact equality. A missing or
 * unreadable file marks the test as failed and yields an empty array, so the test goes on running.
 */
#include "dsp_reference.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "port/testing/script_output.h"

// The folder of dsp_ref.py, the helpers every script imports.
#ifndef DSP_HELPER_DIR
#define DSP_HELPER_DIR DSP_TEST_DIR
#endif

namespace voxdsp_test {
namespace {

template <typename T>
std::vector<T> readArray(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "missing reference " << path;
        return {};
    }
    // One read of the whole file: a character at a time, the unoptimised
    // stream iterators took a fifth of the scene tests' time.
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    // A failed tellg gives −1 and an empty file 0; both end as an empty array, with no read. The
    // division rounds down, so 10 bytes of floats give 2 values.
    std::vector<T> values(size > 0 ? static_cast<size_t>(size) / sizeof(T) : 0);
    if (!values.empty() && !in.read(reinterpret_cast<char *>(values.data()), values.size() * sizeof(T))) {
        ADD_FAILURE() << "unreadable reference " << path;
        return {};
    }
    return values;
}

template <typename A>
double relative(const std::vector<double> &expected, const std::vector<A> &actual) {
    // INFINITY makes a caller's upper bound fail too, and the early return keeps the loop inside
    // both arrays.
    if (expected.size() != actual.size()) {
        ADD_FAILURE() << "size " << actual.size() << " != expected " << expected.size();
        return INFINITY;
    }
    double error = 0.0;
    double power = 0.0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const double d = static_cast<double>(actual[i]) - expected[i];
        error += d * d;
        power += expected[i] * expected[i];
    }
    // The element counts of the two RMS values cancel, so plain sums suffice: expected {3, 4}
    // against {3, 5} gives sqrt(1 / 25) = 0.2. An all-zero reference has nothing to divide by, so
    // the absolute error is returned.
    if (power == 0.0) return std::sqrt(error);
    return std::sqrt(error / power);
}

}  // namespace

DspReference::DspReference(const std::string &script)
    : dir_(port::testing::scriptOutput(DSP_PYTHON, std::string(DSP_TEST_DIR) + "/" + script,
                                       {std::string(DSP_HELPER_DIR) + "/dsp_ref.py"}, DSP_REF_CACHE)) {}

std::vector<float> DspReference::f32(const std::string &name) const { return readArray<float>(dir_ + "/" + name + ".f32"); }
std::vector<double> DspReference::f64(const std::string &name) const {
    return readArray<double>(dir_ + "/" + name + ".f64");
}
std::vector<int32_t> DspReference::i32(const std::string &name) const {
    return readArray<int32_t>(dir_ + "/" + name + ".i32");
}
double DspReference::scalar(const std::string &name) const {
    const std::vector<double> v = f64(name);
    // NAN fails ordinary comparisons, so a missing scalar cannot pass a tolerance check.
    return v.empty() ? NAN : v[0];
}

const DspReference &reference(const std::string &script) {
    static std::map<std::string, std::unique_ptr<DspReference>> made;
    // operator[] inserts a null pointer for a new script, which the next line fills. The map is
    // static, so the returned reference stays valid between tests.
    std::unique_ptr<DspReference> &ref = made[script];
    if (!ref) ref.reset(new DspReference(script));
    return *ref;
}

double relativeError(const std::vector<double> &expected, const std::vector<float> &actual) {
    return relative(expected, actual);
}
double relativeError(const std::vector<double> &expected, const std::vector<double> &actual) {
    return relative(expected, actual);
}

::testing::AssertionResult sameBits(const std::vector<float> &expected, const float *actual, size_t count) {
    if (expected.size() != count)
        return ::testing::AssertionFailure() << "size " << count << " != expected " << expected.size();
    for (size_t i = 0; i < count; ++i) {
        // Comparing bytes is stricter than ==: 0.0 and −0.0 differ, while identical NaNs match.
        if (std::memcmp(&expected[i], &actual[i], sizeof(float)) != 0)
            return ::testing::AssertionFailure() << "first difference at " << i << ": " << actual[i] << " != "
                                                 << expected[i];
    }
    return ::testing::AssertionSuccess();
}

}  // namespace voxdsp_test
