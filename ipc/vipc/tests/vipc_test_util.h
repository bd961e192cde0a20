/* Test helpers: a private device root per test process and a recorder for
 * what a client handler receives. */
#ifndef VIPC_TEST_UTIL_H
#define VIPC_TEST_UTIL_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"
#include "ujo_vipc.h"

namespace vipctest {

/* Every test process gets its own device root under a short temp path (the
 * socket path must fit 107 characters). Made before the library first reads
 * the root. */
using port::testing::TempRoot;
inline TempRoot &tempRoot() {
    static TempRoot r("vp");
    return r;
}

/* What a client handler saw. */
struct Rec {
    uint32_t type;
    uint16_t function_id, event_id, client_id, remote_uuid;
    uint32_t callback_type;
    uint16_t callback_id;
    void *callback;
    void *user_data;
    int32_t status;
    std::string data;
};

struct Recorder {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Rec> recs;
    void add(const ujoVipc_parameter_t *p) {
        Rec r{};
        r.type = p->type;
        r.function_id = p->function_id;
        r.event_id = p->event_id;
        r.client_id = p->client_id;
        r.remote_uuid = p->remote_uuid;
        r.callback_type = p->callback_type;
        r.callback_id = p->callback_id;
        r.callback = p->callback;
        r.user_data = p->user_data;
        r.status = p->status ? *p->status : 0;
        if (p->data && p->data_length) r.data.assign(static_cast<const char *>(p->data), *p->data_length);
        std::lock_guard<std::mutex> g(m);
        recs.push_back(r);
        cv.notify_all();
    }
    /* Waits (bounded, scaled) until a record matches; returns it (or type
     * 0xFFFFFFFF). */
    Rec waitFor(std::function<bool(const Rec &)> pred, int ms = 3000) {
        std::unique_lock<std::mutex> g(m);
        Rec out{};
        out.type = 0xFFFFFFFF;
        cv.wait_for(g, port::testing::scaled(std::chrono::milliseconds(ms)), [&] {
            for (auto &r : recs)
                if (pred(r)) {
                    out = r;
                    return true;
                }
            return false;
        });
        return out;
    }
    size_t count(std::function<bool(const Rec &)> pred) {
        std::lock_guard<std::mutex> g(m);
        size_t n = 0;
        for (auto &r : recs)
            if (pred(r)) n++;
        return n;
    }
};

/* Reads one line from fd, waiting for it at most ms (scaled); "" when none
 * comes. */
inline std::string readLine(int fd, int ms = 3000) {
    std::string s;
    auto end = std::chrono::steady_clock::now() + port::testing::scaled(std::chrono::milliseconds(ms));
    for (;;) {
        int left =
            (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return "";
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) return "";
        char c;
        if (read(fd, &c, 1) != 1) return "";
        if (c == '\n') return s;
        s += c;
    }
}

inline ujoVipc_clientConfig_t clientConfig(uint16_t uuid, ujoVipc_handler_t h, void *ctx = nullptr) {
    ujoVipc_clientConfig_t c;
    memset(&c, 0, sizeof(c));
    c.service_uuid = uuid;
    c.handler = h;
    c.max_payload_size = UJO_VIPC_MAX_MSG_PAYLOAD_SIZE;
    c.ipc_media = UJO_VIPC_DOMAIN_SOCKET;
    c.user_context = ctx;
    return c;
}

inline ujoVipc_serverConfig_t serverConfig(uint16_t uuid, ujoVipc_handler_t h, void *ctx = nullptr) {
    ujoVipc_serverConfig_t c;
    memset(&c, 0, sizeof(c));
    c.service_uuid = uuid;
    c.service_handler = h;
    c.max_payload_size = UJO_VIPC_MAX_MSG_PAYLOAD_SIZE;
    c.ipc_media = UJO_VIPC_DOMAIN_SOCKET;
    c.thread_option = UJO_VIPC_THREAD_NON_BLOCKING;
    c.user_context = ctx;
    return c;
}

}  // namespace vipctest

#endif
