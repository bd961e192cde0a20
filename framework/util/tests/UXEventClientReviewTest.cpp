// A second UX event client on the same wrapper fails to create (the status
// event is subscribed already); the first client keeps hearing status events.
#include "vantorutil/UXEventClientLib.h"

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <vector>

using namespace corvane::util;
using port::testing::eventually;

namespace {

class StatusCount : public UXEventQueueObserverInterface {
public:
    void onEventStatusChanged(const std::string&, UxEventStatus) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_count++;
    }
    int count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    int m_count = 0;
};

TEST(UXEventClientCreate, FailedSecondClientLeavesTheFirstSubscribed) {
    port::testing::TempRoot root("uxrv");
    // The stand-in daemon runs while its standard input stays open.
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    port::testing::Child cued([&] {
        dup2(input[0], 0);
        close(input[1]);
        execl(VUTIL_PEER, VUTIL_PEER, "cued", static_cast<char*>(nullptr));
        return 127;
    });
    close(input[0]);
    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(wrapper && wrapper->initServer(10));
    auto first = UXEventClientLib::create(wrapper);
    ASSERT_TRUE(first);
    auto observer = std::make_shared<StatusCount>();
    first->addObserver(observer);
    // The daemon answers a play request with a status event.
    ASSERT_TRUE(eventually([&] { return first->sendPlayUXEvent("wake") && observer->count() >= 1; },
                           std::chrono::milliseconds(10000), std::chrono::milliseconds(50)));

    EXPECT_FALSE(UXEventClientLib::create(wrapper));

    int before = observer->count();
    ASSERT_TRUE(first->sendPlayUXEvent("wake"));
    EXPECT_TRUE(eventually([&] { return observer->count() > before; }));
    first.reset();
    wrapper->deInitServer();
    close(input[1]);
}

}  // namespace
