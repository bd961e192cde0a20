// Diagnostics commands: configuration, event configuration, resources,
// state history, usage and bypass, written into the request's text buffer.
#include <stdarg.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core_internal.h"
#include "ujo_log.h"

namespace powercore {

namespace {

// Answers a diagnostics request in place: cliCommand picks a handler by number, and the handlers
// here clear the request's text and append their report with snappend, which cuts off what no
// longer fits. They read the shared Core state and turn stored times into local dates, and copy
// much of the report to the log through cliLog. Bypass differs from the rest: it takes its
// arguments from the text before clearing it, changes flags on held resources and posts a vote.
constexpr int kSettledYear = 2020;

// These values are compared with the number field of the request, which pwrcli fills from its
// command line, so renumbering them changes what existing callers get.
enum Command : uint32_t { kConfig = 0, kEventConfig = 1, kResources = 2, kHistory = 3, kUsage = 4, kBypass = 5 };

// Declared apart from its body because GCC does not accept a trailing attribute on a function
// definition; with it the compiler checks the arguments against the format.
void cliLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
void cliLog(const char *format, ...) {
    va_list args;
    va_start(args, format);
    ujo_log_va(0, UJO_LOG_INFO, kCliTag, format, args);
    va_end(args);
}

// The status of localTime is dropped here. Zeroing first means that fields left unset by a failed
// conversion print as 1900-1-0 0:0:0 instead of stack contents.
struct tm local(const ujoTime_t &t) {
    struct tm out;
    std::memset(&out, 0, sizeof(out));
    localTime(t, &out);
    return out;
}

// Years since 2000 once the clock has settled, the full year before.
int shownYear(const struct tm &t) {
    // tm_year counts from 1900: 124 is 2024 and shows as 24, while 70 is 1970 and shows in full,
    // which marks a date taken before the clock was set.
    const int year = t.tm_year + 1900;
    return year >= kSettledYear ? year - 2000 : year;
}

// The kind decides how the untyped value is read: a number must point to an int32_t, a text to a
// terminated string. A null value or another kind prints the prefix alone.
void valueLine(char *buffer, size_t size, int kind, const void *value, const char *prefix) {
    if (kind == UJO_POWER_VALUE_NUMBER && value)
        snappend(buffer, size, "%s::%ld\n", prefix, long(*static_cast<const int32_t *>(value)));
    else if (kind == UJO_POWER_VALUE_TEXT && value)
        snappend(buffer, size, "%s::%s\n", prefix, static_cast<const char *>(value));
    else
        snappend(buffer, size, "%s\n", prefix);
}

void configCommand(char *buffer, size_t size) {
    const Core &c = core();
    std::memset(buffer, 0, size);
    snappend(buffer, size, "Power Configuration:\n");
    snappend(buffer, size, "Timeout: %ld\n", long(c.config.timeout));
    for (int i = 0; i < c.config.policyCount && c.config.policies; ++i) {
        const ujoPowerPolicyEntry_t &e = c.config.policies[i];
        char prefix[96];
        // The precision bounds how much of the name is read, so a name that fills its field
        // without a terminator is still printed correctly.
        std::snprintf(prefix, sizeof(prefix), "%d::%.*s::%d", int(e.id), UJO_POWER_CONFIG_NAME_LEN, e.name,
                      int(e.resourceType));
        valueLine(buffer, size, e.valueKind, e.value, prefix);
    }
    for (int i = 0; i < c.config.resPolicyCount && c.config.resPolicies; ++i) {
        const ujoPowerResPolicyEntry_t &e = c.config.resPolicies[i];
        char prefix[48];
        std::snprintf(prefix, sizeof(prefix), "%d::%d", int(e.policy), int(e.second));
        valueLine(buffer, size, e.valueKind, e.value, prefix);
    }
    // Logged before the last line is added, so the log lacks the closing figure. That figure is
    // the space left, terminator included: after 48 characters in the 2048-byte buffer it reads
    // (2000).
    cliLog("%s", buffer);
    snappend(buffer, size, "(%ld)\n", long(size - std::strlen(buffer)));
}

void eventConfigCommand(char *buffer, size_t size) {
    const Core &c = core();
    cliLog("Power Event Configuration:\n");
    std::memset(buffer, 0, size);
    snappend(buffer, size, "Power Event Configuration:\n");
    for (int i = 0; i < c.eventConfig.count && c.eventConfig.items; ++i) {
        const ujoPowerEventItem_t &item = c.eventConfig.items[i];
        // Items of other kinds and thermal items not in use are passed over; with none left the
        // report is just its title.
        if (item.kind != UJO_POWER_EVENT_ITEM_THERMAL || item.inUse != 1) continue;
        cliLog("Thermal Policy Map:state::resource\n");
        snappend(buffer, size, "Thermal Policy Map:state::resource");
        for (int j = 0; j < item.count && item.entries; ++j) {
            cliLog("%ld::%d\n", long(item.entries[j].state), int(item.entries[j].maxPolicy));
            snappend(buffer, size, "%ld::%d\n", long(item.entries[j].state), int(item.entries[j].maxPolicy));
        }
    }
}

void dateTime(char *buffer, size_t size, const struct tm &t) {
    snappend(buffer, size, "%d-%d-%d %d:%d:%d", shownYear(t), t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

// Lists the held resources, then the removed ones. The state and the clock are checked before the
// buffer is touched, since the report needs a valid state name and the current time.
void resourcesCommand(char *buffer, size_t size) {
    const Core &c = core();
    const char *fn = "ujo_power_mgr_resources_cli_cmd";
    if (c.state < kActive || c.state > kIdle) {
        logf(UJO_LOG_ERROR, "%s: wrong state::%u::%d::%d\n", fn, c.state, c.resourceCount, 0);
        return;
    }
    ujoTime_t now;
    const int rc = clockNow(&now);
    if (rc != 0) {
        logf(UJO_LOG_ERROR, "%s: ujoTime_time error: %d", "ujo_power_mgr_resources_cli_debug", rc);
        return;
    }
    std::memset(buffer, 0, size);
    snappend(buffer, size, "Power Resources:(total resources = %d, max resources = %d)\n", c.resourceCount,
             c.resourceHighest);
    snappend(buffer, size, "Current State: %s\n", stateName(c.state));
    snappend(buffer, size, "Resources List(Time Caller:ResType:Timeout:ClientId)\n");
    cliLog("Power Resources:\n");
    cliLog("Current State: %s\n", stateName(c.state));
    cliLog("Resources List:\n");
    int index = 0;
    for (const ResourceNode *n = c.resources; n; n = n->next, ++index) {
        const Resource *r = n->record;
        dateTime(buffer, size, local(r->acquired));
        snappend(buffer, size, " %s:%d:%lu:%d\n", r->name, r->type, (unsigned long)r->timeoutMs, int(r->clientId));
        if (r->timeoutMs > 0) {
            // The expiry less the timeout is when the period last began. With a timeout of 10000
            // and an expiry of 1700000025000 that is second 1700000015; if the resource was
            // acquired at 1700000000, the two differ and a renewal line is printed. The cast keeps
            // the subtraction signed.
            const int64_t renewal = (int64_t(r->nextTimeoutMs) - r->timeoutMs) / 1000;
            if (renewal != r->acquired.seconds) {
                snappend(buffer, size, "Last Renew: ");
                dateTime(buffer, size, local(ujoTime_t{renewal, 0}));
                snappend(buffer, size, "\n");
            }
        }
        cliLog("%d::%s::%d::%d\n", index, r->name, r->type, int(r->clientId));
    }
    // The walk doubles as a consistency check: the list and resourceCount are kept separately and
    // must agree.
    if (index != c.resourceCount)
        logf(UJO_LOG_ERROR, "%s: resources list mismatch size and data %d(%d)\n", fn, index, c.resourceCount);
    snappend(buffer, size, "Remove History: (CurrentTime:");
    dateTime(buffer, size, local(now));
    snappend(buffer, size, ")\n");
    for (int i = 0; i < c.removeHistoryCount; ++i) {
        const Resource *r = c.removeHistory[i];
        const struct tm a = local(r->acquired), b = local(r->released);
        snappend(buffer, size, "%d-%d %d:%d:%d - %d-%d %d:%d:%d %s:%d\n", a.tm_mon + 1, a.tm_mday, a.tm_hour, a.tm_min,
                 a.tm_sec, b.tm_mon + 1, b.tm_mday, b.tm_hour, b.tm_min, b.tm_sec, r->name, r->type);
    }
}

// Prints the full year in every case, unlike dateTime, so boot times read the same before and
// after the clock settles.
void fullDate(char *buffer, size_t size, const char *label, const ujoTime_t &time) {
    const struct tm t = local(time);
    snappend(buffer, size, "%s%d-%d-%d %d:%d:%d\n", label, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
             t.tm_min, t.tm_sec);
}

// Words of a blank-separated text.
std::vector<std::string> words(const char *text, size_t size) {
    std::vector<std::string> out;
    std::string current;
    // The size limit ends the scan when the text has no terminator. Runs of blanks yield no empty
    // words, because a word is stored only if it has characters.
    for (size_t i = 0; i < size && text[i]; ++i) {
        const char ch = text[i];
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
            if (!current.empty()) out.push_back(current);
            current.clear();
        } else {
            current += ch;
        }
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

// Expects at least three words, the first of which is not looked at: "x ALL enable" sets the flag
// on each held resource and "x ALL disable" clears it. Any other third word changes nothing and
// lists name, pid and T or F.
int bypassCommand(char *buffer, size_t size) {
    Core &c = core();
    const std::vector<std::string> w = words(buffer, size);
    if (w.size() < 3) {
        std::memset(buffer, 0, size);
        return kInvalid;
    }
    const std::string selector = w[1].substr(0, 63);
    const bool all = w[1].compare(0, 3, "ALL") == 0;
    const bool enable = w[2].compare(0, 6, "enable") == 0;
    const bool disable = !enable && w[2].compare(0, 7, "disable") == 0;
    // The buffer can be cleared now because the words are copies; from here on it holds the reply.
    std::memset(buffer, 0, size);
    bool selected = false, changed = false;
    for (ResourceNode *n = c.resources; n; n = n->next) {
        Resource *r = n->record;
        const size_t nameLength = std::strlen(r->name);
        // A resource is picked when the selector begins with its whole name, so the length test
        // must come first.
        if (!all && (w[1].size() < nameLength || w[1].compare(0, nameLength, r->name) != 0)) continue;
        selected = true;
        if (enable && !r->bypass) {
            r->bypass = true;
            changed = true;
            snappend(buffer, size, "Bypass enable for %s\n", r->name);
        } else if (disable && r->bypass) {
            r->bypass = false;
            changed = true;
            snappend(buffer, size, "Bypass disable for %s\n", r->name);
        } else if (!enable && !disable) {
            snappend(buffer, size, "%s:%u:%s\n", r->name, unsigned(r->pid), r->bypass ? "T" : "F");
        }
    }
    if (!selected) {
        std::memset(buffer, 0, size);
        snappend(buffer, size, "%s not being acquired.\n", selector.c_str());
        return 0;
    }
    // Reached when each picked resource already had the wanted setting, for example a second
    // enable in a row. No vote is posted then.
    if ((enable || disable) && !changed) {
        std::memset(buffer, 0, size);
        snappend(buffer, size, "Nothing Change for %s\n", selector.c_str());
        return 0;
    }
    // Only a real change asks for a new vote, and the status of that post becomes the result of
    // the command.
    return changed ? postVote() : 0;
}

}  // namespace

// Appends after the string already in the buffer, so callers must clear the buffer before the
// first call. The length is found anew each time, which spares them an offset to carry.
void snappend(char *buffer, size_t size, const char *format, ...) {
    const size_t used = strnlen(buffer, size);
    // Stops when only the terminator fits: with size 2048 and 2047 used nothing is added, with
    // 2046 used one more character is. A longer text is cut, and vsnprintf still terminates it.
    if (used + 1 >= size) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer + used, size - used, format, args);
    va_end(args);
}

// Prints the state history from newest to oldest, below the boot and settling times. The heading
// is written before the history is checked, so a kNotReady reply still carries the current time.
int historyCommand(char *buffer, size_t size) {
    const Core &c = core();
    const char *fn = "ujo_power_mgr_utils_cli_cmd";
    ujoTime_t now;
    const int rc = clockNow(&now);
    if (rc != 0) {
        logf(UJO_LOG_ERROR, "%s: ujoTime_time error: %d", fn, rc);
        return rc;
    }
    if (!buffer) return kNull;
    std::memset(buffer, 0, size);
    const struct tm t = local(now);
    snappend(buffer, size, "Power Service Event History ( CurrentTime:");
    dateTime(buffer, size, t);
    snappend(buffer, size, ")\n");
    cliLog("Power Service Event History(event :: time) - CurrentTime:%d-%d-%d %d:%d:%d\n", t.tm_year + 1900,
           t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    if (!c.configLoaded || !c.history) {
        logf(UJO_LOG_ERROR, "No event in history buffer");
        return kNotReady;
    }
    fullDate(buffer, size, "BootTime: ", c.bootTime);
    if (c.settled) {
        fullDate(buffer, size, "AdjustedBootTime: ", c.adjustedBootTime);
        fullDate(buffer, size, "LastReadUnSettledTime:", c.lastUnsettled);
        fullDate(buffer, size, "FirstReadSettledTime:", c.firstSettled);
    } else {
        snappend(buffer, size, "isTmeSettled: false\n");
    }
    if (c.historyIndex < 0) {
        snappend(buffer, size, "No History Data to Show\n");
        cliLog("No Hist Data to Show");
        return 0;
    }
    int i = c.historyIndex;
    // Event 0 marks a slot never written, which ends the walk early while the ring is not yet
    // full; otherwise it visits each slot once.
    for (int n = 0; n < c.historySize && c.history[i].event != 0; ++n) {
        const struct tm e = local(c.history[i].time);
        char line[96];
        std::snprintf(line, sizeof(line), "%s - %d-%d-%d %d:%d:%d\n", stateName(c.history[i].event), shownYear(e),
                      e.tm_mon + 1, e.tm_mday, e.tm_hour, e.tm_min, e.tm_sec);
        snappend(buffer, size, "%s", line);
        cliLog("%s", line);
        // Steps back with wraparound: in a ring of 4 with the newest entry at 1 the order is 1, 0,
        // 3, 2. Adding the size first keeps the remainder from going negative.
        i = (i - 1 + c.historySize) % c.historySize;
    }
    cliLog("Current Heap Total: %u\n", heapTotal());
    return 0;
}

// The body must be a full request body: the number sits in its first four bytes and the text
// follows, serving as input and output. An unknown number returns kInvalid and leaves the text as
// it came.
int cliCommand(uint8_t *body) {
    const uint32_t number = getU32(body);
    char *buffer = reinterpret_cast<char *>(body + UJO_POWER_CMD_TEXT);
    const size_t size = UJO_POWER_CMD_TEXT_LEN;
    logf(UJO_LOG_DEBUG, "%s: cmd type::%d", "ujo_power_mgr_cli_cmd", int(number));
    switch (number) {
    case kConfig: configCommand(buffer, size); return 0;
    case kEventConfig: eventConfigCommand(buffer, size); return 0;
    case kResources: resourcesCommand(buffer, size); return 0;
    case kHistory: return historyCommand(buffer, size);
    case kUsage: usageCommand(buffer, size); return 0;
    case kBypass: return bypassCommand(buffer, size);
    default:
        logf(UJO_LOG_WARNING, "%s: Invalid command or CLI is not enabled", "ujo_power_mgr_cli_cmd");
        return kInvalid;
    }
}

}  // namespace powercore
