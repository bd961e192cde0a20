// A timed acquisition that ends by itself rewrites the process's state file
// from the timer thread, maybe long after the folder's owner removed it (a
// test's device tree, gone when its test ended): the folder is not made
// again then, while a call of the process still makes it.
#include "pwr_timer.h"
#include "pwr_timer_clock.h"
#include "pwrsvc.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kTimedMs = 1000;
// Falls due after the acquisition's end: the service runs due callbacks
// one at a time, earliest deadline first, so once the witness's has run the
// expiry's has too.
constexpr uint64_t kWitnessMs = 2 * kTimedMs;

bool isFolder(const std::string &path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A one-shot timer of the service that ends timed acquisitions, run to say
// that every callback due before it has run.
class Witness {
public:
    Witness() { EXPECT_EQ(pwr_timer_new(&slot_, 0, PWR_TIMER_ONESHOT, &Witness::ran, this), 0); }
    ~Witness() { pwr_timer_delete(&slot_); }
    Witness(const Witness &) = delete;
    Witness &operator=(const Witness &) = delete;

    int start(uint64_t ms) { return pwr_timer_start(&slot_, ms); }
    bool waitRan() {
        return port::testing::eventually([this] { return ran_.load(); }, 10000ms);
    }

private:
    static void ran(void *context) { static_cast<Witness *>(context)->ran_ = true; }
    pwr_timer_struct slot_{};
    std::atomic<bool> ran_{false};
};

struct RemovedCase {
    const char *name;
    const char *removed;  // device folder removed while the acquisition runs; null: none
};

void PrintTo(const RemovedCase &c, std::ostream *os) { *os << (c.removed ? c.removed : "nothing removed"); }

class PwrSvcExpiry : public ::testing::TestWithParam<RemovedCase> {
protected:
    // Host paths joined by hand: TempRoot::at would make the folders this
    // test looks for.
    std::string host(const std::string &devicePath) const { return root_.path() + devicePath; }
    std::string stateFile() const { return host("/data/power/" + std::to_string(getpid()) + ".json"); }
    // This process's state file, parsed; false when absent or unreadable.
    bool readState(rapidjson::Document &doc) const {
        std::ifstream in(stateFile());
        if (!in) return false;
        std::stringstream ss;
        ss << in.rdbuf();
        doc.Parse(ss.str().c_str());
        return !doc.HasParseError() && doc.IsObject();
    }

    port::testing::TempRoot root_{"pwx"};
};

}  // namespace

TEST_P(PwrSvcExpiry, EndOfATimedAcquisitionRewritesOnlyAFolderStillThere) {
    const char *removed = GetParam().removed;
    // On the service's manual clock both the acquisition's end and the
    // witness fall due at the one step the test makes.
    pwr_timer::ManualClock clock;
    pwr_res *h = pwr_res_open("expiring", 1);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(pwr_res_acquire(h, kTimedMs), 0);
    rapidjson::Document doc;
    ASSERT_TRUE(readState(doc));
    ASSERT_EQ(doc["resources"][0]["refcount"].GetInt(), 1);
    if (removed) std::filesystem::remove_all(host(removed));

    Witness witness;
    ASSERT_EQ(witness.start(kWitnessMs), 0);
    clock.advance(std::chrono::milliseconds(kWitnessMs));
    ASSERT_TRUE(witness.waitRan());

    if (removed) {
        EXPECT_FALSE(isFolder(host(removed))) << removed << " made again by the expiry";
        EXPECT_FALSE(isFolder(host("/data/power")));
    } else {
        ASSERT_TRUE(readState(doc)) << "the expiry left no state file";
        const auto &r = doc["resources"][0];
        EXPECT_EQ(r["refcount"].GetInt(), 0);
        EXPECT_EQ(r["timed_remaining_ms"].Size(), 0u);
    }

    // A call of the process makes the folder again, as ever.
    ASSERT_EQ(pwr_res_acquire(h, 0), 0);
    ASSERT_TRUE(readState(doc)) << "a call made no state file";
    EXPECT_EQ(doc["resources"][0]["refcount"].GetInt(), 1);
    EXPECT_EQ(pwr_res_close(h), 0);
}

INSTANTIATE_TEST_SUITE_P(Folders, PwrSvcExpiry,
                         ::testing::Values(RemovedCase{"NoneRemoved", nullptr},
                                           RemovedCase{"PowerRemoved", "/data/power"},
                                           RemovedCase{"DataRemoved", "/data"}),
                         [](const ::testing::TestParamInfo<RemovedCase> &info) { return info.param.name; });
