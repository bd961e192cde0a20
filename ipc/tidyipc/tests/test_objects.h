/* Object types and process helpers shared by the tests and their peer
 * program. */
#ifndef TIDYIPC_TEST_OBJECTS_H
#define TIDYIPC_TEST_OBJECTS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "port/testing/eventually.h"
#include "tidyipc/tidyipc_vipc.h"

namespace tidytest {

/* Answers once `n` calls of it are in at once, or after 30 s, with how many
 * were in at most: calls that the server runs one after another meet no
 * one. */
inline int32_t meet(int32_t n) {
    static std::mutex mutex;
    static std::condition_variable met;
    static int32_t inside = 0;
    static int32_t most = 0;
    std::unique_lock<std::mutex> lock(mutex);
    most = std::max(most, ++inside);
    met.notify_all();
    met.wait_for(lock, std::chrono::seconds(30), [n] { return most >= n; });
    const int32_t seen = most;
    if (--inside == 0) most = 0;
    return seen;
}

/* Answers (with 0) once the file `path` exists, having made `path` + ".in"
 * when it began: a call that the test holds for as long as it likes. A
 * test that never lets it go does not keep the server's worker for ever:
 * after 30 s it answers -1. */
inline int32_t held(const std::string &path) {
    close(open((path + ".in").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    const bool released = port::testing::eventually([&] { return access(path.c_str(), F_OK) == 0; },
                                                    std::chrono::seconds(30), std::chrono::milliseconds(1));
    return released ? 0 : -1;
}

struct Point {
    int32_t x = 0;
    int64_t y = 0;
    std::string label;
    bool flag = false;
    auto fields() { return std::tie(x, y, label, flag); }
    auto fields() const { return std::tie(x, y, label, flag); }
    bool operator==(const Point &o) const { return x == o.x && y == o.y && label == o.label && flag == o.flag; }
};

/* One object type with a method for every behaviour the tests need. */
class Calc : public tidyipc::VipcImpl {
public:
    Calc() {
        bind("echoI32", [](int32_t v) { return v; });
        bind("echoU32", [](uint32_t v) { return v; });
        bind("echoI64", [](int64_t v) { return v; });
        bind("echoBool", [](bool v) { return v; });
        bind("echoString", [](std::string s) { return s; });
        bind("echoCString", [](const char *s) { return std::string(s); });
        bind("echoPoint", [](Point p) {
            p.x++;
            return p;
        });
        /* Every type in, every type back in reverse order. */
        bind("all", [](int32_t a, uint32_t b, int64_t c, bool d, std::string e, const char *f, Point g) {
            return std::make_tuple(g, std::string(f), e, d, c, b, a);
        });
        bind("meet", [](int32_t n) { return meet(n); });
        bind("held", [](std::string path) { return held(path); });
        bind("throwStd", [](std::string text) -> int32_t { throw std::invalid_argument(text); });
        bind("throwDead", []() { throw tidyipc::dead_object(); });
        bind("throwOther", []() { throw 42; });
        bind("big", [](int32_t n) { return std::string((size_t)n, 'x'); });
        bind("count", [this]() { return (uint32_t)server->objectCount(); });
        bind("pid", []() { return (int32_t)getpid(); });
        bind("owner", [this]() { return (uint32_t)clientId; });
        /* Raw method: the number of argument bytes it received. */
        methods["argBytes"] = [](tidyipc::BinaryParcel &args, tidyipc::BinaryParcel *reply) {
            tidyipc::pack_impl(*reply, (uint32_t)args.remaining());
            args.position = (uint32_t)args.size();
        };
        /* Calls back into the client-side handle. */
        bind("ask", [this](std::string method, std::string q) { return call<std::string>(method, q); });
        bind("askHandle", [this](std::string handle) {
            auto p = std::make_unique<tidyipc::BinaryParcel>();
            p->writeString(handle);
            p->writeString("answer");
            p->writeString("q");
            tidyipc::impl::get_with_to(send(std::move(p)));
        });
    }
};

}  // namespace tidytest

#endif
