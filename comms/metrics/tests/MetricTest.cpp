#include "statpush/Metric.h"

#include <gtest/gtest.h>

namespace {

using qzmp::MetricInterface;

TEST(StatMetric, CompactJsonInDocumentedOrder) {
    auto metric = MetricInterface::createMetric("p", "s", {MetricInterface::PLATFORM, MetricInterface::VEINAL},
                                                MetricInterface::HIGH, "");
    EXPECT_TRUE(metric->addTimer("t", 120));
    EXPECT_TRUE(metric->addCounter("c", 3));
    metric->addMetadata("k", "v");
    EXPECT_EQ(metric->toString(),
              R"({"programName":"p","sourceName":"s","priority":"1","destination":{"0":null,"1":null},)"
              R"("timerMetric":[{"name":"t","value":120}],"counterMetric":[{"name":"c","value":3}],)"
              R"("metricMetadata":[{"name":"k","value":"v"}]})");

    auto empty = MetricInterface::createMetric("p", "s", {}, MetricInterface::NORMAL, "app");
    EXPECT_EQ(empty->getSourceName(), "s.app");
    EXPECT_EQ(empty->getAppIdentifier(), "app");
    EXPECT_EQ(empty->toString(),
              R"({"programName":"p","sourceName":"s.app","priority":"0","destination":{},"timerMetric":[],)"
              R"("counterMetric":[],"metricMetadata":[]})");
}

TEST(StatMetric, SerialAndDeviceNameAreRedacted) {
    auto metric = MetricInterface::createMetric("p", "s", {}, MetricInterface::NORMAL, "");
    metric->addCounter("DSN", 5);
    metric->addMetadata("DSN", "G0123");
    metric->addMetadata("DSN", "G0456");
    metric->addMetadata("platform", "Kitchen \"Echo\"");
    std::string text = metric->toString();
    EXPECT_NE(text.find(R"({"name":"DSN","value":5})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("DSN","value":"redacted")"), std::string::npos) << text;
    EXPECT_NE(text.find("G0456"), std::string::npos) << text;  // only the first is redacted
    EXPECT_EQ(text.find("G0123"), std::string::npos) << text;
    // Up to the escaped quote only.
    EXPECT_NE(text.find(R"("platform","value":"redacted"Echo\"")"), std::string::npos) << text;
}

TEST(StatMetric, RedactionWithoutClosingQuoteTakesTheRest) {
    struct Case {
        std::string text;
        std::string expected;
    };
    Case cases[] = {
        {R"(x"DSN","value":"abc)", R"(x"DSN","value":"redacted)"},
        {R"("DSN","value":"abc"}")", R"("DSN","value":"redacted"}")"},
        {"no key here", "no key here"},
    };
    for (Case &c : cases) {
        std::string key = "\"DSN\",\"value\":\"";
        qzmp::Metric::replaceWithRedacted(key, c.text);
        EXPECT_EQ(c.text, c.expected);
    }
}

}  // namespace
