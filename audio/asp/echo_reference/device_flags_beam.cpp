// The front end's device identifier and the thinned-out beam report.
#include <cstring>

#include "voxdsp/asp/echo_reference.h"

namespace asp {
namespace {

struct DeviceBit {
    uint32_t mask;
    uint32_t id;
};
constexpr DeviceBit kDeviceBits[] = {{0x2, 0x1},     {0x8, 0x2},     {0x4, 0x4},       {0x20000, 0x8},
                                     {0x80, 0x10},   {0x100, 0x20},  {0x200, 0x40},    {0x400, 0x80},
                                     {0x40000, 0x100}, {0x80000, 0x200}};
constexpr uint32_t kBeamLookEvery = 60;

}  // namespace

uint32_t toAfeDeviceId(uint32_t deviceMask) {
    uint32_t id = 0;
    for (const DeviceBit &bit : kDeviceBits)
        if (deviceMask & bit.mask) id |= bit.id;
    return id;
}

void BeamReporter::ReportBeam(int32_t beam) {
    const uint32_t seen = calls_++;
    if (seen < kBeamLookEvery) return;
    calls_ = 0;
    if (beam == lastBeam_) return;
    lastBeam_ = beam;
    uint8_t bytes[4];
    std::memcpy(bytes, &lastBeam_, sizeof(bytes));
    if (report_) report_(kEventBeamIndex, sizeof(bytes), bytes);
}

}  // namespace asp
