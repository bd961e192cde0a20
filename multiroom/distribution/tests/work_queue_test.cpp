// The distribution manager's work queue: posted work runs in order on its
// thread, priority work first, only while the manager runs; its posts reach
// the pipeline manager; a task may stop the manager or let go of its last
// owner.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "oxad/AudioDistributionManager.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/Vp.h"
#include "oxad/testing/TestOSInterface.h"
#include "oxad/testing/TestPipeline.h"
#include "port/testing/eventually.h"

namespace Oxad {
namespace test {
namespace {

// The queue itself, reachable from the test.
class OpenDistribution : public AudioDistributionManager {
public:
    using AudioDistributionManager::post;
};

// Every test gets its own runtime as a member of the fixture, so it is built before the test body
// starts and is destroyed only after the managers local to that body are gone.
class DistributionWorkTest : public ::testing::Test {
protected:
    DistributionWorkTest() : runtime(false) {}

    EngineRuntime runtime;
};

TEST_F(DistributionWorkTest, WorkRunsInOrderWithPriorityWorkFirst) {
    OpenDistribution d;
    // A queue that is not running refuses the task, and post() reports that with false; the same
    // holds again after stop() at the end of the test.
    EXPECT_FALSE(d.post([] {})) << "not running yet";
    d.run();
    EXPECT_TRUE(d.isRunning());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> blocking;
    std::mutex mutex;
    std::vector<std::string> order;
    auto note = [&](const char *name) {
        // The name is captured by value because it is a parameter of the outer lambda and is gone
        // once that returns; the mutex and the vector live in the test body and can be taken by
        // reference.
        return [&, name] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(name);
        };
    };
    // Occupies the queue's thread until the test releases it, so that the order seen below comes
    // from the queue and not from how fast the posts were made.
    ASSERT_TRUE(d.post([&] {
        blocking.set_value();
        released.wait();
    }));
    // From here on the thread is known to sit inside the blocking task, so the three posts below
    // are all queued before one of them can run.
    blocking.get_future().wait();
    ASSERT_TRUE(d.post(note("a")));
    ASSERT_TRUE(d.post(note("b")));
    ASSERT_TRUE(d.post(note("urgent"), true));
    release.set_value();
    ASSERT_TRUE(port::testing::eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return order.size() == 3;
    }));
    // Reading without the lock is fine here: three tasks were posted to note a name and all three
    // have done so, so nothing writes to the vector any more.
    EXPECT_EQ(order, (std::vector<std::string>{"urgent", "a", "b"}));
    d.stop();
    EXPECT_FALSE(d.isRunning());
    EXPECT_FALSE(d.post([] {})) << "stopped";
}

TEST_F(DistributionWorkTest, ATaskMayStopTheManagerOrLetGoOfItsLastOwner) {
    auto d = std::make_shared<OpenDistribution>();
    d->run();
    std::promise<void> stopped;
    // The task runs on the manager's own thread, so stop() has to return without waiting for that
    // thread to end; the promise is set only once it has. The wait below is bounded so that a hang
    // shows as a failure.
    ASSERT_TRUE(d->post([&] {
        d->stop();
        stopped.set_value();
    }));
    EXPECT_EQ(stopped.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    auto owned = std::make_shared<OpenDistribution>();
    owned->run();
    std::promise<void> gone;
    // The pointer lives on the heap so that the task can destroy it at a moment of its choosing.
    // Once the local one is reset, this copy is the test's only remaining owner.
    std::shared_ptr<OpenDistribution> *holder = new std::shared_ptr<OpenDistribution>(owned);
    owned.reset();
    ASSERT_TRUE((*holder)->post([holder, &gone] {
        delete holder;  // the manager's last owner, on its own thread
        // The capture is read after the manager's destructor has returned, so the running task
        // must outlive the manager that queued it.
        gone.set_value();
    }));
    EXPECT_EQ(gone.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(DistributionWorkTest, ForcedDeletionReachesThePipelineManager) {
    auto manager = std::make_shared<AudioPipelineManager>(1024, 0);
    // The distribution manager is never handed the pipeline manager; the slot in Vp is the only
    // link the test sets up between the two.
    Vp::set<AudioPipelineManager>(Vp::mapm, manager);
    auto distribution = std::make_shared<AudioDistributionManager>();
    Vp::set<AudioDistributionManager>(Vp::madm, distribution);
    AudioPipeline::Identity id;
    id.clientId = ClientId::LineIn;
    id.contentId = "track";
    std::shared_ptr<AudioPipeline> p =
        manager->newAudioPipeline(AudioSource::udp(1), id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
    ASSERT_TRUE(p);
    // Kept for the log check, as the test lets go of the pipeline before the deletion has been
    // seen to happen.
    const unsigned pid = p->id();
    distribution->postForceDeletePipeline(p, false, false);
    EXPECT_EQ(manager->audioPipelines().size(), 1u) << "not running: only logged";
    distribution->run();
    distribution->postForceDeletePipeline(p, true, false);
    p.reset();
    EXPECT_TRUE(port::testing::eventually([&] { return manager->audioPipelines().empty(); }));
    EXPECT_TRUE(runtime.os().logged("processForceDeletePipeline:deleting " + std::to_string(pid), 3));
    distribution->stop();
    // The locator is process-wide, so the slots are emptied again for whichever test runs next.
    Vp::set<AudioDistributionManager>(Vp::madm, nullptr);
    Vp::set<AudioPipelineManager>(Vp::mapm, nullptr);
}

}  // namespace
}  // namespace test
}  // namespace Oxad
