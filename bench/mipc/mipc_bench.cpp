// Cost of a libmipc property read against the floor it is built on.
//
// Both runs cross the same private dbus-daemon between two processes:
//   floor: a method call written directly on libdbus (blocking call on the
//          client; a single-threaded server replying uint32 0, int32 42);
//   mipc:  MipcGetIntProperty from a no-name handle to a service process
//          publishing an integer property.
// Both use handles without a bus name. The two alternate in rounds (the side
// that goes first changing every round), every answer is checked to be the
// served value, and each figure is the median of the rounds' mean
// round-trip times; the median of the per-round ratios is printed too.
//
//   mipc_bench [calls per round, default 1000] [rounds, default 20]
#include "bench/report.h"
#include "bench/timing.h"
#include "mipc.h"
#include "port/testbus.h"

#include <dbus/dbus.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace

int main(int argc, char **argv) {
    int calls = argc > 1 ? atoi(argv[1]) : 1000;
    int rounds = argc > 2 ? atoi(argv[2]) : 20;
    if (calls <= 0 || rounds <= 0) {
        fprintf(stderr, "usage: mipc_bench [calls per round] [rounds]\n");
        return 2;
    }
    bench::Report report;
    port::TestBus bus;
    std::string error;
    if (!bus.start(&error)) {
        report.fail("cannot start a private bus: " + error);
        return report.exitCode();
    }
    MipcSetQlog(MIPC_LOG_CRITICAL | MIPC_LOG_ERROR);
    pid_t raw = spawn(rawServer);
    pid_t svc = spawn(mipcServer);
    if (raw < 0 || svc < 0) {
        report.fail("servers did not start");
        return report.exitCode();
    }

    DBusError err;
    dbus_error_init(&err);
    DBusConnection *c = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
    MipcHandleStruct *h = MipcOpenNoName();
    if (!c || !h) {
        report.fail("cannot connect");
        return report.exitCode();
    }
    // Warm up both paths.
    for (int i = 0; i < 500; ++i) {
        int v = 0;
        if (!rawCall(c) || MipcGetIntProperty(h, kMipcName, "value", &v) != 0 || v != 42) {
            report.fail("a warm-up call failed");
            return report.exitCode();
        }
    }
    // Each block is one round of `calls` calls on one side; the side that
    // goes first changes every round. Every answer must be the served 42.
    bool answered = true;
    const bench::Blocks blocks = bench::alternate(
        rounds,
        [&] {
            return bench::timed(bench::wallSeconds, [&] {
                for (int i = 0; i < calls; ++i) {
                    int v = 0;
                    answered = MipcGetIntProperty(h, kMipcName, "value", &v) == 0 && v == 42 && answered;
                }
            });
        },
        [&] {
            return bench::timed(bench::wallSeconds, [&] {
                for (int i = 0; i < calls; ++i) answered = rawCall(c) && answered;
            });
        });
    if (!report.expect(answered, "a call did not answer 42")) return report.exitCode();
    std::vector<double> ratios;
    for (size_t i = 0; i < blocks.ours.size(); ++i) ratios.push_back(blocks.ours[i] / blocks.peer[i]);
    const double floor = blocks.medianPeer() * 1e6 / calls;
    const double ours = blocks.medianOurs() * 1e6 / calls;
    printf("round trips through dbus-daemon, %d alternated rounds of %d calls (median of round means)\n", rounds,
           calls);
    report.compare("mipc property read vs raw libdbus method call", ours, floor, "us", ours / floor,
                   bench::atMost(1.3));
    printf("median of per-round ratios: %.2f\n", bench::median(ratios));

    MipcClose(h);
    dbus_connection_close(c);
    dbus_connection_unref(c);
    kill(raw, SIGTERM);
    kill(svc, SIGTERM);
    waitpid(raw, nullptr, 0);
    waitpid(svc, nullptr, 0);
    return report.exitCode();
}
