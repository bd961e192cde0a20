// The boot-state query against a stand-in system service on a private bus.
#include "brackd/BootInfo.h"

#include "port/testbus.h"
#include "test_support.h"

#include <cstring>
#include <map>
#include <mutex>

namespace {

::testing::Environment *const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

/* "com.kiln42.system" publishing three string properties; an absent value
 * reads as an unknown property. */
class SystemService {
public:
    SystemService() {
        handle_ = MipcOpen("com.kiln42.system");
        if (!handle_) return;
        for (const char *name : {"booting", "updateTriggeredBoot", "updateBootActive"})
            MipcRegisterStringProperty(handle_, name, get, nullptr, this);
    }
    ~SystemService() {
        if (handle_) MipcClose(handle_);
    }
    bool ok() const { return handle_ != nullptr; }
    void set(const std::map<std::string, std::string> &values) {
        std::lock_guard<std::mutex> lock(mutex_);
        values_ = values;
    }

private:
    static int get(MipcHandleStruct *, const char *name, char *buffer, unsigned int *size, void *data) {
        auto *self = static_cast<SystemService *>(data);
        std::lock_guard<std::mutex> lock(self->mutex_);
        auto it = self->values_.find(name);
        if (it == self->values_.end()) return mipcErrNoSuchProperty;
        if (it->second.size() + 1 > *size) {
            *size = static_cast<unsigned>(it->second.size() + 1);
            return mipcErrBufferTooSmall;
        }
        std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
        return mipcErrNone;
    }

    MipcHandleStruct *handle_ = nullptr;
    std::mutex mutex_;
    std::map<std::string, std::string> values_;
};

TEST(BootInfo, SilentBootTable) {
    SystemService system;
    ASSERT_TRUE(system.ok());
    MipcHandleStruct *client = MipcOpen("com.kiln42.boottest");
    ASSERT_NE(client, nullptr);
    const struct {
        std::map<std::string, std::string> values;
        bool triggered, active, silent;
    } cases[] = {
        {{{"booting", "inprogress"}, {"updateTriggeredBoot", "yes"}, {"updateBootActive", "no"}}, true, false, true},
        {{{"booting", "inprogress"}, {"updateTriggeredBoot", "yes"}, {"updateBootActive", "yes"}}, true, true, false},
        {{{"booting", "inprogress"}, {"updateTriggeredBoot", "no"}, {"updateBootActive", "no"}}, false, false, false},
        {{{"booting", "inprogress"}, {"updateTriggeredBoot", "yes"}}, true, false, true},  // active unreadable
        {{{"booting", "inprogress"}, {"updateTriggeredBoot", "YES"}}, false, false, false},
        {{{"booting", "done"}, {"updateTriggeredBoot", "yes"}, {"updateBootActive", "no"}}, false, false, false},
        {{{"booting", "inprogress "}, {"updateTriggeredBoot", "yes"}}, false, false, false},
        {{{"updateTriggeredBoot", "yes"}, {"updateBootActive", "no"}}, false, false, false},  // booting lost
    };
    for (const auto &c : cases) {
        system.set(c.values);
        bool triggered = !c.triggered, active = !c.active;
        util::BootInfo::getBootInfo().collectBootParameters(client, triggered, active);
        EXPECT_EQ(triggered, c.triggered);
        EXPECT_EQ(active, c.active);
        EXPECT_EQ(util::BootInfo::getBootInfo().isSilentBoot(client), c.silent);
    }
    MipcClose(client);
}

TEST(BootInfo, NoSystemServiceMeansNoSilentBoot) {
    MipcHandleStruct *client = MipcOpen("com.kiln42.boottest");
    ASSERT_NE(client, nullptr);
    bool triggered = true, active = true;
    util::BootInfo::getBootInfo().collectBootParameters(client, triggered, active);
    EXPECT_FALSE(triggered);
    EXPECT_FALSE(active);
    EXPECT_FALSE(util::BootInfo::getBootInfo().isSilentBoot(client));
    MipcClose(client);
}

TEST(BootInfo, LogsWhatItFound) {
    SystemService system;
    ASSERT_TRUE(system.ok());
    MipcHandleStruct *client = MipcOpen("com.kiln42.boottest");
    ASSERT_NE(client, nullptr);
    brackdtest::LogCapture log(0x2000000u | 0x800000u);
    system.set({{"booting", "inprogress"}, {"updateTriggeredBoot", "yes"}, {"updateBootActive", "no"}});
    EXPECT_TRUE(util::BootInfo::getBootInfo().isSilentBoot(client));
    EXPECT_EQ(log.starting("I BootInfo:collectBootParameters:updateTrigeredBoot=1,upDateBootActive=0:").size(), 1u);
    system.set({});
    EXPECT_FALSE(util::BootInfo::getBootInfo().isSilentBoot(client));
    EXPECT_EQ(log.starting("E BootInfo:collectBootParametersFailed:reason=bootPropertyLost:").size(), 1u);
    MipcClose(client);
}

}  // namespace
