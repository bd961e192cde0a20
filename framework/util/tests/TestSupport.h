// The library's own test helper: whether a metrics record was written. The
// general helpers (temporary device root, log capture, bounded waits) come
// from port/testing.
#ifndef VANTORUTIL_TEST_SUPPORT_H
#define VANTORUTIL_TEST_SUPPORT_H

#include <string>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

namespace vutiltest {

// Whether a metrics record of the library from `source` counts `counter`
// once, with the string "reason" when one is given. Records are written in
// the background, possibly by another process, so this waits a while.
bool counted(const std::string& source, const std::string& counter, const std::string& reason = "");

}  // namespace vutiltest

#endif
