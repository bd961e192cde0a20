// The coordination policy: what a file must hold, the line each refusal
// logs, and what the loaded policy answers.
#include <gtest/gtest.h>

#include <port/testing/deep_input.h>
#include <port/testing/log_capture.h>
#include <port/testing/temp_root.h>

#include <string>

#include "DacPolicy.h"

using corvane::dac::DacEvent;
using corvane::dac::DacEventList;
using corvane::dac::DacPolicyEngine;
using corvane::dac::parseDacPolicy;
using port::testing::LogCapture;

namespace {

// A bare member with no outer braces, so policyWith can join it to others. Group id 256 is one
// more than eight bits can hold, which is what the check for DacEvent{0, 1} further down depends
// on.
const std::string kGroups =
    R"("eventGroups": [{"groupName": "media", "groupId": 3, "events": [{"eventName": "duck", "eventId": 2},
                                                                   {"eventName": "pause", "eventId": 4}]},
                       {"groupName": "wide", "groupId": 256, "events": [{"eventName": "big", "eventId": 1}]}])";
// "play" appears twice with different priorities so that a test can tell which entry wins.
// "record" has optional-looking extras, duration and preempt, and no rule in this file refers to
// it.
const std::string kComponents =
    R"("components": [{"identifier": "audio", "processName": "audiod",
                       "tasks": [{"identifier": "play", "priority": "DAC_TASK_CRITICAL"},
                                 {"identifier": "play", "priority": "LOW"},
                                 {"identifier": "record", "priority": "LOW", "duration": 10, "preempt": 1}]}])";

// Both arguments are pasted in as raw JSON, not quoted or escaped, so the caller picks the type as
// well as the value: "1" yields an integer, "1.0" a real number and "\"1.0\"" a string. The
// version cases in the table rely on that difference.
std::string policyWith(const std::string& rules, const std::string& version = "1.0") {
    return "{\"version\": " + version + ", " + kGroups + ", " + kComponents + ", \"rules\": " + rules + "}";
}

// Wraps members in a one-rule array named r1, the name the expected log lines quote. The body must
// hold at least one member, because a comma already follows the name.
std::string rule(const std::string& body) { return R"([{"name": "r1", )" + body + "}]"; }

// The third action names an event that does exist, so its unknown message is the only reason it
// can be left out. Were it counted as a start, duck would show up a second time in the start
// events.
const std::string kGoodActions =
    R"("identifier": {"componentId": "audio", "taskId": "play"},
       "actions": [{"message": "DAC_TASK_STARTED", "events": [{"eventGroup": "media", "eventName": "duck"},
                                                              {"eventGroup": "media", "eventName": "pause"}]},
                   {"message": "DAC_TASK_COMPLETED", "events": [{"eventGroup": "wide", "eventName": "big"}]},
                   {"message": "SOMETHING_ELSE", "events": [{"eventGroup": "media", "eventName": "duck"}]}])";

// One broken document and the trace it must leave. The name also becomes the suffix of the
// generated test, so it has to be unique and made of characters gtest accepts there.
struct Refusal {
    const char* name;
    std::string text;
    const char* line;  // "" when the refusal logs nothing of its own
    // The level the line must be logged at. It is not looked at when the line is empty, hence the
    // 0 in OtherVersion.
    int level;
};

// gtest finds this by argument-dependent lookup, so it must stay in the same namespace as Refusal.
// Failure messages then show the case name instead of a dump of the struct.
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class DacPolicyRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(DacPolicyRefusal, IsRefusedWithItsLine) {
    // Capturing has to begin before the parse, since the lines under test are written during it.
    LogCapture log;
    EXPECT_EQ(parseDacPolicy(GetParam().text), nullptr);
    const std::string line = GetParam().line;
    if (!line.empty()) {
        EXPECT_TRUE(log.contains(line, GetParam().level)) << log.dump();
    } else {
        // A silent refusal is checked from the other side: nothing matching the "DacPolicy::" text
        // may have been logged.
        EXPECT_EQ(log.count("DacPolicy::"), 0u) << log.dump();
    }
}

// The cases run roughly from the outside of the document inwards: the text itself, version, the
// three sections, groups, components, then rules and their actions. Each rule case keeps the
// groups and components valid, so that parsing gets as far as the part that is broken. A version
// of 1 is reported as missing because it is not a real number, while 2.0 has the right type but is
// turned down without a line. Problems inside a named rule are expected at level 3, the other
// logged ones at level 4.
INSTANTIATE_TEST_SUITE_P(
    Files, DacPolicyRefusal,
    ::testing::Values(
        Refusal{"NotJson", "{\"version\": 1.0,", "Invalid DAC policy file format", 4},
        Refusal{"NotObject", "[1, 2]", "Invalid DAC policy file format", 4},
        Refusal{"NestedPastTheLimit", policyWith(port::testing::nestedJsonArrays(port::testing::kHostileDepth)),
                "Invalid DAC policy file format: Nesting too deep.", 4},
        Refusal{"IntegerVersion", policyWith("[]", "1"), "DAC policy doc is missing version", 4},
        Refusal{"TextVersion", policyWith("[]", "\"1.0\""), "DAC policy doc is missing version", 4},
        Refusal{"OtherVersion", policyWith("[]", "2.0"), "", 0},
        Refusal{"NoRules", R"({"version": 1.0, )" + kGroups + ", " + kComponents + "}",
                "DAC policy doc has no events, components, or rules", 4},
        Refusal{"GroupWithoutId",
                R"({"version": 1.0, "eventGroups": [{"groupName": "g"}], "components": [], "rules": []})",
                "Invalid event group definition in DAC policy document.", 4},
        Refusal{"GroupIdText",
                R"({"version": 1.0, "eventGroups": [{"groupName": "g", "groupId": "1", "events": []}],
                    "components": [], "rules": []})",
                "Invalid event group definition in DAC policy document.", 4},
        Refusal{"EventsNotArray",
                R"({"version": 1.0, "eventGroups": [{"groupName": "g", "groupId": 1, "events": {}}],
                    "components": [], "rules": []})",
                "Invalid event definition for eventGroup g", 4},
        Refusal{"EventWithoutId",
                R"({"version": 1.0, "eventGroups": [{"groupName": "g", "groupId": 1, "events": [{"eventName": "e"}]}],
                    "components": [], "rules": []})",
                "Invalid event definition in DAC policy document.", 4},
        Refusal{"ComponentWithoutProcess",
                R"({"version": 1.0, "eventGroups": [], "components": [{"identifier": "c"}], "rules": []})",
                "Invalid component definition in DAC policy document.", 4},
        Refusal{"TaskWithoutPriority",
                R"({"version": 1.0, "eventGroups": [],
                    "components": [{"identifier": "c", "processName": "p", "tasks": [{"identifier": "t"}]}],
                    "rules": []})",
                "Invalid task definition for component c", 4},
        Refusal{"RulesNotArray", policyWith("{}"), "Invalid rules definition in DAC policy document.", 4},
        Refusal{"RuleWithoutName", policyWith(R"([{"identifier": {}}])"),
                "Invalid rule definition in DAC policy document.", 4},
        Refusal{"RuleWithoutIdentifier", policyWith(rule(R"("actions": [])")),
                "Rule 'r1' definition does not include indentifier member.", 3},
        Refusal{"IdentifierWithoutTask", policyWith(rule(R"("identifier": {"componentId": "audio"}, "actions": [])")),
                "Rule 'r1' definition includes invalid indentifier member.", 3},
        Refusal{"UnknownPair",
                policyWith(rule(R"("identifier": {"componentId": "audio", "taskId": "sing"}, "actions": [])")),
                "Rule 'r1' definition includes invalid component/task.", 3},
        Refusal{"ActionsNotArray",
                policyWith(rule(R"("identifier": {"componentId": "audio", "taskId": "play"}, "actions": 1)")),
                "Rule 'r1' definition includes invalid actions member.", 3},
        Refusal{"ActionWithoutEvents",
                policyWith(rule(R"("identifier": {"componentId": "audio", "taskId": "play"},
                                   "actions": [{"message": "DAC_TASK_STARTED"}])")),
                "Rule 'r1' definition includes invalid actions member.", 3},
        Refusal{"ActionEventsNotArray",
                policyWith(rule(R"("identifier": {"componentId": "audio", "taskId": "play"},
                                   "actions": [{"message": "DAC_TASK_STARTED", "events": 3}])")),
                "Action 'DAC_TASK_STARTED' definition includes invalid events member.", 3},
        Refusal{"ActionEventWithoutName",
                policyWith(rule(R"("identifier": {"componentId": "audio", "taskId": "play"},
                                   "actions": [{"message": "DAC_TASK_STARTED", "events": [{"eventGroup": "media"}]}])")),
                "Action 'DAC_TASK_STARTED' definition includes invalid event.", 3},
        Refusal{"UnknownGroup",
                policyWith(rule(R"("identifier": {"componentId": "audio", "taskId": "play"},
                                   "actions": [{"message": "X", "events": [{"eventGroup": "tv", "eventName": "on"}]}])")),
                "Action 'X' definition includes invalid event group 'tv'.", 3},
        Refusal{"UnknownEvent",
                policyWith(rule(R"("identifier": {"componentId": "audio", "taskId": "play"},
                                   "actions": [{"message": "X", "events": [{"eventGroup": "media", "eventName": "on"}]}])")),
                "Action 'X' definition includes invalid event 'on'.", 3}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Adds file loading to the temporary root, so these tests go through DacPolicyEngine::create and
// not straight to the parser.
class DacPolicyEngineTest : public port::testing::PortRootTest {
protected:
    // Writes the text to a fixed name under the root, so a second load in one test replaces the
    // first file. The result is null when the engine refuses the policy.
    std::unique_ptr<DacPolicyEngine> load(const std::string& text) {
        const std::string path = root_ + "/dac_policy.json";
        FILE* file = std::fopen(path.c_str(), "w");
        std::fputs(text.c_str(), file);
        // Closing flushes the buffered text. Without it, create could read an empty or partial
        // file.
        std::fclose(file);
        return DacPolicyEngine::create(path);
    }
};

// Loads one rule for audio/play and checks three things: priorities and validity, which come from
// the components; events, which come from the rule; and the lines logged while loading.
TEST_F(DacPolicyEngineTest, AnswersFromTheLoadedRules) {
    LogCapture log;
    auto engine = load(policyWith(rule(kGoodActions)));
    ASSERT_NE(engine, nullptr) << log.dump();
    // The first of two tasks with one identifier is the one kept.
    EXPECT_EQ(engine->priority("audio", "play"), "DAC_TASK_CRITICAL");
    // No rule mentions "record", so being valid depends on the component's task list and not on
    // having actions.
    EXPECT_TRUE(engine->isValid("audio", "record"));
    EXPECT_FALSE(engine->isValid("audio", "sing"));
    // Component names are matched with case: "audio" exists, "Audio" does not.
    EXPECT_FALSE(engine->isValid("Audio", "play"));
    // File order; the unknown message added nothing; group 256 kept as 0.
    EXPECT_EQ(engine->startEvents("audio", "play"), (DacEventList{DacEvent{3, 2}, DacEvent{3, 4}}));
    // The low eight bits of 256 are 0, so the event big (id 1) of group wide is answered as {0,
    // 1}.
    EXPECT_EQ(engine->completionEvents("audio", "play"), (DacEventList{DacEvent{0, 1}}));
    // An unknown pair gives an empty list, the same answer as a known task without events, so
    // callers need isValid to tell them apart.
    EXPECT_TRUE(engine->startEvents("audio", "sing").empty());
    // The log keeps the group id as written in the file, 256, even though the answer above carries
    // 0.
    for (const char* line : {"Added start event (media, duck) to 'play'", "Added stop event (wide, big) to 'play'",
                             "Added task (play, DAC_TASK_CRITICAL) to component audio",
                             "Added component (audio, audiod)", "Added event group (wide, 256)"}) {
        EXPECT_TRUE(log.contains(line, 1)) << line << "\n" << log.dump();
    }
}

// An empty rules array is a complete policy, unlike the NoRules case, where the member is absent
// and the document is refused. The audio/play pair still exists here but has nothing to send.
TEST_F(DacPolicyEngineTest, EmptyRulesLoadWithoutEvents) {
    auto engine = load(policyWith("[]"));
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(engine->startEvents("audio", "play").empty());
    EXPECT_TRUE(engine->completionEvents("audio", "play").empty());
}

// Covers both ways create can fail: a file that cannot be read, and one that is read but refused.
TEST_F(DacPolicyEngineTest, MissingOrBadFileFailsTheLoad) {
    LogCapture log;
    EXPECT_EQ(DacPolicyEngine::create(root_ + "/absent.json"), nullptr);
    EXPECT_TRUE(log.contains("Invalid DAC policy file '" + root_ + "/absent.json'", 4)) << log.dump();
    EXPECT_TRUE(log.contains("Failed to construct DAC policy", 4));
    // Both halves expect the same final line, so the first one's output must go, or it would
    // satisfy the second check.
    log.clear();
    // The parser says nothing of its own about version 2.0, which leaves the line from create as
    // the only sign of the failure.
    EXPECT_EQ(load(policyWith("[]", "2.0")), nullptr);
    EXPECT_TRUE(log.contains("Failed to construct DAC policy", 4));
}

}  // namespace
