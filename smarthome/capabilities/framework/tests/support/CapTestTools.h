// Debian's tools as the capability library's independent checkers: sqlite3
// reads and builds database files, jq reads JSON texts, python3-jsonschema
// validates them.
#ifndef TRAITKIT_TESTS_CAP_TEST_TOOLS_H
#define TRAITKIT_TESTS_CAP_TEST_TOOLS_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ujo_metric_reader.h>

#include <fstream>
#include <iterator>
#include <string>

#include "hearthbase/JsonValue.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "traitkit/CapabilityInstanceDbHelper.h"

namespace smarthome {
namespace captest {

constexpr char SQLITE3[] = "/usr/bin/sqlite3";
constexpr char JQ[] = "/usr/bin/jq";
constexpr char PYTHON3[] = "/usr/bin/python3";

// Runs SQL on a file with the sqlite3 shell; its output (rows as a|b).
inline std::string sqlite(const std::string& file, const std::string& sql) {
    const auto result = port::testing::runProgram(SQLITE3, {file, sql}, "", true);
    EXPECT_EQ(result.code, 0) << sql << "\n" << result.output;
    return result.output;
}

// jq -c FILTER over a JSON text; its output.
inline std::string jq(const std::string& filter, const std::string& json) {
    const auto result = port::testing::runProgram(JQ, {"-c", filter}, json, true);
    EXPECT_EQ(result.code, 0) << filter << " over " << json << "\n" << result.output;
    return result.output;
}

// jq -r FILTER: strings without quotes or escapes.
inline std::string jqRaw(const std::string& filter, const std::string& json) {
    const auto result = port::testing::runProgram(JQ, {"-r", filter}, json, true);
    EXPECT_EQ(result.code, 0) << filter << " over " << json << "\n" << result.output;
    return result.output;
}

// Whether the JSON text is valid against the JSON Schema text (the failure
// is the validator's message).
inline ::testing::AssertionResult matchesSchema(const std::string& json, const std::string& schema) {
    const auto result = port::testing::runProgram(
        PYTHON3,
        {"-c", "import json,sys,jsonschema; jsonschema.validate(json.loads(sys.stdin.read()), json.loads(sys.argv[1]))",
         schema},
        json, true);
    if (result.code == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << json << "\n" << result.output;
}

// The device's data folder under a test root (the capability databases
// expect it, as on the device).
inline void makeDataFolder(const std::string& root) {
    ASSERT_EQ(mkdir((root + "/data").c_str(), 0755), 0);
}

// A shared JSON value parsed from a text (as common properties hold them).
inline std::shared_ptr<JsonValue> jsonPart(const std::string& text) {
    JsonDocument document;
    document.Parse(text.c_str());
    auto value = std::make_shared<JsonValue>();
    value->Swap(document);
    return value;
}

// Each test under its own device root with its data folder and no
// capability database opened yet.
class CapDatabaseTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        makeDataFolder(root_);
        CapabilityInstanceDbHelper::resetForTesting();
    }
    void TearDown() override {
        CapabilityInstanceDbHelper::resetForTesting();
        PortRootTest::TearDown();
    }
    // The host path of the protocol's capability database.
    std::string databaseFile(const std::string& protocol) const {
        return root_ + "/data/securedStorageLocation/SmartHome/" + protocol + "/CapabilityInstanceDatabase.db";
    }
};

// How many times the counter or timer `name` has been recorded (as the
// metrics service was handed it), and the value of the last time.
inline int metricCount(const std::string& name, long long* last = nullptr) {
    int count = 0;
    for (const auto& record : port::metrics::readRecords(port::metrics::qmetFile())) {
        for (const auto& point : (*record)["datapoints"].GetArray()) {
            if (point["value"].IsString() || std::string(point["name"].GetString()) != name) {
                continue;
            }
            ++count;
            if (last != nullptr) {
                *last = point["value"].GetInt64();
            }
        }
    }
    return count;
}

// The source a counter was last recorded under ("" when never).
inline std::string metricSource(const std::string& name) {
    std::string source;
    for (const auto& record : port::metrics::readRecords(port::metrics::qmetFile())) {
        for (const auto& point : (*record)["datapoints"].GetArray()) {
            if (!point["value"].IsString() && std::string(point["name"].GetString()) == name) {
                source = (*record)["source"].GetString();
            }
        }
    }
    return source;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace captest
}  // namespace smarthome

#endif
