#include "cluster_commands.h"

#include "callbacks.h"
#include "input.h"
#include "paired_nodes.h"
#include "payloads.h"
#include "session.h"
#include "steps.h"

namespace mattertest {

namespace {

constexpr uint16_t kOnOff = 0x06;
constexpr uint16_t kToggle = 0x02;
constexpr uint8_t kToggleEndpoint = 1;
constexpr uint16_t kThermostat = 0x201;
constexpr uint16_t kOperationalCredentials = 0x3E;
constexpr uint16_t kRemoveFabric = 0x0A;

Session &s() { return session(); }

struct Target {
    uint64_t node = 0;
    uint8_t endpoint = 0;
    uint16_t cluster = 0;
    uint16_t id = 0;
};

ujoChip_clusterRequest_t requestOf(const Target &t) {
    ujoChip_clusterRequest_t r{};
    r.remoteNodeId = t.node;
    r.localFabricId = s().identity.fabricId;
    r.endpoint = t.endpoint;
    r.clusterId = t.cluster;
    r.id = t.id;
    return r;
}

// Node, endpoint, cluster and command or attribute id from word 5 on.
bool readTarget(Input &in, Target &t, const char *idPrompt) {
    return in.number(5, "> Enter remote node id: ", Base::kAny, t.node) &&
           in.number(6, "> Enter endpoint id: ", Base::kDecimal, t.endpoint) &&
           in.number(7, "> Enter cluster id: ", Base::kHex, t.cluster) && in.number(8, idPrompt, Base::kHex, t.id);
}

void echoTarget(const Target &t, const char *idName) {
    std::fprintf(s().out, "dest_node_id=%llu\r\n", static_cast<unsigned long long>(t.node));
    std::fprintf(s().out, "dest_endpoint_id=%d\r\n", t.endpoint);
    std::fprintf(s().out, "cluster_id=0x%x\r\n", t.cluster);
    std::fprintf(s().out, "%s=0x%x\r\n", idName, t.id);
}

void printTimes(const Input &in, const char *label, double value) {
    in.printTimesHeading();
    std::fprintf(s().out, "\tsetup_case_channel\t%f\r\n\t%s\t%f\r\n", 0.0, label, value);
}

// Times `step` and, when it succeeds, takes it as the effective task time.
template <typename F>
int timed(double &elapsed, F step) {
    const double start = now();
    const int rc = step();
    elapsed = now() - start;
    if (rc == 0) s().effectiveTime = elapsed;
    return rc;
}

struct LoopResult {
    int runs = 0;
    int failed = 0;
    double total = 0;
};

void printLoop(const Input &in, const char *name, const LoopResult &r, bool caseLine = true) {
    in.printTimesHeading();
    if (caseLine)
        std::fprintf(s().out, "\tsetup_case_channel\t%f\r\n", 0.0);
    std::fprintf(s().out, "\t%s:\r\n\t\ttotal runs\t%d\r\n\t\tfailed runs\t%d\r\n\t\ttotal time\t%f\r\n\t\taverage time\t%f\r\n",
                 name, r.runs, r.failed, r.total, r.runs > 0 ? r.total / r.runs : 0.0);
}

// One subscription of a loop: established when its first response comes.
int subscribeOnce(const ujoChip_clusterRequest_t &request) {
    s().clusterStatus = 1;  // before the signal: a late event's post then always comes with its status
    ScopedSignal response(s().signals, Signal::kClusterResponse);
    const int rc = ujoChip_clusterSubscribeAttribute(s().handle, &request, localClusterEventHandler,
                                                     &s().confirmationId, nullptr);
    if (rc != 0) {
        std::fprintf(s().out, "ujoChip_clusterSubscribeAttribute() failed with error(%d)\r\n", rc);
        return rc;
    }
    return waitResponse(Signal::kClusterResponse, kStepWaitSeconds);
}

enum class LoopKind { kSend, kRead, kReport };

int loop(int argc, char **argv, LoopKind kind) {
    Input in(argc, argv);
    Target t;
    uint16_t minInterval = 0, maxInterval = 0;
    uint32_t loops = 0;
    bool ok = readTarget(in, t, kind == LoopKind::kSend ? "> Enter command id: " : "> Enter attribute id: ");
    int word = 9;
    if (ok && kind == LoopKind::kReport)
        ok = in.number(word++, "> Enter min interval: ", Base::kDecimal, minInterval) &&
             in.number(word++, "> Enter max interval: ", Base::kDecimal, maxInterval);
    ok = ok && in.number(word, "> Enter loop: ", Base::kDecimal, loops);
    in.endPrompts();
    if (!ok) return -1;
    echoTarget(t, kind == LoopKind::kSend ? "command_id" : "attribute_id");
    std::fprintf(s().out, "loop=%d\r\n", static_cast<int>(loops));
    s().awaitedCluster = t.cluster;
    ujoChip_clusterRequest_t request = requestOf(t);
    request.minInterval = minInterval;
    request.maxInterval = maxInterval;
    LoopResult result;
    int rc = 0;
    for (uint32_t i = 0; i < loops; ++i) {
        const double start = now();
        s().clusterStatus = 1;
        rc = kind == LoopKind::kSend ? sendCommand(request) : kind == LoopKind::kRead ? readAttribute(request)
                                                                                     : subscribeOnce(request);
        result.total += now() - start;
        ++result.runs;
        if (rc != 0)
            ++result.failed;
        else
            std::fprintf(s().out, "confirmation_id=%d\r\n", s().confirmationId);
    }
    s().effectiveTime = result.total;
    printLoop(in,
              kind == LoopKind::kSend   ? "cluster_send_command loop"
              : kind == LoopKind::kRead ? "cluster_read_attribute loop"
                                        : "cluster_config_report loop",
              result);
    return rc;
}

int readNode(Input &in, uint64_t &node) {
    const bool ok = in.number(5, "> Enter remote node id: ", Base::kAny, node);
    in.endPrompts();
    return ok ? 0 : -1;
}

}  // namespace

int sendCluster(int argc, char **argv) {
    Input in(argc, argv);
    Target t;
    bool ok = readTarget(in, t, "> Enter command id: ");
    std::vector<uint8_t> payload;
    ok = ok && readPayload(in, 9, t.cluster, t.id, payload);
    in.endPrompts();
    if (!ok) return -1;
    echoTarget(t, "command_id");
    ujoChip_clusterRequest_t request = requestOf(t);
    request.payload = payload.empty() ? nullptr : payload.data();
    request.payloadLength = payload.size();
    s().clusterStatus = 1;
    double elapsed = 0;
    const int rc = timed(elapsed, [&] { return sendCommand(request); });
    printTimes(in, "cluster_send_command", elapsed);
    return rc;
}

int readCluster(int argc, char **argv) {
    Input in(argc, argv);
    Target t;
    const bool ok = readTarget(in, t, "> Enter attribute id: ");
    in.endPrompts();
    if (!ok) return -1;
    echoTarget(t, "attribute_id");
    s().clusterStatus = 1;
    double elapsed = 0;
    const int rc = timed(elapsed, [&] { return readAttribute(requestOf(t)); });
    printTimes(in, "cluster_read_attribute", elapsed);
    return rc;
}

int writeThermostat(int argc, char **argv) {
    Input in(argc, argv);
    Target t;
    t.cluster = kThermostat;
    bool ok = in.number(5, "> Enter remote node id: ", Base::kAny, t.node) &&
              in.number(6, "> Enter endpoint id: ", Base::kDecimal, t.endpoint) &&
              in.number(7, "> Enter attribute id: ", Base::kHex, t.id);
    constexpr uint16_t kOccupiedCooling = 0x11, kOccupiedHeating = 0x12, kSystemMode = 0x1C;
    uint8_t value[2] = {};
    size_t size = 0;
    if (ok && (t.id == kOccupiedCooling || t.id == kOccupiedHeating)) {
        std::string text;
        ok = in.text(8, "> Enter write value: ", false, text);
        char *end = nullptr;
        const long v = ok ? std::strtol(text.c_str(), &end, 10) : 0;
        ok = ok && !text.empty() && *end == '\0' && v >= INT16_MIN && v <= INT16_MAX;
        const auto bits = static_cast<uint16_t>(static_cast<int16_t>(v));
        value[0] = static_cast<uint8_t>(bits);
        value[1] = static_cast<uint8_t>(bits >> 8);
        size = 2;
    } else if (ok && t.id == kSystemMode) {
        ok = in.number(8, "> Enter write value: ", Base::kDecimal, value[0]);
        size = 1;
    }
    in.endPrompts();
    if (!ok) return -1;
    double elapsed = 0;
    int rc = kUnsupportedWrite;
    if (size == 0) {
        std::fputs("\r\nUnsupported attribute for write. Aborting\r\n", s().out);
    } else {
        echoTarget(t, "attribute_id");
        ujoChip_clusterRequest_t request = requestOf(t);
        request.payload = value;
        request.payloadLength = 0;  // the attribute's own size
        s().clusterStatus = 1;
        rc = timed(elapsed, [&] { return writeAttribute(request); });
    }
    printTimes(in, "cluster_read_attribute", elapsed);
    return rc;
}

int reportCluster(int argc, char **argv) {
    Input in(argc, argv);
    Target t;
    uint16_t minInterval = 0, maxInterval = 0;
    uint32_t waitTime = 0;
    const bool ok = readTarget(in, t, "> Enter attribute id: ") &&
                    in.number(9, "> Enter min interval: ", Base::kDecimal, minInterval) &&
                    in.number(10, "> Enter max interval: ", Base::kDecimal, maxInterval) &&
                    in.number(11, "> Enter total wait time: ", Base::kDecimal, waitTime);
    in.endPrompts();
    if (!ok) return -1;
    echoTarget(t, "attribute_id");
    std::fprintf(s().out, "min_interval=%d\r\n", minInterval);
    std::fprintf(s().out, "max_interval=%d\r\n", maxInterval);
    std::fprintf(s().out, "total_wait_time=%d\r\n", static_cast<int>(waitTime));
    ScopedSignal report(s().signals, Signal::kSubscriptionReport);
    s().clusterStatus = 0;
    s().awaitedCluster = t.cluster;
    s().clusterEvents = 0;
    ujoChip_clusterRequest_t request = requestOf(t);
    request.minInterval = minInterval;
    request.maxInterval = maxInterval;
    const ujoChip_subscriptionCallbacks_t callbacks{localClusterEventHandler, mySubscriptionEventHandler,
                                                    myTerminationEventHandler};
    const double start = now();
    int rc = ujoChip_clusterSubscribeAttributes(s().handle, &request, &callbacks, &s().confirmationId, nullptr);
    if (rc != 0) {
        std::fprintf(s().out, "ujoChip_clusterSubscribeAttributes() failed with error(%d)\r\n", rc);
    } else {
        std::fprintf(s().out, "ujoChip_clusterSubscribeAttributes() confirmation_id=%d\r\n", s().confirmationId);
        s().subscriptionActive = true;
        rc = waitReport(Signal::kSubscriptionReport, waitTime);
        s().subscriptionActive = false;
        s().effectiveTime = now() - start;
        std::fprintf(s().out, "clusterEventReceivedCount=%d\r\n", s().clusterEvents.load());
    }
    printTimes(in, "cluster_config_report", now() - start);
    return rc;
}

int unpair(int argc, char **argv) {
    Input in(argc, argv);
    uint64_t node = 0;
    uint8_t fabricIndex = 0;
    bool ok = in.number(5, "> Enter remote node id: ", Base::kAny, node);
    in.endPrompts();
    ok = ok && in.number(6, "> Enter fabric index: ", Base::kDecimal, fabricIndex);
    in.endPrompts();
    if (!ok) return -1;
    const double start = now();
    int rc = ujoChip_clusterShutdownSubscriptions(s().handle, node);
    if (rc == 0) {
        std::fprintf(s().out, "dest_node_id=%llu\r\n", static_cast<unsigned long long>(node));
        s().clusterStatus = 1;
        Target t{node, 0, kOperationalCredentials, kRemoveFabric};
        ujoChip_clusterRequest_t request = requestOf(t);
        request.payload = &fabricIndex;
        request.payloadLength = 1;
        rc = sendCommand(request);
    }
    if (rc == 0) {
        rc = ujoChip_unpairDevice(s().handle, node);
        if (rc != 0) std::fprintf(s().out, "ujoChip_unpairDevice() failed with error(%d)\r\n", rc);
    }
    if (rc == 0) {
        if (removePairedNode(s().pairedNodeFile, node, s().out) != 0)
            std::fputs("Error removing remote id from paired devices list\r\n", s().out);
        s().effectiveTime = now() - start;
    }
    printTimes(in, "unpair_device", now() - start);
    return rc;
}

int sendLoop(int argc, char **argv) { return loop(argc, argv, LoopKind::kSend); }
int readLoop(int argc, char **argv) { return loop(argc, argv, LoopKind::kRead); }
int reportLoop(int argc, char **argv) { return loop(argc, argv, LoopKind::kReport); }

int toggleAllDevices(int argc, char **argv) {
    Input in(argc, argv);
    std::fprintf(s().out, "dest_endpoint_id=%d\r\n", kToggleEndpoint);
    std::fprintf(s().out, "cluster_id=0x%x\r\n", kOnOff);
    std::fprintf(s().out, "command_id=0x%x\r\n", kToggle);
    s().awaitedCluster = kOnOff;
    NodeList nodes;
    readPairedNodes(s().pairedNodeFile, nodes);
    LoopResult result;
    for (uint64_t node : nodes) {
        s().clusterStatus = 1;  // before the signal: a late event's post then always comes with its status
        ScopedSignal response(s().signals, Signal::kClusterResponse);
        std::fprintf(s().out, "Sending toggle command to dest_node_id=%llu\r\n", static_cast<unsigned long long>(node));
        const ujoChip_clusterRequest_t request = requestOf(Target{node, kToggleEndpoint, kOnOff, kToggle});
        const double start = now();
        ++result.runs;
        const int rc = ujoChip_clusterSendCommand(s().handle, &request, localClusterEventHandler, &s().confirmationId,
                                                  &s().context);
        if (rc != 0) {
            std::fprintf(s().out, "Cluster Send command for %llu FAILED! Trying next device..\r\n",
                         static_cast<unsigned long long>(node));
            ++result.failed;
        } else {
            std::fprintf(s().out, "ujoChip_clusterSendCommand(), confirmation_id=%d\r\n", s().confirmationId);
            if (waitResponse(Signal::kClusterResponse, kStepWaitSeconds) != 0) {
                std::fprintf(s().out, "Timed out waiting for response from %llu! Trying next device..\r\n",
                             static_cast<unsigned long long>(node));
                ++result.failed;
            }
        }
        result.total += now() - start;
    }
    s().effectiveTime = result.total;
    printLoop(in, "cluster_send_command loop", result, false);
    return result.failed > 0 ? -1 : 0;
}

namespace {

void readCallback(ujoChip_clusterEvent_t *event) {
    if (event && event->context) {
        auto *context = static_cast<uint8_t *>(event->context);
        std::fprintf(s().out, "Received context with number = %d\r\n", *context);
        // Counted before the event completes the step, which then reads it.
        ++*context;
        localClusterEventHandler(event);
        return;
    }
    localClusterEventHandler(event);
}

}  // namespace

int readWithContext(int argc, char **argv) {
    Input in(argc, argv);
    Target t;
    t.cluster = kOnOff;
    t.id = 0;
    const bool ok = in.number(5, "> Enter remote node id: ", Base::kAny, t.node) &&
                    in.number(6, "> Enter endpoint id: ", Base::kDecimal, t.endpoint);
    in.endPrompts();
    if (!ok) return -1;
    echoTarget(t, "attribute_id");
    s().clusterStatus = 1;  // before the signal: a late event's post then always comes with its status
    ScopedSignal response(s().signals, Signal::kClusterResponse);
    s().awaitedCluster = kOnOff;
    static uint8_t context = 0;
    context = s().drawContext();
    const uint8_t drawn = context;
    std::fprintf(s().out, "Setting context to a randomly generated number = %d\r\n", drawn);
    const ujoChip_clusterRequest_t request = requestOf(t);
    const double start = now();
    int rc = ujoChip_clusterReadAttribute(s().handle, &request, readCallback, &s().confirmationId, &context);
    if (rc != 0) {
        std::fprintf(s().out, "ujoChip_clusterReadAttribute() failed with error(%d)\r\n", rc);
    } else {
        std::fprintf(s().out, "ujoChip_clusterReadAttribute() confirmation_id=%d\r\n", s().confirmationId);
        rc = waitResponse(Signal::kClusterResponse, kStepWaitSeconds);
        const uint8_t expected = static_cast<uint8_t>(drawn + 1);
        if (rc == 0 && context != expected) {
            std::fprintf(s().out,
                         "Context number should be incremented but initial value is %d and context value is %d\r\n",
                         drawn, context);
            rc = -1;
        }
        if (rc == 0) s().effectiveTime = now() - start;
    }
    printTimes(in, "cluster_read_attribute", now() - start);
    return rc;
}

int shutdownSubscriptionsOfNode(int argc, char **argv) {
    Input in(argc, argv);
    uint64_t node = 0;
    if (readNode(in, node) != 0) return -1;
    double elapsed = 0;
    const int rc = timed(elapsed, [&] { return ujoChip_clusterShutdownSubscriptions(s().handle, node); });
    printTimes(in, "shutdown_subscriptions", elapsed);
    return rc;
}

int shutdownAllSubscriptions(int argc, char **argv) {
    Input in(argc, argv);
    double elapsed = 0;
    const int rc = timed(elapsed, [] { return ujoChip_clusterShutdownAllSubscriptions(); });
    printTimes(in, "shutdown_subscriptions", elapsed);
    return rc;
}

}  // namespace mattertest
