/*
 * Serves light readings from a script file, gated by an open flag. The three getters share one
 * helper, which checks the flag under the mutex, then parses the file and copies out the one
 * number asked for. Opening only tests that the file can be opened and keeps no handle, so a
 * malformed script still opens and fails at the reading.
 */
#include "ujohal_als.h"

#include <port/port_path.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

namespace {

constexpr int kOk = 0;
constexpr int kFail = -1;
constexpr const char *kLuxFile = "/data/alshal/lux";

// The values index the array readScript fills, so they must follow the order of the numbers in the
// file.
enum Reading { kLux = 0, kMin = 1, kMax = 2 };

std::mutex g_mutex;
bool g_open = false;

// Reads the three numbers of the script; false when absent or malformed.
bool readScript(double values[3]) {
    std::ifstream in(port::path(kLuxFile));
    return in && (in >> values[0] >> values[1] >> values[2]);
}

int reading(Reading which, void *out) {
    if (!out) return kFail;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_open) return kFail;
    }
    double values[3];
    if (!readScript(values)) return kFail;
    // memcpy puts no alignment demand on the caller's untyped buffer.
    std::memcpy(out, &values[which], sizeof(double));
    return kOk;
}

}  // namespace

extern "C" int ujoAmbientLightSensorHal_open(void) {
    std::ifstream in(port::path(kLuxFile));
    if (!in) return kFail;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_open = true;
    return kOk;
}

extern "C" int ujoAmbientLightSensorHal_close(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_open) return kFail;
    g_open = false;
    return kOk;
}

extern "C" int ujoAmbientLightSensorHal_getLux(void *out) { return reading(kLux, out); }
extern "C" int ujoAmbientLightSensorHal_getMinLux(void *out) { return reading(kMin, out); }
extern "C" int ujoAmbientLightSensorHal_getMaxLux(void *out) { return reading(kMax, out); }
