// The Wi-Fi analyzers with histories, in the module on virtual time: the
// polls sample the simulated Wi-Fi manager and network manager every five
// minutes while a network is connected; each analysis reports and restarts
// the histories.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lurex_wifi.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"
#include "ujo_osal.h"

using port::testing::eventually;

namespace {

constexpr uint64_t kPollMs = 300000;

struct Verdict {
    uint32_t code = 0, severity = 0;
    std::vector<uint8_t> block;
};

std::mutex gMutex;
std::map<std::string, Verdict> gVerdicts;
bool gDone = false;

void collect(const char *analyzer, const lurexInference_t *r, uintptr_t) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!r) {
        gDone = true;
        return;
    }
    const auto *b = static_cast<const uint8_t *>(r->metadata);
    gVerdicts[analyzer] = {r->code, r->severity, std::vector<uint8_t>(b, b + (b ? r->metadataLength : 0))};
}

uint16_t u16(const std::vector<uint8_t> &b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t u32(const std::vector<uint8_t> &b, size_t at) { return uint32_t(u16(b, at)) | uint32_t(u16(b, at + 2)) << 16; }
uint64_t u64(const std::vector<uint8_t> &b, size_t at) { return uint64_t(u32(b, at)) | uint64_t(u32(b, at + 4)) << 32; }

// One history entry: network id and letters.
struct Entry {
    std::string id, letters;
    bool operator==(const Entry &o) const { return id == o.id && letters == o.letters; }
};
std::ostream &operator<<(std::ostream &out, const Entry &e) { return out << e.id << ":" << e.letters; }

// The entries of a letter history (1220 bytes) or an RSSI history (1320).
std::vector<Entry> entries(const std::vector<uint8_t> &b) {
    const bool rssi = b.size() == LUREX_RSSI_HISTORY_SIZE;
    const size_t entrySize = rssi ? 328 : 304, text = rssi ? 32 : 12, count = rssi ? 322 : 302;
    const size_t n = rssi ? b[1312] : b[1216];
    std::vector<Entry> out;
    for (size_t i = 0; i < n && i < 4; ++i) {
        const size_t e = i * entrySize;
        out.push_back({std::string(reinterpret_cast<const char *>(&b[e + 4])),
                       std::string(reinterpret_cast<const char *>(&b[e + text]), u16(b, e + count))});
    }
    return out;
}

const lurexAnalyzer_t kTable[] = {lurexWifiDiagsAnalyzer, lurexConnectionStatusAnalyzer, lurexWifiLatencyAnalyzer,
                                  lurexWifiPacketLossAnalyzer};

class LurexWifiHistory : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ujoOsal_virtualTimeEnable(1), 0);
        ASSERT_EQ(ujoDispatcher_init(), 0);
        ASSERT_EQ(ujoDispatcher_create(&dispatcher_, "lurex_w", 20, 2048, 0), 0);
        ASSERT_EQ(lurexModule_register(dispatcher_, kTable, 4), 0);
        ASSERT_TRUE(eventually([] {
            const lurexAnalyzer_t *t = nullptr;
            size_t n = 0;
            return lurexRegistry_get(&t, &n) == 0 && n == 4;
        }));
    }
    void TearDown() override {
        lurexModule_deregister();
        ujoDispatcher_destroy(dispatcher_);
    }

    void world(int rssi, int received, int lost, int status, int latency) {
        root_.writeFile("/wifi/connection.json", R"({"ready":true,"bssid":"0a:1b:2c:3d:4e:5f","ssid":"Home","rssi":)" +
                                                     std::to_string(rssi) + "}");
        std::string http = latency < 0 ? "{}" : R"({"passed":1,"latency":)" + std::to_string(latency) + "}";
        root_.writeFile("/netmgr/state.json",
                        R"({"interface":{"type":0,"name":"wlan0"},"diags":{"status":)" + std::to_string(status) +
                            R"(,"gateway":{"received":)" + std::to_string(received) + R"(,"lost":)" +
                            std::to_string(lost) + R"(},"http":)" + http + "}}");
    }

    // Runs `call` on the dispatcher thread and waits for it (and so for
    // everything posted before it).
    void onDispatcher(void (*call)(uintptr_t), uintptr_t argument) {
        static std::mutex mutex;
        static std::condition_variable done;
        static bool ran;
        struct Job {
            void (*call)(uintptr_t);
            uintptr_t argument;
        } job = {call, argument};
        ran = false;
        ASSERT_EQ(lurexPostCall(
                      [](uintptr_t a) {
                          auto *j = reinterpret_cast<Job *>(a);
                          if (j->call) j->call(j->argument);
                          std::lock_guard<std::mutex> lock(mutex);
                          ran = true;
                          done.notify_all();
                      },
                      reinterpret_cast<uintptr_t>(&job)),
                  0);
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(20), [] { return ran; }));
    }

    void connect(const char *id, bool up = true) {
        static lurexConnection_t record;
        record = lurexConnection_t{};
        std::snprintf(record.networkId, sizeof(record.networkId), "%s", id);
        onDispatcher(up ? [](uintptr_t a) { lurexRegistry_connected(reinterpret_cast<lurexConnection_t *>(a)); }
                        : [](uintptr_t a) { lurexRegistry_disconnected(reinterpret_cast<lurexConnection_t *>(a)); },
                     reinterpret_cast<uintptr_t>(&record));
    }
    void disconnect(const char *id) { connect(id, false); }

    // Moves the clock one poll period on, the polls it fires done. A
    // millisecond past the deadline: the advance returns once the clock
    // reached its target, which, for timers due exactly at the target, can
    // be before the last of them has run.
    void poll(int times = 1) {
        for (int i = 0; i < times; ++i) {
            ASSERT_EQ(ujoOsal_virtualTimeAdvance(kPollMs + 1), 0);
            onDispatcher(nullptr, 0);
        }
    }

    std::map<std::string, Verdict> analyze() {
        {
            std::lock_guard<std::mutex> lock(gMutex);
            gVerdicts.clear();
            gDone = false;
        }
        EXPECT_EQ(lurexAnalyze(LUREX_RESOURCE_NETWORK, collect, 1), 0);
        EXPECT_TRUE(eventually([] {
            std::lock_guard<std::mutex> lock(gMutex);
            return gDone;
        }));
        std::lock_guard<std::mutex> lock(gMutex);
        return gVerdicts;
    }

    port::testing::TempRoot root_{"lrh"};
    ujoDispatcher_t dispatcher_ = nullptr;
};

TEST_F(LurexWifiHistory, WithoutSamplesEveryHistoryIsUnknown) {
    auto v = analyze();
    ASSERT_EQ(v.size(), 4u);
    const struct {
        const char *name;
        uint32_t code;
        size_t blockSize;
    } cases[] = {{"WifiDiagsAnalyzer", 5, LUREX_RSSI_HISTORY_SIZE},
                 {"ConnectionStatusAnalyzer", 11, LUREX_LETTER_HISTORY_SIZE},
                 {"WifiLatencyAnalyzer", 21, LUREX_LATENCY_SIZE},
                 {"WifiPacketLossAnalyzer", 23, LUREX_LETTER_HISTORY_SIZE}};
    for (const auto &c : cases) {
        EXPECT_EQ(v[c.name].code, c.code) << c.name;
        EXPECT_EQ(v[c.name].severity, 4u) << c.name;
        EXPECT_EQ(v[c.name].block.size(), c.blockSize) << c.name;
    }
    EXPECT_EQ(u32(v["WifiLatencyAnalyzer"].block, 0), 0xFFFFFFFFu);  // no minimum yet
}

// Samples at the connect and every five minutes; the analysis reports them
// and starts afresh; a disconnect takes a last ping and status sample and
// stops the polls.
TEST_F(LurexWifiHistory, PollsSampleWhileConnectedAndAnalysesRestartThem) {
    world(-51, 3, 1, 1, 40);
    connect("a1b2c3d");
    world(-51, 0, 0, 1, -1);
    poll();
    world(-50, 1, 4, 3, 20);
    poll();
    auto v = analyze();
    EXPECT_EQ(v["WifiDiagsAnalyzer"].code, 0u);  // (-51 - 51 - 50) / 3 = -50
    EXPECT_EQ(v["WifiDiagsAnalyzer"].severity, 0u);
    EXPECT_EQ(entries(v["WifiDiagsAnalyzer"].block), (std::vector<Entry>{{"a1b2c3d", "BBA"}}));
    const auto &rssi = v["WifiDiagsAnalyzer"].block;
    EXPECT_LE(u64(rssi, 16), u64(rssi, 24));
    EXPECT_GT(u64(rssi, 16), 1500000000000u);  // ms since the epoch
    EXPECT_EQ(v["ConnectionStatusAnalyzer"].code, 10u);
    EXPECT_EQ(entries(v["ConnectionStatusAnalyzer"].block), (std::vector<Entry>{{"a1b2c3d", "GGL"}}));
    EXPECT_EQ(v["WifiPacketLossAnalyzer"].code, 22u);
    EXPECT_EQ(v["WifiPacketLossAnalyzer"].severity, 0u);
    EXPECT_EQ(entries(v["WifiPacketLossAnalyzer"].block), (std::vector<Entry>{{"a1b2c3d", "BXE"}}));
    const auto &latency = v["WifiLatencyAnalyzer"].block;
    EXPECT_EQ(v["WifiLatencyAnalyzer"].code, 20u);
    EXPECT_EQ(v["WifiLatencyAnalyzer"].severity, 0u);
    // min, max, average, last of the two samples 40 and 20.
    EXPECT_EQ((std::vector<uint32_t>{u32(latency, 0), u32(latency, 4), u32(latency, 8), u32(latency, 12)}),
              (std::vector<uint32_t>{20, 40, 30, 20}));

    v = analyze();  // nothing sampled since
    EXPECT_EQ(v["WifiDiagsAnalyzer"].code, 5u);
    EXPECT_EQ(v["WifiLatencyAnalyzer"].code, 21u);
    EXPECT_EQ(v["WifiPacketLossAnalyzer"].code, 23u);
    EXPECT_EQ(v["ConnectionStatusAnalyzer"].code, 11u);

    world(-90, 2, 0, 2, 10);
    disconnect("a1b2c3d");
    poll(3);  // stopped: nothing more
    v = analyze();
    EXPECT_EQ(v["WifiDiagsAnalyzer"].code, 5u);
    EXPECT_TRUE(entries(v["WifiDiagsAnalyzer"].block).empty());
    EXPECT_EQ(entries(v["WifiPacketLossAnalyzer"].block), (std::vector<Entry>{{"a1b2c3d", "A"}}));
    EXPECT_EQ(entries(v["ConnectionStatusAnalyzer"].block), (std::vector<Entry>{{"a1b2c3d", "B"}}));
    EXPECT_EQ(u32(v["WifiLatencyAnalyzer"].block, 12), 10u);
}

// The letters of each reading, one sample per (re)connect to one network.
TEST_F(LurexWifiHistory, LettersOfEachReading) {
    const struct {
        int rssi, received, lost, status;
    } samples[] = {{-1, 0, 0, 0},    {-50, 1, 0, 1},  {-51, 3, 1, 2},  {-70, 3, 2, 3},   {-71, 1, 1, 4},
                   {-80, 2, 3, 0},   {-81, 1, 4, 0},  {-100, 0, 5, 0}, {-101, 200, 56, 0}, {5, 250, 10, 0}};
    for (const auto &s : samples) {
        world(s.rssi, s.received, s.lost, s.status, -1);
        connect("n1");
    }
    root_.writeFile("/wifi/connection.json", "{}");  // no reading: the sample is 0
    connect("n1");
    const auto v = analyze();
    // 256 packets wrap to a total of 0 ('X'); 260 wrap to 4, of which 10
    // lost: 250 %, 'E'. The last sample keeps the report before it.
    EXPECT_EQ(entries(v.at("WifiDiagsAnalyzer").block), (std::vector<Entry>{{"n1", "AABBCCDDEEX"}}));
    EXPECT_EQ(entries(v.at("WifiPacketLossAnalyzer").block), (std::vector<Entry>{{"n1", "XABCCDEEXEE"}}));
    EXPECT_EQ(entries(v.at("ConnectionStatusAnalyzer").block), (std::vector<Entry>{{"n1", "XGBLXXXXXXX"}}));
}

TEST_F(LurexWifiHistory, AverageRssiVerdicts) {
    const struct {
        int rssi;
        uint32_t code, severity;
    } cases[] = {{-1, 0, 0}, {-50, 0, 0}, {-51, 2, 0}, {-70, 2, 0}, {-71, 1, 1}, {-80, 1, 1},
                 {-81, 3, 2}, {-100, 3, 2}, {-101, 4, 3}, {7, 4, 3}};
    for (const auto &c : cases) {
        world(c.rssi, 0, 0, 0, -1);
        connect("n2");
        const auto v = analyze();
        EXPECT_EQ(v.at("WifiDiagsAnalyzer").code, c.code) << c.rssi;
        EXPECT_EQ(v.at("WifiDiagsAnalyzer").severity, c.severity) << c.rssi;
    }
}

// A change of network opens an entry even when an older one had it; a fifth
// network drops the oldest; a reconnect to the last one continues it.
TEST_F(LurexWifiHistory, NetworksOfAHistory) {
    world(-40, 1, 0, 1, -1);
    for (const char *id : {"n1", "n2", "n1", "n3", "n4", "n4"}) connect(id);
    const auto v = analyze();
    const std::vector<Entry> expected = {{"n2", "A"}, {"n1", "A"}, {"n3", "A"}, {"n4", "AA"}};
    EXPECT_EQ(entries(v.at("WifiDiagsAnalyzer").block), expected);
    EXPECT_EQ(entries(v.at("WifiPacketLossAnalyzer").block),
              (std::vector<Entry>{{"n2", "A"}, {"n1", "A"}, {"n3", "A"}, {"n4", "AA"}}));
    EXPECT_EQ(entries(v.at("ConnectionStatusAnalyzer").block),
              (std::vector<Entry>{{"n2", "G"}, {"n1", "G"}, {"n3", "G"}, {"n4", "GG"}}));
}

// 24 hours of samples fill an entry; the 289th drops the oldest letter.
TEST_F(LurexWifiHistory, TheTwoHundredEightyNinthSampleDropsTheOldest) {
    world(-40, 1, 0, 1, -1);
    connect("n5");
    world(-60, 1, 3, 2, -1);
    poll(288);
    const auto v = analyze();
    const std::vector<Entry> rssi = {{"n5", std::string(288, 'B')}};
    EXPECT_EQ(entries(v.at("WifiDiagsAnalyzer").block), rssi);
    EXPECT_EQ(entries(v.at("WifiPacketLossAnalyzer").block), (std::vector<Entry>{{"n5", std::string(288, 'D')}}));
    EXPECT_EQ(entries(v.at("ConnectionStatusAnalyzer").block), (std::vector<Entry>{{"n5", std::string(288, 'B')}}));
}

}  // namespace
