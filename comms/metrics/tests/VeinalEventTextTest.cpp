// A Veinal event's text is exactly what cJSON prints for the same members:
// checked against a tree built here with cJSON itself.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "statpush/Publishers.h"

namespace {

using qzmp::MetricInterface;

struct Entry {
    std::string name;
    std::string value;
};

std::string reference(const std::string &program, const std::string &source, int priority,
                      const std::vector<int> &destinations, const std::vector<std::pair<std::string, double>> &timers,
                      const std::vector<std::pair<std::string, int>> &counters, const std::vector<Entry> &metadata) {
    cJSON *event = cJSON_CreateObject();
    cJSON_AddItemToObject(event, "eventType", cJSON_CreateString((program + "." + source).c_str()));
    cJSON *body = cJSON_CreateObject();
    cJSON_AddItemToObject(event, "body", body);
    cJSON_AddItemToObject(body, "programName", cJSON_CreateString(program.c_str()));
    cJSON_AddItemToObject(body, "sourceName", cJSON_CreateString(source.c_str()));
    cJSON_AddItemToObject(body, "priority", cJSON_CreateString(std::to_string(priority).c_str()));
    cJSON *destination = cJSON_CreateObject();
    for (int d : destinations) cJSON_AddItemToObject(destination, std::to_string(d).c_str(), cJSON_CreateNull());
    cJSON_AddItemToObject(body, "destination", destination);
    for (const auto &t : timers) cJSON_AddItemToObject(body, t.first.c_str(), cJSON_CreateNumber(t.second));
    for (const auto &c : counters) cJSON_AddItemToObject(body, c.first.c_str(), cJSON_CreateNumber(c.second));
    bool session = false, serial = false;
    for (const auto &m : metadata) {
        cJSON_AddItemToObject(body, m.name.c_str(), cJSON_CreateString(m.value.c_str()));
        session = session || m.name == "sessionId";
        serial = serial || m.name == "DSN";
    }
    if (!session) cJSON_AddItemToObject(body, "sessionId", cJSON_CreateNull());
    if (!serial) cJSON_AddItemToObject(body, "DSN", cJSON_CreateNull());
    char *printed = cJSON_PrintUnformatted(event);
    std::string text = printed;
    cJSON_free(printed);
    cJSON_Delete(event);
    return text;
}

TEST(VeinalEventTextTest, SameBytesAsTheJsonLibraryPrints) {
    std::string controls;
    for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
    const std::vector<std::string> texts = {
        "", "plain", "quote \" and \\ backslash", controls, "caf\xC3\xA9 \xE2\x82\xAC \x7F", std::string("cut\0here", 8),
        "/slash/"};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> numbers = {0.0,       -0.0,      1.0,         -1.0,   2147483647.0, 2147483648.0,
                                         -2147483648.0, -2147483649.0, 0.1,   1.0 / 3.0, 1e300, -1e-300,
                                         123456789.123, 5e-324,    1e21,        nan,    inf,          -inf,
                                         0.30000000000000004, 4503599627370497.0, 999999999999999.0,
                                         1e15,        -999999999999999.0, -1e15,  123.0,        -7.0,
                                         99999999999999.9, 1e16};
    int round = 0;
    for (const std::string &text : texts) {
        std::vector<std::pair<std::string, double>> timers;
        for (double n : numbers) timers.push_back({"t" + std::to_string(timers.size()), n});
        std::vector<std::pair<std::string, int>> counters = {{"min", INT_MIN}, {"max", INT_MAX}, {text, 7}};
        std::vector<Entry> metadata = {{text, text}, {"k", text}};
        if (round % 2 == 1) metadata.push_back({"sessionId", "s"});
        if (round % 3 == 1) metadata.push_back({"DSN", "G0"});
        metadata.push_back({"k", "duplicate"});
        std::vector<int> destinations = round % 2 == 0 ? std::vector<int>{0, 1} : std::vector<int>{};

        std::vector<MetricInterface::Destination> kinds;
        for (int d : destinations) kinds.push_back(static_cast<MetricInterface::Destination>(d));
        auto metric = MetricInterface::createMetric("P" + text, "S", kinds, MetricInterface::HIGH, "");
        // The reference holds what the record took.
        std::vector<std::pair<std::string, double>> keptTimers;
        std::vector<std::pair<std::string, int>> keptCounters;
        for (const auto &t : timers) {
            if (metric->addTimer(t.first, t.second)) keptTimers.push_back(t);
        }
        for (const auto &c : counters) {
            if (metric->addCounter(c.first, c.second)) keptCounters.push_back(c);
        }
        for (const auto &m : metadata) metric->addMetadata(m.name, m.value);
        timers = keptTimers;
        counters = keptCounters;

        EXPECT_EQ(qzmp::VeinalMetricEvent::serialize(metric),
                  reference("P" + text, "S", MetricInterface::HIGH, destinations, timers, counters, metadata))
            << "round " << round;
        ++round;
    }
}

}  // namespace
