// A stand-in of the LED controller's socket-IPC service (129) answering its
// "Pattern" property (function 4) as glowctl does: type 1, 0, the 32-bit
// length, the text.
#ifndef LUREX_TESTS_LED_STANDIN_H
#define LUREX_TESTS_LED_STANDIN_H

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ujo_vipc.h"

namespace lurextest {

// The pattern and the recorded request live in one static state shared by all instances, because
// the service handler is a plain function that receives no instance. The handler and the test's
// calls to setPattern() and asked() meet there under one mutex.
class LedStandin {
public:
    explicit LedStandin(const std::string &pattern) {
        state().pattern = pattern;
        ujoVipc_serverConfig_t config;
        std::memset(&config, 0, sizeof(config));
        config.service_uuid = 129;
        config.service_handler = handle;
        config.max_payload_size = 16384;
        config.thread_option = UJO_VIPC_THREAD_NON_BLOCKING;
        started_ = ujoVipc_start(&handle_, &config) == 0;
    }
    ~LedStandin() { ujoVipc_stop(&handle_); }
    bool started() const { return started_; }
    void setPattern(const std::string &pattern) {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().pattern = pattern;
    }
    // The last request's bytes.
    std::vector<uint8_t> asked() const {
        std::lock_guard<std::mutex> lock(state().mutex);
        return state().asked;
    }

private:
    struct State {
        std::mutex mutex;
        std::string pattern;
        std::vector<uint8_t> asked;
    };
    static State &state() {
        static State s;
        return s;
    }
    static int handle(ujoVipc_parameter_t *p) {
        // Other messages return 0 without being recorded or answered, so asked() keeps the last
        // matching request, even one from an earlier instance.
        if (p->type != UJO_VIPC_MSG_SYNC || p->function_id != 4) return 0;
        std::lock_guard<std::mutex> lock(state().mutex);
        const auto *in = static_cast<const uint8_t *>(p->data);
        // Request and reply share one buffer, so the request has to be copied before the header
        // overwrites it.
        state().asked.assign(in, in + *p->data_length);
        auto *out = static_cast<uint8_t *>(p->data);
        const std::string &pattern = state().pattern;
        const uint32_t length = uint32_t(pattern.size());
        out[0] = 1;
        out[1] = 0;
        // Low byte first: a length of 300 (0x12C) goes out as 2C 01 00 00.
        for (int i = 0; i < 4; ++i) out[2 + i] = uint8_t(length >> (8 * i));
        std::memcpy(out + 6, pattern.data(), pattern.size());
        *p->data_length = 6 + length;
        *p->status = 0;
        return 0;
    }
    int32_t handle_ = UJO_VIPC_INVALID_HANDLE;
    bool started_ = false;
};

}  // namespace lurextest

#endif
