// The log and metric emitters: echo, callbacks, records, threshold, time
// stamps and the handler type checks.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "ravix/node/emitters.h"

namespace ravix {
namespace node {
namespace {

// Runs one LogInfo inside gtest's stdout capture, so an empty result means the console echo
// printed nothing. Gtest allows one stdout capture at a time, hence start and end stay paired in
// here.
std::string Captured(ExtensionLogEmitter& emitter, const std::string& message) {
  testing::internal::CaptureStdout();
  emitter.LogInfo(message);
  return testing::internal::GetCapturedStdout();
}

TEST(NodeLogEmitter, EchoesWithoutCallbacks) {
  ExtensionLogEmitter named("comp", "%F %T");
  // Both emitters carry a time format, yet no stamp is printed: the format stays idle until
  // SetTimestamps(true). An empty component name drops the parentheses and their space.
  EXPECT_EQ(Captured(named, "hello"), "[INFO] (comp) hello\n");
  ExtensionLogEmitter unnamed("", "%F %T");
  EXPECT_EQ(Captured(unnamed, "hello"), "[INFO] hello\n");
  unnamed.SetConsoleEcho(false);
  EXPECT_EQ(Captured(unnamed, "hello"), "");
}

TEST(NodeLogEmitter, TimestampsInTheGivenFormat) {
  ExtensionLogEmitter emitter("comp", "%F %T");
  emitter.SetTimestamps(true);
  const std::string line = Captured(emitter, "x");
  // regex_match has to cover the whole line, so the stamp must come first and the newline last.
  EXPECT_TRUE(std::regex_match(line, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                                "\\[INFO\\] \\(comp\\) x\n")))
      << line;
}

TEST(NodeLogEmitter, CallbacksAndRecords) {
  ExtensionLogEmitter emitter("comp", "%F %T");
  std::vector<LogWithMetadata> records;
  emitter.SetLogEventHandler(EventHandlerLogWithMetadata(
      "records", [&records](LogWithMetadata record) { records.push_back(record); }, 0));
  const auto before = std::chrono::steady_clock::now();
  // Nothing switched the echo off here; setting a callback is enough to silence the console.
  EXPECT_EQ(Captured(emitter, "structured"), "");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 2);
  EXPECT_EQ(records[0].componentName, "comp");
  EXPECT_EQ(records[0].message, "structured");
  // Equality is allowed because two reads of the steady clock may fall on the same tick.
  EXPECT_GE(records[0].timeStamp, before);

  std::vector<std::string> lines;
  emitter.SetLogEventHandler(EventHandlerLog("lines", [&lines](std::string line) { lines.push_back(line); }, 0));
  EXPECT_EQ(Captured(emitter, "both"), "");
  EXPECT_EQ(records.size(), 2u);
  // The text handler joins the record handler instead of replacing it, and its line has no
  // trailing newline, unlike the echo.
  EXPECT_EQ(lines, std::vector<std::string>{"[INFO] (comp) both"});

  // A candidate without a callback changes nothing; above INFO nothing goes out.
  emitter.SetLogEventHandler(EventHandlerLog("unset"));
  emitter.LogInfo("still");
  EXPECT_EQ(lines.size(), 2u);
  // INFO is level 2, so a threshold of 3 stops it for both callbacks: records stays at three, from
  // "structured", "both" and "still".
  emitter.SetLogLevelThreshold(3);
  emitter.LogInfo("quiet");
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_EQ(records.size(), 3u);
}

TEST(NodeLogEmitter, WrongCandidateTypes) {
  ExtensionLogEmitter emitter("comp", "%F %T");
  TypedEventHandler<int> number("number", [](int) {}, 0);
  try {
    emitter.SetLogEventHandler(number);
    FAIL();
  } catch (const HandlerException& e) {
    // The expected text spells std::string as libstdc++ does, which ties this test to that
    // library.
    EXPECT_EQ(std::string(e.what()),
              "Trying to set logging EventHandler for 'comp', but the candidate handler, 'number', is of wrong type. "
              "Expected either [std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >] or "
              "[ravix::node::LogWithMetadata], but candidate handler has type [int].");
  }
  ExtensionLogEmitter unnamed("", "%F %T");
  try {
    unnamed.SetLogEventHandler(number);
    FAIL();
  } catch (const HandlerException& e) {
    // rfind with start position 0 can match only at index 0, which makes this a prefix test.
    EXPECT_EQ(std::string(e.what()).rfind("Trying to set logging EventHandler for an unnamed component, but", 0), 0u);
  }

  ExtensionMetricEmitter metrics("node");
  try {
    metrics.SetMetricsReportEventHandler(number);
    FAIL();
  } catch (const HandlerException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Trying to set the metric report EventHandler for 'node', but the candidate handler, 'number', is of "
              "wrong type. Expected [ravix::node::MetricReportData], but candidate handler has type [int].");
  }
}

class CountReport : public MetricReport {
 public:
  explicit CountReport(int n) : count(n) {}
  // Copying through the base type needs this virtual call: the copy is a new object that carries
  // count along, which the test below checks by address and by value.
  std::unique_ptr<MetricReport> Clone() const override { return std::make_unique<CountReport>(count); }
  int count;
};

TEST(NodeMetricEmitter, ReportsCloneAndAuthoritiesOwnRegistries) {
  MetricReportData data(3, std::make_unique<CountReport>(8));
  MetricReportData copy(data);
  ASSERT_NE(copy.report.get(), data.report.get());
  EXPECT_EQ(dynamic_cast<CountReport&>(*copy.report).count, 8);
  EXPECT_EQ(copy.id, 3);

  ExtensionMetricEmitter plain("node");
  EXPECT_FALSE(plain.NameRegistry());
  ExtensionMetricAuthority authority("builder");
  ASSERT_TRUE(authority.NameRegistry());
  ASSERT_TRUE(authority.ValueRegistry());
  authority.NameRegistry()->push_back("latency");
  // The name was pushed before the registries are shared, so finding it through plain shows that
  // sharing brings existing entries along.
  plain.ShareRegistriesOf(authority);
  EXPECT_EQ(plain.NameRegistry()->front(), "latency");
}

}  // namespace
}  // namespace node
}  // namespace ravix
