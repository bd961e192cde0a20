// The active-client arbiter: sequences of requests and what each gets,
// the active record after them, and the refusal metrics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oxad/ActiveClientStateManager.h"
#include "oxad/testing/TestOSInterface.h"

namespace Oxad {
namespace {

// Start and activation times are in nanoseconds; this factor lets the table be read in seconds.
constexpr uint64_t kSecond = 1000000000ULL;
constexpr PlayBehavior kReplace = PlayBehavior::ReplacePrevious;
constexpr PlayBehavior kQueue = PlayBehavior::WaitForPreviousToComplete;

// One call to maybeActivateClient and its expected result. The arguments not listed here are the
// same for each request in the table.
struct Request {
    ClientId client;
    PlayBehavior behavior;
    uint64_t startNs;
    const char *server;  // the request's server; the local one is "s1"
    bool accepted;
};

// A run of requests against one fresh manager. The active client and time are those expected after
// the last request, so when that one is refused they still describe the earlier activation.
struct Sequence {
    const char *name;
    std::vector<Request> requests;
    ClientId active;
    uint64_t activationNs;
    const char *metric;  // the refusal metric recorded, or null
};

TEST(ActiveClientStateManagerTest, RequestSequences) {
    const ClientId player = ClientId::AudioPlayer, spotify = ClientId::Spotify, zelt = ClientId::ZELT;
    // The time limits are pinned from both sides. ZELT at 6 s against an activation at 5 s is 1 s
    // apart and refused, while 7 s is exactly 2 s apart and taken. In the other direction, a
    // request at 4 s is 1 s older than ZELT's activation and taken, while one at 2 s is 3 s older
    // and refused.
    const std::vector<Sequence> sequences = {
        {"first request takes playback whatever its behaviour", {{spotify, kQueue, 5 * kSecond, "s1", true}},
         spotify, 5 * kSecond, nullptr},
        {"another client without replace-previous: refused once, then taken",
         {{player, kReplace, 5 * kSecond, "s1", true},
          {spotify, kQueue, 6 * kSecond, "s1", false},
          {spotify, kQueue, 7 * kSecond, "s1", true}},
         spotify, 7 * kSecond, "NonActiveClientWithoutRP"},
        {"an older request of another client is refused",
         {{player, kReplace, 5 * kSecond, "s1", true}, {spotify, kReplace, 4 * kSecond, "s1", false}}, player,
         5 * kSecond, "DownloadCommandOlderTimestamp"},
        {"the active client's newer request keeps its activation time",
         {{player, kReplace, 5 * kSecond, "s1", true}, {player, kQueue, 9 * kSecond, "s1", true}}, player,
         5 * kSecond, nullptr},
        {"under another time-sync server times are not compared",
         {{player, kReplace, 5 * kSecond, "s1", true}, {spotify, kReplace, 1 * kSecond, "s2", true}}, spotify,
         1 * kSecond, nullptr},
        {"ZELT within 2 s of another client's activation is too soon",
         {{player, kReplace, 5 * kSecond, "s1", true}, {zelt, kReplace, 6 * kSecond, "s1", false}}, player,
         5 * kSecond, "TooSoonToStartZELT"},
        {"ZELT 2 s after is taken", {{player, kReplace, 5 * kSecond, "s1", true}, {zelt, kReplace, 7 * kSecond, "s1", true}},
         zelt, 7 * kSecond, nullptr},
        {"a request up to 2 s older than ZELT's activation is still taken",
         {{zelt, kReplace, 5 * kSecond, "s1", true}, {player, kReplace, 4 * kSecond, "s1", true}}, player,
         4 * kSecond, nullptr},
        {"more than 2 s older than ZELT's is refused",
         {{zelt, kReplace, 5 * kSecond, "s1", true}, {player, kReplace, 2 * kSecond, "s1", false}}, zelt,
         5 * kSecond, "DownloadCommandOlderTimestamp"},
    };
    for (const Sequence &s : sequences) {
        SCOPED_TRACE(s.name);
        // Each sequence gets its own runtime and manager; sharing them would carry the active
        // client and the recorded metrics into the next row. The runtime is declared first and so
        // outlives the manager.
        test::EngineRuntime runtime(false);
        ActiveClientStateManager manager;
        for (size_t i = 0; i < s.requests.size(); ++i) {
            const Request &r = s.requests[i];
            // The local server is fixed at "s1", so a request from "s2" is the case where times
            // are not compared. EXPECT lets the later requests run after a mismatch, and the index
            // tells which one failed.
            EXPECT_EQ(manager.maybeActivateClient(r.client, r.behavior, r.startNs, r.server, "d", "s1", "d"), r.accepted)
                << "request " << i;
        }
        const ActiveClientState active = manager.activeClient();
        EXPECT_EQ(active.clientId, s.active);
        EXPECT_EQ(active.activationTimeNs, s.activationNs);
        // Acceptance alone leads to Activated; SessionStarted needs the separate call tested
        // below.
        EXPECT_EQ(active.state, ActiveClientState::Activated);
        // All three names are checked in each row, so a refusal recorded under the wrong name
        // fails twice: once for the missing metric and once for the unexpected one. The expected
        // count is exactly one, so a duplicate fails too.
        for (const char *metric : {"NonActiveClientWithoutRP", "DownloadCommandOlderTimestamp", "TooSoonToStartZELT"}) {
            const bool expected = s.metric && std::string(s.metric) == metric;
            EXPECT_EQ(runtime.os().metricsNamed(metric).size(), expected ? 1u : 0u) << metric;
        }
    }
}

// Walks one manager through its states in order: no client, activated, session started, ended.
// Each step relies on the one before it.
TEST(ActiveClientStateManagerTest, SessionStartAndEnd) {
    test::EngineRuntime runtime(false);
    ActiveClientStateManager manager;
    manager.onPlaybackSessionStarted();
    EXPECT_EQ(manager.activeClient().state, ActiveClientState::NoClient) << "no activation to start";
    // ASSERT rather than EXPECT, since the session checks below mean nothing without an active
    // client.
    ASSERT_TRUE(manager.maybeActivateClient(ClientId::LineIn, kReplace, 3 * kSecond, "s1", "d", "s1", "d"));
    manager.onPlaybackSessionStarted();
    EXPECT_EQ(manager.activeClient().state, ActiveClientState::SessionStarted);
    manager.onPlaybackSessionEnded();
    // Ending the session clears the client, its time and its server, not just the state.
    const ActiveClientState ended = manager.activeClient();
    EXPECT_EQ(ended.clientId, ClientId::Uninitialized);
    EXPECT_EQ(ended.activationTimeNs, 0u);
    EXPECT_TRUE(ended.timeSyncServerId.empty());
    // Having been active once, another client without replace-previous is
    // still dropped the first time.
    EXPECT_FALSE(manager.maybeActivateClient(ClientId::Spotify, kQueue, 4 * kSecond, "s1", "d", "s1", "d"));
    // The very same request, with an unchanged start time, is taken on the second try: it is the
    // repetition that counts, not a newer timestamp.
    EXPECT_TRUE(manager.maybeActivateClient(ClientId::Spotify, kQueue, 4 * kSecond, "s1", "d", "s1", "d"));
}

}  // namespace
}  // namespace Oxad
