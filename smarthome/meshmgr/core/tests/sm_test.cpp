// The transition and dispatch procedures on a small three-state table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mesh_mgr_sm.h"

namespace {

// The context handed to every handler. It logs the calls in order and supplies the scripted return
// values of the in and out handlers, so a test can make any state refuse.
struct Machine {
    std::vector<std::string> calls;
    int inResult[3] = {1, 1, 1};
    int outResult[3] = {1, 1, 1};
    uint32_t state = 0;
};

template <int S>
int in(void *c) {
    auto *m = static_cast<Machine *>(c);
    m->calls.push_back("in" + std::to_string(S));
    return m->inResult[S];
}
template <int S>
int out(void *c) {
    auto *m = static_cast<Machine *>(c);
    m->calls.push_back("out" + std::to_string(S));
    return m->outResult[S];
}
// Logs the state whose handler ran and the target it was given, so "fail0>1" means that state 0
// was told the move to 1 failed.
template <int S>
void failed(uint32_t target, void *c) {
    static_cast<Machine *>(c)->calls.push_back("fail" + std::to_string(S) + ">" + std::to_string(target));
}
template <int E>
void event(void *c, void *p) {
    static_cast<Machine *>(c)->calls.push_back("ev" + std::to_string(E) + ":" + *static_cast<std::string *>(p));
}

// The null entry, and the missing event table of state 2 below, give the dispatch test its empty
// cases.
const mesh_mgr_sm_event_handler kEvents0[2] = {event<0>, nullptr};
const mesh_mgr_sm_event_handler kEvents1[2] = {event<0>, event<1>};
const mesh_mgr_sm_state kStates[3] = {
    {in<0>, out<0>, failed<0>, kEvents0},
    {in<1>, out<1>, failed<1>, kEvents1},
    {in<2>, out<2>, failed<2>, nullptr},
};
// Three states and two events, the limits that the out-of-range cases probe.
const mesh_mgr_sm_table kTable = {0, 3, 0, 2, kStates};

TEST(StateMachine, TransitionOutcomes) {
    struct Case {
        const char *name;
        uint32_t from, to;
        int out, in;
        uint32_t after;
        std::vector<std::string> calls;
    };
    // An out handler must return exactly 1, while an in handler refuses only with 0, so 2 means
    // different things to each. On refusal the state stays as it was and the source state's
    // failure handler runs. The out handler has already run by then and is not undone. A target of
    // 3 is refused before any out handler is called.
    const Case cases[] = {
        {"accepted", 0, 1, 1, 1, 1, {"out0", "in1"}},
        {"in-state 2 accepts", 0, 1, 1, 2, 1, {"out0", "in1"}},
        {"out-state 2 refuses", 0, 1, 2, 1, 0, {"out0", "fail0>1"}},
        {"out-state 0 refuses", 0, 1, 0, 1, 0, {"out0", "fail0>1"}},
        {"in-state refuses after out-state", 0, 1, 1, 0, 0, {"out0", "in1", "fail0>1"}},
        {"to itself", 1, 1, 1, 1, 1, {"out1", "in1"}},
        {"target equal to the state count", 1, 3, 1, 1, 1, {"fail1>3"}},
    };
    for (const Case &c : cases) {
        Machine m;
        m.state = c.from;
        m.outResult[c.from] = c.out;
        // Target 3 has no element in the three-entry array, so the scripted result is skipped to
        // stay within its bounds.
        if (c.to < 3) m.inResult[c.to] = c.in;
        mesh_mgr_sm_transit(&kTable, &m.state, c.to, &m);
        EXPECT_EQ(m.state, c.after) << c.name;
        EXPECT_EQ(m.calls, c.calls) << c.name;
    }
}

TEST(StateMachine, DispatchCallsAtMostOneHandler) {
    std::string param = "p";
    struct Case {
        uint32_t state, event;
        std::vector<std::string> calls;
    };
    // Indices equal to the counts are the first invalid ones. They and the missing handlers must
    // produce no call at all, while a valid pair passes the parameter through unchanged.
    const Case cases[] = {
        {1, 1, {"ev1:p"}},
        {0, 0, {"ev0:p"}},
        {0, 1, {}},  // null entry
        {1, 2, {}},  // event equal to the event count
        {2, 0, {}},  // state without an event table
        {3, 0, {}},  // state out of range
    };
    for (const Case &c : cases) {
        Machine m;
        mesh_mgr_sm_dispatch(&kTable, c.state, c.event, &m, &param);
        EXPECT_EQ(m.calls, c.calls) << c.state << "/" << c.event;
    }
}

}  // namespace
