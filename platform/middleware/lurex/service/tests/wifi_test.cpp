// The Wi-Fi analyzers on the simulated Wi-Fi manager's connection file.
#include "lurex_wifi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "port/testing/temp_root.h"

namespace {

// Runs the Wi-Fi signal-strength analyzer against a temporary root, first with no connection file
// and then with one for each bar count from 0 to 6. The analyzer reports through a callback that
// stores the record and a copy of its metadata bytes in two globals. A helper empties both before
// a run and expects exactly one record back.
std::vector<lurexInference_t> gRecords;
std::vector<std::vector<uint8_t>> gBlocks;

void collect(const char *, const lurexInference_t *inference, uintptr_t) {
    if (!inference) return;
    gRecords.push_back(*inference);
    const auto *b = static_cast<const uint8_t *>(inference->metadata);
    // A null metadata pointer gives an empty range, so a block is still added and gBlocks keeps
    // the same indexes as gRecords.
    gBlocks.emplace_back(b, b + (b ? inference->metadataLength : 0));
}

lurexInference_t runSignal() {
    gRecords.clear();
    gBlocks.clear();
    lurexAnalysisContext_t context = {0, collect};
    lurexWifiSignalStrengthAnalyzer.run(&context);
    EXPECT_EQ(gRecords.size(), 1u);
    return gRecords.empty() ? lurexInference_t{} : gRecords[0];
}

TEST(LurexWifi, SignalStrengthByBars) {
    port::testing::TempRoot root("lrw");
    lurexInference_t r = runSignal();  // no connection
    EXPECT_EQ(r.code, 5u);
    EXPECT_EQ(r.severity, 4u);
    EXPECT_EQ(r.error, 1u);
    EXPECT_STREQ(r.message, "Error getting wifi mgr getStatisticsData results");
    EXPECT_TRUE(gBlocks[0].empty());
    const struct {
        int bars;
        uint32_t code, severity;
    } cases[] = {{0, 4, 3}, {1, 3, 2}, {2, 1, 1}, {3, 2, 0}, {4, 0, 0}, {5, 0, 0}, {6, 5, 3}};
    // Six bars share code 5 with the missing connection, but with severity 3 and error 0 instead
    // of 4 and 1.
    for (const auto &c : cases) {
        root.writeFile("/wifi/connection.json", R"({"ready":true,"bssid":"0a:1b:2c:3d:4e:5f","ssid":"Home","rssi":-61,)"
                                                R"("bars":)" + std::to_string(c.bars) + "}");
        r = runSignal();
        EXPECT_EQ(r.code, c.code) << c.bars;
        EXPECT_EQ(r.severity, c.severity) << c.bars;
        EXPECT_EQ(r.error, 0u);
        // Two little-endian 32-bit values: the rssi of -61 is 0xffffffc3, so c3 ff ff ff, then the
        // bar count.
        EXPECT_EQ(gBlocks[0], (std::vector<uint8_t>{0xc3, 0xff, 0xff, 0xff, uint8_t(c.bars), 0, 0, 0})) << c.bars;
    }
}

}  // namespace
