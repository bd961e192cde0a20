// Cost of a libmipc property read against the floor it is built on.
//
// Both runs cross the same private dbus-daemon between two processes:
//   floor: a method call written directly on libdbus (blocking call on the
//          client; a single-threaded server replying uint32 0, int32 42);
//   mipc:  MipcGetIntProperty from a no-name handle to a service process
//          publishing an integer property.
// The two alternate in rounds; each figure is the median of the rounds'
// mean round-trip times, and the ratio is also given per round.
//
//   mipc_bench [calls per round, default 1000] [rounds, default 20]
#include "mipc.h"
#include "port/testbus.h"

#include <dbus/dbus.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kRawName[] = "com.kiln42.bench.raw";
const char kMipcName[] = "com.kiln42.bench.mipc";

// The floor's server: one thread, blocking reads, one reply per call.
[[noreturn]] void rawServer(int readyFd) {
    DBusError err;
    dbus_error_init(&err);
    DBusConnection *c = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
    if (!c || dbus_bus_request_name(c, kRawName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) !=
                  DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
        _exit(1);
    char ok = 1;
    if (write(readyFd, &ok, 1) != 1) _exit(1);
    while (dbus_connection_read_write(c, -1)) {
        DBusMessage *m;
        while ((m = dbus_connection_pop_message(c))) {
            if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
                DBusMessage *r = dbus_message_new_method_return(m);
                dbus_uint32_t st = 0;
                dbus_int32_t v = 42;
                dbus_message_append_args(r, DBUS_TYPE_UINT32, &st, DBUS_TYPE_INT32, &v, DBUS_TYPE_INVALID);
                dbus_connection_send(c, r, nullptr);
                dbus_connection_flush(c);
                dbus_message_unref(r);
            } else if (dbus_message_is_signal(m, DBUS_INTERFACE_LOCAL, "Disconnected")) {
                _exit(0);
            }
            dbus_message_unref(m);
        }
    }
    _exit(0);
}

int getValue(MipcHandleStruct *, const char *, int *value, void *) {
    *value = 42;
    return mipcErrNone;
}

[[noreturn]] void mipcServer(int readyFd) {
    MipcHandleStruct *h = MipcOpen(kMipcName);
    if (!h || MipcRegisterIntProperty(h, "value", getValue, nullptr, nullptr) != 0) _exit(1);
    char ok = 1;
    if (write(readyFd, &ok, 1) != 1) _exit(1);
    for (;;) pause();
}

pid_t spawn(void (*server)(int)) {
    int p[2];
    if (pipe(p) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        server(p[1]);
    }
    close(p[1]);
    char ok = 0;
    if (read(p[0], &ok, 1) != 1 || ok != 1) pid = -1;
    close(p[0]);
    return pid;
}

double nowUs() {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool rawCall(DBusConnection *c) {
    DBusMessage *m = dbus_message_new_method_call(kRawName, "/default", kRawName, "getvalueInt");
    DBusError err;
    dbus_error_init(&err);
    DBusMessage *r = dbus_connection_send_with_reply_and_block(c, m, -1, &err);
    dbus_message_unref(m);
    if (!r) {
        dbus_error_free(&err);
        return false;
    }
    dbus_uint32_t st = 1;
    dbus_int32_t v = 0;
    bool ok = dbus_message_get_args(r, nullptr, DBUS_TYPE_UINT32, &st, DBUS_TYPE_INT32, &v, DBUS_TYPE_INVALID) &&
              st == 0 && v == 42;
    dbus_message_unref(r);
    return ok;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    int calls = argc > 1 ? atoi(argv[1]) : 1000;
    int rounds = argc > 2 ? atoi(argv[2]) : 20;
    if (calls <= 0 || rounds <= 0) {
        fprintf(stderr, "usage: mipc_bench [calls per round] [rounds]\n");
        return 2;
    }
    port::TestBus bus;
    std::string error;
    if (!bus.start(&error)) {
        fprintf(stderr, "cannot start a private bus: %s\n", error.c_str());
        return 1;
    }
    MipcSetQlog(MIPC_LOG_CRITICAL | MIPC_LOG_ERROR);
    pid_t raw = spawn(rawServer);
    pid_t svc = spawn(mipcServer);
    if (raw < 0 || svc < 0) {
        fprintf(stderr, "servers did not start\n");
        return 1;
    }

    DBusError err;
    dbus_error_init(&err);
    DBusConnection *c = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
    MipcHandleStruct *h = MipcOpenNoName();
    if (!c || !h) {
        fprintf(stderr, "cannot connect\n");
        return 1;
    }
    // Warm up both paths.
    for (int i = 0; i < 500; ++i) {
        int v = 0;
        if (!rawCall(c) || MipcGetIntProperty(h, kMipcName, "value", &v) != 0 || v != 42) {
            fprintf(stderr, "call failed\n");
            return 1;
        }
    }
    std::vector<double> rawUs, mipcUs;
    for (int r = 0; r < rounds; ++r) {
        double t0 = nowUs();
        for (int i = 0; i < calls; ++i)
            if (!rawCall(c)) return 1;
        double t1 = nowUs();
        for (int i = 0; i < calls; ++i) {
            int v = 0;
            if (MipcGetIntProperty(h, kMipcName, "value", &v) != 0) return 1;
        }
        double t2 = nowUs();
        rawUs.push_back((t1 - t0) / calls);
        mipcUs.push_back((t2 - t1) / calls);
    }
    // Rounds run back to back, so a round's two figures share the machine's
    // load of the moment: the median of the per-round ratios is the steadier
    // comparison on a busy machine.
    std::vector<double> ratios;
    for (size_t i = 0; i < rawUs.size(); ++i) ratios.push_back(mipcUs[i] / rawUs[i]);
    double floor = median(rawUs), ours = median(mipcUs);
    printf("round trips through dbus-daemon, %d rounds of %d calls (median of round means)\n", rounds, calls);
    printf("raw libdbus method call (floor): %8.2f us\n", floor);
    printf("mipc property read:              %8.2f us\n", ours);
    printf("ratio mipc / floor:              %8.2f (target <= 1.30)\n", ours / floor);
    printf("median of per-round ratios:      %8.2f\n", median(ratios));

    MipcClose(h);
    dbus_connection_close(c);
    dbus_connection_unref(c);
    kill(raw, SIGTERM);
    kill(svc, SIGTERM);
    waitpid(raw, nullptr, 0);
    waitpid(svc, nullptr, 0);
    return 0;
}
