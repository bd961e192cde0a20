// State and functions shared by the power manager core's parts. Everything
// here runs on the dispatcher thread under the manager mutex unless said.
#ifndef POWERCORE_CORE_INTERNAL_H
#define POWERCORE_CORE_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "ujo_osal.h"
#include "ujo_power_config.h"
#include "ujo_powercore.h"

namespace powercore {

// Holds the constants, records and single Core state that the parts of the power manager share. A
// request body is decoded into a Resource, which joins the list in Core. A vote over that list
// picks a policy, and the HAL is asked to apply it. The HAL's answer then comes back as a state
// change that is published and written to the history. Functions return 0 on success. Timer, event
// and HAL callbacks run outside the dispatcher thread, so they post a request or take the mutex
// before they change Core.
constexpr const char *kTag = "UJO_MW_POWER";
constexpr const char *kCliTag = "UJO_MW_POWER_CLI";

// These codes travel through the same int results as the errors of the osal, event manager and HAL
// calls, so a caller can rely on nonzero meaning failure but not on the value being listed here.
enum Status : int {
    kOk = 0,
    kNoMemory = -4,
    kNotFound = -8,
    kNull = -9,
    kInvalid = -11,
    kRefused = -15,
    kFull = -18,
    kNotReady = -25,
    kHeld = -27,
};

constexpr int kMaxResources = 100;
constexpr int kLogAllAbove = 50;
// Number of removed records kept; a tenth removal frees the oldest one.
constexpr int kRemoveHistory = 9;
// Means that nothing votes. It lies just above the real types 0 to 5, so it can't clash with one,
// but a plain maximum over votes would wrongly let it win and must test for it first.
constexpr int kNoPolicy = 6;
constexpr int kMaxPolicy = 5;
constexpr int kMaxResourceType = 5;
constexpr uint32_t kIdleTimeoutMs = 30000;
// Added to the remaining time so that the release timer fires after the expiry and not just before
// it.
constexpr uint32_t kReleaseGraceMs = 5;
constexpr uint32_t kStatsEntriesWanted = 20;

// The values double as event ids: the HAL callback hands 1, 2 or 4 to sendUpdate, which publishes
// the number and stores it in the history.
enum PowerState : uint32_t { kActive = 1, kStandby = 2, kShutdown = 3, kIdle = 4 };
// Moves from none to pending when a vote finds no voter, and to entered once idle really starts. A
// new policy sets it back to none.
enum IdleState : int { kIdleNone = 0, kIdlePending = 1, kIdleEntered = 2 };

// Dispatcher events.
constexpr uint32_t kEventBlocking = 1;
constexpr uint32_t kEventNonBlocking = 2;

// A held (or removed) power resource.
struct Resource {
    int32_t type;
    int32_t timeoutMs;
    char name[UJO_POWER_RES_NAME_LEN];
    uint32_t flags;
    ujoTime_timer_t releaseTimer;
    bool releaseTimerStarted;
    // Marks the record for removal by the next vote, which is where the node is unlinked.
    bool releasePending;
    volatile int32_t releaseFired;  // set by the release timer's thread
    // Decides what a client's disconnect does: 0 releases the resource at the next vote, while a
    // later time keeps it until then so that the client can reclaim it.
    uint64_t nextTimeoutMs;  // ms since the epoch, 0 none
    ujoTime_t acquired;
    ujoTime_t released;
    int32_t pid;
    bool disconnectPending;
    bool bypass;
    uint32_t callerValue;
    uint32_t clientId;
};

struct ResourceNode {
    Resource *record;
    // Set once when the resource is added; null when the configuration has no entry for its type
    // and name.
    const ujoPowerPolicyEntry_t *policyEntry;
    ResourceNode *next;
};

struct UsageNode {
    char name[64];
    uint32_t holders;
    int32_t type;
    uint64_t acquisitions;
    uint64_t reportedAcquisitions;
    float totalHold;
    float reportedTotal;
    float longestHold;
    bool released;
    ujoTime_t lastUpdate;
    uint32_t flags;
    uint32_t callerValue;
    int32_t pid;
    // Sum of the periods in which this was the only resource held, added by trackSolo when such a
    // period ends.
    float soloTime;
    UsageNode *next;
};

struct HistoryEntry {
    uint32_t event;
    ujoTime_t time;
};

struct Core {
    // manager
    ujoMutex_t mutex = nullptr;
    bool initialised = false;
    // resources and vote
    bool resourcesInitialised = false;
    ResourceNode *resources = nullptr;
    int resourceCount = 0;
    int resourceHighest = 0;
    // Oldest first. The history owns these records after they leave the resource list.
    Resource *removeHistory[kRemoveHistory] = {};
    int removeHistoryCount = 0;
    // Result of the last vote, after the cap. A vote that gives the same value changes nothing.
    int currentPolicy = kNoPolicy;
    int maxPolicy = kMaxPolicy;
    int idleState = kIdleNone;
    ujoTime_timer_t idleTimer = nullptr;
    // Borrowed from the configuration tables, so they must stay loaded while it is in use. Idle
    // entry passes on the value left by the last policy.
    const void *policyValue = nullptr;
    uint32_t state = kStandby;
    uint32_t previousState = kStandby;
    // Points at a record owned by the list and must be cleared before that record can be freed.
    Resource *solo = nullptr;
    ujoTime_t soloStart = {0, 0};
    // usage statistics
    UsageNode *usage = nullptr;
    UsageNode *others = nullptr;
    int usageCount = 0;
    int usageHeld = 0;
    float holdTotal = 0;
    float idleTotal = 0;
    ujoTime_t lastStateChange = {0, 0};
    ujoTime_timer_t metricsTimer = nullptr;
    ujoTime_timer_t usageLogTimer = nullptr;
    UsageNode *metricsCursor = nullptr;
    ujoTime_t metricsStart = {0, 0};
    bool metricsRunning = false;
    float reportedHold = 0;
    float reportedIdle = 0;
    uint32_t usageCursor = 0;
    // configuration and clock
    bool configLoaded = false;
    void *configLibrary = nullptr;
    ujoPowerConfig_t config = {};
    ujoPowerEventConfig_t eventConfig = {};
    bool eventConfigLoaded = false;
    ujoTime_t bootTime = {0, 0};
    ujoTime_t adjustedBootTime = {0, 0};
    ujoTime_t lastUnsettled = {0, 0};
    ujoTime_t firstSettled = {0, 0};
    bool settled = false;
    ujoTime_timer_t settleTimer = nullptr;
    // events and history
    bool eventsInitialised = false;
    HistoryEntry *history = nullptr;
    int historySize = 0;
    // Stays at -1 until the first event is stored; afterwards it is the slot of the newest entry.
    int historyIndex = -1;
    // The state left by the latest change; 0 means there was none before it.
    uint32_t previousEvent = 0;
    ujoTime_t historyLastChange = {0, 0};
    // HAL
    bool rebootInProgress = false;
    // Kept with the reason so that a failed reboot can be asked for again from the HAL's callback.
    uint32_t rebootType = 0;
    char rebootReason[UJO_POWER_BODY_SIZE] = {};
    int rebootRetries = 0;
};

Core &core();

// logging
void logf(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// body fields
uint32_t getU32(const uint8_t *p);
void putU32(uint8_t *p, uint32_t v);
uint64_t getU64(const uint8_t *p);
void putU64(uint8_t *p, uint64_t v);
void decodeResource(const uint8_t *body, Resource *out);

// The dispatcher module's server side.
int postNonBlocking(uint32_t type, const uint8_t *body, size_t bodyLength);
int postBlocking(uint8_t *request);
int mutexAcquire();
int mutexRelease();
int processBlocking(uint8_t *request);
int processNonBlocking(uint8_t *request);
int publishVipcEvent(uint16_t event, uint32_t value);
int initManager();

// resources and vote
int resourceInit();
int addResource(const uint8_t *body);
int removeResource(const uint8_t *body);
int addNextTimeout(const uint8_t *body);
int removeByClient(uint32_t clientId);
int vote();
int setIdle(int value);
void setMaxPolicy(int value);
void currentInfo(uint8_t *body);
int topResType();
const char *stateName(uint32_t state);
int postVote();

// usage statistics
int usageUpdate(Resource *record, bool acquire);
int usageAccount(bool hold);
int getStats(uint8_t *body);
void reportUsage();
int usageCommand(char *buffer, size_t size);
void reportMetrics();
int scheduleMetrics(uint32_t ms);
int usageTimersStart();
UsageNode *usageFind(const char *name);

// events and HAL
int eventInit();
int eventSyncPublish(uint32_t event, const void *payload, uint32_t length);
int eventPublish(uint32_t event, const void *payload, uint32_t length);
int halInit();
int halPowerDown(int reboot, uint32_t type, const char *reason);
int halSetPolicy(uint32_t type, const void *value);
int sendUpdate(uint32_t event, uint32_t length, bool hasData, const void *payload, bool publishOnly);
int thermalPolicy(uint32_t thermalState);
void getShutdownDesc(char *buffer, size_t size);
void getTopActivities(char *buffer, size_t size);
int saveTopActivities(const char *text);
int historyCommand(char *buffer, size_t size);

// configuration, clock, heap
int configLoad();
int eventConfigLoad();
const ujoPowerPolicyEntry_t *policyMap(int index);
const ujoPowerResPolicyEntry_t *resPolicyMap(int policy);
uint64_t toMs(const ujoTime_t &t);
float diffMs(const ujoTime_t &earlier, const ujoTime_t &later);
uint32_t floatToU32(float v);
bool timeSettled();
int adjustTime();
void adjustFromNewBootTime(ujoTime_t *t);
uint64_t adjustExpiry(uint64_t ms);
int localTime(const ujoTime_t &t, struct tm *out);
// The wall clock the core reads: the osal clock, moved by `clockShift` (the
// seam through which tests set the calendar as the device's clock would be).
int clockNow(ujoTime_t *out);
void clockShift(int64_t seconds);
void *heapAlloc(size_t size);
void heapFree(void *pointer);
uint32_t heapTotal();

// diagnostics
int cliCommand(uint8_t *body);
void snappend(char *buffer, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace powercore

#endif
