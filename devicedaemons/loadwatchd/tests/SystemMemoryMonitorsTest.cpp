// The system memory monitors: meminfo figures against fixtures and against
// procps on the live host, pressure events on cgroups of real test
// processes (PSS through the query node's stand-in), and the vmstat line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "MonitorConfig.h"
#include "ProcFixture.h"
#include "SystemMemoryMonitors.h"
#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

using namespace loadwatchd;
using loadwatchd::testing::settingsOf;
using port::testing::LogCapture;
using port::testing::Process;
using port::testing::TempRoot;

namespace {

// The small figures all differ, so two labels mixed up by the monitor would show in the expected
// record. Unevictable and SwapCached have no field of their own there.
const char kMemInfo[] =
    "MemTotal:        2000000 kB\nMemFree:          300000 kB\nMemAvailable:    900000 kB\nBuffers:           "
    "10000 kB\nCached:           500000 kB\nSwapCached:            0 kB\nActive(anon):     111 kB\nInactive(anon):   "
    "222 kB\nActive(file):     333 kB\nInactive(file):   444 kB\nUnevictable:       20000 kB\nSwapTotal:        "
    "512000 kB\nSwapFree:         500000 kB\nShmem:             30000 kB\nSReclaimable:      7 kB\nSUnreclaim:        "
    "8 kB\nKernelStack:       9 kB\nPageTables:        10 kB\n";

// The configuration is emptied first, so no source has an entry. The qmet values are recorded even
// then, which is why these tests read the qmet file.
class SystemMemoryTest : public ::testing::Test {
protected:
    void SetUp() override { MonitorConfig::getInstance().clear(); }
    std::string jq(const std::string &filter) {
        return port::testing::runProgram("/usr/bin/jq", {"-c", filter, root_.at("/data/metrics/qmet.jsonl")}).output;
    }
    // The filter over the last record only.
    std::string jqLast(const std::string &filter) {
        // With -s jq gathers all records into one array. New records are added at the end, so the
        // last element belongs to the latest sample.
        return port::testing::runProgram("/usr/bin/jq", {"-s", "-c", "last|" + filter, root_.at("/data/metrics/qmet.jsonl")})
            .output;
    }
    TempRoot root_{"lw"};
    LogCapture log_;
};

// Checks one full sample, then one with little input, then one without zram, and so shows which
// figures may be missing and which are required.
TEST_F(SystemMemoryTest, MeminfoZramAndDerivedFigures) {
    root_.writeFile("/proc/meminfo", kMemInfo);
    // The third column is in bytes: 4194304 / 1024 gives the 4096 expected for zram_mem_used_kb.
    root_.writeFile("/sys/block/zram0/mm_stat", "0 0 4194304 0 0 0 0\n");
    root_.writeFile("/proc/zoneinfo", "Node 0, zone Normal\n        high     1000\n");
    SystemMemMonitor m(settingsOf("SystemMemMonitor"));
    ASSERT_TRUE(m.init());
    ASSERT_TRUE(m.run(0, false));
    // The high watermark is in pages. With 4096-byte pages 1000 of them are 4000 kB, and
    // mem_other_free becomes 300000 - 4000 = 296000.
    const uint64_t highKb = 1000 * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) / 1024;
    // The filter folds the points into one object. Of the derived figures, mem_swap_uncompressed
    // is 512000 - 500000, and 460000 for mem_other_file agrees with 10000 buffers + 500000 cached
    // - 30000 shared - 20000 unevictable.
    EXPECT_EQ(jq("[.program,.source,([.datapoints[]|{(.name):.value}]|add)]"),
              "[\"SystemMemMonitor\",\"SystemMemMonitor\",{\"mem_active_anon\":111,\"mem_active_file\":333,"
              "\"mem_available\":900000,\"mem_buffers\":10000,\"mem_cached\":500000,\"mem_free\":300000,"
              "\"mem_inactive_anon\":222,\"mem_inactive_file\":444,\"mem_kernel_stack\":9,\"mem_other_file\":460000,"
              "\"mem_other_free\":" +
                  std::to_string(300000 - highKb) +
                  ",\"mem_page_tables\":10,\"mem_s_unreclaim\":8,\"mem_shmem\":30000,\"mem_swap_free\":500000,"
                  "\"mem_swap_total\":512000,\"mem_swap_uncompressed\":12000,\"mem_total\":2000000,"
                  "\"zram_mem_used_kb\":4096}]\n");
    EXPECT_TRUE(log_.contains("mem_other_file = 460000 Kb"));
    // With no PCM statistics file the figure is left out entirely, in contrast to the 0 reported
    // below for a file that lacks the counter.
    EXPECT_FALSE(log_.contains("mtkpcm_underflow_count"));

    // The PCM statistics without their counter report 0; negative
    // differences become 0.
    root_.writeFile("/proc/mtkpcm_stats", "PCMOpen: 4\n");
    // MemFree of 1 lies below the watermark, still in place from the first sample, and Cached of 5
    // below Shmem of 9. Unsigned subtraction would wrap both to huge numbers.
    root_.writeFile("/proc/meminfo", "MemTotal: 100 kB\nMemFree: 1 kB\nCached: 5 kB\nShmem: 9 kB\n");
    ASSERT_TRUE(m.run(1, false));
    EXPECT_EQ(jqLast("[.datapoints[]|select(.name|test(\"other|mtkpcm\"))|[.name,.value]]"),
              "[[\"mem_other_file\",0],[\"mem_other_free\",0],[\"mtkpcm_underflow_count\",0]]\n");
    EXPECT_TRUE(log_.contains("mtkpcm_underflow_count = 0"));
    // Without zram the sample fails.
    unlink(root_.at("/sys/block/zram0/mm_stat").c_str());
    // mem_used_total was never written, so with mm_stat gone neither source is left, and the whole
    // sample fails instead of reporting 0.
    EXPECT_FALSE(m.run(2, false));
}

// The host's meminfo beside procps's free, read at the same moment.
TEST_F(SystemMemoryTest, LiveFiguresMatchFree) {
    // Only the two files needed are linked to the host. The zram figure comes from a fixture,
    // since the sample fails without one and the host need not have such a device.
    root_.makeDir("/proc");
    ASSERT_EQ(symlink("/proc/meminfo", root_.at("/proc/meminfo").c_str()), 0);
    ASSERT_EQ(symlink("/proc/zoneinfo", root_.at("/proc/zoneinfo").c_str()), 0);
    root_.writeFile("/sys/block/zram0/mem_used_total", "0\n");
    SystemMemMonitor m(settingsOf("SystemMemMonitor"));
    ASSERT_TRUE(m.init());
    ASSERT_TRUE(m.run(0, false));
    auto free = port::testing::runProgram("/usr/bin/free", {"-k", "-w"}).output;
    // Skips the heading line; the columns then follow in the order in which they are read below.
    std::istringstream in(free.substr(free.find("Mem:")));
    std::string label;
    unsigned long long total, used, freeKb, shared, buffers, cache, available;
    in >> label >> total >> used >> freeKb >> shared >> buffers >> cache >> available;
    const MemInfo &mi = m.memInfo;
    // Total memory does not change between the reads, so it is compared exactly, unlike the
    // others.
    EXPECT_EQ(mi[MemTotal], total);
    const double tolerance = 0.02 * static_cast<double>(total);  // memory moves between the two reads
    EXPECT_NEAR(static_cast<double>(mi[MemFree]), static_cast<double>(freeKb), tolerance);
    EXPECT_NEAR(static_cast<double>(mi[MemAvailable]), static_cast<double>(available), tolerance);
    EXPECT_NEAR(static_cast<double>(mi[Shmem]), static_cast<double>(shared), tolerance);
    EXPECT_NEAR(static_cast<double>(mi[Buffers]), static_cast<double>(buffers), tolerance);  // free -w: buffers alone
    // The cache column of free includes reclaimable slab memory, so both figures are added before
    // comparing.
    EXPECT_NEAR(static_cast<double>(mi[Cached] + mi[SReclaimable]), static_cast<double>(cache), tolerance);
}

// Uses real sleeping processes, because resident size and PSS must be figures that the host can
// confirm, while the cgroup files around them are fixtures.
class PressureTest : public SystemMemoryTest {
protected:
    // `count` sleeping processes in cgroup "apps", each with its /proc entry
    // linked from the root.
    void startGroup(int count, const char *group = "apps") {
        std::string tasks;
        for (int i = 0; i < count; ++i) {
            // A program name of its own per process: a copy of sleep.
            std::string program = root_.at("/bin/svc" + std::to_string(i));
            std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);
            sleepers_.push_back(std::make_unique<Process>(std::vector<std::string>{program, "30"}));
            tasks += std::to_string(sleepers_.back()->pid()) + "\n";
        }
        // Each one asleep: until then the loader may still be mapping its
        // libraries and its resident size still growing.
        for (auto &s : sleepers_)
            ASSERT_TRUE(port::testing::eventually([&] {
                // Reads the host's /proc directly. Splitting at spaces works because these names
                // contain none, and the "(svc" check rules out the moment before the exec, when
                // the child still has the test's name.
                std::ifstream st("/proc/" + std::to_string(s->pid()) + "/stat");
                std::string pid, name, state;
                return st >> pid >> name >> state && name.rfind("(svc", 0) == 0 && state == "S";
            }));
        root_.makeDir("/proc");
        for (auto &s : sleepers_) {
            std::string pid = std::to_string(s->pid());
            // Each process directory is linked separately, which leaves the root's own /proc free
            // for the query node.
            ASSERT_EQ(symlink(("/proc/" + pid).c_str(), root_.at("/proc/" + pid).c_str()), 0);
        }
        root_.writeFile(std::string("/dev/memcg/") + group + "/tasks", tasks);
        // 268435456 bytes are the 262144 KB that the event line reports.
        root_.writeFile(std::string("/dev/memcg/") + group + "/memory.limit_in_bytes", "268435456\n");
    }
    // Lays out an event as the monitor reads it: 60 bytes of group name, then the level in four
    // bytes, lowest first. No test frees the allocated block; it is handed over to onEvent.
    static uint8_t *payload(const std::string &group, int32_t level) {
        auto *p = static_cast<uint8_t *>(calloc(1, VmPressureMonitor::kPayloadBytes));
        // The zeroed allocation terminates shorter names. A name of 60 characters fills the field
        // and leaves no terminator, a case tested below.
        memcpy(p, group.data(), std::min<size_t>(group.size(), 60));
        // Level 2 becomes the bytes 2, 0, 0, 0. The cast to unsigned comes first so that the shift
        // is well defined for a negative level too.
        for (int i = 0; i < 4; ++i) p[60 + i] = static_cast<uint8_t>(static_cast<uint32_t>(level) >> (8 * i));
        return p;
    }
    // Members of the derived class are destroyed before those of the base, so the processes go
    // before the temporary root that holds their program files.
    std::vector<std::unique_ptr<Process>> sleepers_;
};

// Level 2 is the critical one and the only level here for which the PSS is queried; the query is
// limited to the five largest processes by resident size.
TEST_F(PressureTest, CriticalEventReadsThePssOfTheFiveLargest) {
    startGroup(8);
    // Started after startGroup, which creates the /proc directory that the node lives in.
    Process stub({PERFINFO_STUB, root_.at("/proc/perfinfo")});
    std::string ready;
    ASSERT_TRUE(stub.readLine(ready));
    VmPressureMonitor m(settingsOf("VmPressureMonitor"));
    ASSERT_TRUE(m.init());
    ASSERT_TRUE(m.onEvent(payload("apps", 2), 64, 42));
    EXPECT_TRUE(log_.contains("VmPressure Event: VMPRESSURE_CRITICAL Cgroup: apps Memory-limit: 262144 KB"));
    // Rows: name, pid, resident, and the PSS for the five largest ("-" for
    // the others). Each PSS is the host's figure for that pid.
    size_t withPss = 0, withoutPss = 0;
    // A sorted map, because the expected record below lists the processes by name and not by size.
    std::map<std::string, uint64_t> pssByName;
    for (const std::string &t : log_.texts()) {
        if (t.rfind("svc", 0) != 0) continue;
        // A dash in the last column marks a process whose PSS was not queried. Such rows have no
        // fourth number and must not reach the scan below.
        if (t.back() == '-') {
            ++withoutPss;
            continue;
        }
        ++withPss;
        char name[32];
        int pid;
        unsigned long long resident, pss;
        ASSERT_EQ(sscanf(t.c_str(), "%31s %d %llu %llu", name, &pid, &resident, &pss), 4) << t;
        pssByName[name] = pss;
        uint64_t host = 0;
        std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string l; std::getline(in, l);)
            if (sscanf(l.c_str(), "Pss: %lu kB", &host) == 1) break;
        // The PSS shifts whenever another process maps or drops a shared page, so a difference of
        // 16 kB is allowed.
        EXPECT_NEAR(static_cast<double>(pss), static_cast<double>(host), 16.0) << t;
    }
    // All eight processes are logged, but five is the most that are queried, which leaves three
    // rows with a dash.
    EXPECT_EQ(withPss, 5u);
    EXPECT_EQ(withoutPss, 3u);
    // The five recorded values are those PSS figures, with the cgroup name.
    std::string expected = "[";
    for (const auto &item : pssByName)
        expected += "[\"" + item.first + "\"," + std::to_string(item.second) + "],";
    // The group name is a string value and so follows the integers in the event.
    expected += "[\"cgroup\",\"apps\"]]\n";
    EXPECT_EQ(jq("[.datapoints[]|[.name,.value]]"), expected);
    EXPECT_EQ(jq(".source"), "\"VMPRESSURE_CRITICAL\"\n");
}

TEST_F(PressureTest, LowAndMediumEventsRecordResidentSizes) {
    startGroup(3, "bg");
    VmPressureMonitor m(settingsOf("VmPressureMonitor"));
    ASSERT_TRUE(m.init());
    ASSERT_TRUE(m.onEvent(payload("bg", 0), 64, 1));
    ASSERT_TRUE(m.onEvent(payload("bg", 1), 64, 2));
    EXPECT_EQ(jq("[.source,.program]"), "[\"VMPRESSURE_LOW\",\"VmPressureMonitor\"]\n[\"VMPRESSURE_MEDIUM\",\"VmPressureMonitor\"]\n");
    // Three processes in each of two events give six rows without a PSS.
    EXPECT_EQ(log_.count(" -"), 6u);
    // The recorded values are resident sizes, as procps shows them.
    for (size_t i = 0; i < sleepers_.size(); ++i) {
        uint64_t rss = std::stoull(
            port::testing::runProgram("/bin/ps", {"-o", "rss=", "-p", std::to_string(sleepers_[i]->pid())}).output);
        // Looks at the last record, which is that of the medium event.
        std::string value = jqLast("[.datapoints[]|select(.name==\"svc" + std::to_string(i) + "\")|.value][0]");
        EXPECT_NEAR(std::stod(value), static_cast<double>(rss), 64.0) << i;
    }
}

// An empty group is a valid event, whereas a wrong size or an unknown group is refused with a log
// line and no record.
TEST_F(PressureTest, EmptyGroupsOversizedPayloadsAndMissingGroups) {
    root_.writeFile("/dev/memcg/empty/tasks", "");
    root_.writeFile("/dev/memcg/empty/memory.limit_in_bytes", "1048576\n");
    VmPressureMonitor m(settingsOf("VmPressureMonitor"));
    ASSERT_TRUE(m.init());
    ASSERT_TRUE(m.onEvent(payload("empty", 1), 64, 1));
    EXPECT_TRUE(log_.contains("VmPressure Event: VMPRESSURE_MEDIUM Cgroup: empty Memory-limit: 1024 KB"));
    // With no processes in the group the event is still recorded, carrying the group name alone.
    EXPECT_EQ(jq("[.source,[.datapoints[]|[.name,.value]]]"), "[\"VMPRESSURE_MEDIUM\",[[\"cgroup\",\"empty\"]]]\n");
    // The size is checked against the 64 bytes of 60 for the name plus 4 for the level; one byte
    // more refuses the event.
    EXPECT_FALSE(m.onEvent(payload("empty", 1), 65, 2));
    EXPECT_TRUE(log_.contains("Unexpected size of event data 65 max allowed 64"));
    // The group has no files, so reading its limit fails first. The failure line gives the level
    // as a plain number, since 7 is none of the three named levels.
    EXPECT_FALSE(m.onEvent(payload("nowhere", 7), 64, 3));
    EXPECT_TRUE(log_.contains("Could not read cgroup limit in bytes"));
    EXPECT_TRUE(log_.contains("Failed to process VmPressure event: level 7 cgroup nowhere ticks 3"));
    // A name filling all 60 bytes is cut there.
    uint8_t *full = payload(std::string(60, 'g'), 0);
    EXPECT_FALSE(m.onEvent(full, 64, 4));
    EXPECT_TRUE(log_.contains("cgroup " + std::string(60, 'g') + " ticks 4"));
    // One record in total: none of the refused events left anything in the metrics file.
    EXPECT_EQ(jq(".source"), "\"VMPRESSURE_MEDIUM\"\n");
}

// Two threads deliver events to the same monitor, which has to finish one event's header and rows
// before it begins the other's.
TEST_F(PressureTest, ConcurrentEventsAreHandledOneAfterTheOther) {
    startGroup(2);
    VmPressureMonitor m(settingsOf("VmPressureMonitor"));
    ASSERT_TRUE(m.init());
    std::thread a([&] { m.onEvent(payload("apps", 0), 64, 1); });
    std::thread b([&] { m.onEvent(payload("apps", 1), 64, 1); });
    a.join();
    b.join();
    // Each event's header, two rows and nothing of the other in between.
    std::vector<std::string> kinds;
    for (const std::string &t : log_.texts()) {
        if (t.rfind("VmPressure Event", 0) == 0) kinds.push_back("E");
        if (t.rfind("svc", 0) == 0) kinds.push_back("r");
    }
    // Which event comes first is left open; both have the same shape, so the pattern holds in
    // either order.
    EXPECT_EQ(kinds, (std::vector<std::string>{"E", "r", "r", "E", "r", "r"}));
}

// The host's counters beside procps's vmstat -s, read right after.
TEST_F(SystemMemoryTest, LiveVmStatCountersMatchVmstat) {
    root_.makeDir("/proc");
    ASSERT_EQ(symlink("/proc/vmstat", root_.at("/proc/vmstat").c_str()), 0);
    VmStatCounters counters;
    // Must come before vmstat runs, because the comparison below relies on these counters being
    // the older ones.
    ASSERT_TRUE(StatUtil::getVmStat(counters));
    std::istringstream out(port::testing::runProgram("/usr/bin/vmstat", {"-s"}).output);
    std::map<std::string, uint64_t> procps;
    for (std::string line; std::getline(out, line);) {
        std::istringstream fields(line);
        uint64_t value;
        fields >> value;
        std::string label;
        std::getline(fields, label);
        // The label keeps the space after the number, which is removed so that the lookups by name
        // work.
        procps[label.substr(label.find_first_not_of(' '))] = value;
    }
    // Paging goes on meanwhile: ours come first, so never above procps's,
    // and close below.
    const std::pair<int, const char *> rows[] = {
        {0, "K paged in"}, {1, "K paged out"}, {2, "pages swapped in"}, {3, "pages swapped out"}};
    for (const auto &row : rows) {
        // Checked before the lookups below, since indexing a map with a missing label would
        // quietly insert 0.
        ASSERT_EQ(procps.count(row.second), 1u) << row.second;
        EXPECT_EQ(counters.slots[row.first].name, VmStatCounters::key(row.first));
        EXPECT_LE(counters.slots[row.first].value, procps[row.second]) << row.second;
        // The margin is added on the left instead of subtracted on the right, where an unsigned
        // counter below 65536 would wrap.
        EXPECT_GE(counters.slots[row.first].value + 65536, procps[row.second]) << row.second;
    }
}

// The line lists the counters in slot order and not in file order, and leaves out those that have
// not been seen yet.
TEST_F(SystemMemoryTest, VmStatLineInSlotOrder) {
    VmStatMonitor m(settingsOf("VmStatMonitor"));
    ASSERT_TRUE(m.init());
    // There is no vmstat file yet, so the sample fails.
    EXPECT_FALSE(m.run(0, false));
    root_.writeFile("/proc/vmstat", "nr_free_pages 5\n");
    ASSERT_TRUE(m.run(1, false));
    // A file with none of the tracked keys is still a good sample, but it gives no counters to
    // print.
    EXPECT_EQ(log_.count("="), 0u);
    root_.writeFile("/proc/vmstat", "pswpin 3\npgpgout 2\nnr_x 9\npgpgin 1\nallocstall 4\n");
    ASSERT_TRUE(m.run(2, false));
    EXPECT_TRUE(log_.contains("pgpgin=1,pgpgout=2,pswpin=3,allocstall=4"));
    // The separator stands between counters only, with none after the last.
    EXPECT_FALSE(log_.contains("allocstall=4,"));
    // A key that disappears keeps its last value.
    root_.writeFile("/proc/vmstat", "pgpgin 10\n");
    ASSERT_TRUE(m.run(3, false));
    EXPECT_TRUE(log_.contains("pgpgin=10,pgpgout=2,pswpin=3,allocstall=4"));
    // This monitor reports through the log alone, so no metrics are recorded.
    EXPECT_EQ(jq("."), "");
}

}  // namespace
