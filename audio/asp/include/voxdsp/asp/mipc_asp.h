// The service's face to other processes: "com.zephan.mzsp" on the
// property/event IPC. Properties become manager commands; the manager's
// events become IPC events.
#ifndef VOXDSP_ASP_MIPC_ASP_H
#define VOXDSP_ASP_MIPC_ASP_H

#include <cstdint>

#include "voxdsp_export.h"

namespace asp {

constexpr const char *kMzspServiceName = "com.zephan.mzsp";

// Creates and publishes the process's one instance (once); 0, or -1 when
// the IPC set-up failed (the instance is kept and not set up again).
VOXDSP_API int32_t createMzspInstance();
// Unpublishes and ends the instance (the service itself keeps it for the
// life of the process; a process whose bus goes first must leave it).
VOXDSP_API void destroyMzspInstance();

}  // namespace asp

#endif
