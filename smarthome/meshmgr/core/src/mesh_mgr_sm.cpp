/*
 * Runs state changes and event delivery for machines described by constant tables; the caller owns
 * the current state and passes it in on each call.
 */
#include "mesh_mgr_sm.h"

namespace {

// The upper bound is exclusive and not relative to first: with first 1 and count 5, values 1 to 4
// pass. Accepted values index the arrays directly.
bool inRange(uint32_t value, uint32_t first, uint32_t count) { return value >= first && value < count; }

}  // namespace

extern "C" {

void mesh_mgr_sm_transit(const mesh_mgr_sm_table *table, uint32_t *state, uint32_t target, void *context) {
    if (!table || !state) return;
    const uint32_t current = *state;
    if (!inRange(current, table->first_state, table->state_count)) return;  // no valid entry to report to
    const mesh_mgr_sm_state &from = table->states[current];
    bool ok = inRange(target, table->first_state, table->state_count);
    if (ok && from.out_state) ok = from.out_state(context) == 1;
    // The old state's out_state has already run when in_state refuses. *state still holds the old
    // value then, and the old state's transit_failed gets the refused target.
    if (ok && table->states[target].in_state) ok = table->states[target].in_state(context) != 0;
    if (ok) {
        *state = target;
        return;
    }
    if (from.transit_failed) from.transit_failed(target, context);
}

void mesh_mgr_sm_dispatch(const mesh_mgr_sm_table *table, uint32_t state, uint32_t event, void *context,
                          void *parameters) {
    if (!table || !inRange(state, table->first_state, table->state_count)) return;
    if (!inRange(event, table->first_event, table->event_count)) return;
    const mesh_mgr_sm_event_handler *events = table->states[state].events;
    if (!events || !events[event]) return;
    events[event](context, parameters);
}

}  // extern "C"
