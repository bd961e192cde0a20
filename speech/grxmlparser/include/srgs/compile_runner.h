// How the procedural interface runs a compile and reports it: on the
// calling thread, or on an interruptible worker under a time-out; and the
// metrics JSON handed to the client's metrics callback.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ravix_export.h"
#include "srgs/compiler_errors.h"

namespace srgs {

// With a negative time-out `body` runs here. Otherwise it runs on a new
// interruptible thread; after `timeoutMs` milliseconds (0: no wait) the
// thread is asked to stop at its next interruption point. The caller always
// waits for the worker to end, and the worker's error is raised here.
RAVIX_API void runWithTimeout(int32_t timeoutMs, const std::function<void()>& body);

// {"object_type_name": "smc_metrics", "object_type_version": 1,
//  "compile_metrics": {name: value narrowed to 32 bits, ...}} as compact text.
RAVIX_API std::string metricsJson(const std::vector<CompileMetric>& metrics);

}  // namespace srgs
