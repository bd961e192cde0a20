// The probing test tool: a bare socket-IPC service on the prober's uuid that
// records the replies it gets, and the event-manager publisher that sends
// the probes.
#ifndef VANTORUTIL_TESTS_PROBE_TOOL_H
#define VANTORUTIL_TESTS_PROBE_TOOL_H

#include <ujo_eventmgr.h>
#include <ujo_vipc.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "vantorutil/VipcWrapper.h"

namespace vutiltest {

class ProbeTool {
public:
    ~ProbeTool() {
        if (m_publisher) ujoEventMgr_deregisterPublisher(&m_publisher);
        if (m_tool != -1) ujoVipc_stop(&m_tool);
    }

    // Starts the tool's service and its publisher.
    bool start() {
        ujoVipc_serverConfig_t config;
        std::memset(&config, 0, sizeof(config));
        config.service_uuid = corvane::vipcDefs::COM_UTIL_VIPCPROBE;
        config.service_handler = handler;
        config.max_payload_size = 16384;
        config.thread_option = 1;
        if (ujoVipc_start(&m_tool, &config) != 0) return false;
        return ujoEventMgr_registerPublisher(corvane::ujoEventMgrDefs::COM_UTIL_VIPCPROBE, &m_publisher) == 0;
    }

    // Publishes a probe aimed at `target` (a module id, or 1061 for all).
    int probe(int target) {
        corvane::util::VipcPayload event("");
        event.addStringParam(corvane::util::VipcWrapper::PROBE_EVENT_NAME);
        event.addIntParam(target);
        ujoEventMgr_publishParams_t params{event.data(), event.size()};
        return ujoEventMgr_publish(&m_publisher, 250, 4, &params);
    }

    std::vector<std::vector<unsigned char>> replies() {
        std::lock_guard<std::mutex> lock(s_mutex);
        return s_replies;
    }

private:
    static int handler(ujoVipc_parameter_t* p) {
        if (p->type == UJO_VIPC_MSG_SYNC && p->function_id == 1) {
            const auto* bytes = static_cast<const unsigned char*>(p->data);
            std::lock_guard<std::mutex> lock(s_mutex);
            s_replies.emplace_back(bytes, bytes + *p->data_length);
            *p->status = 0;
        }
        return 0;
    }

    static inline std::mutex s_mutex;
    static inline std::vector<std::vector<unsigned char>> s_replies;
    int32_t m_tool = -1;
    ujoEventMgr_publisherHandle_t m_publisher = nullptr;
};

}  // namespace vutiltest

#endif
