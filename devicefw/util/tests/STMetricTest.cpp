// Metrics as the platform's metric service records them (read back with
// jq from its file under a temporary root): names and values sanitized,
// dimensions, the "Mode" rule, and what a refused start loses.
#include <gtest/gtest.h>

#include "dreml/STMetric.h"
#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"

namespace devicefw {
namespace dreml {
namespace {

using port::testing::LogCapture;

// Tests record metrics first and then compare everything in the metric file with one expected
// text, so an extra, missing or reordered event fails the comparison as surely as a wrong value.
// Events appear in the order they were published. The refusal test also captures the log, since a
// refused metric shows only there.
class STMetricTest : public port::testing::PortRootTest {
protected:
    // One line per recorded event: program, source, start arguments and
    // the data points sorted.
    std::string recorded() const {
        // With -c jq prints one compact line per event, which is why each expected line ends in a
        // line feed. Sorting the data points by name makes the result independent of the order in
        // which dimensions are stored or added.
        const auto result = port::testing::runProgram(
            "/usr/bin/jq",
            {"-c", "[.program, .source, .size_kib, .event_type, ([.datapoints[] | [.name, .type, .value]] | sort)]",
             port::metrics::qmetFile()});
        // An EXPECT because a fatal ASSERT can't be used in a function that returns a value; a
        // failing jq run then shows its output twice, here and in the caller's comparison.
        EXPECT_EQ(result.code, 0) << result.output;
        return result.output;
    }
};

TEST_F(STMetricTest, HelpersRecordOneEventEachUnderTheProgramDreml) {
    DremlMetricsHelper::recordCounter("MetricParseJsonFailed", "Util");
    DremlMetricsHelper::recordCounter("a:b,c", 3, "Util");
    // Dimension values are sanitized like metric names: "x=1|y=2" is recorded as "x-1-y-2".
    DremlMetricsHelper::recordCounter("Found", Dimensions{{"Kind", "x=1|y=2"}}, "Discovery");
    DremlMetricsHelper::recordCounter("Sent", 2, Dimensions{{"Kind", "event"}}, "Discovery");
    // A "Mode" already among the dimensions wins over the mode argument, so "given" is recorded
    // and "other" is lost. The next two calls have no such dimension, and there the argument
    // becomes the "Mode" data point.
    DremlMetricsHelper::recordCounter("Kept", Dimensions{{"Mode", "given"}}, "Authn", "other");
    DremlMetricsHelper::recordCounter("Added", Dimensions{{"Kind", "k"}}, "Authn", "added");
    DremlMetricsHelper::recordCounter("Single", "Authz", "only");
    DremlMetricsHelper::recordTime("Latency", 250, "Util");
    // A negative time is recorded as it stands, neither refused nor raised to zero.
    DremlMetricsHelper::recordTime("Latency", -1, Dimensions{{"Step", "a,b"}}, "Util");
    EXPECT_EQ(recorded(),
              R"(["Dreml","Util",16,1,[["MetricParseJsonFailed","counter",1]]])" "\n"
              R"(["Dreml","Util",16,1,[["a-b-c","counter",3]]])" "\n"
              R"(["Dreml","Discovery",16,1,[["Found","counter",1],["Kind","string","x-1-y-2"]]])" "\n"
              R"(["Dreml","Discovery",16,1,[["Kind","string","event"],["Sent","counter",2]]])" "\n"
              R"(["Dreml","Authn",16,1,[["Kept","counter",1],["Mode","string","given"]]])" "\n"
              R"(["Dreml","Authn",16,1,[["Added","counter",1],["Kind","string","k"],["Mode","string","added"]]])" "\n"
              R"(["Dreml","Authz",16,1,[["Mode","string","only"],["Single","counter",1]]])" "\n"
              R"(["Dreml","Util",16,1,[["Latency","timer",250]]])" "\n"
              R"(["Dreml","Util",16,1,[["Latency","timer",-1],["Step","string","a-b"]]])" "\n");
}

TEST_F(STMetricTest, AProgramOrSourceOfFiftyCharactersPublishesNothing) {
    const std::string longest(49, 's');
    const std::string tooLong(50, 's');
    LogCapture capture;
    DremlMetricsHelper::recordCounter("Accepted", longest);
    // 49 characters is the longest accepted source, and accepting it logs nothing, so the lines
    // compared below all come from the refused calls.
    EXPECT_EQ(capture.lines().size(), 0u) << capture.dump();

    // Three refused calls give five log lines: two each for the counter and the timer without
    // dimensions, one for the counter with them.
    DremlMetricsHelper::recordCounter("Plain", tooLong);
    DremlMetricsHelper::recordCounter("WithDimensions", Dimensions{{"Kind", "k"}}, tooLong);
    DremlMetricsHelper::recordTime("Timed", 5, tooLong);
    const std::string label = "Dreml::" + tooLong + "::";
    // The forms without dimensions also log their refused data point.
    EXPECT_EQ(capture.texts(),
              (std::vector<std::string>{
                  "STMetricImpl:badProgramOrSourceForMetric=" + label + "Plain",
                  "addDataPointHelper:failure=addCounterDataPoint,datapoint=Plain,toMetric=" + label +
                      "Plain,reason=uninitialized",
                  "STMetricImpl:badProgramOrSourceForMetric=" + label + "WithDimensions",
                  "STMetricImpl:badProgramOrSourceForMetric=" + label + "Timed",
                  "addDataPointHelper:failure=addTimerDataPoint,datapoint=Timed,toMetric=" + label +
                      "Timed,reason=uninitialized",
              }));
    EXPECT_EQ(capture.lines()[0].tag, "Dreml:STMetricImpl");
    // Only the event with the 49-character source reached the file; the three refused ones left no
    // partial record.
    EXPECT_EQ(recorded(), R"(["Dreml",")" + longest + R"(",16,1,[["Accepted","counter",1]]])" "\n");
}

TEST_F(STMetricTest, AMetricBuiltByHandAddsItsDataPointsAndPublishesWhenItGoes) {
    {
        // The inner scope matters: the metric publishes from its destructor, so the file may be
        // read for the result only after the closing brace.
        STMetric metric(true, "Dreml", "Util", "Manual");
        ASSERT_TRUE(metric.isInitialized());
        EXPECT_TRUE(metric.addCounterDataPoint("Count", 4));
        EXPECT_TRUE(metric.addTimerDataPoint("Took", 12));
        EXPECT_TRUE(metric.addStringDataPoints(Dimensions{{"A", "1"}, {"B:c", "2"}}));
        // The additions above returned true, yet that means only that the metric holds the data
        // points; nothing is in the file while it lives.
        EXPECT_TRUE(port::metrics::readLines(port::metrics::qmetFile()).empty());  // not yet published
    }
    EXPECT_EQ(recorded(),
              R"(["Dreml","Util",16,1,[["A","string","1"],["B-c","string","2"],["Count","counter",4],)"
              R"(["Took","timer",12]]])" "\n");
    // Each of the four separators ':', '|', '=' and ',' becomes one hyphen, so the length stays
    // the same.
    EXPECT_EQ(STMetricValidation::sanitize("a:b|c=d,e"), "a-b-c-d-e");
    // The limit applies to program and source separately: 49 and 49 pass together, while a program
    // of 50 fails even beside a source of one character.
    EXPECT_TRUE(STMetricValidation::isProgramAndSourceValid(std::string(49, 'p'), std::string(49, 's')));
    EXPECT_FALSE(STMetricValidation::isProgramAndSourceValid(std::string(50, 'p'), "s"));
}

}  // namespace
}  // namespace dreml
}  // namespace devicefw
