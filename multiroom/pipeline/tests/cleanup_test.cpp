// The pipeline manager's removal side: deletion before a bound, zombies
// kept and deleted, the excess limit, forced deletion and OXASP streams.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "oxad/AudioDistributionManager.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/Vp.h"
#include "oxad/testing/TestOSInterface.h"
#include "oxad/testing/TestPipeline.h"
#include "PipelineTestSupport.h"
#include "port/testing/eventually.h"

namespace Oxad {
namespace {

using test::TestPipeline;

// Drives a real AudioPipelineManager through the ways a pipeline can leave it and judges each by
// what is observable afterwards: ids still registered, ids invalidated, stops counted by the
// fetchers, logs and metrics. The Queue class takes the distribution manager's place and only
// records, so a forced deletion requested of it changes nothing until a test calls the manager
// itself. The fixture installs that queue before creating pipelines. The last test has its own
// manager subclass, which notes the thread each destruction finishes on.
class Queue : public AudioDistributionManager {
public:
    // Keeps the id and not the pointer, so the record never prolongs a pipeline's life.
    void postForceDeletePipeline(std::shared_ptr<AudioPipeline> p, bool, bool priority) override {
        std::lock_guard<std::mutex> lock(mutex);
        forceDeletes.push_back(p->id());
        EXPECT_TRUE(priority) << "ahead of ordinary work";
    }
    void invalidatePipeline(std::shared_ptr<AudioPipeline> p) override {
        std::lock_guard<std::mutex> lock(mutex);
        invalidated.insert(p->id());
    }
    std::mutex mutex;
    // A vector, so a repeated or misordered request would fail the comparison; the set below
    // ignores both.
    std::vector<unsigned> forceDeletes;
    std::set<unsigned> invalidated;
};

class PipelineCleanupTest : public ::testing::Test {
protected:
    PipelineCleanupTest() : runtime(false) {
        Vp::set<AudioDistributionManager>(Vp::madm, queue);
        manager.onInitializationComplete();
    }
    // The body runs before the members are destroyed, so the slot is already empty when the
    // manager goes, and the next test does not find this test's queue.
    ~PipelineCleanupTest() override { Vp::set<AudioDistributionManager>(Vp::madm, nullptr); }
    std::shared_ptr<AudioPipeline> create(ClientId client = ClientId::AudioPlayer, bool udp = false,
                                          uint32_t streamId = 0, bool source = false) {
        AudioPipeline::Identity id;
        id.clientId = client;
        // The counter rises first, so the ids run track-1, track-2 and so on, and a lookup by
        // content id can match one pipeline only.
        id.contentId = "track-" + std::to_string(++made);
        id.usingOxaspUdpTransport = udp;
        id.oxaspStreamId = streamId;
        id.localDeviceSource = source;
        auto p = manager.newAudioPipeline(AudioSource::udp(1), id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
        p->onOutputMimeType(0, "audio/opus");
        auto fetcher = std::make_shared<test::CountingFetcher>(p->fork(0));
        p->fetcher(0, fetcher);
        // Entries follow creation order, so fetchers[0] belongs to the first pipeline created. The
        // reference held here lets a test read the stop count after the pipeline has been deleted.
        fetchers.push_back(fetcher);
        return p;
    }
    std::set<unsigned> registered() const {
        std::set<unsigned> ids;
        for (const auto &p : manager.audioPipelines()) ids.insert(p->id());
        return ids;
    }
    static std::string idText(const std::shared_ptr<AudioPipeline> &p) { return std::to_string(p->id()); }

    // Declared first, so it is built before the queue and the manager and outlives both.
    test::EngineRuntime runtime;
    std::shared_ptr<Queue> queue = std::make_shared<Queue>();
    AudioPipelineManager manager{1024, 0};
    std::vector<std::shared_ptr<test::CountingFetcher>> fetchers;
    int made = 0;
};

// Ten pipelines cause no request; creating the eleventh asks for exactly one deletion, that of the
// first.
TEST_F(PipelineCleanupTest, TheEleventhPipelineHasTheOldestForceDeleted) {
    std::vector<std::shared_ptr<AudioPipeline>> all;
    for (int i = 0; i < 10; ++i) all.push_back(create());
    EXPECT_TRUE(queue->forceDeletes.empty());
    all.push_back(create());
    EXPECT_EQ(queue->forceDeletes, std::vector<unsigned>{all[0]->id()});
    EXPECT_TRUE(runtime.os().logged("AudioPipelineManager:initialize:too many pipelines, deleting id=" + idText(all[0]),
                                    2));
    EXPECT_EQ(manager.audioPipelines().size(), 11u) << "removed later, on the distribution manager's queue";
}

// Pipelines below the bound, of any cluster, but those kept: unlinked,
// invalidated, stopped and deleted; with deferral only those whose held-back
// download was discarded; a zombie never.
TEST_F(PipelineCleanupTest, DeletionBeforeABoundKeepsAndDefers) {
    auto a = create(), b = create(), c = create(), d = create();
    // The bound is exclusive, so d stays; b is below it but is named in the set to keep. That
    // leaves a and c to go.
    manager.deleteAudioPipelinesBefore(d->id(), nullptr, false, {b->id()});
    EXPECT_EQ(registered(), (std::set<unsigned>{b->id(), d->id()}));
    EXPECT_EQ(queue->invalidated, (std::set<unsigned>{a->id(), c->id()}));
    EXPECT_EQ(fetchers[0]->stops, 1);
    EXPECT_EQ(fetchers[1]->stops, 0);
    EXPECT_TRUE(manager.audioPipelineForContentId(a->contentId()).empty());

    auto e = create(), f = create();
    e->downloadAudioCallback([] {});
    manager.deleteAudioPipelinesBefore(f->id(), nullptr, true, {});
    EXPECT_EQ(registered(), (std::set<unsigned>{b->id(), d->id(), f->id()})) << "only e had a held-back download";
    // Deferral does not pass over b and d: they stay registered but are now marked as stopping.
    EXPECT_TRUE(b->isStopping() && d->isStopping());

    f->isZombie(true);
    // The largest 32-bit value puts the other ids below the bound. Without deferral b and d now
    // go, and only f's zombie state saves it.
    manager.deleteAudioPipelinesBefore(4294967295u, nullptr, false, {});
    EXPECT_EQ(registered(), std::set<unsigned>{f->id()}) << "the zombie stays";
}

TEST_F(PipelineCleanupTest, TheNewestPlayedZombieIsKeptWhenLocalDistributionStarts) {
    auto played = create(), neverPlayed = create(), otherClient = create(ClientId::Spotify);
    for (const auto &z : {played, neverPlayed, otherClient}) z->isZombie(true);
    auto next = create();
    // None of the three zombies has been set playing, the one named played included, so there is
    // no zombie to keep and the cleanup does not begin.
    manager.onLocalDistributionStarted(next, ZombieCleanupReason::Default);
    EXPECT_TRUE(next->localDistributionStarted());
    EXPECT_EQ(registered().size(), 4u) << "no zombie has played: none is cleaned up";

    runtime.os().holdClocks();
    auto replayed = create();
    // This sets it apart from the earlier zombies: with one that has played to keep, the older
    // ones of the same client can go.
    replayed->isPlaying(true);
    replayed->isZombie(true);
    auto newest = create();
    manager.onLocalDistributionStarted(newest, ZombieCleanupReason::URLChange);
    EXPECT_TRUE(runtime.os().logged(
        "AudioPipelineManager:onLocalDistributionStarted:Keeping zombie alive with id=" + idText(replayed), 3));
    // Of the six created, played and neverPlayed are gone. The Spotify zombie survives as another
    // client's, and next survives because it is no zombie.
    EXPECT_EQ(registered(), (std::set<unsigned>{otherClient->id(), next->id(), replayed->id(), newest->id()}));
    EXPECT_TRUE(runtime.os().logged("Deleting Zombie pipeline id=" + idText(played) + " reason=URLChange", 3));
    // Two zombies were just deleted for URLChange, yet no kill metric was sent; the
    // CivetPoolExhaust call below does send one.
    EXPECT_TRUE(runtime.os().metricsNamed("ZombiePipelineKill").empty());

    // Every client's older zombies go when the HTTP server ran out of threads.
    manager.deleteZombiePipelinesBefore(newest, ZombieCleanupReason::CivetPoolExhaust, {});
    EXPECT_EQ(registered(), (std::set<unsigned>{next->id(), newest->id()}));
    const auto kills = runtime.os().metricsNamed("ZombiePipelineKill");
    ASSERT_EQ(kills.size(), 1u);
    EXPECT_EQ(kills[0].value, 2);
    // The totals describe the state before the deletion: four registered, two of them zombies
    // (otherClient and replayed). Being kept earlier does not protect replayed here.
    EXPECT_EQ(kills[0].dimensions.at("TotalPipelineCount"), "4");
    EXPECT_EQ(kills[0].dimensions.at("ZombiePipelineCount"), "2");
    EXPECT_EQ(kills[0].dimensions.at("ZombiePiepelineKillReason"), "CivetPoolExhaust");
    manager.deleteZombiePipelinesBefore(newest, ZombieCleanupReason::CivetPoolExhaust, {});
    EXPECT_EQ(runtime.os().metricsNamed("ZombiePipelineKill").back().value, 0) << "counted also when none went";
}

TEST_F(PipelineCleanupTest, TheEndOfLocalDistributionSendsTheNextDownloadAndDeletesAZombie) {
    auto playing = create(), next = create();
    int sent = 0;
    next->downloadAudioCallback([&] { ++sent; });
    manager.onLocalDistributionComplete(playing);
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(registered().size(), 2u) << "a live pipeline stays";
    playing->isZombie(true);
    // The same call as before; only the zombie flag has changed, and now the pipeline is removed.
    manager.onLocalDistributionComplete(playing);
    EXPECT_EQ(registered(), std::set<unsigned>{next->id()});
    EXPECT_TRUE(playing->isTearDownExpected(0));
}

TEST_F(PipelineCleanupTest, OnlyAForcedDeletionClearsTheActivePipelineAndTheLastLetsTheWakeLockGo) {
    auto a = create(), b = create();
    // Two pipelines exist but the lock is held once, so it is not counted per pipeline.
    EXPECT_EQ(runtime.os().osWakeLockHeld("general"), 1);
    manager.maybeActivatePipeline(a, false);
    manager.deleteAudioPipeline(a);
    // An ordinary deletion leaves a as the active pipeline, even though it has been deleted.
    EXPECT_EQ(manager.activePipeline(), a);
    manager.maybeActivatePipeline(b, true);
    manager.forceDeleteAudioPipeline(b);
    EXPECT_FALSE(manager.activePipeline());
    EXPECT_EQ(fetchers[1]->stops, 1);
    EXPECT_TRUE(b->isTearDownExpected(0));
    EXPECT_TRUE(runtime.os().logged("AudioPipelineManager:deleteAudioPipeline:no more pipelines", 3));
    EXPECT_EQ(runtime.os().osWakeLockHeld("general"), 0);
    manager.forceDeleteAudioPipeline(nullptr);
}

TEST_F(PipelineCleanupTest, ReceivedOxaspStreamsCloseAndTheSourcesOwnStays) {
    auto received = create(ClientId::AudioPlayer, true, 11);
    auto other = create(ClientId::AudioPlayer, true, 12);
    auto own = create(ClientId::AudioPlayer, true, 13, true);
    manager.closeOXASPStreamAt(12, 5, 960);
    EXPECT_FALSE(manager.audioPipelineForStreamId(12));
    // No pipeline has stream 99; the call must simply return.
    manager.closeOXASPStreamAt(99, 0, 0);
    manager.closeAllOXASPReceiverStreams();
    EXPECT_FALSE(manager.audioPipelineForStreamId(11));
    EXPECT_EQ(manager.audioPipelineForStreamId(13), own);
    EXPECT_EQ(registered().size(), 3u) << "closed streams keep their pipelines registered";
    // Stream 12 was closed on its own, which did not invalidate its pipeline; closing all receiver
    // streams invalidated the one still open.
    EXPECT_EQ(queue->invalidated, std::set<unsigned>{received->id()});

    // Unlike the stream closing above, this reaches the source's own pipeline too.
    manager.reportLocalClearCluster(nullptr);
    for (const auto &p : manager.audioPipelines()) EXPECT_TRUE(p->isTearDownExpected(0));
}

class DestructionRecorder : public AudioPipelineManager {
public:
    void onPipelineDestructionFinished(unsigned id) override {
        std::lock_guard<std::mutex> lock(mutex);
        threads[id] = std::this_thread::get_id();
        changed.notify_all();
    }
    // Returns false after 30 seconds instead of hanging. The predicate is tested before waiting,
    // so destructions that finished earlier are still counted.
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return threads.size() >= count; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::map<unsigned, std::thread::id> threads;
};

// Whoever lets a pipeline go last only queues its destruction: every
// pipeline is destroyed on the one destruction thread.
TEST(PipelineDestructionTest, PipelinesAreDestroyedOnTheDestructionThread) {
    test::EngineRuntime runtime(false);
    auto manager = std::make_shared<DestructionRecorder>();
    Vp::set<AudioPipelineManager>(Vp::mapm, manager);
    std::vector<unsigned> ids;
    for (int i = 0; i < 2; ++i) {
        AudioPipeline::Identity id;
        id.clientId = ClientId::LineIn;
        id.contentId = "track-" + std::to_string(i);
        // The local reference ends with each iteration, on the test's thread, after the manager
        // has been told to drop the pipeline. The thread comparisons below therefore show that
        // destruction was handed over.
        auto p = manager->newAudioPipeline(AudioSource::udp(1), id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
        ids.push_back(p->id());
        manager->forceDeleteAudioPipeline(p);
    }
    ASSERT_TRUE(manager->waitFor(2));
    // Both entries have arrived and no third pipeline was made, so the map is no longer changing
    // when it is read here without the lock.
    EXPECT_NE(manager->threads.at(ids[0]), std::this_thread::get_id());
    EXPECT_EQ(manager->threads.at(ids[0]), manager->threads.at(ids[1]));
    EXPECT_TRUE(runtime.os().logged("AudioPipelineManager:pipelineQueuedForDestruction:id=" + std::to_string(ids[1]), 3));
    // The destruction thread may hold the manager's last reference: the
    // manager then goes on that thread, whose pool it owns.
    Vp::set<AudioPipelineManager>(Vp::mapm, nullptr);
    std::weak_ptr<DestructionRecorder> gone = manager;
    manager.reset();
    EXPECT_TRUE(port::testing::eventually([&] { return gone.expired(); }));
}

}  // namespace
}  // namespace Oxad
