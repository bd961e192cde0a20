// The program's metrics and fitness callbacks, called through the table its
// clients register, as the kit calls them.
#include "commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace yqakittest {
namespace {

using Lines = std::vector<std::string>;

// Calls the callback table directly with made-up peers, so no kit, gateway or accessory runs. What
// the commands object prints is collected in lines, and the tests compare it word for word.
class KitCallbacksTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The kit tells of the peer: it takes slot 0.
        table.peerState(&commands, peer, YQAKIT_PEER_CONNECTED);
        // Drops what the connection printed, so each test starts with an empty list.
        lines.clear();
    }
    // Hands over the lines printed since the last call and leaves the list empty, so each check
    // sees just its own step's output.
    Lines take() {
        Lines taken;
        taken.swap(lines);
        return taken;
    }
    // Builds a map entry whose destination is ten times its key, so key 7 prints destination 70
    // and a mix-up of the two fields would show.
    static ujoYqaKitMetricsMapEntry_t entry(uint32_t key, const char *name) {
        ujoYqaKitMetricsMapEntry_t e{};
        e.key = key;
        e.destination = key * 10;
        e.type = 2;
        // The entry starts zeroed and the copy leaves out the last byte, so a long name is cut but
        // still terminated.
        std::strncpy(e.name, name, sizeof e.name - 1);
        return e;
    }
    // The timestamps are fixed at 1 and 2, so the high and low halves can be told apart in the
    // printed line.
    static ujoYqaKitMetricsEvent_t event(uint32_t key, std::vector<ujoYqaKitMetricsValue_t> values) {
        ujoYqaKitMetricsEvent_t e{};
        e.key = key;
        e.timestampHigh = 1;
        e.timestampLow = 2;
        e.valueCount = static_cast<uint16_t>(values.size());
        // The count above is the vector's size, but the copy stops at the array's capacity.
        for (size_t i = 0; i < values.size() && i < YQAKIT_METRICS_MAX_VALUES; ++i) e.values[i] = values[i];
        return e;
    }
    void updateMap(ujoYqaKitPeer_t *of, const std::vector<ujoYqaKitMetricsMapEntry_t> &entries) {
        table.metricsMapUpdated(&commands, of, entries.data(), static_cast<uint16_t>(entries.size()));
    }
    void push(ujoYqaKitPeer_t *of, const std::vector<ujoYqaKitMetricsEvent_t> &events) {
        table.metricsPushed(&commands, of, events.data(), static_cast<uint16_t>(events.size()));
    }

    Lines lines;
    // The sink captures this object and fills lines, which is declared first and therefore
    // outlives commands.
    KitCommands commands{[this](const std::string &line) { lines.push_back(line); }};
    const ujoYqaKitCallbacks_t &table = KitCommands::callbacks();
    char peers[2] = {};
    // Peers are opaque handles here: the addresses of two distinct bytes serve as identities. The
    // callbacks must use them as keys and not look behind them.
    ujoYqaKitPeer_t *peer = reinterpret_cast<ujoYqaKitPeer_t *>(&peers[0]);
    // This peer is not announced in SetUp, so it holds no slot and prints as PeerIdx=-1.
    ujoYqaKitPeer_t *other = reinterpret_cast<ujoYqaKitPeer_t *>(&peers[1]);
};

// Zeroes the value and sets its type; the caller then fills the member that goes with that type.
ujoYqaKitMetricsValue_t value(int type) {
    ujoYqaKitMetricsValue_t v{};
    v.type = type;
    return v;
}

// Key 11 is missing from the map on purpose. Its event must give one line and be skipped, while
// the event after it is still printed with its values.
TEST_F(KitCallbacksTest, PushedMetricsArePrintedForTheKeysOfThePeersMap) {
    updateMap(peer, {entry(7, "battery"), entry(9, "wear")});
    EXPECT_EQ(take(), (Lines{"onUpdateMetricsMapCb: PeerIdx=0, map_count=2",
                             "MetricsMapEntry: key=7 destination=70 type=2 name=battery",
                             "MetricsMapEntry: key=9 destination=90 type=2 name=wear"}));

    ujoYqaKitMetricsValue_t flag = value(YQAKIT_METRIC_BOOL), number = value(YQAKIT_METRIC_INTEGER);
    ujoYqaKitMetricsValue_t text = value(YQAKIT_METRIC_TEXT), real = value(YQAKIT_METRIC_FLOAT);
    // The type 9 matches none of the five named types and so reaches the default branch.
    ujoYqaKitMetricsValue_t precise = value(YQAKIT_METRIC_DOUBLE), unknown = value(9);
    flag.value.boolean = 1;
    // Above the largest signed 32-bit number, 2147483647, so it would print as negative if it were
    // handled as signed.
    number.value.integer = 4000000000u;
    // The value holds a pointer and not a copy; a string literal stays valid for the whole test.
    text.value.text = "left";
    real.value.real = 1.5f;
    precise.value.precise = 2.25;
    push(peer, {event(7, {flag, number}), event(11, {number}), event(9, {text, real, precise, unknown})});
    EXPECT_EQ(take(), (Lines{"onPushMetricsCb: PeerIdx=0, events_count=3",
                             "MetricsEvent: key=7 timestamp_hi=1 timestamp_lo=2 values_count=2",
                             "MetricsValue: bool value=1", "MetricsValue: integer value=4000000000",
                             "onPushMetricsCb() No matching metrics descriptor for key[11]",
                             "MetricsEvent: key=9 timestamp_hi=1 timestamp_lo=2 values_count=4",
                             "MetricsValue: string value=left", "MetricsValue: float value=1.500000",
                             "MetricsValue:double value=2.250000",
                             "MetricsValue: Invalid metrics event value_type=9"}));

    // An event that claims more values than it can carry prints those it has.
    ujoYqaKitMetricsEvent_t many = event(7, std::vector<ujoYqaKitMetricsValue_t>(YQAKIT_METRICS_MAX_VALUES, flag));
    // The claimed count must exceed the array's capacity for this check to mean anything.
    many.valueCount = 200;
    push(peer, {many});
    const Lines printed = take();
    // Two lines come before the values: the callback's header and the event's own line, which
    // shows the claimed 200.
    ASSERT_EQ(printed.size(), 2u + YQAKIT_METRICS_MAX_VALUES);
    EXPECT_EQ(printed[1], "MetricsEvent: key=7 timestamp_hi=1 timestamp_lo=2 values_count=200");
}

// Maps are kept by peer, so the same key pushed by two peers is described for one and unknown for
// the other.
TEST_F(KitCallbacksTest, EachPeerHasItsOwnMapUntilItLeaves) {
    updateMap(peer, {entry(7, "battery")});
    // A key given again takes its new description; the other peer knows no key.
    updateMap(peer, {entry(7, "charge")});
    push(other, {event(7, {})});
    push(peer, {event(7, {})});
    // The map updates printed their lines too, and only the last four belong to the two pushes.
    EXPECT_EQ(Lines(lines.end() - 4, lines.end()),
              (Lines{"onPushMetricsCb: PeerIdx=-1, events_count=1",
                     "onPushMetricsCb() No matching metrics descriptor for key[7]",
                     "onPushMetricsCb: PeerIdx=0, events_count=1",
                     "MetricsEvent: key=7 timestamp_hi=1 timestamp_lo=2 values_count=0"}));
    // Gone from its slot, the peer's map goes with it.
    table.peerState(&commands, peer, YQAKIT_PEER_INVALID);
    // Discards what the earlier steps and the peer's leaving printed, so that back() below comes
    // from the next push.
    take();
    push(peer, {event(7, {})});
    EXPECT_EQ(take().back(), "onPushMetricsCb() No matching metrics descriptor for key[7]");
}

// Sends 65 keys to a map that holds 64, then checks that known keys still get through.
TEST_F(KitCallbacksTest, AFullMapRefusesNewKeysButTakesKnownOnes) {
    std::vector<ujoYqaKitMetricsMapEntry_t> entries;
    for (uint32_t key = 1; key <= 65; ++key) entries.push_back(entry(key, "m"));
    updateMap(peer, entries);
    const Lines printed = take();
    // One header, 65 entry lines and one failure line make 67: an entry is printed before the map
    // is asked to take it.
    ASSERT_EQ(printed.size(), 67u);
    // Index 64 is the 65th entry, the first one without room.
    EXPECT_EQ(printed.back(), "onUpdateMetricsMapCb() metricsMapAddEntry failed at index[64] map_count=65");
    // Key 64 is already in the full map, so it is replaced. The header and the entry line are all
    // that is printed.
    updateMap(peer, {entry(64, "again")});
    EXPECT_EQ(take().size(), 2u);  // no failure
    // Key 64 is still described and key 65, refused above, was not added later.
    push(peer, {event(64, {}), event(65, {})});
    EXPECT_EQ(take(), (Lines{"onPushMetricsCb: PeerIdx=0, events_count=2",
                             "MetricsEvent: key=64 timestamp_hi=1 timestamp_lo=2 values_count=0",
                             "onPushMetricsCb() No matching metrics descriptor for key[65]"}));
}

// Each case pairs one call through the table with the exact lines it must print. The live data
// case uses the peer without a slot and so expects -1.
TEST_F(KitCallbacksTest, FitnessCallbacksPrintThePeersSlotAndWhatCame) {
    // The response case passes the first two bytes as checksum and the last two as token. They
    // overlap in ff, so c0ff and ffee show that each pointer is read from its own start. The null
    // checksum with size 4 must print its size and no digits.
    const uint8_t bytes[3] = {0xc0, 0xff, 0xee};
    const struct {
        std::function<void()> call;
        Lines printed;
    } cases[] = {
        {[&] { table.fitnessDataReceived(&commands, peer, bytes, 3); },
         {"onSendFitnessDataReceived: PeerIdx=0, data length=3"}},
        {[&] { table.fitnessDataNotified(&commands, peer); }, {"onNotifyFitnessDataReceived: PeerIdx=0"}},
        {[&] { table.fitnessDataResponse(&commands, peer, 5000, 1, bytes, 2, bytes + 1, 2); },
         {"onRespToGetFitnessData: PeerIdx=0 totalDataLen=5000 format=1",
          "onRespToGetFitnessData: checksum size=2, checksum=c0ff",
          "onRespToGetFitnessData: continuation token size=2, token=ffee"}},
        {[&] { table.fitnessDataResponse(&commands, peer, 0, 0, nullptr, 4, nullptr, 0); },
         {"onRespToGetFitnessData: PeerIdx=0 totalDataLen=0 format=0",
          "onRespToGetFitnessData: checksum size=4, checksum=",
          "onRespToGetFitnessData: continuation token size=0, token="}},
        {[&] { table.fitnessStopResult(&commands, peer, 2); }, {"onStopFitnessDataResult: PeerIdx=0, status=2"}},
        {[&] { table.fitnessSyncResult(&commands, peer, 0); }, {"onSyncFitnessSessionResult: PeerIdx=0, status=0"}},
        {[&] { table.fitnessSyncReceived(&commands, peer, 12, 3); },
         {"onSyncFitnessSessionReceived: PeerIdx=0, sequence_id=12 workout_state=3"}},
        {[&] { table.fitnessLiveDataReceived(&commands, other, bytes, 3); },
         {"onLiveFitnessDataReceived: Received live fitness data from gateway PeerIdx=-1, size=3"}},
        {[&] { table.fitnessLiveStartResult(&commands, peer, 1); }, {"onLiveFitnessDataStartResp: PeerIdx=0, status=1"}},
        {[&] { table.fitnessLiveStopResult(&commands, peer, 0); }, {"onLiveFitnessDataStopResp: PeerIdx=0, status=0"}},
        {[&] { table.fitnessLiveStopReceived(&commands, peer, 4); },
         {"onLiveFitnessStopReceived: PeerIdx=0, category_count=4"}},
    };
    for (const auto &c : cases) {
        // Names the case by its first expected line when a comparison fails.
        SCOPED_TRACE(c.printed.front());
        c.call();
        EXPECT_EQ(take(), c.printed);
    }
}

}  // namespace
}  // namespace yqakittest
