#include "ujo_linkcli.h"

#include "acm.h"
#include "acm_ss.h"
#include "ujo_qzp.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// What one command waits for; filled on the event-loop thread.
struct Outcome {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::string text;
    int finalState = 0;
    size_t bodyBytes = 0;
    const char *streamType = nullptr;
    lws_ss_handle *stream = nullptr;

    void finish(std::string t, int state = 0) {
        std::lock_guard<std::mutex> lock(mu);
        if (done) return;
        done = true;
        text = std::move(t);
        finalState = state;
        cv.notify_all();
    }
    bool wait(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, limit, [&] { return done; });
    }
};

struct User {
    lws_ss_handle *handle;
    void *opaque;
};

Outcome *outcome(void *userobj) { return static_cast<Outcome *>(static_cast<User *>(userobj)->opaque); }

lws_ss_state_return_t cpdState(void *userobj, void *, lws_ss_constate_t state, lws_ss_tx_ordinal_t) {
    if (static_cast<int>(state) == ACM_SS_CONNECTED) return lws_ss_request_tx(static_cast<User *>(userobj)->handle);
    return LWSSSSRET_OK;
}

lws_ss_state_return_t cpdTx(void *, lws_ss_tx_ordinal_t, uint8_t *buf, size_t *len, int *flags) {
    static const char payload[] = "{\"trigger\": \"cpdcheck\", \"src\":\"linkcli\"}";
    if (*len < 16 + sizeof payload) return LWSSSSRET_TX_DONT_SEND;
    lws_ser_wu64be(buf, LWSSMDCL_NETWORK);
    lws_ser_wu64be(buf + 8, 0);
    memcpy(buf + 16, payload, sizeof payload - 1);
    *len = 16 + sizeof payload - 1;
    *flags = LWSSS_FLAG_SOM | LWSSS_FLAG_EOM;
    return LWSSSSRET_OK;
}

lws_ss_state_return_t cpdRx(void *userobj, const uint8_t *buf, size_t len, int) {
    if (len <= 16) return LWSSSSRET_OK;
    const char *json = reinterpret_cast<const char *>(buf) + 16;
    if (lws_json_simple_strcmp(json, len - 16, "\"type\":", "cpd") != 0) return LWSSSSRET_OK;
    outcome(userobj)->finish(std::string(json, len - 16));
    return LWSSSSRET_OK;
}

lws_ss_state_return_t fetchRx(void *userobj, const uint8_t *, size_t len, int) {
    Outcome *o = outcome(userobj);
    std::lock_guard<std::mutex> lock(o->mu);
    if (!o->done) o->bodyBytes += len;
    return LWSSSSRET_OK;
}

lws_ss_state_return_t fetchState(void *userobj, void *, lws_ss_constate_t cs, lws_ss_tx_ordinal_t) {
    Outcome *o = outcome(userobj);
    int state = cs;
    switch (state) {
    case ACM_SS_CREATING: {
        lws_ss_handle *h = static_cast<User *>(userobj)->handle;
        lws_ss_start_timeout(h, 20000);
        return lws_ss_client_connect(h) == 0 ? LWSSSSRET_OK : LWSSSSRET_DESTROY_ME;
    }
    case ACM_SS_UNREACHABLE:
    case ACM_SS_QOS_ACK_REMOTE:
    case ACM_SS_QOS_NACK_REMOTE:
    case ACM_SS_TIMEOUT:
    case ACM_SS_DISCONNECTED:
    case ACM_SS_ALL_RETRIES_FAILED:
        o->finish(lws_ss_state_name(state), state);
        o->stream = nullptr;  // loop thread only
        return LWSSSSRET_DESTROY_ME;
    default:
        return LWSSSSRET_OK;
    }
}

lws_ss_info_t streamInfo(const char *type, bool cpd) {
    lws_ss_info_t i;
    memset(&i, 0, sizeof i);
    i.streamtype = type;
    i.user_alloc = sizeof(User);
    i.handle_offset = offsetof(User, handle);
    i.opaque_user_data_offset = offsetof(User, opaque);
    i.rx = cpd ? cpdRx : fetchRx;
    i.tx = cpd ? cpdTx : nullptr;
    i.state = cpd ? cpdState : fetchState;
    return i;
}

lws_ss_info_t g_info;

// Runs on the event-loop thread once the context is operational.
void start(lws_context *ctx, int, void *opaque) {
    auto *o = static_cast<Outcome *>(opaque);
    if (lws_ss_create(ctx, 0, &g_info, o, &o->stream, nullptr, nullptr) != 0)
        o->finish(std::string("cannot create stream ") + o->streamType);
}

struct StopJob {
    Outcome *outcome;
    Outcome stopped;
};

// Removes what is left of the command's stream, on the event-loop thread.
void stop(lws_context *, int, void *opaque) {
    auto *job = static_cast<StopJob *>(opaque);
    if (job->outcome->stream) lws_ss_destroy(&job->outcome->stream);
    job->stopped.finish("stopped");
}

int runStream(FILE *out, const char *type, bool cpd) {
    lws_context *ctx = nullptr;
    if (acm_init() != 0 || acmHttpClient_get_context(&ctx) != 0) {
        fprintf(out, "no client context\n");
        return 1;
    }
    Outcome o;
    o.streamType = type;
    g_info = streamInfo(type, cpd);
    const lws_system_ops_t *ops = lws_system_get_ops(ctx);
    if (!ops || !ops->attach || ops->attach(ctx, 0, start, LWS_SYSTATE_OPERATIONAL, &o, nullptr) != 0) {
        fprintf(out, "cannot attach to the client context\n");
        return 1;
    }
    bool finished = o.wait(std::chrono::seconds(30));
    std::string text;
    int state;
    size_t bytes;
    {
        std::lock_guard<std::mutex> lock(o.mu);
        text = o.text;
        state = o.finalState;
        bytes = o.bodyBytes;
    }
    // The detection stream stays until we remove it; fetch streams went
    // with their last state. Either way, nothing of ours is left running.
    o.finish("");  // later callbacks change nothing
    StopJob job;
    job.outcome = &o;
    if (ops->attach(ctx, 0, stop, LWS_SYSTATE_OPERATIONAL, &job, nullptr) != 0 ||
        !job.stopped.wait(std::chrono::seconds(5))) {
        fprintf(out, "%s: stream not stopped\n", type);
        return 1;
    }
    if (!finished) {
        fprintf(out, "%s: no outcome\n", type);
        return 1;
    }
    if (cpd) {
        fprintf(out, "%s\n", text.c_str());
        return 0;
    }
    fprintf(out, "%s: %s, %zu bytes\n", type, text.c_str(), bytes);
    return state == ACM_SS_QOS_ACK_REMOTE ? 0 : 1;
}

}  // namespace

extern "C" int ujoLinkCli_run(int argc, char **argv, FILE *out) {
    if (argc == 2 && strcmp(argv[1], "cpd") == 0) return runStream(out, "_lws_smd", true);
    if (argc == 3 && strcmp(argv[1], "fetch") == 0) {
        if (strcmp(argv[2], "wifidiag") != 0 && strcmp(argv[2], "wifidiagbk") != 0) {
            fprintf(out, "unknown stream type %s\n", argv[2]);
            return 2;
        }
        return runStream(out, argv[2], false);
    }
    if (argc == 2 && strcmp(argv[1], "token") == 0) {
        int rc = ujoQzp_getAccessToken(nullptr, nullptr);
        fprintf(out, "token: %s (%d)\n", rc == 0 ? "valid" : "not usable", rc);
        return rc == 0 ? 0 : 1;
    }
    fprintf(out, "usage: cpd | fetch wifidiag|wifidiagbk | token\n");
    return 2;
}
