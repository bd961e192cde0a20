#include "hsm.h"

#include "ujo_log.h"

namespace netcore {
namespace {

constexpr const char *kTag = "HSM";
constexpr const char *kMod = "UjoHsm";

bool valid(const ujoHsm_t *m, uint16_t s) { return s != kHsmNone && s < m->count; }

const char *nameOf(const ujoHsm_t *m, uint16_t s) {
    return valid(m, s) && m->table[s].name ? m->table[s].name : "NULL_STATE";
}

uint16_t parentOf(const ujoHsm_t *m, uint16_t s) { return valid(m, s) ? m->table[s].parent : kHsmNone; }

void log(const char *format, const char *what) { ujoLog_log(0, 1, kTag, format, kMod, what); }

}  // namespace

void ujoHsm_init(ujoHsm_t *m, uint16_t s) {
    if (!m || !valid(m, s)) return;
    m->current = s;
    log("%s: %s-INIT;", nameOf(m, s));
    if (m->table[s].init) m->table[s].init(m);
    // A cycle of initial children would never end: the walk is bounded.
    for (int depth = 0; depth < kHsmMaxDepth; ++depth) {
        const uint16_t c = m->table[m->current].initialChild;
        if (!valid(m, c)) break;
        log("%s: %s-ENTRY;", nameOf(m, c));
        if (m->table[c].entry) m->table[c].entry(m);
        log("%s: %s-INIT;", nameOf(m, c));
        if (m->table[c].init) m->table[c].init(m);
        m->current = c;
    }
}

void ujoHsm_dispatch(ujoHsm_t *m, uint32_t event, void *data, uint32_t length) {
    if (!m || !valid(m, m->current)) return;
    m->handling = m->current;
    for (int depth = 0; depth <= kHsmMaxDepth && valid(m, m->handling); ++depth) {
        const ujoHsmState_t &state = m->table[m->handling];
        if (state.handler && state.handler(m, event, data, length) != 0) return;
        m->handling = parentOf(m, m->handling);
    }
}

int ujoHsm_transition(ujoHsm_t *m, uint16_t t) {
    if (!m || !valid(m, t) || !valid(m, m->handling)) {
        ujoLog_log(0, 4, kTag, "%s: Error: invalid transition target %d", kMod, int(t));
        return 0;
    }
    const uint16_t s = m->handling;
    uint16_t path[kHsmMaxDepth];
    int length = 0;
    uint16_t lca = kHsmNone;
    if (s == t) {
        path[length++] = t;
        lca = parentOf(m, t);
    } else {
        bool found = false;
        uint16_t tk = t;
        for (int outer = 0; outer <= kHsmMaxDepth && valid(m, tk) && !found; ++outer) {
            uint16_t sk = s;
            for (int inner = 0; inner <= kHsmMaxDepth && valid(m, sk); ++inner) {
                ujoLog_log(0, 1, kTag, "%s: DEBUG: INNER s %d, t %d\n", kMod, int(sk), int(tk));
                if (sk == tk) {
                    found = true;
                    break;
                }
                sk = parentOf(m, sk);
            }
            if (found) {
                lca = tk;
                break;
            }
            ujoLog_log(0, 1, kTag, "%s: DEBUG: OUTER s %d, t %d\n", kMod, int(s), int(tk));
            if (length == kHsmMaxDepth) {
                ujoLog_log(0, 4, kTag, "%s: Error: entry path to %s is too deep", kMod, nameOf(m, t));
                return 0;
            }
            path[length++] = tk;
            tk = parentOf(m, tk);
        }
    }
    log("%s: LCA=%s\n", nameOf(m, lca));
    uint16_t x = m->current;
    for (int depth = 0; depth <= kHsmMaxDepth && valid(m, x) && x != lca; ++depth) {
        log("%s: %s-EXIT;", nameOf(m, x));
        if (m->table[x].exit) m->table[x].exit(m);
        x = parentOf(m, x);
    }
    for (int i = length - 1; i >= 0; --i) {
        log("%s: %s-ENTRY;", nameOf(m, path[i]));
        if (m->table[path[i]].entry) m->table[path[i]].entry(m);
    }
    ujoHsm_init(m, t);
    return 1;
}

void ujoHsm_preTransition(ujoHsm_t *m) {
    if (!m || !valid(m, m->handling)) return;
    uint16_t x = m->current;
    for (int depth = 0; depth <= kHsmMaxDepth && valid(m, x) && x != m->handling; ++depth) {
        log("%s: %s-EXIT;", nameOf(m, x));
        if (m->table[x].exit) m->table[x].exit(m);
        x = parentOf(m, x);
    }
    m->current = m->handling;
}

int ujoHsm_inState(const ujoHsm_t *m, uint16_t state) {
    if (!m) return 0;
    uint16_t x = m->current;
    for (int depth = 0; depth <= kHsmMaxDepth && valid(m, x); ++depth) {
        if (x == state) return 1;
        x = parentOf(m, x);
    }
    return 0;
}

int ujoHsm_validate(const ujoHsm_t *m, uint16_t count, int *maxNesting) {
    int deepest = 0;
    for (uint16_t i = 0; m && i < count; ++i) {
        const ujoHsmState_t &st = m->table[i];
        const char *name = st.name ? st.name : "NULL_STATE";
        if (st.parent != kHsmNone && st.parent >= count)
            ujoLog_log(0, 4, kTag, "%s: ERROR: %s has invalid parent %d\n", kMod, name, int(st.parent));
        if (st.initialChild != kHsmNone && st.initialChild >= count)
            ujoLog_log(0, 4, kTag, "%s: ERROR: %s has invalid child %d\n", kMod, name, int(st.initialChild));
        struct Walk {
            uint16_t ujoHsmState_t::*next;
            const char *message;
        };
        const Walk walks[] = {{&ujoHsmState_t::parent, "%s: ERROR: %s parent chain is too deep!\n"},
                              {&ujoHsmState_t::initialChild, "%s: ERROR: %s child chain is deep!\n"}};
        for (const Walk &w : walks) {
            int n = 1;
            uint16_t x = m->table[i].*w.next;
            while (x != kHsmNone && x < count) {
                if (++n >= kHsmMaxDepth) {
                    ujoLog_log(0, 4, kTag, w.message, kMod, name);
                    break;
                }
                x = m->table[x].*w.next;
            }
            if (n > deepest) deepest = n;
        }
    }
    ujoLog_log(0, 2, kTag, "%s: Max nesting: %d\n", kMod, deepest);
    if (maxNesting) *maxNesting = deepest;
    return 0;
}

int ujoHsm_debugHandler(ujoHsm_t *m, uint32_t event) {
    ujoLog_log(0, 3, kTag, "%s: Error: unknown event %d in state %s\n", kMod, int(event),
               m ? nameOf(m, m->handling) : "NULL_STATE");
    return 1;
}

}  // namespace netcore
