// Cost of a libmipc property read against the floor it is built on.
//
// Both runs cross the same private dbus-daemon between two processes:
//   floor: a method call written directly on libdbus (blocking call on the
//          client; a single-threaded server replying uint32 0, int32 42);
//   mipc:  MipcGetIntProperty from a no-name handle to a service process
//          publishing an integer property.
// Both use handles without a bus name. Beside them, to say where a missed
// target's time goes, the same raw call with the thread hand-offs the
// library's design puts into every read: its reply read by a thread of its
// own that passes it to the caller (a handle's listen thread), and that
// again with a server whose reading thread passes each call to a second
// thread that answers it (a service's listen and callback threads). The
// sides take turns in rounds (the side that goes first changing every
// round), every answer is checked to be the served value, and each figure
// is the median of the rounds' mean round-trip times; the median of the
// per-round ratios is printed too.
//
//   mipc_bench [calls per round, default 1000] [rounds, default 20]
#include "bench/report.h"
#include "bench/timing.h"
#include "mipc.h"
#include "port/testbus.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kRawName[] = "com.kiln42.bench.raw";
const char kMipcName[] = "com.kiln42.bench.mipc";
const char kRelayName[] = "com.kiln42.bench.relay";

DBusMessage *newValueReply(DBusMessage *call) {
    DBusMessage *r = dbus_message_new_method_return(call);
    dbus_uint32_t st = 0;
    dbus_int32_t v = 42;
    if (r) dbus_message_append_args(r, DBUS_TYPE_UINT32, &st, DBUS_TYPE_INT32, &v, DBUS_TYPE_INVALID);
    return r;
}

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
                DBusMessage *r = newValueReply(m);
                if (!r) _exit(1);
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

// A connection read by a thread of its own, as a handle's listen thread
// reads one: it sleeps in poll on the socket and a wake-up pipe, then pops
// every message under the bus mutex (which senders hold too) and hands each
// to `onMessage`. A sender's flush that reads messages into libdbus's queue
// wakes it through the pipe.
class Reader {
    // The reader whose thread this is: its own reads need no wake-up.
    static thread_local const Reader *t_reading;

public:
    Reader(DBusConnection *c, std::function<void(DBusMessage *)> onMessage)
        : c_(c), onMessage_(std::move(onMessage)) {}
    ~Reader() { stop(); }
    bool start() {
        int fd = -1;
        if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0 || !dbus_connection_get_unix_fd(c_, &fd)) return false;
        fd_ = fd;
        dbus_connection_set_dispatch_status_function(c_, dispatchStatus, this, nullptr);
        thread_ = std::thread([this] { loop(); });
        return true;
    }
    void stop() {
        if (!thread_.joinable()) return;
        quit_ = true;
        wake();
        thread_.join();
        dbus_connection_set_dispatch_status_function(c_, nullptr, nullptr, nullptr);
        close(pipe_[0]);
        close(pipe_[1]);
    }
    // Sends `m` and flushes under the bus mutex.
    bool send(DBusMessage *m) {
        std::lock_guard<std::mutex> g(bus_);
        if (!dbus_connection_send(c_, m, nullptr)) return false;
        dbus_connection_flush(c_);
        return true;
    }

private:
    static void dispatchStatus(DBusConnection *, DBusDispatchStatus status, void *data) {
        Reader *r = static_cast<Reader *>(data);
        if (status == DBUS_DISPATCH_DATA_REMAINS && t_reading != r) r->wake();
    }
    void wake() {
        char b = 0;
        if (write(pipe_[1], &b, 1) < 0) {
            // Full: the reader is woken already.
        }
    }
    void loop() {
        t_reading = this;
        std::vector<DBusMessage *> popped;
        while (!quit_) {
            struct pollfd fds[2] = {{fd_, POLLIN, 0}, {pipe_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;
            char b[64];
            if (fds[1].revents)
                while (read(pipe_[0], b, sizeof b) > 0) {
                }
            {
                std::lock_guard<std::mutex> g(bus_);
                dbus_connection_read_write(c_, 0);
                while (DBusMessage *m = dbus_connection_pop_message(c_)) popped.push_back(m);
            }
            for (DBusMessage *m : popped) {
                onMessage_(m);
                dbus_message_unref(m);
            }
            popped.clear();
        }
    }

    DBusConnection *c_;
    std::function<void(DBusMessage *)> onMessage_;
    std::mutex bus_;
    int pipe_[2] = {-1, -1};
    int fd_ = -1;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

thread_local const Reader *Reader::t_reading = nullptr;

// Calls handed from one thread to another, one at a time.
struct HandOff {
    std::mutex lock;
    std::vector<DBusMessage *> queue;
    sem_t posted;
    HandOff() { sem_init(&posted, 0, 0); }
    ~HandOff() { sem_destroy(&posted); }
    void push(DBusMessage *m) {
        dbus_message_ref(m);
        {
            std::lock_guard<std::mutex> g(lock);
            queue.push_back(m);
        }
        sem_post(&posted);
    }
    DBusMessage *take() {
        while (sem_wait(&posted) != 0) {
        }
        std::lock_guard<std::mutex> g(lock);
        DBusMessage *m = queue.front();
        queue.erase(queue.begin());
        return m;
    }
};

// The floor's server with a service's two threads: the reading thread
// passes each call to this process's main thread, which answers it.
[[noreturn]] void relayServer(int readyFd) {
    DBusError err;
    dbus_error_init(&err);
    DBusConnection *c = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
    if (!c || dbus_bus_request_name(c, kRelayName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) !=
                  DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
        _exit(1);
    dbus_connection_set_exit_on_disconnect(c, FALSE);
    HandOff calls;
    Reader reader(c, [&](DBusMessage *m) {
        if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL)
            calls.push(m);
        else if (dbus_message_is_signal(m, DBUS_INTERFACE_LOCAL, "Disconnected"))
            _exit(0);
    });
    if (!reader.start()) _exit(1);
    char ok = 1;
    if (write(readyFd, &ok, 1) != 1) _exit(1);
    for (;;) {
        DBusMessage *m = calls.take();
        DBusMessage *r = newValueReply(m);
        if (!r || !reader.send(r)) _exit(1);
        dbus_message_unref(r);
        dbus_message_unref(m);
    }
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

bool servedValue(DBusMessage *r) {
    dbus_uint32_t st = 1;
    dbus_int32_t v = 0;
    bool ok = dbus_message_get_args(r, nullptr, DBUS_TYPE_UINT32, &st, DBUS_TYPE_INT32, &v, DBUS_TYPE_INVALID) &&
              st == 0 && v == 42;
    return ok;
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
    bool ok = servedValue(r);
    dbus_message_unref(r);
    return ok;
}

// The raw call with the reply read by the connection's own reading thread
// and handed to the caller. One call is in flight at a time.
class HandedCaller {
public:
    explicit HandedCaller(DBusConnection *c)
        : reader_(c, [this](DBusMessage *m) {
              int type = dbus_message_get_type(m);
              if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) replies_.push(m);
          }) {}
    bool start() { return reader_.start(); }
    void stop() { reader_.stop(); }
    bool call(const char *service) {
        DBusMessage *m = dbus_message_new_method_call(service, "/default", service, "getvalueInt");
        bool sent = m && reader_.send(m);
        if (m) dbus_message_unref(m);
        if (!sent) return false;
        DBusMessage *r = replies_.take();
        bool ok = dbus_message_get_type(r) == DBUS_MESSAGE_TYPE_METHOD_RETURN && servedValue(r);
        dbus_message_unref(r);
        return ok;
    }

private:
    HandOff replies_;
    Reader reader_;
};

double medianPerCall(const std::vector<double> &blocks, int calls) { return bench::median(blocks) * 1e6 / calls; }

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
    pid_t relay = spawn(relayServer);
    if (raw < 0 || svc < 0 || relay < 0) {
        report.fail("servers did not start");
        return report.exitCode();
    }

    DBusError err;
    dbus_error_init(&err);
    DBusConnection *c = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
    DBusConnection *handedConn = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
    MipcHandleStruct *h = MipcOpenNoName();
    if (!c || !handedConn || !h) {
        report.fail("cannot connect");
        return report.exitCode();
    }
    HandedCaller handed(handedConn);
    if (!handed.start()) {
        report.fail("cannot start the reading thread");
        return report.exitCode();
    }
    // Warm up every path.
    for (int i = 0; i < 500; ++i) {
        int v = 0;
        if (!rawCall(c) || MipcGetIntProperty(h, kMipcName, "value", &v) != 0 || v != 42 ||
            !handed.call(kRawName) || !handed.call(kRelayName)) {
            report.fail("a warm-up call failed");
            return report.exitCode();
        }
    }
    // Each block is one round of `calls` calls on one side. The order of the
    // sides turns every round and runs backwards every other round, so each
    // side goes before and after each other one equally often. Every answer
    // must be the served 42.
    bool answered = true;
    enum Side { kMipc, kRaw, kHanded, kHandedRelay, kSides };
    auto block = [&](int side) {
        return bench::timed(bench::wallSeconds, [&] {
            for (int i = 0; i < calls; ++i) {
                int v = 0;
                bool ok = side == kMipc  ? MipcGetIntProperty(h, kMipcName, "value", &v) == 0 && v == 42
                          : side == kRaw ? rawCall(c)
                                         : handed.call(side == kHanded ? kRawName : kRelayName);
                answered = ok && answered;
            }
        });
    };
    std::vector<double> times[kSides];
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < kSides; ++k) {
            int at = (r / 2 + k) % kSides;
            int side = r % 2 ? kSides - 1 - at : at;
            times[side].push_back(block(side));
        }
    }
    handed.stop();
    if (!report.expect(answered, "a call did not answer 42")) return report.exitCode();
    std::vector<double> ratios;
    for (int i = 0; i < rounds; ++i) ratios.push_back(times[kMipc][i] / times[kRaw][i]);
    const double floor = medianPerCall(times[kRaw], calls);
    const double ours = medianPerCall(times[kMipc], calls);
    const double handedOnce = medianPerCall(times[kHanded], calls);
    const double handedTwice = medianPerCall(times[kHandedRelay], calls);
    printf("round trips through dbus-daemon, %d rounds of %d calls, sides taking turns (median of round means)\n",
           rounds, calls);
    printf("raw call, its reply handed from a reading thread to the caller: %s us\n",
           bench::number(handedOnce).c_str());
    printf("that, with the server's reading thread handing each call to a second one: %s us\n",
           bench::number(handedTwice).c_str());
    if (!report.compare("mipc property read vs raw libdbus method call", ours, floor, "us", ours / floor,
                        bench::atMost(1.3))) {
        report.reason(
            "every read takes two thread hand-offs the raw call does not: the handle's listen thread reads the "
            "reply and passes it to the caller, and the service's listen thread passes the call to its callback "
            "thread, which answers it; the raw call with the first hand-off takes " +
            bench::number(handedOnce) + " us (" + bench::number(handedOnce / floor) + "x the raw call), with both " +
            bench::number(handedTwice) + " us (" + bench::number(handedTwice / floor) + "x; the read is " +
            bench::number(ours / handedTwice) + "x it)");
    }
    printf("median of per-round ratios: %.2f\n", bench::median(ratios));

    MipcClose(h);
    for (DBusConnection *conn : {c, handedConn}) {
        dbus_connection_close(conn);
        dbus_connection_unref(conn);
    }
    for (pid_t pid : {raw, svc, relay}) kill(pid, SIGTERM);
    for (pid_t pid : {raw, svc, relay}) waitpid(pid, nullptr, 0);
    return report.exitCode();
}
