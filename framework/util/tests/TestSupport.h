// The library's own test helpers: whether a metrics record was written, and
// a fixture on a temporary device root that outlives the records. The
// general helpers (temporary device root, log capture, bounded waits) come
// from port/testing.
#ifndef VANTORUTIL_TEST_SUPPORT_H
#define VANTORUTIL_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

namespace vutiltest {

// Whether a metrics record of the library from `source` counts `counter`
// once, with the string "reason" when one is given. Records are written in
// the background, possibly by another process, so this waits a while.
bool counted(const std::string& source, const std::string& counter, const std::string& reason = "");

// A test on a temporary device root, its log captured. The library counts
// failures on the process's metrics queue, written in the background: the
// fixture waits for every queued record before the root goes, or a late one
// would make the root's folders anew and leave them behind.
class RootedTest : public ::testing::Test {
protected:
    void TearDown() override;

    port::testing::TempRoot root;
    port::testing::LogCapture log;
};

}  // namespace vutiltest

#endif
