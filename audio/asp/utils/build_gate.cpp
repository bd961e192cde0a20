/*
 * Decides whether debug features may run and remembers the answer under a mutex. Build tags that
 * are set and lack release-keys allow them; otherwise ro.nonship must be 1. Later property changes
 * go unnoticed until the test reset.
 */
#include <cutils/properties.h>

#include <cstring>
#include <mutex>

#include "voxdsp/asp/asp_utils.h"

namespace asp {
namespace {

std::mutex gateMutex;
bool gateKnown = false;
bool gateOpen = false;

bool computeGate() {
    char tags[PROPERTY_VALUE_MAX] = {};
    property_get("ro.build.tags", tags, "");
    if (tags[0] != '\0' && std::strstr(tags, "release-keys") == nullptr) return true;
    char nonship[PROPERTY_VALUE_MAX] = {};
    property_get("ro.nonship", nonship, "");
    return std::strcmp(nonship, "1") == 0;
}

}  // namespace

bool isDebugBuildAllowed() {
    std::lock_guard<std::mutex> lock(gateMutex);
    if (!gateKnown) {
        gateOpen = computeGate();
        gateKnown = true;
    }
    return gateOpen;
}

void resetBuildTypeGateForTest() {
    std::lock_guard<std::mutex> lock(gateMutex);
    gateKnown = false;
}

}  // namespace asp
