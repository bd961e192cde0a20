// The pipeline manager's registry: creation, the indexes and the lookups
// the distribution manager, the clusters and the HTTP endpoint use.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "oxad/AudioPipelineManager.h"
#include "oxad/testing/TestOSInterface.h"
#include "oxad/testing/TestPipeline.h"

namespace Oxad {
namespace {

using test::TestPipeline;
using Clock = std::chrono::steady_clock;

class PipelineRegistryTest : public ::testing::Test {
protected:
    PipelineRegistryTest() : runtime(false) {}
    std::shared_ptr<AudioPipeline> create(const std::string &content, const std::string &message, bool udp = false,
                                          uint32_t streamId = 0, const AudioSource &source = AudioSource::udp(1)) {
        AudioPipeline::Identity id;
        id.clientId = ClientId::LineIn;
        id.contentId = content;
        id.messageId = message;
        id.usingOxaspUdpTransport = udp;
        id.oxaspStreamId = streamId;
        return manager.newAudioPipeline(source, id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
    }
    static AudioSource noForks() {
        AudioSource source;
        source.kind = AudioSource::Puller;
        return source;
    }

    test::EngineRuntime runtime;
    AudioPipelineManager manager{1024, 0};
};

TEST_F(PipelineRegistryTest, CreatedPipelinesAreFoundByEveryIndex) {
    auto first = create("track-1", "m1");
    auto second = create("track-1", "m2");
    auto streamed = create("spotify:track-2", "m3", true, 4242);
    ASSERT_TRUE(first && second && streamed);
    EXPECT_EQ(first->forkCount(), 1u);

    EXPECT_EQ(manager.audioPipelines().size(), 3u);
    EXPECT_EQ(*manager.audioPipelines().begin(), first);  // creation order
    EXPECT_EQ(manager.audioPipelineForId(second->id()), second);
    EXPECT_FALSE(manager.audioPipelineForId(streamed->id() + 1));
    EXPECT_EQ(manager.audioPipelineBefore(second->id()), first);
    EXPECT_FALSE(manager.audioPipelineBefore(first->id()));
    EXPECT_FALSE(manager.audioPipelineBefore(streamed->id() + 1));  // not registered
    EXPECT_EQ(manager.audioPipelineAfter(first->id()), second);
    EXPECT_EQ(manager.audioPipelineAfter(second->id()), streamed);
    EXPECT_FALSE(manager.audioPipelineAfter(streamed->id()));

    EXPECT_EQ(manager.audioPipelineForContentId("track-1"),
              (std::list<std::shared_ptr<AudioPipeline>>{first, second}));
    // A content id the request shortened still finds its pipeline.
    EXPECT_EQ(manager.audioPipelineForContentId("track-2").front(), streamed);
    EXPECT_TRUE(manager.audioPipelineForContentId("track-3").empty());

    EXPECT_EQ(manager.audioPipelineForContentOrMessageId("track-1", "m2"), second);
    EXPECT_TRUE(runtime.os().logged("mutiple pipelines found. returning pipeline =" + std::to_string(second->id()), 3));
    EXPECT_EQ(manager.audioPipelineForContentOrMessageId("track-1", "other"), first);
    EXPECT_EQ(manager.audioPipelineForContentOrMessageId("track-2", "other"), streamed);
    EXPECT_FALSE(manager.audioPipelineForContentOrMessageId("track-3", "m1"));
    EXPECT_EQ(manager.audioPipelineForContentAndMessageId("track-1", "m2", true), second);
    EXPECT_FALSE(manager.audioPipelineForContentAndMessageId("track-2", "m3", true));  // not the exact content
    EXPECT_EQ(manager.audioPipelineForContentAndMessageId("track-2", "m3", false), streamed);
    EXPECT_FALSE(manager.audioPipelineForContentAndMessageId("track-1", "other", false));

    EXPECT_EQ(manager.audioPipelineForStreamId(4242), streamed);
    EXPECT_FALSE(manager.audioPipelineForStreamId(0));  // HTTP pipelines carry no stream
    EXPECT_EQ(manager.audioPipelineForUrl(second->remoteUrlPath()), second);
    EXPECT_EQ(manager.audioPipelineForUrl(streamed->localUrlPath()), streamed);
    EXPECT_FALSE(manager.audioPipelineForUrl("/audio/none"));

    const auto udp = manager.audioPipelines([](const std::shared_ptr<AudioPipeline> &p) {
        return p->usingOxaspUdpTransport();
    });
    EXPECT_EQ(udp, std::set<std::shared_ptr<AudioPipeline>>{streamed});
}

TEST_F(PipelineRegistryTest, AFailedInitialisationRegistersNothing) {
    auto before = create("track-1", "m1");
    EXPECT_FALSE(create("track-bad", "m2", true, 7, noForks()));
    EXPECT_TRUE(runtime.os().logged(
        "AudioPipelineManager:initialize:failedToInitialize,contentId=track-bad,reason=Invalid Audio SourceType.", 1));
    EXPECT_EQ(manager.audioPipelines().size(), 1u);
    EXPECT_TRUE(manager.audioPipelineForContentId("track-bad").empty());
    EXPECT_FALSE(manager.audioPipelineForStreamId(7));
    EXPECT_FALSE(manager.audioPipelineAfter(before->id()));
    // The failed one used up its id.
    EXPECT_EQ(create("track-2", "m3")->id(), before->id() + 2);
}

TEST_F(PipelineRegistryTest, WaitingForANewerPipeline) {
    auto current = create("track-1", "m1");
    EXPECT_FALSE(manager.waitForAudioPipelineToExistAfter(current->id(), Clock::now()));
    EXPECT_TRUE(runtime.os().logged(
        "AudioPipelineManager:waitForAudioPipelineToExistAfter:id=" + std::to_string(current->id()) + ", timeout", 3));

    auto waiter = std::async(std::launch::async, [this, &current] {
        return manager.waitForAudioPipelineToExistAfter(current->id(), Clock::now() + std::chrono::hours(1));
    });
    auto next = create("track-2", "m2");
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto found = waiter.get();
    EXPECT_EQ(found, next);
    EXPECT_TRUE(found->waitForInitialization(Clock::now()));
}

}  // namespace
}  // namespace Oxad
