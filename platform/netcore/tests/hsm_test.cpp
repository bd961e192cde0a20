// The state machine engine on a small table: the order of exit, entry and
// init actions for each kind of transition, event climbing, and tables the
// validation must report.
#include "hsm.h"

#include "port/testing/log_capture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace netcore;

enum : uint16_t { kTop, kA, kA1, kA2, kB, kB1, kB1a, kCount };

struct Script {
    std::vector<std::string> trace;
    // Per state: the transition target its handler requests (or none), and
    // whether it consumes the event.
    std::map<uint16_t, std::pair<uint16_t, int>> on;
};

Script &script(ujoHsm_t *m) { return *static_cast<Script *>(m->context); }

const char *const kNames[kCount] = {"top", "A", "A1", "A2", "B", "B1", "B1a"};

template <uint16_t S>
void entry(ujoHsm_t *m) { script(m).trace.push_back(std::string("entry:") + kNames[S]); }
template <uint16_t S>
void exit_(ujoHsm_t *m) { script(m).trace.push_back(std::string("exit:") + kNames[S]); }
template <uint16_t S>
void init(ujoHsm_t *m) { script(m).trace.push_back(std::string("init:") + kNames[S]); }
template <uint16_t S>
int handle(ujoHsm_t *m, uint32_t, void *, uint32_t) {
    Script &sc = script(m);
    sc.trace.push_back(std::string("handle:") + kNames[S]);
    auto it = sc.on.find(S);
    if (it == sc.on.end()) return 0;
    if (it->second.first != kHsmNone) ujoHsm_transition(m, it->second.first);
    return it->second.second;
}

#define STATE(S, parent, child) \
    { kNames[S], parent, child, handle<S>, entry<S>, exit_<S>, init<S> }

const ujoHsmState_t kTable[kCount] = {
    STATE(kTop, kHsmNone, kA), STATE(kA, kTop, kA1),  STATE(kA1, kA, kHsmNone), STATE(kA2, kA, kHsmNone),
    STATE(kB, kTop, kB1),      STATE(kB1, kB, kB1a), STATE(kB1a, kB1, kHsmNone),
};

class Hsm : public ::testing::Test {
protected:
    void SetUp() override {
        machine_.table = kTable;
        machine_.count = kCount;
        machine_.context = &script_;
        EXPECT_EQ(ujoHsm_inState(&machine_, kTop), 0);  // not started
        ujoHsm_init(&machine_, kTop);
        EXPECT_EQ(script_.trace, (std::vector<std::string>{"init:top", "entry:A", "init:A", "entry:A1", "init:A1"}));
        script_.trace.clear();
    }
    std::vector<std::string> send(uint16_t handler, uint16_t target, int consumed = 1) {
        script_.trace.clear();
        script_.on = {{handler, {target, consumed}}};
        ujoHsm_dispatch(&machine_, 1, nullptr, 0);
        return script_.trace;
    }
    ujoHsm_t machine_{kTable, kCount};
    Script script_;
};

TEST_F(Hsm, TransitionsRunTheirActionsInOrder) {
    struct Case {
        const char *name;
        uint16_t handler, target;
        std::vector<std::string> trace;
        uint16_t settled;
    };
    const Case cases[] = {
        {"self-transition of a leaf", kA1, kA1, {"handle:A1", "exit:A1", "entry:A1", "init:A1"}, kA1},
        {"to the parent's sibling", kA1, kB,
         {"handle:A1", "exit:A1", "exit:A", "entry:B", "init:B", "entry:B1", "init:B1", "entry:B1a", "init:B1a"}, kB1a},
        {"to an ancestor", kB1a, kB, {"handle:B1a", "exit:B1a", "exit:B1", "init:B", "entry:B1", "init:B1", "entry:B1a",
                                     "init:B1a"}, kB1a},
        {"from an ancestor's handler to a sibling leaf", kTop, kA2,
         {"handle:B1a", "handle:B1", "handle:B", "handle:top", "exit:B1a", "exit:B1", "exit:B", "entry:A", "entry:A2",
          "init:A2"}, kA2},
        {"to a descendant of the handling state", kA, kA1,
         {"handle:A2", "handle:A", "exit:A2", "entry:A1", "init:A1"}, kA1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(send(c.handler, c.target), c.trace);
        EXPECT_EQ(machine_.current, c.settled);
    }
    EXPECT_EQ(ujoHsm_inState(&machine_, kTop), 1);
    EXPECT_EQ(ujoHsm_inState(&machine_, kA), 1);
    EXPECT_EQ(ujoHsm_inState(&machine_, kB), 0);
}

TEST_F(Hsm, EventsClimbUntilConsumed) {
    // A handler that transitions but returns 0 still lets its parent see the event.
    EXPECT_EQ(send(kA1, kA2, 0), (std::vector<std::string>{"handle:A1", "exit:A1", "entry:A2", "init:A2", "handle:A",
                                                           "handle:top"}));
    EXPECT_EQ(machine_.current, kA2);
    // Nobody consumes: it reaches the top and is dropped.
    script_.on.clear();
    script_.trace.clear();
    ujoHsm_dispatch(&machine_, 9, nullptr, 0);
    EXPECT_EQ(script_.trace, (std::vector<std::string>{"handle:A2", "handle:A", "handle:top"}));
    port::testing::LogCapture log;
    machine_.handling = kA2;
    EXPECT_EQ(ujoHsm_debugHandler(&machine_, 9), 1);
    EXPECT_TRUE(log.contains("unknown event 9 in state A2"));
    // A target outside the table changes nothing.
    machine_.handling = kA2;
    EXPECT_EQ(ujoHsm_transition(&machine_, kCount), 0);
    EXPECT_EQ(ujoHsm_transition(&machine_, kHsmNone), 0);
    EXPECT_EQ(machine_.current, kA2);
}

TEST_F(Hsm, PreTransitionLeavesTheStatesBelowTheHandler) {
    script_.trace.clear();
    machine_.handling = kA;
    ujoHsm_preTransition(&machine_);
    EXPECT_EQ(script_.trace, (std::vector<std::string>{"exit:A1"}));
    EXPECT_EQ(machine_.current, kA);
}

TEST(HsmTable, ValidationReportsBadAndDeepTables) {
    // A chain of twelve states and a state with references outside the table.
    std::vector<ujoHsmState_t> chain(13);
    for (uint16_t i = 0; i < 12; ++i)
        chain[i] = ujoHsmState_t{"s", i == 0 ? kHsmNone : uint16_t(i - 1), i == 11 ? kHsmNone : uint16_t(i + 1),
                                 nullptr, nullptr, nullptr, nullptr};
    chain[12] = ujoHsmState_t{"bad", 40, 41, nullptr, nullptr, nullptr, nullptr};
    ujoHsm_t m{chain.data(), 13};
    port::testing::LogCapture log;
    int nesting = 0;
    EXPECT_EQ(ujoHsm_validate(&m, 13, &nesting), 0);
    EXPECT_EQ(nesting, kHsmMaxDepth);
    EXPECT_TRUE(log.contains("bad has invalid parent 40"));
    EXPECT_TRUE(log.contains("bad has invalid child 41"));
    EXPECT_TRUE(log.contains("s parent chain is too deep!"));
    EXPECT_TRUE(log.contains("s child chain is deep!"));
    // Starting it drills only as deep as the limit; a transition into the
    // deep end is refused, its entry path would not fit.
    ujoHsm_init(&m, 0);
    EXPECT_EQ(m.current, kHsmMaxDepth);
    m.handling = 0;
    EXPECT_EQ(ujoHsm_transition(&m, 11), 0);
    ujoHsm_t empty{chain.data(), 0};
    EXPECT_EQ(ujoHsm_validate(&empty, 0, &nesting), 0);
    EXPECT_EQ(nesting, 0);
}

TEST(HsmTable, CyclesEndTheWalks) {
    // Two states that name each other as parent and initial child.
    const ujoHsmState_t loop[2] = {{"x", 1, 1, nullptr, nullptr, nullptr, nullptr},
                                   {"y", 0, 0, nullptr, nullptr, nullptr, nullptr}};
    ujoHsm_t m{loop, 2};
    ujoHsm_init(&m, 0);
    ujoHsm_dispatch(&m, 1, nullptr, 0);
    EXPECT_EQ(ujoHsm_inState(&m, 1), 1);
    int nesting = 0;
    ujoHsm_validate(&m, 2, &nesting);
    EXPECT_EQ(nesting, kHsmMaxDepth);
}

}  // namespace
