/*
 * Drives the ujo_metric functions through their public interface and checks both the numeric
 * return codes and the JSON lines that end up in the qmet file. Tests mostly follow one path:
 * start an event, add points, record it, then read the file back through the helpers of
 * ujo_metric_reader.h and compare fields. Others cover limits and refused arguments, text that is
 * awkward for JSON, and the calls that write a line without an open event. The last group runs
 * threads and child processes against the same file and event table, to show that lines stay whole
 * and that a fork does not leave the table's lock stuck.
 */
#include "ujo_metric.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ujo_metric_reader.h"

using port::metrics::readLines;
using port::metrics::readRecords;

// The point limit comes from the environment, which outlives a single test. Clearing it on both
// sides keeps one test's setting out of the next, even when an ASSERT ends the test early.
class Metric : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        unsetenv("PORT_METRIC_MAX_DATAPOINTS");
    }
    void TearDown() override {
        unsetenv("PORT_METRIC_MAX_DATAPOINTS");
        PortRootTest::TearDown();
    }
};

TEST_F(Metric, RecordIsOneReadableLineInOrder) {
    // Pins the size of the caller's handle at compile time, so a field change that alters it stops
    // the build.
    static_assert(sizeof(ujoMetric_event_t) == 88, "device record size");
    ujoMetric_event_t ev{};
    ASSERT_EQ(ujo_metric_qmet_start_event(&ev, 16, 1, "VantorUtil", "vipcWrapper"), 0);
    ASSERT_EQ(ujo_metric_qmet_add_counter(&ev, "ERROR.vipcWrapper.connect", 1), 0);
    // A byte copy of a started record names the same event.
    ujoMetric_event_t copy = ev;
    // The value does not fit in 32 bits, so a narrowed timer would show up below.
    ASSERT_EQ(ujo_metric_qmet_add_timer(&copy, "latency", 1234567890123LL), 0);
    // The length of 7 cuts the text to "timeout", the value expected in the file.
    ASSERT_EQ(ujo_metric_qmet_add_string(&ev, "reason", "timeout-and-more", 7), 0);
    ASSERT_EQ(ujo_metric_qmet_record_event(&ev, 64, 2), 0);
    // Recording cleared ev, so it fails on its magic. The copy in the next check still has its
    // magic and fails because its id has left the table.
    EXPECT_EQ(ujo_metric_qmet_record_event(&ev, 0), -25);
    EXPECT_EQ(ujo_metric_qmet_add_counter(&copy, "late", 1), -25);

    auto recs = readRecords(port::metrics::qmetFile());
    // ASSERT and not EXPECT, because recs[0] below would be out of range on an empty result.
    ASSERT_EQ(recs.size(), 1u);
    const auto &r = *recs[0];
    EXPECT_STREQ(r["kind"].GetString(), "qmet");
    EXPECT_STREQ(r["program"].GetString(), "VantorUtil");
    EXPECT_STREQ(r["source"].GetString(), "vipcWrapper");
    EXPECT_EQ(r["size_kib"].GetUint(), 16u);
    EXPECT_EQ(r["event_type"].GetUint(), 1u);
    EXPECT_EQ(r["flags"].GetUint(), 64u);
    EXPECT_EQ(r["priority"].GetInt(), 2);
    EXPECT_EQ(r["pid"].GetInt(), getpid());
    const auto &dp = r["datapoints"];
    // Three points, one of them added through the copy, in the order of the calls.
    ASSERT_EQ(dp.Size(), 3u);
    EXPECT_STREQ(dp[0]["name"].GetString(), "ERROR.vipcWrapper.connect");
    EXPECT_STREQ(dp[0]["type"].GetString(), "counter");
    EXPECT_EQ(dp[0]["value"].GetInt64(), 1);
    EXPECT_STREQ(dp[1]["type"].GetString(), "timer");
    EXPECT_EQ(dp[1]["value"].GetInt64(), 1234567890123LL);
    EXPECT_STREQ(dp[2]["type"].GetString(), "string");
    EXPECT_STREQ(dp[2]["value"].GetString(), "timeout");

    // The record can be started again once recorded.
    ASSERT_EQ(ujo_metric_qmet_start_event(&ev, 8, 1, "p", "s"), 0);
    ASSERT_EQ(ujo_metric_qmet_record_event(&ev, 0), 0);
    EXPECT_EQ(readLines(port::metrics::qmetFile()).size(), 2u);
}

TEST_F(Metric, FullEventReportsMinus3Or4AndNextEventTakesTheItem) {
    // Must be set before the start, which is when an event takes its limit.
    setenv("PORT_METRIC_MAX_DATAPOINTS", "3", 1);
    ujoMetric_event_t ev{};
    ASSERT_EQ(ujo_metric_qmet_start_event(&ev, 8, 1, "loadwatchd", "mem"), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ujo_metric_qmet_add_counter(&ev, ("c" + std::to_string(i)).c_str(), i), 0);
    EXPECT_EQ(ujo_metric_qmet_add_counter(&ev, "c3", 3), -3);
    // The count is checked before the bytes, so this gives -3 although the 8 KiB budget has plenty
    // of room.
    EXPECT_EQ(ujo_metric_qmet_add_string(&ev, "s", "x", 1), -3);
    ASSERT_EQ(ujo_metric_qmet_record_event(&ev, 0), 0);
    ASSERT_EQ(ujo_metric_qmet_start_event(&ev, 8, 1, "loadwatchd", "mem"), 0);
    // The limit is still 3 here; the point fits because the new event starts with no points.
    EXPECT_EQ(ujo_metric_qmet_add_counter(&ev, "c3", 3), 0);
    ASSERT_EQ(ujo_metric_qmet_record_event(&ev, 0), 0);
    unsetenv("PORT_METRIC_MAX_DATAPOINTS");

    // Byte budget: the size given at start, in KiB.
    ASSERT_EQ(ujo_metric_qmet_start_event(&ev, 1, 1, "p", "s"), 0);
    std::string big(1000, 'v');
    // Costs 1 + 1000 = 1001 of the 1024 bytes.
    EXPECT_EQ(ujo_metric_qmet_add_string(&ev, "n", big.data(), big.size()), 0);
    // Would need 1 + 100 = 101 more, 1102 in all, and is refused without being charged.
    EXPECT_EQ(ujo_metric_qmet_add_string(&ev, "m", big.data(), 100), -4);
    // Costs 5 + 8 = 13, which brings the total to 1014 and still fits.
    EXPECT_EQ(ujo_metric_qmet_add_counter(&ev, "small", 1), 0);
    ASSERT_EQ(ujo_metric_qmet_record_event(&ev, 0), 0);

    auto recs = readRecords(port::metrics::qmetFile());
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ((*recs[0])["datapoints"].Size(), 3u);
    EXPECT_STREQ((*recs[1])["datapoints"][0]["name"].GetString(), "c3");
    // The counter and the first string; the refused string left no trace.
    EXPECT_EQ((*recs[2])["datapoints"].Size(), 2u);
}

TEST_F(Metric, RefusesBadArguments) {
    ujoMetric_event_t ev{};
    // A refused start does not touch the handle, so one zeroed ev serves the whole table and still
    // counts as not started afterwards. The sizes 0 and 1025 lie just outside the accepted range
    // of 1 to 1024.
    struct {
        const char *program, *source;
        uint32_t size;
        int expect;
    } starts[] = {{nullptr, "s", 16, -9}, {"p", nullptr, 16, -9}, {"", "s", 16, -11},
                  {"p", "", 16, -11},     {"p", "s", 0, -10},     {"p", "s", 1025, -10}};
    for (const auto &c : starts) EXPECT_EQ(ujo_metric_qmet_start_event(&ev, c.size, 1, c.program, c.source), c.expect);
    EXPECT_EQ(ujo_metric_qmet_start_event(nullptr, 16, 1, "p", "s"), -9);
    // One byte more than the longest accepted text of 255.
    EXPECT_EQ(ujo_metric_qmet_start_event(&ev, 16, 1, std::string(256, 'p').c_str(), "s"), -18);
    EXPECT_EQ(ujo_metric_qmet_add_counter(&ev, "n", 1), -25);  // never started
    ASSERT_EQ(ujo_metric_qmet_start_event(&ev, 16, 1, "p", "s"), 0);
    // The refusal leaves the first event open, as the successful record at the end of the test
    // shows.
    EXPECT_EQ(ujo_metric_qmet_start_event(&ev, 16, 1, "p", "s"), -26);
    EXPECT_EQ(ujo_metric_qmet_add_counter(&ev, nullptr, 1), -9);
    EXPECT_EQ(ujo_metric_qmet_add_counter(&ev, "", 1), -11);
    EXPECT_EQ(ujo_metric_qmet_add_string(&ev, "n", nullptr, 0), -9);
    EXPECT_EQ(ujo_metric_qmet_record_event(nullptr, 0), -9);
    ASSERT_EQ(ujo_metric_qmet_record_event(&ev, 0), 0);
}

TEST_F(Metric, AwkwardTextsStayValidJsonOnOneLine) {
    // The NUL is appended as a char because inside a literal it would end the text there. The
    // later comparison uses the string length for the same reason.
    const std::string tricky = std::string("quote\" back\\ new\nline tab\t nul") + '\0' + "end";
    // C3 opens a two-byte sequence that 28, a plain parenthesis, cannot continue, and FF occurs
    // nowhere in UTF-8. The final C3 A9 is a valid accented letter.
    const std::string badUtf8 = "ok\xC3\x28 \xFF caf\xC3\xA9";
    ujoMetric_event_t ev{};
    ASSERT_EQ(ujo_metric_qmet_start_event(&ev, 16, 1, "prog\n\"x\"", "src"), 0);
    ASSERT_EQ(ujo_metric_qmet_add_string(&ev, "tricky", tricky.data(), tricky.size()), 0);
    ASSERT_EQ(ujo_metric_qmet_add_string(&ev, "bad", badUtf8.data(), badUtf8.size()), 0);
    ASSERT_EQ(ujo_metric_qmet_record_event(&ev, 0), 0);
    auto recs = readRecords(port::metrics::qmetFile());
    ASSERT_EQ(recs.size(), 1u);
    const auto &r = *recs[0];
    EXPECT_STREQ(r["program"].GetString(), "prog\n\"x\"");
    const auto &v = r["datapoints"][0]["value"];
    EXPECT_EQ(std::string(v.GetString(), v.GetStringLength()), tricky);
    // Each bad byte has become U+FFFD, written EF BF BD, while the parenthesis after the first one
    // and the valid letter at the end are kept.
    EXPECT_STREQ(r["datapoints"][1]["value"].GetString(), "ok\xEF\xBF\xBD( \xEF\xBF\xBD caf\xC3\xA9");
}

// Exercises the ujo_vitals_ functions and their ujoMetric_ counterparts, which write to the same
// file under the same kind.
TEST_F(Metric, VitalsUnderBothNames) {
    ujoMetric_event_t ev{};
    ujoMetric_vitalsMetadata_t md{};
    EXPECT_EQ(ujo_vitals_add_metadata(&md, "a", "b"), -25);  // not initialised
    ASSERT_EQ(ujo_vitals_init_metadata(&md, 0), 0);
    ASSERT_EQ(ujo_vitals_add_metadata(&md, "band", "5G"), 0);
    ASSERT_EQ(ujo_vitals_add_metadata(&md, "empty", nullptr), 0);
    // ev was not started: the vitals calls ignore the event argument.
    ASSERT_EQ(ujo_vitals_record_event(&ev, "VantorUtil", "PowerResourceGuard", 1.0f, "count", &md, 0), 0);

    ujoMetric_vitalsMetadata_t set{}, set2{};
    ujoMetric_params_t params{};
    ASSERT_EQ(ujoMetric_vitalsInitMetadata(&set, 0), 0);
    ASSERT_EQ(ujoMetric_vitalsInitMetadata(&set2, 0), 0);
    ASSERT_EQ(ujoMetric_vitalsAddMetadata(&set, "key", "2G"), 0);
    ASSERT_EQ(ujoMetric_vitalsAddMetadata(&set2, "fw", "1.2"), 0);
    ASSERT_EQ(ujoMetric_initParams(&params, 0, "grp", "schema/1"), 0);
    // Only pair 0 is present, so the set mask is 1 and not the required 3.
    EXPECT_EQ(ujoMetric_vitalsRecordEventWithParams(&ev, 0, 1, "count", &set, nullptr, &params), -25);
    ASSERT_EQ(ujoMetric_initParams(&params, 1, "wifiQZM", "wifi-num-disconnects"), 0);
    // Refused for its index before the struct is touched, so both stored pairs remain usable
    // below.
    EXPECT_EQ(ujoMetric_initParams(&params, 2, "a", "b"), -10);
    ASSERT_EQ(ujoMetric_vitalsRecordEventWithParams(&ev, 0, 7, "count", &set, &set2, &params), 0);
    // A null event and two null metadata sets are accepted; the params are the part that is
    // required.
    ASSERT_EQ(ujoMetric_vitalsRecordEventWithParams(nullptr, 0, 1, "count", nullptr, nullptr, &params), 0);

    auto recs = readRecords(port::metrics::qmetFile());
    ASSERT_EQ(recs.size(), 3u);
    const auto &a = *recs[0];
    EXPECT_STREQ(a["kind"].GetString(), "vitals");
    EXPECT_STREQ(a["source"].GetString(), "PowerResourceGuard");
    EXPECT_STREQ(a["key"].GetString(), "count");
    EXPECT_DOUBLE_EQ(a["value"].GetDouble(), 1.0);
    ASSERT_EQ(a["dimensions"].Size(), 2u);
    EXPECT_STREQ(a["dimensions"][0]["value"].GetString(), "5G");
    // "empty" was added with a null value, which is kept as null in the file.
    EXPECT_TRUE(a["dimensions"][1]["value"].IsNull());
    const auto &b = *recs[1];
    // Group and schema come from pair 0, program and source from pair 1.
    EXPECT_STREQ(b["group"].GetString(), "grp");
    EXPECT_STREQ(b["schema"].GetString(), "schema/1");
    EXPECT_STREQ(b["program"].GetString(), "wifiQZM");
    EXPECT_STREQ(b["source"].GetString(), "wifi-num-disconnects");
    EXPECT_EQ(b["value"].GetUint64(), 7u);
    EXPECT_STREQ(b["dimensions2"][0]["name"].GetString(), "fw");
    // With null metadata the key is present and holds an empty array.
    EXPECT_EQ((*recs[2])["dimensions"].Size(), 0u);
}

TEST_F(Metric, VitalsMetadataLimits) {
    ujoMetric_vitalsMetadata_t md{};
    ASSERT_EQ(ujo_vitals_init_metadata(&md, 0), 0);
    // Fills the set to its entry limit with short texts, so the next add fails on the count and
    // not on the bytes.
    for (int i = 0; i < UJO_METRIC_VITALS_METADATA_MAX; ++i)
        ASSERT_EQ(ujo_vitals_add_metadata(&md, ("d" + std::to_string(i)).c_str(), "v"), 0);
    EXPECT_EQ(ujo_vitals_add_metadata(&md, "one-more", "v"), -3);
    // Initialising again empties the set, so the next refusal can only come from the byte limit.
    ASSERT_EQ(ujo_vitals_init_metadata(&md, 0), 0);
    std::string big(UJO_METRIC_VITALS_METADATA_BYTES, 'x');
    // Besides the value the entry needs 6 bytes: the flag, the 3 letters of the name and two NULs.
    // So it cannot fit in UJO_METRIC_VITALS_METADATA_BYTES.
    EXPECT_EQ(ujo_vitals_add_metadata(&md, "big", big.c_str()), -4);
    EXPECT_EQ(md.count, 0u);
    EXPECT_EQ(ujo_vitals_add_metadata(&md, "", "v"), -11);
    ujoMetric_event_t ev{};
    // The null key is what gives -9; md is initialised and would be accepted.
    EXPECT_EQ(ujo_vitals_record_event(&ev, "p", "s", 1.0f, nullptr, &md, 0), -9);
}

TEST_F(Metric, ConcurrentWritersNeverInterleaveLines) {
    constexpr int kThreads = 4, kProcs = 3, kEach = 60;
    const std::string payload(6000, 'z');  // longer than a pipe buffer's atomic write
    // Returns false at the first failing call instead of asserting, so that the child processes
    // can turn it into an exit code and the threads into a flag. One event costs 6007 + 9 = 6016
    // bytes, well within 16 KiB.
    auto work = [&](const std::string &who) {
        for (int i = 0; i < kEach; ++i) {
            ujoMetric_event_t ev{};
            if (ujo_metric_qmet_start_event(&ev, 16, 1, who.c_str(), "load") != 0) return false;
            if (ujo_metric_qmet_add_string(&ev, "payload", payload.data(), payload.size()) != 0) return false;
            if (ujo_metric_qmet_add_counter(&ev, "i", i) != 0) return false;
            if (ujo_metric_qmet_record_event(&ev, 0) != 0) return false;
        }
        return true;
    };
    std::vector<port::testing::Child> children;
    // The children start before the worker threads exist, so they are not forked while one of
    // those is running. p is captured by value because the loop variable moves on.
    for (int p = 0; p < kProcs; ++p) children.emplace_back([&, p] { return work("proc" + std::to_string(p)) ? 0 : 1; });
    std::vector<std::thread> threads;
    // char and not bool, because vector<bool> packs its elements into shared bytes, and threads
    // writing neighbouring ones would race.
    std::vector<char> ok(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { ok[t] = work("thread" + std::to_string(t)); });
    for (auto &t : threads) t.join();
    for (auto &child : children) EXPECT_EQ(child.wait(std::chrono::milliseconds(60000)), 0);
    for (char c : ok) EXPECT_TRUE(c);
    auto recs = readRecords(port::metrics::qmetFile());  // throws on a torn line
    // (4 + 3) * 60 = 420 lines, so a lost line is noticed as well as a torn one.
    ASSERT_EQ(recs.size(), size_t((kThreads + kProcs) * kEach));
    for (const auto &r : recs) EXPECT_EQ((*r)["datapoints"][0]["value"].GetStringLength(), payload.size());
}

// A reader meets a line a writer is still appending only once it is whole:
// the writer holds the file's lock while the reader starts, and the reader
// waits for it.
TEST_F(Metric, AReaderNeverSeesALineAWriterIsStillAppending) {
    ujoMetric_event_t ev{};
    ASSERT_EQ(ujo_metric_qmet_start_event(&ev, 16, 1, "p", "first"), 0);
    ASSERT_EQ(ujo_metric_qmet_record_event(&ev, 0), 0);  // makes the file
    const std::string file = port::metrics::qmetFile();
    const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Held across both writes below, so the file contains half a line while the reader starts.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const std::string head = "{\"kind\":\"qmet\",";
    const std::string tail = "\"source\":\"second\"}\n";
    ASSERT_EQ(write(fd, head.data(), head.size()), ssize_t(head.size()));
    std::vector<std::string> seen;
    // The thread may reach the file before or after the tail is written; the expected result is
    // the same either way.
    std::thread reader([&] { seen = readLines(file); });
    ASSERT_EQ(write(fd, tail.data(), tail.size()), ssize_t(tail.size()));
    flock(fd, LOCK_UN);
    close(fd);
    // seen belongs to the reader thread until this join, so it is not looked at earlier.
    reader.join();
    ASSERT_EQ(seen.size(), 2u);
    // The lines come back without their newline, so the last character of tail is dropped before
    // comparing.
    EXPECT_EQ(seen[1], head + tail.substr(0, tail.size() - 1));
}

// Children forked while another thread keeps taking the event table's lock
// can still record. The thread only adds to a full event, which fails
// inside the lock without allocating, so the fork meets the lock held and
// nothing else.
TEST_F(Metric, ForkedChildrenRecordWhileAThreadHoldsTheTable) {
    // With a limit of 1 the busy thread's adds all end in -3. The children inherit the setting,
    // and their single counter just fits.
    setenv("PORT_METRIC_MAX_DATAPOINTS", "1", 1);
    ujoMetric_event_t full{};
    ASSERT_EQ(ujo_metric_qmet_start_event(&full, 8, 1, "busy", "thread"), 0);
    ASSERT_EQ(ujo_metric_qmet_add_counter(&full, "n", 1), 0);
    ASSERT_EQ(ujo_metric_qmet_add_counter(&full, "n", 2), -3);
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        while (!stop) ujo_metric_qmet_add_counter(&full, "n", 3);
    });
    int hung = 0, failed = 0;
    for (int round = 0; round < 20; ++round) {
        // The fork may come while the busy thread is inside the lock. Without the fork handlers
        // the child could inherit a mutex whose owner does not exist there, and its first start
        // would wait forever.
        port::testing::Child child([round] {
            ujoMetric_event_t ev{};
            bool ok = ujo_metric_qmet_start_event(&ev, 8, 1, "child", "fork") == 0 &&
                      ujo_metric_qmet_add_counter(&ev, "round", round) == 0 &&
                      ujo_metric_qmet_record_event(&ev, 0) == 0;
            return ok ? 0 : 1;
        });
        // The time limit turns a stuck child into a counted failure instead of a test that does
        // not end.
        const int code = child.wait(std::chrono::milliseconds(10000));
        if (!child.ended()) {
            ++hung;
            child.kill();
        } else if (code != 0) {
            ++failed;
        }
    }
    // Must come before the join, since the busy loop ends only on this flag.
    stop = true;
    busy.join();
    EXPECT_EQ(ujo_metric_qmet_record_event(&full, 0), 0);
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(failed, 0);
    int fromChildren = 0;
    // Matches the raw text, which works because the writer puts no spaces after colons. The busy
    // thread's event has another program name and is not counted.
    for (const std::string &line : readLines(port::metrics::qmetFile()))
        if (line.find("\"program\":\"child\"") != std::string::npos) ++fromChildren;
    EXPECT_EQ(fromChildren, 20);
}

TEST_F(Metric, CountedValuesInBothForms) {
    ASSERT_EQ(ujo_metric_record(0x40, 0x10, 13, "wifiQZM", "wifi-supp-temp-disable", UJO_METRIC_VALUE_DOUBLE, "count",
                                "disable", 0, 1.0),
              0);
    // The cast is needed: the value passes through variable arguments and is read back as int64_t.
    // The group and schema texts follow it in this form.
    ASSERT_EQ(ujo_metric_record(64, 16, 13, "QcsPowerService", "STANDBY", UJO_METRIC_VALUE_INT64, "seconds", "duration",
                                0, int64_t(7200), "nyafk3bl", "8dib/2/03330400"),
              0);
    ASSERT_EQ(ujo_metric_record(0, 8, 1, "prog", "src", UJO_METRIC_VALUE_DOUBLE, "count", nullptr, 0, 2.5), 0);
    // Refused: another form, a missing text, an endless value.
    EXPECT_EQ(ujo_metric_record(0, 8, 1, "prog", "src", 5, "count", "x", 0, 1.0), -11);
    EXPECT_EQ(ujo_metric_record(0, 8, 1, nullptr, "src", UJO_METRIC_VALUE_DOUBLE, "count", "x", 0, 1.0), -9);
    // Here the null is the schema, the last variable argument, so the refusal comes after the
    // arguments have been read.
    EXPECT_EQ(ujo_metric_record(0, 8, 1, "prog", "src", UJO_METRIC_VALUE_INT64, "count", "x", 0, int64_t(1), "g",
                                static_cast<const char *>(nullptr)),
              -9);
    // HUGE_VAL is infinity on the usual floating-point formats, which JSON has no way to write.
    EXPECT_EQ(ujo_metric_record(0, 8, 1, "prog", "src", UJO_METRIC_VALUE_DOUBLE, "count", "x", 0, HUGE_VAL), -11);
    // A qmet event beside them is still read as one.
    ujoMetric_event_t event = {};
    ASSERT_EQ(ujo_metric_qmet_start_event(&event, 8, 1, "prog", "src"), 0);
    ASSERT_EQ(ujo_metric_qmet_add_counter(&event, "n", 3), 0);
    ASSERT_EQ(ujo_metric_qmet_record_event(&event, 0), 0);

    const auto records = port::metrics::readRecords(port::metrics::qmetFile());
    // Three accepted records and one qmet event; the refused calls wrote nothing.
    ASSERT_EQ(records.size(), 4u);
    const rapidjson::Document &temp = *records[0];
    EXPECT_STREQ(temp["kind"].GetString(), "record");
    EXPECT_EQ(temp["flags"].GetInt(), 0x40);
    EXPECT_EQ(temp["size_kib"].GetInt(), 0x10);
    EXPECT_EQ(temp["event_type"].GetInt(), 13);
    EXPECT_STREQ(temp["program"].GetString(), "wifiQZM");
    EXPECT_STREQ(temp["source"].GetString(), "wifi-supp-temp-disable");
    EXPECT_STREQ(temp["key"].GetString(), "count");
    EXPECT_STREQ(temp["name"].GetString(), "disable");
    EXPECT_DOUBLE_EQ(temp["value"].GetDouble(), 1.0);
    // Group and schema are written only in the INT64 form.
    EXPECT_FALSE(temp.HasMember("group"));
    const rapidjson::Document &duration = *records[1];
    EXPECT_EQ(duration["value"].GetInt64(), 7200);
    EXPECT_STREQ(duration["group"].GetString(), "nyafk3bl");
    EXPECT_STREQ(duration["schema"].GetString(), "8dib/2/03330400");
    EXPECT_TRUE((*records[2])["name"].IsNull());
    const auto events = port::metrics::readQmetEvents();
    // The file has four lines, but just one of them is of kind qmet.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].counters.at("n"), 3);
}
