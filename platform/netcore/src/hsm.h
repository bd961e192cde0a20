// A table-driven hierarchical state machine: events climb from the current
// state to its ancestors until a handler consumes them; transitions exit up
// to the least common ancestor, enter down to the target and drill into
// initial children. No locking: callers serialise their events.
#ifndef NETCORE_HSM_H
#define NETCORE_HSM_H

#include <cstdint>

namespace netcore {

constexpr uint16_t kHsmNone = 0xFFFF;
// Entry paths and the walks up and down the table stop at this depth.
constexpr int kHsmMaxDepth = 10;

struct ujoHsm_t;

struct ujoHsmState_t {
    const char *name;
    uint16_t parent;        // kHsmNone for the top state
    uint16_t initialChild;  // kHsmNone for a leaf
    int (*handler)(ujoHsm_t *machine, uint32_t event, void *data, uint32_t length);  // non-zero: consumed
    void (*entry)(ujoHsm_t *machine);
    void (*exit)(ujoHsm_t *machine);
    void (*init)(ujoHsm_t *machine);
};

struct ujoHsm_t {
    const ujoHsmState_t *table;
    uint16_t count;  // states in the table
    uint16_t current = kHsmNone;
    uint16_t handling = kHsmNone;
    void *context = nullptr;
};

void ujoHsm_init(ujoHsm_t *machine, uint16_t state);
void ujoHsm_dispatch(ujoHsm_t *machine, uint32_t event, void *data, uint32_t length);
// From a handler: settle in `target`'s innermost initial state. A target
// outside the table, or one whose entry path is deeper than the limit, is
// refused with a log line and nothing changes (0 then, 1 when done).
int ujoHsm_transition(ujoHsm_t *machine, uint16_t target);
void ujoHsm_preTransition(ujoHsm_t *machine);
int ujoHsm_inState(const ujoHsm_t *machine, uint16_t state);
// Logs every problem of the table; always 0. The largest nesting found goes
// to `maxNesting` when given.
int ujoHsm_validate(const ujoHsm_t *machine, uint16_t count, int *maxNesting = nullptr);
int ujoHsm_debugHandler(ujoHsm_t *machine, uint32_t event);

}  // namespace netcore

#endif
