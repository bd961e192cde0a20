// A second process for the tests: a service publishing a fixed set of
// properties and sending events on command.
//
//   mipc_test_peer <service name>
//
// Prints "READY" once the properties are published, then reads commands
// from standard input, one per line:
//   send <event>          sends <event> with int32 -5, "abc", int64 -7,
//                         uint64 9, bytes 01 02 03
//   sendempty <event>     sends <event> without parameters
//   sub <source>          subscribes to every event of <source>; each event
//                         received is printed as "EVENT <name> <int> <string>"
//   term                  installs a termination handler printing "TERM"
//   termclose             installs a termination handler that closes the
//                         handle (as an owner at the process's exit would),
//                         prints "TERM closed" and exits 0
//   release               lets the read of "slow" answer (it holds until
//                         then, at most 30 s)
//   quit                  closes the handle and exits 0
// Each command is answered with "OK <status>".
#include "mipc.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex g_mutex;
int g_volume = 42;
std::string g_name = "speaker";
std::string g_blob = std::string("\x01\x00\x02", 3);
int g_bigCalls = 0;

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char *fmt, ...) {
    std::lock_guard<std::mutex> lock(g_mutex);
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    printf("\n");
    fflush(stdout);
}

int getVolume(MipcHandleStruct *, const char *, int *value, void *) {
    *value = g_volume;
    return mipcErrNone;
}
int setVolume(MipcHandleStruct *, const char *, int value, void *) {
    if (value < 0 || value > 100) return mipcErrInvalidArg;
    g_volume = value;
    return mipcErrNone;
}
int getName(MipcHandleStruct *, const char *, char *buffer, unsigned int *size, void *) {
    if (g_name.size() + 1 > *size) {
        *size = static_cast<unsigned int>(g_name.size() + 1);
        return mipcErrBufferTooSmall;
    }
    memcpy(buffer, g_name.c_str(), g_name.size() + 1);
    return mipcErrNone;
}
int setName(MipcHandleStruct *, const char *, const char *value, void *) {
    g_name = value;
    return mipcErrNone;
}
int getBlob(MipcHandleStruct *, const char *, char *buffer, unsigned int *size, void *) {
    if (g_blob.size() > *size) {
        *size = static_cast<unsigned int>(g_blob.size());
        return mipcErrBufferTooSmall;
    }
    memcpy(buffer, g_blob.data(), g_blob.size());
    *size = static_cast<unsigned int>(g_blob.size());
    return mipcErrNone;
}
int setBlob(MipcHandleStruct *, const char *, const char *bytes, unsigned int length, void *) {
    g_blob.assign(bytes, length);
    return mipcErrNone;
}
// Answers with the request reversed.
int echo(MipcHandleStruct *, const char *, const char *bytes, unsigned int length, char *buffer, unsigned int *size,
         void *) {
    if (length > *size) {
        *size = length;
        return mipcErrBufferTooSmall;
    }
    for (unsigned int i = 0; i < length; ++i) buffer[i] = bytes[length - 1 - i];
    *size = length;
    return mipcErrNone;
}
// Needs 1000 bytes: a 999-character string.
int getBig(MipcHandleStruct *, const char *, char *buffer, unsigned int *size, void *) {
    ++g_bigCalls;
    if (*size < 1000) {
        *size = 1000;
        return mipcErrBufferTooSmall;
    }
    memset(buffer, 'b', 999);
    buffer[999] = '\0';
    return mipcErrNone;
}
int getBigCalls(MipcHandleStruct *, const char *, int *value, void *) {
    *value = g_bigCalls;
    return mipcErrNone;
}
// "slow" answers only once the test says so: a caller's time-out comes
// first however slow the machine.
std::mutex g_slowMutex;
std::condition_variable g_slowReleased;
bool g_slowRelease = false;
int getSlow(MipcHandleStruct *, const char *, int *value, void *) {
    std::unique_lock<std::mutex> lock(g_slowMutex);
    g_slowReleased.wait_for(lock, std::chrono::seconds(30), [] { return g_slowRelease; });
    *value = 1;
    return mipcErrNone;
}
void releaseSlow() {
    {
        std::lock_guard<std::mutex> lock(g_slowMutex);
        g_slowRelease = true;
    }
    g_slowReleased.notify_all();
}
// More than the bus carries in one message.
int getHuge(MipcHandleStruct *, const char *, char *buffer, unsigned int *size, void *) {
    const unsigned int need = 33u * 1024u * 1024u;
    if (*size < need) {
        *size = need;
        return mipcErrBufferTooSmall;
    }
    memset(buffer, 'h', need);
    *size = need;
    return mipcErrNone;
}
int getDie(MipcHandleStruct *, const char *, int *, void *) { _exit(3); }
int getHandlerStatus(MipcHandleStruct *, const char *, int *value, void *) {
    *value = 0;
    return mipcPropErrInvalidState;
}

// Answers {phase: request's phase + 1, results: "ok"}; with no request array
// it answers nothing; a request holding "fail" fails with a handler status.
int query(MipcHandleStruct *, const char *, MipcHasharrayHandleStruct *request, MipcHasharrayHandleStruct *answer,
          void *) {
    if (!request) return mipcErrNone;
    int type = 0, length = 0;
    if (MipcHasharrayCheckKey(request, 0, "fail", &type, &length) == mipcErrNone) return mipcPropErrInternal;
    int phase = 0;
    int st = MipcHasharrayGetInt(request, 0, "phase", &phase);
    if (st != mipcErrNone) return st;
    int index = -1;
    MipcHasharrayAddHash(answer, &index);
    MipcHasharrayPutInt(answer, index, "phase", phase + 1);
    MipcHasharrayPutString(answer, index, "results", "ok");
    return mipcErrNone;
}

void onEvent(MipcHandleStruct *, const char *name, MipcEventHandleStruct *event, void *) {
    int i = 0;
    const char *s = "";
    int st1 = MipcGetIntParam(event, &i);
    int st2 = MipcGetStringParam(event, &s);
    say("EVENT %s %s %d %s %d %d", MipcGetEventSource(event), name, i, s, st1, st2);
}

void onTerm() { say("TERM"); }

MipcHandleStruct *g_handle = nullptr;

void onTermClose() {
    MipcClose(g_handle);
    say("TERM closed");
    _exit(0);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    int status = -1;
    MipcHandleStruct *h = MipcOpenEx(argv[1], &status);
    if (!h) {
        say("OPENFAIL %d", status);
        return 1;
    }
    MipcRegisterIntProperty(h, "volume", getVolume, setVolume, nullptr);
    MipcRegisterIntProperty(h, "ro", getVolume, nullptr, nullptr);
    MipcRegisterStringProperty(h, "name", getName, setName, nullptr);
    MipcRegisterStringProperty(h, "big", getBig, nullptr, nullptr);
    MipcRegisterIntProperty(h, "bigCalls", getBigCalls, nullptr, nullptr);
    MipcRegisterCharArrayProperty(h, "blob", getBlob, setBlob, nullptr, nullptr);
    MipcRegisterCharArrayProperty(h, "echo", nullptr, nullptr, echo, nullptr);
    MipcRegisterIntProperty(h, "slow", getSlow, nullptr, nullptr);
    MipcRegisterIntProperty(h, "die", getDie, nullptr, nullptr);
    MipcRegisterCharArrayProperty(h, "huge", getHuge, nullptr, nullptr, nullptr);
    MipcRegisterHasharrayProperty(h, "query", query, nullptr);
    MipcRegisterIntProperty(h, "handlerStatus", getHandlerStatus, nullptr, nullptr);
    say("READY");

    char line[512];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = '\0';
        char cmd[64] = "", arg[400] = "";
        sscanf(line, "%63s %399s", cmd, arg);
        int st = 0;
        if (strcmp(cmd, "send") == 0) {
            MipcEventHandleStruct *e = MipcNewEvent(h, arg);
            MipcAddIntParam(e, -5);
            MipcAddStringParam(e, "abc");
            MipcAddInt64Param(e, -7);
            MipcAddUInt64Param(e, 9);
            MipcAddCharArrayParam(e, "\x01\x02\x03", 3);
            st = MipcSendEvent(h, e);
            MipcEventFree(e);
        } else if (strcmp(cmd, "sendempty") == 0) {
            st = MipcCreateAndSendEvent(h, arg);
        } else if (strcmp(cmd, "sub") == 0) {
            st = MipcSubscribeExt(h, arg, nullptr, onEvent, nullptr);
        } else if (strcmp(cmd, "term") == 0) {
            MipcSetTerminationHandler(onTerm);
        } else if (strcmp(cmd, "termclose") == 0) {
            g_handle = h;
            MipcSetTerminationHandler(onTermClose);
        } else if (strcmp(cmd, "release") == 0) {
            releaseSlow();
        } else if (strcmp(cmd, "quit") == 0) {
            break;
        } else {
            st = -1;
        }
        say("OK %d", st);
    }
    MipcClose(h);
    return 0;
}
