// The manager's accounting of audio in memory: the records the payload
// blocks' events make, the report, and the pipelines killed for holding
// too much audio.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "oxad/AudioDistributionManager.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/EngineConstants.h"
#include "oxad/Vp.h"
#include "oxad/testing/TestOSInterface.h"
#include "oxad/testing/TestPipeline.h"
#include "PipelineTestSupport.h"
#include "port/testing/eventually.h"

namespace Oxad {
namespace {

using test::TestPipeline;
// Checks how the manager turns the create, tag and delete events of payload blocks into bytes per
// pipeline id. The fixture makes the manager the blocks' observer, so making, tagging and freeing
// blocks queues events, which count only once drainAudioDataEvents() has run. logAudioData() then
// reports, purges and posts kills, which Queue collects. The last test lets the tracker thread
// drain instead. This constant is the id that untagged blocks are counted under; it is written as
// a subtraction because 2147483648 does not fit a 32-bit int.
constexpr int32_t kUntagged = -2147483647 - 1;
constexpr uint32_t kMiB = 1048576;

// Checks on every post that kills ask for priority but not for the head of the queue, and keeps
// the ids in posting order, so a test can compare which pipeline went first.
class Queue : public AudioDistributionManager {
public:
    void postForceDeletePipeline(std::shared_ptr<AudioPipeline> p, bool headOfQueue, bool priority) override {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_FALSE(headOfQueue);
        EXPECT_TRUE(priority);
        forceDeletes.push_back(p->id());
    }
    std::mutex mutex;
    std::vector<unsigned> forceDeletes;
};

class AudioAccountingTest : public ::testing::Test {
protected:
    AudioAccountingTest() : runtime(false) {
        Vp::set<AudioDistributionManager>(Vp::madm, queue);
        Vp::set<AudioPipelineManager>(Vp::mapm, manager);
        manager->onInitializationComplete();
        // Comes last, so events start to arrive only after the manager is registered and
        // initialized.
        Chunk::Data::installObserver(manager.get());
    }
    ~AudioAccountingTest() override {
        // Without an observer, the blocks still in `held` queue no delete events when the members
        // are destroyed after this body.
        Chunk::Data::removeObserver(manager.get());
        Vp::set<AudioDistributionManager>(Vp::madm, nullptr);
        Vp::set<AudioPipelineManager>(Vp::mapm, nullptr);
    }
    // Pipelines are appended as they are made, so index 0 is the oldest. The kill cases name their
    // victims by this index.
    std::shared_ptr<AudioPipeline> create() {
        AudioPipeline::Identity id;
        id.clientId = ClientId::AudioPlayer;
        id.contentId = "track-" + std::to_string(pipelines.size());
        auto p = manager->newAudioPipeline(AudioSource::udp(1), id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
        pipelines.push_back(p);
        return p;
    }
    // Blocks the test allocates, tagged as held by `kind` of `cid`.
    void hold(int cid, uint32_t blocks, uint32_t size, const void *kind) {
        for (uint32_t i = 0; i < blocks; ++i) {
            auto data = std::make_shared<Chunk::Data>(new uint8_t[size], size, true);
            qzf::tagData(data, cid, kind);
            held.push_back(data);
        }
        // Each block above queues a create and a tag. Draining after every batch brings the
        // records up to date before the caller looks at them, and keeps batches from piling up in
        // a queue that takes 512 events.
        manager->drainAudioDataEvents();
    }
    // Returns the values of every metric with this name and checks the source and schema of each
    // on the way. The result is empty if none was sent.
    std::vector<int64_t> metric(const std::string &name) {
        std::vector<int64_t> values;
        for (const auto &m : runtime.os().metricsNamed(name)) {
            EXPECT_EQ(m.source, "AudioPipeline");
            EXPECT_EQ(m.id.groupId, "7b5evi3j");
            EXPECT_EQ(m.id.schemaId, "n4fx/2/03330400");
            values.push_back(m.value);
        }
        return values;
    }

    // Declared first, so it is built before the manager and the blocks and outlives them.
    test::EngineRuntime runtime;
    std::shared_ptr<Queue> queue = std::make_shared<Queue>();
    std::shared_ptr<AudioPipelineManager> manager = std::make_shared<AudioPipelineManager>(1024, 0);
    std::vector<std::shared_ptr<AudioPipeline>> pipelines;
    std::vector<std::shared_ptr<Chunk::Data>> held;
};

// Per pipeline, the MiB held; which pipelines are killed, by index, and
// how many over each threshold.
struct KillCase {
    const char *name;
    std::vector<uint32_t> mebibytes;
    uint32_t extraBytes;  // added to the first pipeline
    std::vector<size_t> killed;
    int overIndividual;
    int overAggregate;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name where it
// would otherwise dump the bytes of the struct.
void PrintTo(const KillCase &c, std::ostream *os) { *os << c.name; }

// Adds the parameter in a class of its own, so the plain tests below can use the fixture without
// one.
class AudioKillTest : public AudioAccountingTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(AudioKillTest, PipelinesHoldingTooMuchAreForceDeleted) {
    const KillCase &c = GetParam();
    for (size_t i = 0; i < c.mebibytes.size(); ++i) {
        auto p = create();
        hold(int(p->id()), c.mebibytes[i], kMiB, &constants::kKindCacheEntry);
        // The extra bytes go in under another kind, so the limit is tested against the sum over
        // kinds and not against one kind's share.
        if (i == 0 && c.extraBytes > 0) hold(int(p->id()), 1, c.extraBytes, &constants::kKindTranscoder);
    }
    // The kills are decided in this call; the drains inside hold() only kept the records.
    manager->logAudioData();
    std::vector<unsigned> expected;
    for (size_t index : c.killed) expected.push_back(pipelines[index]->id());
    EXPECT_EQ(queue->forceDeletes, expected);
    // A count of zero expects no metric at all, not a metric with the value 0.
    EXPECT_EQ(metric("KillPerPipelineThreshold"),
              c.overIndividual ? std::vector<int64_t>{c.overIndividual} : std::vector<int64_t>{});
    EXPECT_EQ(metric("KillAllPipelineThreshold"),
              c.overAggregate ? std::vector<int64_t>{c.overAggregate} : std::vector<int64_t>{});
}

// The cases fix two limits, both allowed to be met exactly: 10 MiB for one pipeline and 20 MiB in
// all. {8, 8, 8} holds 24, and dropping the oldest leaves 16. {11, 8, 8} holds 27, but the kill
// for the single limit already leaves 16, so none is added for the total. {6, 6, 6, 6, 6} holds 30
// and goes to 24 and then 18, so two are killed.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, AudioKillTest,
    ::testing::Values(KillCase{"ExactlyTenMiBStays", {10, 1}, 0, {}, 0, 0},
                      KillCase{"OneByteOverTenMiBIsKilled", {10, 1}, 1, {0}, 1, 0},
                      KillCase{"OfThreeHoldingEightMiBTheOldest", {8, 8, 8}, 0, {0}, 0, 1},
                      KillCase{"TwentyMiBInAllStays", {8, 8, 4}, 0, {}, 0, 0},
                      KillCase{"TheOneOverItsOwnLimitLeavesTheRestUnderTheTotal", {11, 8, 8}, 0, {0}, 1, 0},
                      KillCase{"EnoughOfTheOldestGoForTheTotal", {6, 6, 6, 6, 6}, 0, {0, 1}, 0, 2}),
    [](const ::testing::TestParamInfo<KillCase> &info) { return std::string(info.param.name); });

TEST_F(AudioAccountingTest, TheReportNamesEachPipelinesHoldingsLargestFirst) {
    auto p = create();
    const int cid = int(p->id());
    hold(cid, 1, 1000, &constants::kKindCacheEntry);
    // Held second but listed first, since the report sorts by bytes: 3 x 2000 = 6000 against 1000.
    // Together they make the total of 7000 bytes in 4 blocks.
    hold(cid, 3, 2000, &constants::kKindTranscoder);
    manager->logAudioData();
    const std::string line = "AudioPipelineManager:audioDataAllocated:pipeline=" + std::to_string(cid) +
                             ",total=7000/4,locations=" + constants::kKindTranscoder.name + "(6000/3)," +
                             constants::kKindCacheEntry.name + "(1000/1)";
    EXPECT_TRUE(runtime.os().logged(line, 3)) << line;
    EXPECT_TRUE(runtime.os().logged("AudioPipelineManager:audioPipelinesAllocated:existingPipelines=" +
                                        std::to_string(cid),
                                    3));
    EXPECT_TRUE(queue->forceDeletes.empty());
}

// Deleted blocks leave the records, a later tag moves a block, blocks of a
// pipeline that is gone are purged, and many untagged blocks are warned of.
TEST_F(AudioAccountingTest, RecordsFollowTheBlocks) {
    auto p = create();
    const int cid = int(p->id());
    hold(cid, 4, 100, &constants::kKindCacheEntry);
    // Drops the last reference, so the block is freed and queues a delete. The drain then takes
    // 100 bytes off the 400.
    held.pop_back();
    manager->drainAudioDataEvents();
    EXPECT_EQ(manager->accountedAudioBytes(cid), 300u);

    hold(cid + 1000, 2, 50, &constants::kKindCacheEntry);  // no such pipeline
    std::vector<std::shared_ptr<Chunk::Data>> untagged;
    // Never tagged, so all eleven stay under kUntagged: 11 x 10 = 110 bytes.
    for (int i = 0; i < 11; ++i) untagged.push_back(std::make_shared<Chunk::Data>(new uint8_t[10], 10, true));
    manager->drainAudioDataEvents();
    EXPECT_EQ(manager->accountedAudioBytes(kUntagged), 110u);
    manager->logAudioData();
    EXPECT_TRUE(runtime.os().logged(
        "AudioPipelineManager:audioDataAllocated:purging entries for deleted pipelineId=" + std::to_string(cid + 1000),
        3));
    EXPECT_EQ(manager->accountedAudioBytes(cid + 1000), 0u);
    // The purge removes only the id that has no pipeline; the live one keeps its 300 bytes.
    EXPECT_EQ(manager->accountedAudioBytes(cid), 300u);
    EXPECT_TRUE(runtime.os().logged("AudioPipelineManager:audioDataAllocated:abnormally large number of untagged "
                                    "chunks,num=11",
                                    2));
    // Moved to another stage: counted once, at its new size.
    held[0]->shrink(40);
    // Three blocks of 100 bytes are left under this id, and the first now has 40. Replacing its
    // record gives 40 + 100 + 100 = 240; adding a second record beside the old one would give 340.
    manager->onAudioDataTag(held[0], cid, &constants::kKindTranscoder);
    manager->drainAudioDataEvents();
    EXPECT_EQ(manager->accountedAudioBytes(cid), 240u);
}

// Within one drain, a block deleted after its other events leaves no
// record of them, whatever it was before; a block made again at the same
// place after its deletion is kept, and so is a block only tagged.
TEST_F(AudioAccountingTest, ABlockDeletedWithinOneDrainLeavesNoRecord) {
    auto p = create();
    const int cid = int(p->id());
    std::vector<std::shared_ptr<Chunk::Data>> kept;
    // The accounting looks at sizes only, so a null buffer that the block does not own is enough.
    for (uint32_t size : {10u, 20u, 30u, 40u}) kept.push_back(std::make_shared<Chunk::Data>(nullptr, size, false));
    // The blocks stay alive throughout. Their events are handed to the manager directly, which
    // lets one address be deleted and created again in a fixed order.
    Chunk::Data &earlier = *kept[0], &again = *kept[1], &brief = *kept[2];
    manager->drainAudioDataEvents();
    ASSERT_EQ(manager->accountedAudioBytes(kUntagged), 100u);

    manager->onAudioDataTag(kept[0], cid, &constants::kKindCacheEntry);
    manager->onAudioDataDelete(&earlier);
    manager->onAudioDataCreate(&again);
    manager->onAudioDataDelete(&again);
    manager->onAudioDataCreate(&again);
    manager->onAudioDataCreate(&brief);
    manager->onAudioDataTag(kept[2], cid, &constants::kKindCacheEntry);
    manager->onAudioDataDelete(&brief);
    manager->onAudioDataTag(kept[3], cid, &constants::kKindTranscoder);
    // Of the 100 untagged bytes, the blocks of 10 and 30 end with a delete and vanish, even though
    // each was tagged before it. The block of 20 ends with a create and stays untagged. The block
    // of 40 was only tagged, so it moves to the pipeline.
    manager->drainAudioDataEvents();
    EXPECT_EQ(manager->accountedAudioBytes(kUntagged), 20u);
    EXPECT_EQ(manager->accountedAudioBytes(cid), 40u);
}

TEST_F(AudioAccountingTest, AFullQueueDropsTheEventAndSaysSo) {
    std::vector<std::shared_ptr<Chunk::Data>> blocks;
    // Nothing drains meanwhile, so the first 512 creates fill the queue and the 513th is the one
    // dropped.
    for (size_t i = 0; i < 513; ++i) blocks.push_back(std::make_shared<Chunk::Data>(nullptr, 1, false));
    EXPECT_EQ(runtime.os().countLogged("event queue full"), 1u);
    // Each kind of event dropped says which, once per event.
    const std::vector<std::pair<std::function<void()>, std::string>> drops = {
        {[&] { blocks.push_back(std::make_shared<Chunk::Data>(nullptr, 1, false)); },
         "AudioPipelineManager:onAudioDataCreate:event queue full, create discarded"},
        {[&] { blocks.erase(blocks.begin()); }, "AudioPipelineManager:onAudioDataDelete:event queue full, delete discarded"},
        {[&] { manager->onAudioDataTag(blocks.back(), 7, &constants::kKindCacheEntry); },
         "AudioPipelineManager:onAudioDataTag:event queue full, tag discarded"},
    };
    for (const auto &drop : drops) {
        // The create message was already logged once by the 513th block, so each step is compared
        // with the count before it. Erasing the first element shifts the other pointers without
        // freeing their blocks, so it makes a single delete.
        const size_t before = runtime.os().countLogged(drop.second);
        drop.first();
        EXPECT_TRUE(runtime.os().logged(drop.second, 2));
        EXPECT_EQ(runtime.os().countLogged(drop.second), before + 1) << drop.second;
    }
    // The 512 events are the first creates, one byte each. The erased block is still counted,
    // because its delete was among the events dropped.
    EXPECT_EQ(manager->drainAudioDataEvents(), 512u);
    EXPECT_EQ(manager->accountedAudioBytes(kUntagged), 512u);
}

// From run until stop the tracker thread keeps the records: many events
// wake it at once, and nothing queued is lost.
TEST(AudioDataTrackerTest, ManyEventsWakeTheTrackerAndNothingIsLost) {
    test::EngineRuntime runtime(false);
    AudioPipelineManager manager{1024, 0};
    // Also makes the manager observe the blocks: this test installs no observer itself, yet the
    // blocks made below are counted.
    manager.run();
    std::vector<std::shared_ptr<Chunk::Data>> blocks;
    for (int i = 0; i < 200; ++i) blocks.push_back(std::make_shared<Chunk::Data>(new uint8_t[16], 16, true));
    // The test has not drained yet, so of 200 queued creates the number can fall below 129 only if
    // the tracker thread took some.
    EXPECT_TRUE(port::testing::eventually([&] { return manager.queuedAudioDataEvents() < 129; }));
    manager.stop();
    blocks.push_back(std::make_shared<Chunk::Data>(new uint8_t[16], 16, true));  // after stop: not seen
    // Up to 128 events may still be queued when the thread stops. Draining by hand picks them up,
    // so the total is exact: 200 x 16 = 3200 bytes, without the block made after stop().
    manager.drainAudioDataEvents();
    EXPECT_EQ(manager.accountedAudioBytes(kUntagged), 200u * 16);
}

}  // namespace
}  // namespace Oxad
