/*
 * Checks the clock region at two levels. The fixture tests run CommonClockStorage over a plain
 * byte buffer and read raw offsets, which pins the layout as well as the results of the calls. The
 * last test runs a service, a writer and a reader as separate processes and takes the verdict from
 * their exit statuses.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commontime/CommonClockStorage.h"
#include "port/testing/child.h"
#include "port/testing/unix_socket.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

namespace {

using android::CommonClockStorage;

class CommonClockStorageTest : public ::testing::Test {
protected:
    // Declared ahead of storage_, which is built on it. The 8-byte alignment suits the 64-bit
    // fields, such as those at offsets 24 and 32.
    alignas(8) uint8_t region_[CommonClockStorage::kSize] = {0};
    CommonClockStorage storage_{region_};
    int32_t index() const {
        int32_t v;
        std::memcpy(&v, region_ + 232, 4);
        return v;
    }
};

TEST_F(CommonClockStorageTest, EmptyAndZeroFilledRegions) {
    int64_t base = 1, skew = 1;
    double drift = 1;
    // Zero-filled, as the service creates it: entry 0 of zeros is in force.
    EXPECT_EQ(storage_.getSkewAndDrift(&base, &skew, &drift), 0);
    EXPECT_EQ(base, 0);
    EXPECT_EQ(skew, 0);
    uint64_t freq = 0;
    EXPECT_EQ(storage_.getLocalFreq(&freq), CommonClockStorage::kNotInitialised);
    // Zero-filled and reset are different states: the same read that gave 0 above reports kNoData
    // from here on.
    storage_.reset();
    EXPECT_EQ(storage_.getSkewAndDrift(&base, &skew, &drift), CommonClockStorage::kNoData);
    EXPECT_EQ(storage_.getDriftAdjustment(&drift), CommonClockStorage::kNoData);
    EXPECT_EQ(storage_.getSkewAdjustment(&skew), CommonClockStorage::kNoData);
    bool valid = true;
    // Starts as true and 7, so the expected false and 0 can only come from the call writing them.
    uint32_t timeline = 7;
    EXPECT_EQ(storage_.isCommonTimeValid(&valid, &timeline), 0);
    EXPECT_FALSE(valid);
    EXPECT_EQ(timeline, 0u);
    int64_t out = 0;
    EXPECT_EQ(storage_.commonTimeToLocalTime(5, &out), CommonClockStorage::kNoData);
}

TEST_F(CommonClockStorageTest, RingStartsAtOneAndWraps) {
    storage_.reset();
    storage_.init(1000000000);
    std::vector<int32_t> indices;
    // Nine entries go through eight slots: the eighth lands in slot 0 and the ninth reuses slot 1.
    // Quarters are exact in binary, so 9 / 4.0 can be compared with 2.25 for equality.
    for (int k = 1; k <= 9; ++k) {
        storage_.setSkewAndDrift(k, 10 * k, k / 4.0);
        indices.push_back(index());
    }
    EXPECT_EQ(indices, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 0, 1}));
    int64_t base, skew;
    double drift;
    ASSERT_EQ(storage_.getSkewAndDrift(&base, &skew, &drift), 0);
    EXPECT_EQ(base, 9);
    EXPECT_EQ(skew, 90);
    EXPECT_EQ(drift, 2.25);
    // From a zero-filled index the first entry also goes to 1.
    alignas(8) uint8_t fresh[CommonClockStorage::kSize] = {0};
    // Two short-lived objects over the same bytes: the value set through one is read through the
    // other, so the state lives in the region.
    CommonClockStorage(fresh).setSkewAdjustment(42);
    int32_t skewIndex;
    std::memcpy(&skewIndex, fresh + 376, 4);
    EXPECT_EQ(skewIndex, 1);
    int64_t adjustment = 0;
    EXPECT_EQ(CommonClockStorage(fresh).getSkewAdjustment(&adjustment), 0);
    EXPECT_EQ(adjustment, 42);
}

TEST_F(CommonClockStorageTest, FrequenciesAndConversions) {
    storage_.reset();
    storage_.init(19200000);
    uint64_t common = 0, local = 0, numerator = 0, denominator = 0;
    EXPECT_EQ(storage_.getCommonFreq(&common), 0);
    EXPECT_EQ(storage_.getLocalFreq(&local), 0);
    EXPECT_EQ(common, 1000000000u);
    EXPECT_EQ(local, 19200000u);
    // The tick-to-nanosecond ratio is stored in lowest terms: 1000000000 / 19200000, divided
    // through by 1600000, is 625 / 12.
    std::memcpy(&numerator, region_ + 24, 8);
    std::memcpy(&denominator, region_ + 32, 8);
    EXPECT_EQ(numerator, 625u);
    EXPECT_EQ(denominator, 12u);

    storage_.setSkewAndDrift(1000, 5000, 0.0);  // a plain shift by the skew
    int64_t ticks = 0, back = 0;
    // Taking off the skew leaves 1000000000 ns, and times 12 / 625 that is 19200000 ticks.
    ASSERT_EQ(storage_.commonTimeToLocalTime(1000000000 + 5000, &ticks), 0);
    EXPECT_EQ(ticks, 19200000);
    ASSERT_EQ(storage_.localTimeToCommonTime(19200000, &back), 0);
    EXPECT_EQ(back, 1000000000 + 5000);

    // The drift is in parts per million of the distance from the base: 3e12 - 2e12 = 1e12 ns,
    // times 40e-6, is 40000000 ns.
    CommonClockStorage::TimeSyncData d{int64_t(2e12), int64_t(-3e9), 40.0};
    int64_t localNs = 0, commonNs = 0;
    CommonClockStorage::commonToLocalNs(d, int64_t(3e12), &localNs);
    EXPECT_EQ(localNs, int64_t(3e12) + int64_t(3e9) - int64_t(1e12 * 40e-6));
    CommonClockStorage::localNsToCommon(d, localNs, &commonNs);
    // What remains is of second order, about 1e12 * 40e-6 * 40e-6 = 1600 ns, hence the tolerance
    // of 2000.
    EXPECT_NEAR(double(commonNs), 3e12, 2000.0);  // inverse to first order in the drift
}

// The writer (through the shared-memory service) and a reader are separate
// processes; the reader must only ever see whole entries, over many entries
// that change while it reads them.
TEST(CommonClockShmemTest, ReaderInAnotherProcessSeesOnlyWholeEntries) {
    port::testing::TempRoot root;
    setenv("SHMLIB_DISABLE_ONLOAD", "1", 1);
    // execl returns only when it fails, so 127 means the service binary could not be started.
    port::testing::Child shmd([] {
        execl(SHMD_PATH, SHMD_PATH, nullptr);
        return 127;
    });
    const std::string socket = root.at("/dev/socket/binder/kiln42.service.shm");
    // The writer tries to set up the region just once and exits with 3 on failure, so the service
    // has to be listening first.
    ASSERT_TRUE(port::testing::waitForUnixSocket(socket));
    port::testing::Process writer({PROBE_PATH, "write", "0"});
    // Printed after the writer's init succeeded; the reader likewise gives up at once if it cannot
    // open the region.
    ASSERT_EQ(writer.waitLine("ready"), "ready");
    port::testing::Process reader({PROBE_PATH, "read", "100000"});
    // The reader finishes while the writer is still publishing. Closing the writer's input first
    // would stop new entries, and the reader would spin short of its 100000 until the timeout.
    const int read = reader.wait(std::chrono::milliseconds(60000));
    writer.closeInput();
    const int wrote = writer.wait(std::chrono::milliseconds(10000));
    EXPECT_TRUE(WIFEXITED(read) && WEXITSTATUS(read) == 0) << read;
    EXPECT_TRUE(WIFEXITED(wrote) && WEXITSTATUS(wrote) == 0) << wrote;
    shmd.kill(15);
}

}  // namespace
