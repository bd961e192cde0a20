// Power resources, their release when a client vanishes, the policy vote
// and idle entry.
#include <cstring>

#include "core_internal.h"
#include "ujo_log.h"
#include "ujo_pwrhal.h"

namespace powercore {

namespace {

// Keeps the list of held power resources and turns it into one power policy. Adding or removing a
// resource changes the list and posts a vote. The vote drops records marked for release, takes the
// highest type that remains, limits it to the cap and passes the result to the HAL. With no voter
// left it starts a timer whose expiry can lead to idle. When a client vanishes, its records are
// marked or given a release timer, and the next vote frees them. Removed records move to a short
// history and are freed when pushed out.
constexpr const char *kStateNames[] = {"ACTIVE", "STANDBY", "IDLE", "SHUTDOWN"};

// A resource is identified by type, client and name together, so two clients may hold the same
// name at once.
bool sameResource(const Resource *r, const Resource &key) {
    return r->type == key.type && r->clientId == key.clientId &&
           std::strncmp(r->name, key.name, UJO_POWER_RES_NAME_LEN) == 0;
}

int64_t nowMs(int *rc) {
    ujoTime_t now;
    *rc = clockNow(&now);
    // The caller must check rc, because 0 is also the value returned on failure.
    return *rc == 0 ? int64_t(toMs(now)) : 0;
}

// Runs outside the dispatcher thread, so it changes nothing in Core and only posts a request.
void idleTimerCallback(void *) {
    uint8_t body[4];
    putU32(body, 0);
    postNonBlocking(UJO_POWER_REQ_TIMER_EXPIRED, body, sizeof(body));
}

void releaseTimerCallback(void *argument) {
    // Runs on the timer thread, which the dispatcher thread waits for when
    // it stops the timer under the manager mutex: the callback only marks
    // the record and posts a vote, the vote releases it.
    auto *record = static_cast<Resource *>(argument);
    if (!record) {
        logf(UJO_LOG_DEBUG, "%s: release already, do nothing\n", "ujo_power_mgr_resources_release_timer_callback");
        return;
    }
    logf(UJO_LOG_DEBUG, "%s::%s::%d::%d\n", "ujo_power_mgr_resources_release_timer_callback", record->name,
         record->type, int(record->clientId));
    // Set before the vote is posted, so that the vote it triggers is sure to see it.
    ujoAtomic_set(&record->releaseFired, 1);
    postVote();
}

// Must run before the record is freed, since the timer's callback holds a pointer to it. Without a
// timer it does nothing, so it can be called more than once.
void deleteReleaseTimer(Resource *r) {
    if (!r->releaseTimer) return;
    ujoTime_timerStop(r->releaseTimer);
    ujoTime_timerDelete(r->releaseTimer);
    r->releaseTimer = nullptr;
    r->releaseTimerStarted = false;
}

void logHeldNames() {
    for (ResourceNode *n = core().resources; n; n = n->next) logf(UJO_LOG_ERROR, "%s\n", n->record->name);
}

// Takes the node out of the list (the caller unlinked nothing yet).
void unlink(ResourceNode *node) {
    Core &c = core();
    // Walks the links and not the nodes, so the head needs no special case: the link that points
    // at the node is made to skip it.
    for (ResourceNode **p = &c.resources; *p; p = &(*p)->next) {
        if (*p == node) {
            *p = node->next;
            return;
        }
    }
}

// The record goes to the remove history; the node is freed.
void removeNode(ResourceNode *node) {
    Core &c = core();
    Resource *record = node->record;
    // Comes first, because the record may be freed further down and its timer would still point at
    // it. The node must already be unlinked, as it is freed here too.
    deleteReleaseTimer(record);
    // Keeps trackSolo from reading a record that may no longer exist.
    if (c.solo == record) c.solo = nullptr;
    const int rc = clockNow(&record->released);
    if (rc != 0) {
        logf(UJO_LOG_WARNING, "%s: ujoTime_time fail: %d\n", "ujo_power_mgr_res_add_to_rm_list", rc);
        // Without a release time the record is of no use to the history, so it is freed here and
        // the usage statistics aren't told.
        heapFree(record);
    } else {
        usageUpdate(record, false);
        // With 9 records held, slot 0 is freed, the other 8 move down one place and the new record
        // goes into slot 8.
        if (c.removeHistoryCount == kRemoveHistory) {
            heapFree(c.removeHistory[0]);
            std::memmove(c.removeHistory, c.removeHistory + 1, sizeof(Resource *) * (kRemoveHistory - 1));
            c.removeHistoryCount--;
        }
        c.removeHistory[c.removeHistoryCount++] = record;
    }
    heapFree(node);
    if (c.resourceCount > 0) c.resourceCount--;
    if (c.resourceCount == 0) c.resources = nullptr;
}

// Changes the core's own state and sends only the notification. The history gets its idle entry
// later, when the HAL confirms the policy.
void startIdle() {
    Core &c = core();
    c.idleState = kIdleEntered;
    c.previousState = c.state;
    c.state = kIdle;
    uint8_t value[4];
    putU32(value, 1);
    int rc = sendUpdate(256, sizeof(value), true, value, true);
    if (rc != 0) logf(UJO_LOG_ERROR, "%s: error code: %d", "ujo_power_mgr_start_idle", rc);
    rc = usageAccount(true);
    if (rc != 0) logf(UJO_LOG_ERROR, "%s: ujo_power_mgr_usage failed, error code: %d", "ujo_power_mgr_start_idle", rc);
}

// The core's state is changed before the HAL is asked, so a refusal from the HAL is returned with
// idleState already entered.
int enterIdle() {
    startIdle();
    return halSetPolicy(UJO_PWRHAL_POLICY_IDLE, core().policyValue);
}

// Measures how long one resource alone keeps the device awake. A period starts when a vote finds
// exactly one resource and it isn't a bypass one; it ends when a later vote finds anything else.
void trackSolo() {
    Core &c = core();
    if (c.resourceCount == 1 && c.resources && !c.resources->record->bypass) {
        // The same resource is still alone, so its start time must not be moved.
        if (c.solo == c.resources->record) return;
        c.solo = c.resources->record;
        const int rc = clockNow(&c.soloStart);
        if (rc != 0) logf(UJO_LOG_ERROR, "%s: ujoTime_time Failed, %d\n", "ujo_power_mgr_resourcesVoting", rc);
        return;
    }
    if (c.resourceCount == 1 && !c.resources) logf(UJO_LOG_ERROR, "%s: no member\n", "ujo_power_mgr_resourcesVoting");
    if (!c.solo) return;
    ujoTime_t now;
    const int rc = clockNow(&now);
    if (rc != 0) {
        logf(UJO_LOG_ERROR, "%s: ujoTime_time fail: %d\n", "ujo_power_mgr_res_update_solo_period", rc);
    } else if (UsageNode *u = usageFind(c.solo->name)) {
        // If A is alone from 1000 ms and a vote at 4000 ms also finds B, A gains 3000 ms.
        u->soloTime += diffMs(c.soloStart, now);
    } else {
        logf(UJO_LOG_ERROR, "%s: ujo_power_mgr_res_update_solo_period Failed, %d\n", "ujo_power_mgr_resourcesVoting",
             kNotFound);
    }
    c.solo = nullptr;
}

}  // namespace

// The names aren't stored in the order of the enum, where shutdown is 3 and idle is 4, so they
// can't be indexed by state. Values other than 1, 2 and 4 read as SHUTDOWN.
const char *stateName(uint32_t state) {
    switch (state) {
    case kActive: return kStateNames[0];
    case kStandby: return kStateNames[1];
    case kIdle: return kStateNames[2];
    default: return kStateNames[3];
    }
}

int topResType() { return kNoPolicy; }

int postVote() { return postNonBlocking(UJO_POWER_REQ_VOTE, nullptr, 0); }

// Sets the defaults and creates the idle timer once. If the timer can't be created the flag stays
// false, so another call tries again. The usage timers are started on every call that gets that
// far.
int resourceInit() {
    Core &c = core();
    if (!c.resourcesInitialised) {
        logf(UJO_LOG_ERROR, "%s: Default Lowest Res Type =  %d", "ujo_power_mgr_resource_init", kNoPolicy);
        c.currentPolicy = kNoPolicy;
        c.maxPolicy = kMaxPolicy;
        c.idleState = kIdleNone;
        c.state = c.previousState = kStandby;
        const int rc = ujoTime_timerNew(&c.idleTimer, 0, 0, idleTimerCallback, nullptr);
        if (rc != 0) {
            logf(UJO_LOG_ERROR, "%s: call actTime_timer_new failed, error code: %d", "ujo_power_mgr_resource_init", rc);
            return rc;
        }
        c.resourcesInitialised = true;
    }
    return usageTimersStart();
}

// Adds a resource or lets a returning client take back one that was waiting to expire. A new one
// gets its own heap record and node, and both are freed if a step before linking fails. The full
// and type checks come before anything is allocated.
int addResource(const uint8_t *body) {
    Core &c = core();
    Resource key;
    decodeResource(body, &key);
    if (c.resourceCount >= kMaxResources) {
        logf(UJO_LOG_ERROR, "%s:Max Size for resources reached Allowed(%ld)\n ", "ujo_power_mgr_addResource",
             long(kMaxResources));
        logHeldNames();
        return kFull;
    }
    const bool crowded = c.resourceCount > kLogAllAbove;
    if (crowded)
        logf(UJO_LOG_ERROR, "Add Res:%s:%d:%d:%ld", key.name, key.type, key.timeoutMs, long(c.resourceCount));
    if (key.type < 0 || key.type > kMaxResourceType) {
        logf(UJO_LOG_WARNING, "%s: invalid resource type::%d", "ujo_power_mgr_addResource", key.type);
        return kInvalid;
    }
    for (ResourceNode *n = c.resources; n; n = n->next) {
        if (crowded) logf(UJO_LOG_DEBUG, "%s", n->record->name);
        if (!sameResource(n->record, key)) continue;
        Resource *r = n->record;
        // Still held by a connected client, so a second request is refused. Only a record left
        // over from a disconnect may be taken over.
        if (!r->disconnectPending) return kHeld;
        // Undoes what the disconnect set up: expiry, timer and marks. The record never left the
        // list and its type is unchanged, so no vote is needed.
        r->nextTimeoutMs = 0;
        if (r->releaseTimerStarted) deleteReleaseTimer(r);
        r->releasePending = false;
        ujoAtomic_set(&r->releaseFired, 0);
        r->disconnectPending = false;
        r->timeoutMs = key.timeoutMs;
        return kOk;
    }
    auto *node = static_cast<ResourceNode *>(heapAlloc(sizeof(ResourceNode)));
    if (!node) {
        logf(UJO_LOG_ERROR, "fail malloc");
        return kNoMemory;
    }
    auto *record = static_cast<Resource *>(heapAlloc(sizeof(Resource)));
    if (!record) {
        logf(UJO_LOG_ERROR, "%s: ujo_power_mgr_assign_location NULL", "ujo_power_mgr_addResource");
        heapFree(node);
        return kNull;
    }
    *record = key;
    const int rc = clockNow(&record->acquired);
    if (rc != 0) {
        heapFree(record);
        heapFree(node);
        return rc;
    }
    // A failure here costs only the statistics; the resource is added all the same.
    const int usage = usageUpdate(record, true);
    if (usage != 0) logf(UJO_LOG_WARNING, "%s: ujo_power_mgr_res_add_to_usage_list fail: %d\n", "ujo_power_mgr_addResource", usage);
    node->record = record;
    node->next = nullptr;
    node->policyEntry = nullptr;
    // Finds the configured value for this type and name, if there is one. The length test stops a
    // name that is too long for the table from matching an entry that merely shares its first
    // characters.
    for (int i = 0; i < c.config.policyCount; ++i) {
        const ujoPowerPolicyEntry_t *e = policyMap(i);
        if (e && e->resourceType == key.type && std::strncmp(e->name, key.name, UJO_POWER_CONFIG_NAME_LEN) == 0 &&
            std::strlen(key.name) < UJO_POWER_CONFIG_NAME_LEN) {
            node->policyEntry = e;
            break;
        }
    }
    // Added at the end, so the list stays in order of acquisition. The vote relies on it when
    // several resources have a configured value.
    ResourceNode **tail = &c.resources;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    c.resourceCount++;
    if (c.resourceCount > c.resourceHighest) c.resourceHighest = c.resourceCount;
    // The resource is already in the list, so an error here means that the vote wasn't queued, not
    // that the resource was rejected.
    return postVote();
}

int removeResource(const uint8_t *body) {
    Core &c = core();
    if (!body) {
        logf(UJO_LOG_ERROR, "%s: not valid res", "ujo_power_mgr_removeResource");
        return kInvalid;
    }
    if (!c.resources) {
        logf(UJO_LOG_ERROR, "%s: resource list is empty", "ujo_power_mgr_removeResource");
        return kNotFound;
    }
    Resource key;
    decodeResource(body, &key);
    if (c.resourceCount > kLogAllAbove)
        logf(UJO_LOG_DEBUG, "Remove Res:%s:%d:%d:%d", key.name, key.type, key.timeoutMs, c.resourceCount);
    for (ResourceNode *n = c.resources; n; n = n->next) {
        if (!sameResource(n->record, key)) continue;
        // Unlinking must come first because removeNode frees the node. The loop then returns
        // without reading it again.
        unlink(n);
        removeNode(n);
        const int rc = postVote();
        if (rc != 0) logf(UJO_LOG_ERROR, "%s: remove resources fail: error: %d", "ujo_power_mgr_removeResource", rc);
        return rc;
    }
    logf(UJO_LOG_WARNING, "%s: not found", "ujo_power_mgr_removeResource");
    logf(UJO_LOG_ERROR, "%s: remove resources fail: error: %d", "ujo_power_mgr_removeResource", kNotFound);
    return kNotFound;
}

// Stores the time until which removeByClient keeps the resource after its client is gone. It needs
// no vote, since the type doesn't change.
int addNextTimeout(const uint8_t *body) {
    Core &c = core();
    if (!body || !c.resources) {
        logf(UJO_LOG_WARNING, "%s: not valid res or  resource list is empty", "ujo_power_mgr_addNextTimeout");
        return kInvalid;
    }
    Resource key;
    decodeResource(body, &key);
    for (ResourceNode *n = c.resources; n; n = n->next) {
        if (!sameResource(n->record, key)) continue;
        n->record->nextTimeoutMs = key.nextTimeoutMs;
        n->record->releaseTimerStarted = false;
        return kOk;
    }
    logf(UJO_LOG_WARNING, "%s: not found", "ujo_power_mgr_addNextTimeout");
    return kNotFound;
}

// Handles a vanished client without removing anything itself: each record is either marked for
// release or left to a timer. The vote posted at the end does the removal, so the list doesn't
// change during the walk. If the clock or the timer fails, the record is marked at once, so that
// it can't be held for ever.
int removeByClient(uint32_t clientId) {
    Core &c = core();
    const char *fn = "ujo_power_mgr_remove_res_by_clientid";
    logf(UJO_LOG_ERROR, "%s: resource size %d: cid %d", fn, c.resourceCount, int(clientId));
    bool anyPending = false;
    int last = 0;
    for (ResourceNode *n = c.resources; n; n = n->next) {
        Resource *r = n->record;
        if (r->clientId != clientId) continue;
        // No expiry was given, so there is no time in which the client could come back.
        if (r->nextTimeoutMs == 0) {
            r->releasePending = true;
            anyPending = true;
            continue;
        }
        // An earlier disconnect has already been dealt with; handling it twice would start the
        // wait again.
        if (r->disconnectPending) {
            logf(UJO_LOG_DEBUG, "%s: disconnect and not reconnected yet %s: cid %d", fn, r->name, int(clientId));
            continue;
        }
        r->disconnectPending = true;
        int rc = 0;
        const int64_t now = nowMs(&rc);
        if (rc != 0) {
            logf(UJO_LOG_ERROR, "%s: ujoTime_time fail(%d), so remove %s now\n", fn, rc, r->name);
            r->releasePending = anyPending = true;
            last = rc;
            continue;
        }
        logf(UJO_LOG_DEBUG, "%s:%s::%d::%d(%s, %lu, %lu)\n", fn, r->name, r->type, int(clientId),
             r->releaseTimerStarted ? "true" : "false", (unsigned long)now, (unsigned long)r->nextTimeoutMs);
        // The expiry has passed already, so the next vote releases it without a timer.
        if (uint64_t(now) >= r->nextTimeoutMs) {
            r->releasePending = anyPending = true;
            continue;
        }
        if (r->releaseTimerStarted) {
            logf(UJO_LOG_ERROR, "%s: timer already start, do nothing(%s)\n", fn, r->name);
            continue;
        }
        // With the time at 10000 and the expiry at 12000 the timer runs for 2005 ms. The
        // subtraction can't wrap, because expired records were sorted out above.
        const uint64_t delay = r->nextTimeoutMs - uint64_t(now) + kReleaseGraceMs;
        if (!r->releaseTimer && (rc = ujoTime_timerNew(&r->releaseTimer, 0, 0, releaseTimerCallback, r)) != 0) {
            logf(UJO_LOG_ERROR, "%s: ujoTime_timeNew fail(%d), so remove %s now\n", fn, rc, r->name);
            r->releaseTimer = nullptr;
            r->releasePending = anyPending = true;
            last = rc;
            continue;
        }
        // The timer takes 32 bits of milliseconds. A longer wait is cut to the maximum, as
        // dropping the upper bits could turn it into a very short one.
        rc = ujoTime_timerStart(r->releaseTimer, delay > UINT32_MAX ? UINT32_MAX : uint32_t(delay));
        if (rc != 0) {
            logf(UJO_LOG_ERROR, "%s: ujoTime_timeStart fail(%d), so remove %s now\n", fn, rc, r->name);
            deleteReleaseTimer(r);
            r->releasePending = anyPending = true;
            last = rc;
            continue;
        }
        logf(UJO_LOG_DEBUG, "%s: %s schedule to release in %lu ms\n", fn, r->name, (unsigned long)delay);
        r->releaseTimerStarted = true;
    }
    // One vote serves all the records marked above.
    if (anyPending) return postVote();
    return last;
}

// Releases what is due, then applies the highest type among the rest. Bypass resources stay in the
// list but don't count as voters. With types 1 and 4 held and a cap of 3, the vote is 4, the
// policy becomes 3 and the HAL is asked for the active policy.
int vote() {
    Core &c = core();
    const char *fn = "ujo_power_mgr_resourcesVoting";
    int votes = kNoPolicy;
    int voters = 0;
    ResourceNode *n = c.resources;
    while (n) {
        // Read before removeNode can free the node.
        ResourceNode *next = n->next;
        Resource *r = n->record;
        // Takes over the mark that the timer's thread has set, so the removal happens here under
        // the mutex.
        if (ujoAtomic_get(&r->releaseFired)) r->releasePending = true;
        if (r->releasePending) {
            logf(UJO_LOG_ERROR, "%s: %s not released yet, release now\n", fn, r->name);
            unlink(n);
            removeNode(n);
        } else if (!r->bypass) {
            voters++;
            // The first voter replaces kNoPolicy outright; being 6, it would otherwise beat every
            // real type.
            votes = votes == kNoPolicy ? r->type : (r->type > votes ? r->type : votes);
        }
        n = next;
    }
    logf(UJO_LOG_INFO, "%s: resource type: %d, voting size: %d\n", fn, votes, voters);
    // Runs after the removals, so it counts only what is still held.
    trackSolo();
    // Compared after the thermal cap, so that a lowered cap takes effect at
    // the next vote; an unchanged result leaves a pending idle time-out
    // running (stopping it would keep the device awake with nothing held).
    const int policy = votes == kNoPolicy ? kNoPolicy : (votes < c.maxPolicy ? votes : c.maxPolicy);
    if (policy == c.currentPolicy) return 0;
    // Something is held again before idle was entered, so the pending timer must not expire.
    if (c.currentPolicy == kNoPolicy && c.idleState == kIdlePending) {
        if (ujoTime_timerStop(c.idleTimer) != 0) logf(UJO_LOG_ERROR, "Could not stop timer");
    }
    c.idleState = kIdleNone;
    if (voters == 0 || c.resourceCount == 0) c.idleState = kIdlePending;
    c.currentPolicy = policy;
    // The HAL isn't told yet and the state stays as it is. The device keeps its last policy for 30
    // seconds, so a short gap between two holders causes no switch.
    if (policy == kNoPolicy) {
        if (kIdleTimeoutMs < 1) return enterIdle();
        c.idleState = kIdlePending;
        const int rc = ujoTime_timerStart(c.idleTimer, kIdleTimeoutMs);
        if (rc != 0) logf(UJO_LOG_ERROR, "%s: Could not start timer", fn);
        return rc;
    }
    c.previousState = c.state;
    // Policies 0 to 2 run as standby and 3 to 5 as active; the HAL call at the end draws the same
    // line.
    c.state = policy <= 2 ? kStandby : kActive;
    if (const ujoPowerResPolicyEntry_t *e = resPolicyMap(policy))
        c.policyValue = e->value;
    else
        logf(UJO_LOG_ERROR, "Look like policy resources table isn't configured correctly.");
    // A value configured for a held resource replaces the policy's general one, and the oldest
    // match wins. Only resources whose type equals the capped policy count, so one above the cap
    // doesn't bring in its value.
    for (ResourceNode *m = c.resources; m; m = m->next) {
        if (m->record->type == policy && m->policyEntry) {
            c.policyValue = m->policyEntry->value;
            break;
        }
    }
    return halSetPolicy(policy <= 2 ? UJO_PWRHAL_POLICY_STANDBY : UJO_PWRHAL_POLICY_ACTIVE, c.policyValue);
}

// Enters idle only while the idle wait is pending. If a resource was taken in the meantime, the
// vote has reset the state and a late request does nothing.
int setIdle(int value) {
    Core &c = core();
    if (value == 1 && c.idleState == kIdlePending) return enterIdle();
    return 0;
}

void setMaxPolicy(int value) {
    Core &c = core();
    if (value < c.maxPolicy) c.maxPolicy = value;
}

// Writes two 32-bit fields, so the body needs room for 8 bytes. With nothing voting, the first one
// is 6.
void currentInfo(uint8_t *body) {
    putU32(body, uint32_t(core().currentPolicy));
    putU32(body + 4, 0);
}

}  // namespace powercore
