// The client's cluster requests over the fake's nodes, its commissioning
// window and its OTA provider. Outcomes come as cluster events on the
// answer thread.
#include "ujo_chip.h"

#include "client.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace port::matter;

constexpr uint8_t kStatusFailure = 0x01;
constexpr uint8_t kStatusStaleSession = 0x02;
constexpr uint16_t kOnOffCluster = 0x06;
constexpr uint16_t kOtaRequestorCluster = 0x2A;
constexpr uint16_t kAnnounceOtaProvider = 0x00;
constexpr uint16_t kAdministratorCommissioning = 0x3C;

// Folds a node status into the byte an event carries: kSuccess gives 0, a negative status gives
// 0x01, and a positive one is passed on, keeping its low eight bits.
uint8_t statusByte(int status) {
    if (status == kSuccess) return 0;
    return status < 0 ? kStatusFailure : static_cast<uint8_t>(status);
}

Path pathOf(const ujoChip_clusterRequest_t &request) {
    return Path{request.remoteNodeId, request.endpoint, request.clusterId, request.id};
}

// A cluster event to deliver, owning the bytes its argument points to.
struct Event {
    // eventOf fills the address fields from a request; the callers then set status and value, and
    // deliver turns the whole into the public record.
    uint16_t cluster = 0;
    uint8_t status = 0;
    uint64_t node = 0;
    uint8_t endpoint = 0;
    int32_t kind = UJO_CHIP_EVENT_RESPONSE;
    uint16_t id = 0;
    // False means the event has no argument at all. That differs from an empty value, which still
    // goes out as one argument with a null pointer.
    bool hasValue = false;
    Bytes value;
    std::vector<ujoChip_aclEntry_t> acl;  // the access control list, as entries
    void *context = nullptr;
};

constexpr uint16_t kAccessControl = 0x1F;
constexpr uint16_t kAclAttribute = 0x00;
constexpr size_t kAclRecordSize = 104;

// Builds the number byte by byte, so neither the host's byte order nor the alignment of p matters.
// Bytes 01 02 00 00 give 0x0201, which is 513.
uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The list as the program writes it: the entry count, then 104-byte records
// (fabric index 0, privilege 4, authentication mode 8, subjects from 16,
// subject count 48, 16-byte targets from 52, target count 100). False for
// other bytes.
bool decodeAcl(const Bytes &value, std::vector<ujoChip_aclEntry_t> &entries) {
    // The size must match the count exactly: two entries need 1 + 2 * 104 = 209 bytes, and a
    // single zero byte is a valid empty list. This check is what keeps the record reads below
    // inside the value, and it runs before entries is touched.
    if (value.empty() || value.size() != 1 + value[0] * kAclRecordSize) return false;
    for (size_t e = 0; e < value[0]; ++e) {
        const uint8_t *r = value.data() + 1 + e * kAclRecordSize;
        ujoChip_aclEntry_t entry{};
        entry.fabricIndex = r[0];
        entry.privilege = static_cast<int32_t>(le32(r + 4));
        entry.authMode = static_cast<int32_t>(le32(r + 8));
        // Both counts come from the data, so they are capped before they drive the loops that fill
        // the entry's arrays. Subjects or targets past the cap are dropped.
        entry.subjectCount = std::min<uint8_t>(r[48], UJO_CHIP_ACL_MAX_SUBJECTS);
        // A subject is 64 bits read as two little-endian halves. For j = 1 the low half is at
        // offset 24 and the high half at 28.
        for (int j = 0; j < entry.subjectCount; ++j)
            entry.subjects[j] = le32(r + 16 + 8 * j) | static_cast<uint64_t>(le32(r + 20 + 8 * j)) << 32;
        entry.targetCount = std::min<uint8_t>(r[100], UJO_CHIP_ACL_MAX_TARGETS);
        for (int t = 0; t < entry.targetCount; ++t) {
            // Target 1 starts at offset 52 + 16 = 68, with its cluster at 68, null flag at 72,
            // type at 76 and value at 80.
            const uint8_t *target = r + 52 + 16 * t;
            entry.targets[t].cluster = le32(target);
            entry.targets[t].clusterIsNull = target[4];
            entry.targets[t].type = static_cast<int32_t>(le32(target + 8));
            entry.targets[t].value = le32(target + 12);
        }
        entries.push_back(entry);
    }
    return true;
}

// Values of 1, 2, 4 and 8 bytes come as unsigned numbers, others as bytes.
ujoChip_argument_t argumentOf(const Bytes &value, uint64_t &number) {
    // The returned argument points into number or into value, so the caller must keep both alive
    // for as long as it uses the argument.
    number = 0;
    // The lowest byte comes first: the two bytes 2C 01 give 0x012C, which is 300, sent as a UINT16
    // of length 2. The bound of 8 keeps the shift within 64 bits for longer values, which go out
    // as bytes and leave number unused.
    for (size_t i = 0; i < value.size() && i < 8; ++i) number |= uint64_t{value[i]} << (8 * i);
    switch (value.size()) {
    case 1: return {UJO_CHIP_TYPE_UINT8, &number, 1};
    case 2: return {UJO_CHIP_TYPE_UINT16, &number, 2};
    case 4: return {UJO_CHIP_TYPE_UINT32, &number, 4};
    case 8: return {UJO_CHIP_TYPE_UINT64, &number, 8};
    default: return {UJO_CHIP_TYPE_BYTES, value.empty() ? nullptr : value.data(), value.empty() ? 0 : value.size() - 1};
    }
}

// Runs on the answer thread. The record and whatever its arguments point to last only until the
// callback returns, so a callback must copy what it wants to keep. Without a callback the event is
// dropped.
void deliver(ujoChip_clusterEventCallback_t callback, const Event &e, int confirmationId) {
    if (!callback) return;
    auto record = std::make_unique<ujoChip_clusterEvent_t>();
    std::memset(record.get(), 0, sizeof *record);
    // The record has 16 bits for the id, so id 65537 would arrive as 1.
    record->confirmationId = static_cast<uint16_t>(confirmationId);
    record->clusterId = e.cluster;
    record->status = e.status;
    record->remoteNodeId = e.node;
    record->remoteEndpointId = e.endpoint;
    record->kind = e.kind;
    record->id = e.id;
    record->context = e.context;
    // Declared outside the branch below because the argument may point to it while the callback
    // runs.
    uint64_t number = 0;
    // A decoded access control list goes out as one argument per entry, up to the record's limit,
    // and takes the place of the raw value. A list that is empty or did not decode falls through
    // to the raw value.
    if (!e.acl.empty()) {
        const size_t count = std::min<size_t>(e.acl.size(), UJO_CHIP_MAX_ARGUMENTS);
        for (size_t i = 0; i < count; ++i)
            record->arguments[i] = {UJO_CHIP_TYPE_ACL_ENTRY, &e.acl[i], sizeof e.acl[i]};
        record->numArguments = static_cast<int32_t>(count);
    } else if (e.hasValue) {
        record->arguments[0] = argumentOf(e.value, number);
        record->numArguments = 1;
    }
    callback(record.get());
}

// Copies the request's address into the event so that the receiver can tell what it answers. The
// context pointer is handed back as it came.
Event eventOf(const ujoChip_clusterRequest_t &request, int kind, uint8_t status, void *context) {
    Event e;
    e.cluster = request.clusterId;
    e.status = status;
    e.node = request.remoteNodeId;
    e.endpoint = request.endpoint;
    e.kind = kind;
    e.id = request.id;
    e.context = context;
    return e;
}

// The closure holds its own copies of the event and id, since it runs after the calling function,
// and the request it read from, may be gone.
void post(const Request &request, ujoChip_clusterEventCallback_t callback, const Event &e) {
    const int id = request.id;
    answer(request, [callback, e, id] { deliver(callback, e, id); });
}

// On/off commands act on the light's on/off attribute.
void applyOnOff(const Path &command) {
    constexpr uint32_t kOff = 0, kOn = 1, kToggle = 2;
    Nodes &nodes = Fake::instance().nodes();
    const Path onOff{command.node, command.endpoint, kOnOffCluster, 0};
    Bytes value;
    // An endpoint without a one-byte on/off attribute is left alone; the command is still answered
    // with the status invoke gave.
    if (nodes.readAttribute(onOff, value) != kSuccess || value.size() != 1) return;
    // Toggle turns 0 into 1 and any other value into 0. An unknown command id writes the current
    // value back, which still sends a report to subscribers.
    const uint8_t next = command.id == kOff ? 0 : command.id == kOn ? 1 : command.id == kToggle ? !value[0] : value[0];
    nodes.setAttribute(onOff, Bytes{next});
}

// An announced OTA requestor asks this provider for an image.
void queryImage(ujoChip_s *c, const Request &request, uint64_t node) {
    OtaRequestor requestor;
    // A node that was never set up as a requestor sends no query, even though its announcement was
    // answered.
    if (!Fake::instance().otaRequestor(node, requestor)) return;
    ujoChip_otaProviderCallbacks_t ota{};
    {
        // The callbacks are copied under the lock and called later without it. The mutex is not
        // recursive, so a callback that registers new callbacks would deadlock if it were still
        // held.
        std::lock_guard<std::mutex> lock(c->mutex);
        ota = c->ota;
    }
    if (!ota.onQueryImage) return;
    answer(request, [ota, node, requestor] {
        ota.onQueryImage(node, requestor.vendorId, requestor.productId, requestor.version);
    });
}

// Registers with the fake's nodes, records the subscription in the client, then posts the
// established event and a first report. Once begin has succeeded the return value is 0, and a
// failed subscription is told by an event only.
int subscribe(ujoChip_handle_t handle, const char *name, const ujoChip_clusterRequest_t *request,
              const ujoChip_subscriptionCallbacks_t &callbacks, int *confirmationId, void *context) {
    if (!request) return UJO_CHIP_INVALID;
    Request begun;
    if (int rc = begin(handle, name, confirmationId, begun)) return rc;
    const Path path = pathOf(*request);
    // The subscription lives in the fake, which can outlast the client. A weak pointer keeps it
    // from holding the client's answer queue alive, and reports stop quietly once that queue is
    // gone.
    std::weak_ptr<Answers> answers = handle->answers;
    const ujoChip_clusterEventCallback_t onEvent = callbacks.onEvent;
    Event report = eventOf(*request, UJO_CHIP_EVENT_RESPONSE, 0, context);
    const int id = begun.id;
    // The nodes call this on whichever thread changed the attribute. It only queues a copy of the
    // value, so the user's callback runs on the answer thread.
    const int subscription = Fake::instance().nodes().subscribe(path, [answers, onEvent, report, id](const Path &,
                                                                                                     const Bytes &value) {
        auto queue = answers.lock();
        if (!queue) return;
        Event e = report;
        e.hasValue = true;
        e.value = value;
        queue->post(0, [onEvent, e, id] { deliver(onEvent, e, id); });
    });
    // The nodes return errors as negative numbers, so the sign is turned back before the status is
    // made into a byte.
    if (subscription < 0) {
        post(begun, onEvent, eventOf(*request, UJO_CHIP_EVENT_SUBSCRIPTION_FAILURE, statusByte(-subscription), context));
        return 0;
    }
    {
        // Recorded only after the nodes accepted it, so a failed subscription never gets a
        // termination callback.
        std::lock_guard<std::mutex> lock(handle->mutex);
        handle->subscriptions.push_back(Subscription{request->remoteNodeId, request->clusterId, callbacks.onTermination});
    }
    post(begun, onEvent, eventOf(*request, UJO_CHIP_EVENT_SUBSCRIPTION_ESTABLISHED, 0, context));
    // The first report carries the current value.
    Event first = report;
    // If the attribute has gone since the subscription was made, the report goes out without an
    // argument.
    first.hasValue = Fake::instance().nodes().readAttribute(path, first.value) == kSuccess;
    post(begun, onEvent, first);
    return 0;
}

// Ends the client's subscriptions of one node (all when `all`), telling
// their termination callbacks.
void endSubscriptions(ujoChip_s *c, uint64_t node, bool all) {
    // Collected under the lock and handled after it is released, so neither the nodes' own lock
    // nor the answer queue is entered while the client's mutex is held.
    std::vector<Subscription> ended;
    {
        std::lock_guard<std::mutex> lock(c->mutex);
        for (auto it = c->subscriptions.begin(); it != c->subscriptions.end();) {
            if (all || it->node == node) {
                ended.push_back(*it);
                it = c->subscriptions.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The nodes keep no client with a subscription, so this selects by node alone. It runs before
    // the termination events are queued.
    if (all)
        Fake::instance().nodes().shutdownAllSubscriptions();
    else
        Fake::instance().nodes().shutdownSubscriptions(node);
    for (const Subscription &s : ended) {
        // Goes straight to the queue and not through answer, so no script can hold a termination
        // back. The event carries only the cluster and node, with confirmation id 0 and no
        // context.
        if (!s.onTermination) continue;
        Event e;
        e.cluster = s.cluster;
        e.node = s.node;
        const ujoChip_clusterEventCallback_t callback = s.onTermination;
        c->answers->post(0, [callback, e] { deliver(callback, e, 0); });
    }
}

}  // namespace

// Acts on the nodes at once, on the calling thread, and leaves only the outcome for the answer
// thread. A nonzero return comes before any event is posted; after that, errors such as an
// unsupported command arrive in the event.
int ujoChip_clusterSendCommand(ujoChip_handle_t handle, const ujoChip_clusterRequest_t *request,
                               ujoChip_clusterEventCallback_t callback, int *confirmationId, void *context) {
    if (!request || (request->payloadLength > 0 && !request->payload)) return UJO_CHIP_INVALID;
    Request begun;
    if (int rc = begin(handle, "ujoChip_clusterSendCommand", confirmationId, begun)) return rc;
    const Path command = pathOf(*request);
    const int status = Fake::instance().nodes().invoke(command);
    // Applied before the answer is posted, so the attribute already has its new value when the
    // callback runs.
    if (status == kSuccess && command.cluster == kOnOffCluster) applyOnOff(command);
    // A scripted status replaces only what is reported. With a script status of 5 a successful
    // "on" command still switches the light, yet the event says 5.
    post(begun, callback, eventOf(*request, UJO_CHIP_EVENT_RESPONSE, statusByte(begun.status(status)), context));
    // Depends on the real status, not the scripted one, and comes after the command's own answer
    // has been posted.
    if (status == kSuccess && command.cluster == kOtaRequestorCluster && command.id == kAnnounceOtaProvider)
        queryImage(handle, begun, command.node);
    return 0;
}

int ujoChip_clusterReadAttribute(ujoChip_handle_t handle, const ujoChip_clusterRequest_t *request,
                                 ujoChip_clusterEventCallback_t callback, int *confirmationId, void *context) {
    if (!request) return UJO_CHIP_INVALID;
    Request begun;
    if (int rc = begin(handle, "ujoChip_clusterReadAttribute", confirmationId, begun)) return rc;
    Event e = eventOf(*request, UJO_CHIP_EVENT_RESPONSE, 0, context);
    // A stale session is answered without asking the nodes, and its status takes precedence over a
    // scripted one.
    if (Fake::instance().isStale(request->remoteNodeId)) {
        e.status = kStatusStaleSession;
    } else {
        const int status = Fake::instance().nodes().readAttribute(pathOf(*request), e.value);
        e.status = statusByte(begun.status(status));
        // Follows the real read, so a scripted failure status can arrive together with a value.
        e.hasValue = status == kSuccess;
        // The result can be ignored: when decoding fails, acl stays empty and deliver sends the
        // raw bytes instead.
        if (e.hasValue && request->clusterId == kAccessControl && request->id == kAclAttribute) decodeAcl(e.value, e.acl);
    }
    post(begun, callback, e);
    return 0;
}

int ujoChip_clusterWriteAttribute(ujoChip_handle_t handle, const ujoChip_clusterRequest_t *request,
                                  ujoChip_clusterEventCallback_t callback, int *confirmationId, void *context) {
    if (!request || !request->payload) return UJO_CHIP_INVALID;
    Request begun;
    if (int rc = begin(handle, "ujoChip_clusterWriteAttribute", confirmationId, begun)) return rc;
    Event e = eventOf(*request, UJO_CHIP_EVENT_WRITE, 0, context);
    Nodes &nodes = Fake::instance().nodes();
    const Path path = pathOf(*request);
    if (Fake::instance().isStale(request->remoteNodeId)) {
        e.status = kStatusStaleSession;
    } else {
        // The current value is read first for two reasons: its status tells whether the attribute
        // exists, and its size stands in for a payload length of 0. For a 4-byte attribute the
        // payload must then hold at least 4 bytes.
        Bytes current;
        int status = nodes.readAttribute(path, current);
        if (status == kSuccess) {
            const size_t length = request->payloadLength > 0 ? request->payloadLength : current.size();
            const auto *bytes = static_cast<const uint8_t *>(request->payload);
            status = nodes.writeAttribute(path, Bytes(bytes, bytes + length));
        }
        e.status = statusByte(begun.status(status));
    }
    post(begun, callback, e);
    return 0;
}

int ujoChip_clusterSubscribeAttributes(ujoChip_handle_t handle, const ujoChip_clusterRequest_t *request,
                                       const ujoChip_subscriptionCallbacks_t *callbacks, int *confirmationId,
                                       void *context) {
    if (!callbacks) return UJO_CHIP_INVALID;
    return subscribe(handle, "ujoChip_clusterSubscribeAttributes", request, *callbacks, confirmationId, context);
}

int ujoChip_clusterSubscribeAttribute(ujoChip_handle_t handle, const ujoChip_clusterRequest_t *request,
                                      ujoChip_clusterEventCallback_t callback, int *confirmationId, void *context) {
    // Only one callback is given here. subscribe copies the pointers it needs, so this local may
    // end with the call.
    const ujoChip_subscriptionCallbacks_t callbacks{callback, nullptr, nullptr};
    return subscribe(handle, "ujoChip_clusterSubscribeAttribute", request, callbacks, confirmationId, context);
}

int ujoChip_clusterShutdownSubscriptions(ujoChip_handle_t handle, uint64_t nodeId) {
    Request begun;
    // Needs no commissioner and gives out no confirmation id, because the only events that follow
    // are the termination ones.
    if (int rc = begin(handle, "ujoChip_clusterShutdownSubscriptions", nullptr, begun, false)) return rc;
    endSubscriptions(handle, nodeId, false);
    return 0;
}

int ujoChip_clusterShutdownAllSubscriptions(void) {
    // There is no handle to go by, so the most recently opened client is used. It may be null,
    // which is why begin has to come before anything that reads c.
    ujoChip_s *c = currentClient();
    Request begun;
    if (int rc = begin(c, "ujoChip_clusterShutdownAllSubscriptions", nullptr, begun, false)) return rc;
    endSubscriptions(c, 0, true);
    return 0;
}

int ujoChip_openCommissioningWindow(ujoChip_handle_t handle, uint64_t, uint64_t nodeId,
                                    const ujoChip_commissioningWindowParams_t *params,
                                    ujoChip_clusterEventCallback_t callback, int *confirmationId) {
    if (!params || !params->salt) return UJO_CHIP_INVALID;
    Request begun;
    if (int rc = begin(handle, "ujoChip_openCommissioningWindow", confirmationId, begun)) return rc;
    const bool known = Fake::instance().nodes().hasNode(nodeId);
    if (known) {
        // The open window is modelled as one more commissionable accessory, found later by the
        // discriminator given here. It is added even when a script reports a failure.
        Commissionable again;
        again.discriminator = params->discriminator;
        again.passcode = params->setupPin;
        Fake::instance().addCommissionable(again);
    }
    Event e;
    e.cluster = kAdministratorCommissioning;
    e.node = nodeId;
    // An unknown node is told through the event; the call itself still returns 0.
    e.status = statusByte(begun.status(known ? kSuccess : kUnknownNode));
    post(begun, callback, e);
    return 0;
}

int ujoChip_otaProviderRegister(ujoChip_handle_t handle, const ujoChip_otaProviderCallbacks_t *callbacks) {
    if (!live(handle) || !callbacks) return UJO_CHIP_INVALID;
    std::lock_guard<std::mutex> lock(handle->mutex);
    // Replaces the whole earlier set. The struct is copied, so the caller need not keep it.
    handle->ota = *callbacks;
    return 0;
}

int ujoChip_otaProviderNotifyUpdateAvailability(ujoChip_handle_t handle, const ujoChip_queryImageResponse_t *response,
                                                uint64_t requestorNodeId) {
    if (!response) return UJO_CHIP_INVALID;
    Request begun;
    if (int rc = begin(handle, "ujoChip_otaProviderNotifyUpdateAvailability", nullptr, begun, false)) return rc;
    OtaRequestor requestor;
    // A node that is no requestor is refused by the return value here, not by an event.
    if (!Fake::instance().otaRequestor(requestorNodeId, requestor)) return UJO_CHIP_UNKNOWN_NODE;
    ujoChip_otaProviderCallbacks_t ota{};
    {
        std::lock_guard<std::mutex> lock(handle->mutex);
        ota = handle->ota;
    }
    // The requestor fetches the image; one it cannot read ends in a time-out.
    std::FILE *image = response->imagePath ? std::fopen(response->imagePath, "rb") : nullptr;
    // Settled now, on the calling thread. The file is only opened to see that it can be; its
    // contents play no part.
    const int outcome = image ? requestor.outcome : UJO_CHIP_BDX_TIMEOUT;
    if (image) std::fclose(image);
    const uint32_t version = response->newVersion;
    // Captures the version and not the response, which belongs to the caller and may be gone when
    // this runs.
    answer(begun, [ota, outcome, requestorNodeId, version] {
        if (outcome != 0) {
            if (ota.onBdxEvent) ota.onBdxEvent(outcome);
            return;
        }
        // Set before the callbacks, so one that asks for the node's version sees the new one.
        // After a failed transfer the old version stays.
        Fake::instance().setOtaVersion(requestorNodeId, version);
        if (ota.onApplyUpdateRequest) ota.onApplyUpdateRequest(requestorNodeId);
        if (ota.onNotifyUpdateApplied) ota.onNotifyUpdateApplied(requestorNodeId);
    });
    return 0;
}
