/*
 * Tests the system analyzers and the remote actions by calling them directly, without the module
 * or a dispatcher. Each call gets the address of a local vector as user data, and the callbacks
 * collect and onStatus append to it before the call returns. Inputs are files under a temporary
 * root or real helper processes for the LED and power services, and effects are read back from the
 * files those leave. Where a service is absent, a skipping clock spares the test the connect
 * timeout.
 */
#include "lurex_system.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"
#include <cjson/cJSON.h>

#include "ujo_vipc.h"
#include "ujo_vipc_clock.h"
#include "glowctl_process.h"
#include "port/testbus.h"

using port::testing::eventually;

// Registered during static initialisation, so googletest sets the environment up before the first
// test and later deletes it.
static ::testing::Environment *const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace {

// The pointer inside record is the analyzer's own and may not outlive the callback, so tests read
// the bytes from the copied metadata.
struct Result {
    std::string analyzer;
    bool end = false;
    lurexInference_t record{};
    std::vector<uint8_t> metadata;
};

void collect(const char *analyzer, const lurexInference_t *inference, uintptr_t userData) {
    auto *out = reinterpret_cast<std::vector<Result> *>(userData);
    Result r;
    r.analyzer = analyzer;
    r.end = inference == nullptr;
    if (inference) {
        r.record = *inference;
        // Stays empty both for a null block and for a block reported with length 0, as the
        // software-update analyzer does.
        if (inference->metadata) {
            const auto *b = static_cast<const uint8_t *>(inference->metadata);
            r.metadata.assign(b, b + inference->metadataLength);
        }
    }
    out->push_back(r);
}

// Works because these analyzers report everything before run returns; a later callback would write
// to a vector that is gone.
std::vector<Result> run(const lurexAnalyzer_t &analyzer) {
    std::vector<Result> results;
    lurexAnalysisContext_t context = {reinterpret_cast<uintptr_t>(&results), collect};
    analyzer.run(&context);
    return results;
}

// Reads a fixed-size text field: it stops at the terminator or after room bytes, so a field filled
// to the end is still read within its bounds.
std::string text(const std::vector<uint8_t> &b, size_t at, size_t room) {
    return std::string(reinterpret_cast<const char *>(b.data() + at), strnlen(reinterpret_cast<const char *>(b.data() + at), room));
}

TEST(LurexSystem, SystemInfoFromTheDeviceInformation) {
    port::testing::TempRoot root("lrs");
    root.writeFile("/devinfo.json", R"({"9":"build-2023.07.1","0":"OS 9.1"})");
    auto results = run(lurexSystemInfoAnalyzer);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].record.code, 14u);
    // A 64-byte field for the build followed by a 16-byte one for the OS version.
    ASSERT_EQ(results[0].metadata.size(), 80u);
    EXPECT_EQ(text(results[0].metadata, 0, 64), "build-2023.07.1");
    EXPECT_EQ(text(results[0].metadata, 64, 16), "OS 9.1");
    EXPECT_TRUE(results[1].end);
    // The file is read again on each run, so the emptied document shows at once and both fields
    // fall back to "Unknown".
    root.writeFile("/devinfo.json", R"({})");
    results = run(lurexSystemInfoAnalyzer);
    EXPECT_EQ(text(results[0].metadata, 0, 64), "Unknown");
    EXPECT_EQ(text(results[0].metadata, 64, 16), "Unknown");
}

// The pattern glowctl reports: its active animations' names, joined.
TEST(LurexSystem, LedPatternFromGlowctlOfAtMost127Characters) {
    port::testing::TempRoot root("lrl");
    std::vector<Result> absent;
    {
        // The connect gives up after its 20 s on a clock that skips them.
        ujo_vipc::SkippingClock clock;
        absent = run(lurexLedPatternAnalyzer);
    }
    // A failure still gives two callbacks: the inference with its error set and no metadata, then
    // the end.
    ASSERT_EQ(absent.size(), 2u);
    EXPECT_EQ(absent[0].record.code, 27u);
    EXPECT_EQ(absent[0].record.error, 1u);
    EXPECT_TRUE(absent[0].metadata.empty());

    lurextest::Glowctl glowctl(root);
    ASSERT_TRUE(glowctl.started()) << glowctl.log();
    using lurextest::Glowctl;
    struct Case {
        size_t length;  // of the animation's name, 0 for none shown
        bool accepted;
    };
    // A reply must carry more than its 6-byte header: no pattern is refused.
    for (const Case c : {Case{0, false}, Case{1, true}, Case{127, true}, Case{128, false}}) {
        const std::string pattern = c.length == 0 ? "" : Glowctl::name(c.length);
        if (c.length != 0) ASSERT_TRUE(glowctl.show(pattern, pattern)) << c.length;
        auto results = run(lurexLedPatternAnalyzer);
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0].record.code, 27u);
        EXPECT_EQ(results[0].record.error, c.accepted ? 0u : 1u) << c.length;
        if (c.accepted) {
            ASSERT_EQ(results[0].metadata.size(), 128u);
            EXPECT_EQ(text(results[0].metadata, 0, 128), pattern);
        } else {
            EXPECT_TRUE(results[0].metadata.empty());
        }
        // Leaves no animation shown, otherwise the next case would get a joined pattern.
        if (c.length != 0) ASSERT_TRUE(glowctl.stop(pattern, "")) << c.length;
    }
    // Two animations at once: "a,p...p" of 129 characters is refused too.
    ASSERT_TRUE(glowctl.show(Glowctl::name(1), Glowctl::name(1)));
    // 1 + 1 for the comma + 127 makes 129 characters, although each name alone would be accepted.
    ASSERT_TRUE(glowctl.show(Glowctl::name(127), Glowctl::name(1) + "," + Glowctl::name(127)));
    EXPECT_EQ(run(lurexLedPatternAnalyzer)[0].record.error, 1u);
}

struct Status {
    uint32_t action;
    int32_t status;
    std::string message;
};

void onStatus(uint32_t action, int32_t status, const char *message, uintptr_t userData) {
    reinterpret_cast<std::vector<Status> *>(userData)->push_back({action, status, message});
}

// Gives an empty string for a missing file, so it can be polled before the file exists.
std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The reboot reaches the power manager in its host, whose HAL records it.
// Offers of the software-update client: a count above 0 is a pending
// update; the count rides in the block but the record's length stays 0.
TEST(LurexSystem, SoftwareUpdateOffers) {
    port::testing::TempRoot root("lru");
    // Called by hand, as no module is there to do it, and paired with deinit at the end.
    ASSERT_EQ(lurexSoftwareUpdateAnalyzer.init(), 0);
    const struct {
        const char *offers;
        uint32_t code, severity, error;
        uint16_t count;
    } cases[] = {
        {nullptr, 25, 0, 0, 0},
        {R"([{"v":"2"},{"v":"3"},{"v":"4"}])", 24, 1, 0, 3},
        {R"({"offers":[]})", 25, 0, 0, 0},
        {"{broken", 26, 0, 1, 0},
    };
    for (const auto &c : cases) {
        if (c.offers) root.writeFile("/ota/offers.json", c.offers);
        std::vector<Result> results;
        lurexAnalysisContext_t context = {reinterpret_cast<uintptr_t>(&results), collect};
        lurexSoftwareUpdateAnalyzer.run(&context);
        ASSERT_EQ(results.size(), 2u);
        const lurexInference_t &r = results[0].record;
        EXPECT_EQ(r.code, c.code) << (c.offers ? c.offers : "no file");
        EXPECT_EQ(r.severity, c.severity);
        EXPECT_EQ(r.error, c.error);
        // The block is there but its length says 0, so collect copies nothing; the count is
        // checked through the result document further down.
        EXPECT_EQ(r.metadataLength, 0u);
        EXPECT_EQ(r.metadata == nullptr, c.error == 1);
        EXPECT_TRUE(results[1].end);
    }
    // The count in the result document.
    root.writeFile("/ota/offers.json", R"([1,2])");
    cJSON *document = lurexResults_create();
    // The user data is the address of the document pointer, hence the cast to cJSON ** in the
    // callback. The end has no inference and is skipped.
    lurexAnalysisContext_t context = {reinterpret_cast<uintptr_t>(&document),
                                      [](const char *analyzer, const lurexInference_t *inference, uintptr_t userData) {
                                          if (inference)
                                              lurexResults_addInference(*reinterpret_cast<cJSON **>(userData), analyzer,
                                                                        inference);
                                      }};
    lurexSoftwareUpdateAnalyzer.run(&context);
    char *printed = cJSON_PrintUnformatted(document);
    // The backslash is part of the searched text: the metadata sits in the document as a string
    // holding JSON, so its quotes are escaped when printed.
    EXPECT_NE(std::string(printed).find(R"(OS_UPDATE_COUNT\":2)"), std::string::npos) << printed;
    // cJSON allocates the printed text and leaves it to the caller to free.
    free(printed);
    cJSON_Delete(document);
    lurexSoftwareUpdateAnalyzer.deinit();
}

TEST(LurexSystem, UpdateSoftwareActionForcesAnUpdate) {
    port::testing::TempRoot root("lrv");
    std::vector<Status> statuses;
    ASSERT_EQ(lurexExecuteAction(LUREX_ACTION_UPDATE_SOFTWARE, onStatus, reinterpret_cast<uintptr_t>(&statuses)), 0);
    // The status arrives before lurexExecuteAction returns, so no waiting is needed.
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].action, 2u);
    EXPECT_EQ(statuses[0].status, 4);
    EXPECT_EQ(statuses[0].message, "Update software invoked");
    EXPECT_EQ(readFile(root.at("/ota/calls")), "forceUpdate\n");
    EXPECT_EQ(lurexExecuteAction(LUREX_ACTION_UPDATE_SOFTWARE, nullptr, 0), -11);
    // Still a single line: the call refused for its null callback did not force another update.
    EXPECT_EQ(readFile(root.at("/ota/calls")), "forceUpdate\n");
}

TEST(LurexSystem, RebootActionThroughThePowerManager) {
    port::testing::TempRoot root("lrp");
    tavira_client_s *metrics = ujoTavira_createClient();
    // Set before the first action, so that its failure is counted in the metrics file.
    lurexMetrics_setClient(metrics);
    std::vector<Status> statuses;
    {
        // No power manager: the requester is still told, the failure counted.
        ujo_vipc::SkippingClock clock;
        ASSERT_EQ(lurexExecuteAction(LUREX_ACTION_REBOOT, onStatus, reinterpret_cast<uintptr_t>(&statuses)), 0);
    }
    EXPECT_NE(readFile(root.at("/data/metrics/tavira.jsonl")).find("RebootFailureErrorCount"), std::string::npos);

    root.makeDir("/dev/vipc");
    const std::string lib = root.makeDir("/system/lib");
    // Puts the test's power configuration where the host finds it under the temporary root, so it
    // must exist before the host starts.
    ASSERT_EQ(symlink(POWER_CONFIG, (lib + "/libujo_power_config.so").c_str()), 0);
    port::testing::Child host([] {
        execl(POWER_HOST, "power_host", "--library", POWER_CORE, static_cast<char *>(nullptr));
        // Reached only if execl fails, as on success it does not return.
        return 127;
    });
    ASSERT_TRUE(eventually([&] { return access(root.at("/dev/vipc/3/ss").c_str(), F_OK) == 0; }));
    const std::string calls = root.at("/data/pwrhal/calls");
    // Waits for the HAL's own record of its init, since the socket alone does not show that the
    // HAL is up.
    ASSERT_TRUE(eventually([&] { return readFile(calls) == "init\n"; }));
    // The manager may not take requests until its module is ready: retried by
    // the test, as the action itself only tries once.
    ASSERT_TRUE(eventually([&] {
        lurexExecuteAction(LUREX_ACTION_REBOOT, onStatus, reinterpret_cast<uintptr_t>(&statuses));
        return readFile(calls).find("reboot 0 Remote reboot\n") != std::string::npos;
    }));
    // One status from the attempt without a power manager and at least one from the retries, each
    // of which adds its own.
    ASSERT_GE(statuses.size(), 2u);
    // This is the attempt that had no manager: the requester is told "Reboot invoked" with status
    // 4 all the same, and the failure shows only in the metrics.
    EXPECT_EQ(statuses[0].action, 0u);
    EXPECT_EQ(statuses[0].status, 4);
    EXPECT_EQ(statuses[0].message, "Reboot invoked");
    EXPECT_EQ(lurexExecuteAction(LUREX_ACTION_UNKNOWN, onStatus, 0), -11);
    EXPECT_EQ(lurexExecuteAction(LUREX_ACTION_REBOOT, nullptr, 0), -11);
    kill(host.pid(), SIGTERM);
    EXPECT_EQ(host.wait(), 0);
    // Detach the client before destroying it, so that no pointer to it stays behind.
    lurexMetrics_setClient(nullptr);
    ujoTavira_destroyClient(metrics);
}

}  // namespace
