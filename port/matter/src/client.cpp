// The Matter client over the stand-in's model: commissioning walks an
// accessory of the fake through PASE, attestation, CSR and certificates into
// a node of the fabric; cluster requests act on the nodes' attributes and
// commands. Every outcome is posted to the client's answer thread.
#include "ujo_chip.h"

#include "certificates.h"
#include "client.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace port {
namespace matter {

namespace {
// Guards the set and the current client. pendingAnswers() takes an answer queue's mutex while
// holding this one, so code that holds a queue's mutex must not ask for this one.
std::mutex gMutex;
std::set<ujoChip_s *> gClients;
ujoChip_s *gCurrent = nullptr;
}  // namespace

// Looks the pointer up without dereferencing it, so a handle that has been closed is refused
// instead of read. Callers must do this before they touch the client's mutex.
bool live(ujoChip_s *client) {
    std::lock_guard<std::mutex> lock(gMutex);
    return client && gClients.count(client) != 0;
}

ujoChip_s *currentClient() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gCurrent;
}

// The global mutex is held for the whole sum: ujoChip_close() has to unregister a client before
// deleting it, so no client in the set can vanish during the loop.
size_t pendingAnswers() {
    std::lock_guard<std::mutex> lock(gMutex);
    size_t pending = 0;
    for (ujoChip_s *c : gClients) pending += c->answers->pending();
    return pending;
}

static void registerClient(ujoChip_s *client) {
    std::lock_guard<std::mutex> lock(gMutex);
    gClients.insert(client);
    gCurrent = client;
}

static void unregisterClient(ujoChip_s *client) {
    std::lock_guard<std::mutex> lock(gMutex);
    gClients.erase(client);
    // Closing the current client leaves none current, even if older clients are still open.
    if (gCurrent == client) gCurrent = nullptr;
}

// Returns a copy so that the callbacks run with the client's mutex free and may call back into the
// client. Answers fetch it when they are delivered, not when they are posted, so they see a deinit
// that happened in between.
ujoChip_commissionCallbacks_t callbacksOf(ujoChip_s *c) {
    std::lock_guard<std::mutex> lock(c->mutex);
    return c->callbacks;
}

void reportStatus(ujoChip_s *c, int status, int id) {
    const ujoChip_commissionCallbacks_t cb = callbacksOf(c);
    if (cb.onStatusUpdate) cb.onStatusUpdate(status, id);
}

// The common start of a request. The checks come first, so a refused call asks for no script; a
// scripted request error then returns before a confirmation id is used up. Ids rise by one for
// each request that gets through, also when the caller passes no place to store it.
int begin(ujoChip_handle_t handle, const char *name, int *confirmationId, Request &request, bool needsCommissioner) {
    if (!live(handle)) return UJO_CHIP_INVALID;
    request.client = handle;
    {
        // The lock ends before the call into the fake and is taken again for the id, so the
        // client's mutex is not held while the fake is asked.
        std::lock_guard<std::mutex> lock(handle->mutex);
        if (needsCommissioner && !handle->commissioner) return UJO_CHIP_STATE;
    }
    request.script = Fake::instance().answerScript(name);
    if (request.script.requestError != 0) return request.script.requestError;
    std::lock_guard<std::mutex> lock(handle->mutex);
    request.id = handle->nextConfirmation++;
    if (confirmationId) *confirmationId = request.id;
    return 0;
}

void answer(const Request &request, std::function<void()> deliver) {
    // A dropped answer is silent: the call that made the request still returns 0, but no callback
    // follows.
    if (request.script.drop) return;
    ujoChip_s *c = request.client;
    // Plain values are copied out because the posted function outlives the caller's Request. With
    // an extra status of 7, deliver() runs first and onStatusUpdate(7, id) follows in the same
    // turn of the answer thread, so no other answer comes between them.
    const int extra = request.script.extraStatus;
    const int id = request.id;
    c->answers->post(request.script.delayMs, [c, deliver, extra, id] {
        deliver();
        if (extra >= 0) reportStatus(c, extra, id);
    });
}

void answerStatus(const Request &request, int usual) {
    ujoChip_s *c = request.client;
    // The status is settled now, while the callback that receives it is looked up only at
    // delivery.
    const int status = request.status(usual);
    const int id = request.id;
    answer(request, [c, status, id] { reportStatus(c, status, id); });
}

}  // namespace matter
}  // namespace port

namespace {

using namespace port::matter;

// The commissioning of `node` under way, or null. Needs the client's mutex.
Commissioning *commissioningOf(ujoChip_s *c, uint64_t node) {
    // The pointer leads into the map's own entry. It must not be kept after the mutex is released,
    // since ujoChip_stopPairing() and ujoChip_commissionerSendOpCerts() erase entries.
    auto found = c->commissioning.find(node);
    return found == c->commissioning.end() ? nullptr : &found->second;
}

// A node being commissioned or of the fabric: the accessory it is.
bool accessoryOf(ujoChip_s *c, uint64_t node, Commissionable &accessory) {
    std::lock_guard<std::mutex> lock(c->mutex);
    // A commissioning under way wins over a node of the fabric with the same id, so commissioning
    // a known node id again works with the new accessory. The result is copied out, as neither map
    // may be read once the lock ends.
    if (Commissioning *p = commissioningOf(c, node)) {
        accessory = p->accessory;
        return true;
    }
    auto found = c->accessories.find(node);
    if (found == c->accessories.end()) return false;
    accessory = found->second;
    return true;
}

// Null becomes an empty vector whatever the length says, so an omitted field simply fails the
// later comparison with the expected bytes.
Bytes bytesOf(const uint8_t *data, size_t length) { return data ? Bytes(data, data + length) : Bytes{}; }

// What a commissioned node offers before tests add their own clusters:
// general commissioning, network commissioning, access control and
// operational credentials on the root endpoint, and an on/off light on endpoint 1.
void addCommissionedNode(uint64_t node) {
    port::matter::Nodes &nodes = Fake::instance().nodes();
    nodes.addNode(node);
    nodes.addCluster(node, 0, 0x30);
    nodes.addCommand({node, 0, 0x30, 0x04});
    nodes.addCluster(node, 0, 0x31);
    nodes.addCluster(node, 0, 0x3C);
    nodes.addCluster(node, 0, 0x1F);  // access control: its list and extension
    nodes.setAttribute({node, 0, 0x1F, 0}, Bytes{0});
    nodes.setAttribute({node, 0, 0x1F, 1}, Bytes{0});
    nodes.addCluster(node, 0, 0x3E);
    nodes.addCommand({node, 0, 0x3E, 0x09});
    nodes.addCommand({node, 0, 0x3E, 0x0A});
    nodes.addCluster(node, 1, 0x06);
    for (uint32_t command : {0u, 1u, 2u}) nodes.addCommand({node, 1, 0x06, command});
    nodes.setAttribute({node, 1, 0x06, 0}, Bytes{0});
}

}  // namespace

// ---- client ----

int ujoChip_open(ujoChip_handle_t *handle, const ujoChip_config_t *config, ujoChip_stateEventHandler_t handler) {
    if (!handle || !config) return UJO_CHIP_INVALID;
    auto *c = new ujoChip_s;
    c->stateHandler = handler;
    // Registration and the handle's assignment come before the started event is posted, so a
    // handler that uses the handle at once finds it live.
    port::matter::registerClient(c);
    *handle = c;
    if (handler) c->answers->post(0, [handler] { handler(UJO_CHIP_EVENT_STARTED); });
    return 0;
}

int ujoChip_close(ujoChip_handle_t handle) {
    if (!live(handle)) return UJO_CHIP_INVALID;
    // Closing waits for the answer thread to end, which that thread cannot do for itself, so a
    // close from inside a callback is refused before anything changes.
    if (handle->answers->onThread()) return UJO_CHIP_STATE;
    // The order matters. Unregistering makes new calls fail, and stop() drops queued answers and
    // waits for the one running, so no answer is left holding the client pointer when it is
    // deleted. The stopped event is called directly on the closing thread because the answer
    // thread is gone by then. A started event still in the queue is dropped with the rest.
    port::matter::unregisterClient(handle);
    Fake::instance().nodes().shutdownAllSubscriptions();
    handle->answers->stop();
    if (handle->stateHandler) handle->stateHandler(UJO_CHIP_EVENT_STOPPED);
    delete handle;
    return 0;
}

int ujoChip_setOperationalIDConfig(ujoChip_handle_t handle, ujoChip_nwConfig_t config) {
    if (!live(handle)) return UJO_CHIP_INVALID;
    std::lock_guard<std::mutex> lock(handle->mutex);
    handle->localNodeId = config.localNodeId;
    // Certificates are rebuilt from this id at every step. If it changes between signing and
    // sending, the root certificate issued for the old fabric no longer matches and is refused.
    // ujoChip_commissionerInit() overwrites it too, so the later of the two calls wins.
    handle->fabricId = config.localFabricId;
    return 0;
}

int ujoChip_commissionerInit(ujoChip_handle_t handle, const ujoChip_commissionCallbacks_t *callbacks,
                             const ujoChip_initParams_t *params) {
    if (!live(handle) || !callbacks || !params) return UJO_CHIP_INVALID;
    {
        std::lock_guard<std::mutex> lock(handle->mutex);
        if (handle->commissioner) return UJO_CHIP_STATE;
    }
    Request request;
    // Passes false because this is the call that makes the client a commissioner; with the default
    // check it could not succeed.
    if (int rc = begin(handle, "ujoChip_commissionerInit", nullptr, request, false)) return rc;
    {
        std::lock_guard<std::mutex> lock(handle->mutex);
        // Role and callbacks are stored before the status is posted, so that the answer finds
        // onStatusUpdate in place.
        handle->commissioner = true;
        handle->callbacks = *callbacks;
        handle->fabricId = params->localFabricId;
    }
    answerStatus(request, UJO_CHIP_STATUS_INIT_SUCCESS);
    return 0;
}

int ujoChip_commissionerDeinit(ujoChip_handle_t handle) {
    if (!live(handle)) return UJO_CHIP_INVALID;
    Request request;
    if (int rc = begin(handle, "ujoChip_commissionerDeinit", nullptr, request)) return rc;
    std::lock_guard<std::mutex> lock(handle->mutex);
    // No status is posted for a deinit. Answers still queued that look up the callbacks find them
    // empty and report nothing. Unfinished commissionings are forgotten, but accessories already
    // in the fabric and their networks stay for a later init.
    handle->commissioner = false;
    handle->callbacks = ujoChip_commissionCallbacks_t{};
    handle->commissioning.clear();
    return 0;
}

// ---- commissioning ----

int ujoChip_commissionerSetupSecureChannel(ujoChip_handle_t handle, const ujoChip_secureChannelParams_t *params,
                                           int *confirmationId, void *) {
    // Bad parameters are turned away before begin(), so they use neither a script nor an id. An
    // address is required for IP only.
    if (!params || (params->transport != UJO_CHIP_TRANSPORT_BLE && params->transport != UJO_CHIP_TRANSPORT_IP) ||
        (params->transport == UJO_CHIP_TRANSPORT_IP && (!params->ip || params->ipLength == 0)))
        return UJO_CHIP_INVALID;
    Request request;
    if (int rc = begin(handle, "ujoChip_commissionerSetupSecureChannel", confirmationId, request)) return rc;
    Commissionable accessory;
    const bool found = Fake::instance().findCommissionable(params->discriminator, accessory);
    // The discriminator finds the accessory and the passcode must then match. An unknown
    // discriminator and a wrong passcode look alike to the caller: the call returns 0 and
    // UJO_CHIP_STATUS_PASE_FAILED arrives later.
    const bool established = found && accessory.passcode == params->passcode;
    if (established) {
        std::lock_guard<std::mutex> lock(handle->mutex);
        // Replaces any earlier attempt for this node, so its nonces, issued certificate and root
        // flag start afresh. The entry exists as soon as the call returns, before the status is
        // delivered. The node is also remembered for ujoChip_commissionerRequestCsr(), which does
        // not use a node id from its caller.
        handle->commissioning[params->nodeId] = Commissioning{accessory, {}, {}, {}, false};
        handle->commissioningNode = params->nodeId;
    }
    answerStatus(request, established ? UJO_CHIP_STATUS_PASE_SUCCESS : UJO_CHIP_STATUS_PASE_FAILED);
    return 0;
}

namespace {

// A request on a node that must be under commissioning or of the fabric.
int beginOnNode(ujoChip_handle_t handle, const char *name, uint64_t node, int *confirmationId, Request &request,
                Commissionable &accessory) {
    // live() has to come first because accessoryOf() locks a mutex inside the handle. begin()
    // comes last, so a request for an unknown node returns UJO_CHIP_NO_SESSION without asking for
    // a script or using an id.
    if (!live(handle)) return UJO_CHIP_INVALID;
    if (!accessoryOf(handle, node, accessory)) return UJO_CHIP_NO_SESSION;
    return begin(handle, name, confirmationId, request);
}

// A result callback with the usual (or scripted) status after it.
void answerResult(const Request &request, void (*ujoChip_commissionCallbacks_t::*slot)(uint32_t, int),
                  uint32_t result, int usual) {
    ujoChip_s *c = request.client;
    const int status = request.status(usual);
    const int id = request.id;
    answer(request, [c, slot, result, status, id] {
        // The member pointer selects which callback gets the result, and one copy of the callbacks
        // serves both calls. Arming the fail-safe, for example, gives onArmFailSafe(0, id) and
        // then onStatusUpdate with the same id.
        const ujoChip_commissionCallbacks_t cb = callbacksOf(c);
        if (cb.*slot) (cb.*slot)(result, id);
        if (cb.onStatusUpdate) cb.onStatusUpdate(status, id);
    });
}

}  // namespace

int qcsChip_armFailSafe(ujoChip_handle_t handle, const ujoChip_armFailSafeParams_t *params, uint64_t nodeId,
                        uint64_t, int *confirmationId, void *) {
    if (!params) return UJO_CHIP_INVALID;
    Request request;
    Commissionable accessory;
    if (int rc = beginOnNode(handle, "qcsChip_armFailSafe", nodeId, confirmationId, request, accessory)) return rc;
    // The parameters are only checked for null; no timer is started, so a commissioning does not
    // expire by itself.
    answerResult(request, &ujoChip_commissionCallbacks_t::onArmFailSafe, 0, UJO_CHIP_STATUS_ARM_FAIL_SAFE_SUCCESS);
    return 0;
}

int qcsChip_readRegulatoryConfig(ujoChip_handle_t handle, uint64_t nodeId, uint64_t, int *confirmationId, void *) {
    Request request;
    Commissionable accessory;
    if (int rc = beginOnNode(handle, "qcsChip_readRegulatoryConfig", nodeId, confirmationId, request, accessory))
        return rc;
    // A fixed answer: qcsChip_setRegulatoryConfig() checks its values but stores none, so a set
    // does not show up in a later read.
    constexpr uint32_t kIndoor = 0;
    answerResult(request, &ujoChip_commissionCallbacks_t::onReadRegulatoryConfig, kIndoor,
                 UJO_CHIP_STATUS_READ_REGULATORY_SUCCESS);
    return 0;
}

int qcsChip_readLocationCapability(ujoChip_handle_t handle, uint64_t nodeId, uint64_t, int *confirmationId, void *) {
    Request request;
    Commissionable accessory;
    if (int rc = beginOnNode(handle, "qcsChip_readLocationCapability", nodeId, confirmationId, request, accessory))
        return rc;
    constexpr uint32_t kIndoorOutdoor = 2;
    answerResult(request, &ujoChip_commissionCallbacks_t::onReadLocationCapability, kIndoorOutdoor,
                 UJO_CHIP_STATUS_READ_LOCATION_SUCCESS);
    return 0;
}

int qcsChip_setRegulatoryConfig(ujoChip_handle_t handle, const ujoChip_regulatoryParams_t *params, uint64_t nodeId,
                                uint64_t, int *confirmationId, void *) {
    if (!params || !params->countryCode) return UJO_CHIP_INVALID;
    Request request;
    Commissionable accessory;
    if (int rc = beginOnNode(handle, "qcsChip_setRegulatoryConfig", nodeId, confirmationId, request, accessory))
        return rc;
    // A country code is two letters; the accessory refuses others.
    const bool valid = std::strlen(params->countryCode) == 2 && params->location <= 2;
    constexpr int kDefaultResponseFailed = 28;
    // A refusal by the accessory is an answer, not a failed call. "US" with location 2 gives
    // result 0 and the success status; "USA" gives result 1 and status 28, and both calls return
    // 0.
    answerResult(request, &ujoChip_commissionCallbacks_t::onSetRegulatoryConfig, valid ? 0 : 1,
                 valid ? UJO_CHIP_STATUS_SET_REGULATORY_SUCCESS : kDefaultResponseFailed);
    return 0;
}

int ujoChip_commissionerRequestDac(ujoChip_handle_t handle, const ujoChip_dacRequest_t *dac, int *confirmationId,
                                   void *) {
    if (!dac) return UJO_CHIP_INVALID;
    // One call serves two kinds of request. With the flag set, only the nonce is checked and the
    // chain type is ignored; without it, the chain type must name one of the two chains and the
    // nonce is ignored.
    const bool attestation = dac->attestation != 0;
    if (attestation ? (!dac->nonce || dac->nonceLength != kNonceSize)
                    : (dac->chainType != UJO_CHIP_CHAIN_DAC && dac->chainType != UJO_CHIP_CHAIN_PAI))
        return UJO_CHIP_INVALID;
    Request request;
    Commissionable accessory;
    if (int rc = beginOnNode(handle, "ujoChip_commissionerRequestDac", dac->nodeId, confirmationId, request,
                             accessory))
        return rc;
    const uint64_t node = dac->nodeId;
    if (attestation) {
        const Bytes nonce = bytesOf(dac->nonce, dac->nonceLength);
        {
            std::lock_guard<std::mutex> lock(handle->mutex);
            // Kept so that ujoChip_commissionerDacVerifyInfo() can tell whether it is shown the
            // answer to this very request; a second request replaces it. A node already in the
            // fabric has no entry, so its nonce is not kept and a later verification reports
            // failure.
            if (Commissioning *p = commissioningOf(handle, node)) p->attestationNonce = nonce;
        }
        const Bytes elements = port::matter::attestationElements(accessory, nonce);
        const Bytes signature = port::matter::sign(elements, accessory.passcode);
        const int status = request.status(UJO_CHIP_STATUS_ATTESTATION_SUCCESS);
        ujoChip_s *c = handle;
        const int id = request.id;
        // The vectors are captured by value because the record holds only pointers into them. They
        // live until the callback returns, so a receiver that needs the bytes longer must copy
        // them.
        answer(request, [c, node, elements, signature, status, id] {
            ujoChip_dac_t record{node, 0, nullptr, 0, elements.data(), elements.size(), signature.data(),
                                 signature.size()};
            const ujoChip_commissionCallbacks_t cb = callbacksOf(c);
            if (cb.onDacReceive) cb.onDacReceive(&record, id);
            if (cb.onStatusUpdate) cb.onStatusUpdate(status, id);
        });
        return 0;
    }
    const int type = dac->chainType;
    const Bytes chain =
        type == UJO_CHIP_CHAIN_DAC ? port::matter::dacChain(accessory) : port::matter::paiChain(accessory);
    const int status =
        request.status(type == UJO_CHIP_CHAIN_DAC ? UJO_CHIP_STATUS_DAC_SUCCESS : UJO_CHIP_STATUS_PAI_SUCCESS);
    ujoChip_s *c = handle;
    const int id = request.id;
    answer(request, [c, node, type, chain, status, id] {
        // The same record type with its other half filled: here the chain is set and elements and
        // signature are null, the reverse of the attestation answer.
        ujoChip_dac_t record{node, type, chain.data(), chain.size(), nullptr, 0, nullptr, 0};
        const ujoChip_commissionCallbacks_t cb = callbacksOf(c);
        if (cb.onDacReceive) cb.onDacReceive(&record, id);
        if (cb.onStatusUpdate) cb.onStatusUpdate(status, id);
    });
    return 0;
}

int ujoChip_commissionerDacVerifyInfo(ujoChip_handle_t handle, const ujoChip_dacVerifyParams_t *params,
                                      int *confirmationId, void *) {
    if (!params) return UJO_CHIP_INVALID;
    Request request;
    Commissionable accessory;
    if (int rc = beginOnNode(handle, "ujoChip_commissionerDacVerifyInfo", params->nodeId, confirmationId, request,
                             accessory))
        return rc;
    Bytes nonce;
    {
        std::lock_guard<std::mutex> lock(handle->mutex);
        if (Commissioning *p = commissioningOf(handle, params->nodeId)) nonce = p->attestationNonce;
    }
    const Bytes elements = bytesOf(params->attestationElements, params->attestationElementsLength);
    // Everything is rebuilt from the accessory and compared byte for byte, the signature with the
    // passcode as key. The empty-nonce test fails a caller that never asked for attestation, whose
    // own empty nonce would otherwise count as equal.
    const bool verified =
        !nonce.empty() && bytesOf(params->nonce, params->nonceLength) == nonce &&
        elements == port::matter::attestationElements(accessory, nonce) &&
        bytesOf(params->attestationSignature, params->attestationSignatureLength) ==
            port::matter::sign(elements, accessory.passcode) &&
        bytesOf(params->dacChain, params->dacChainLength) == port::matter::dacChain(accessory) &&
        bytesOf(params->paiChain, params->paiChainLength) == port::matter::paiChain(accessory) &&
        params->vendorId == accessory.vendorId && params->productId == accessory.productId;
    // No usual status goes with this answer, so the script's status takes the place of the result
    // itself: 5 gives onDacVerifyInfo(5), while a negative one leaves the computed 0 or 1.
    const int result = request.script.status >= 0 ? request.script.status : (verified ? 0 : 1);
    ujoChip_s *c = handle;
    answer(request, [c, result] {
        const ujoChip_commissionCallbacks_t cb = callbacksOf(c);
        if (cb.onDacVerifyInfo) cb.onDacVerifyInfo(result);
    });
    return 0;
}

int ujoChip_commissionerRequestCsr(ujoChip_handle_t handle, const uint8_t *nonce, size_t nonceLength, uint64_t,
                                   int *confirmationId, void *) {
    if (!nonce || nonceLength != kNonceSize || !live(handle)) return UJO_CHIP_INVALID;
    uint64_t node = 0;
    {
        std::lock_guard<std::mutex> lock(handle->mutex);
        // The request goes to the node whose secure channel was set up last. After channels to
        // node 1 and then node 2, the signing request is for node 2. If that commissioning was
        // stopped and the node is not in the fabric, beginOnNode() returns UJO_CHIP_NO_SESSION.
        node = handle->commissioningNode;
    }
    Request request;
    Commissionable accessory;
    if (int rc = beginOnNode(handle, "ujoChip_commissionerRequestCsr", node, confirmationId, request, accessory))
        return rc;
    const Bytes csrNonce = bytesOf(nonce, nonceLength);
    {
        std::lock_guard<std::mutex> lock(handle->mutex);
        // qcsChip_verifyAndSignCSR() rebuilds the elements from this nonce, so only the answer to
        // the latest request can be signed.
        if (Commissioning *p = commissioningOf(handle, node)) p->csrNonce = csrNonce;
    }
    const Bytes elements = port::matter::csrElements(node, csrNonce);
    const Bytes signature = port::matter::sign(elements, accessory.passcode);
    const int status = request.status(UJO_CHIP_STATUS_CSR_SUCCESS);
    ujoChip_s *c = handle;
    const int id = request.id;
    answer(request, [c, node, elements, signature, status, id] {
        ujoChip_csr_t record{node, elements.data(), elements.size(), signature.data(), signature.size()};
        const ujoChip_commissionCallbacks_t cb = callbacksOf(c);
        if (cb.onCsrReceive) cb.onCsrReceive(&record, id);
        if (cb.onStatusUpdate) cb.onStatusUpdate(status, id);
    });
    return 0;
}

int qcsChip_verifyAndSignCSR(ujoChip_handle_t handle, uint64_t nodeId, const uint8_t *csrElements,
                             size_t csrElementsLength, const uint8_t *signature, size_t signatureLength,
                             ujoChip_nocCallback_t callback) {
    if (!callback) return UJO_CHIP_INVALID;
    Request request;
    Commissionable accessory;
    if (int rc = beginOnNode(handle, "qcsChip_verifyAndSignCSR", nodeId, nullptr, request, accessory)) return rc;
    Bytes csrNonce;
    uint64_t fabric = 0;
    {
        std::lock_guard<std::mutex> lock(handle->mutex);
        Commissioning *p = commissioningOf(handle, nodeId);
        if (p) csrNonce = p->csrNonce;
        fabric = handle->fabricId;
    }
    const Bytes elements = bytesOf(csrElements, csrElementsLength);
    const bool valid = !csrNonce.empty() && elements == port::matter::csrElements(nodeId, csrNonce) &&
                       bytesOf(signature, signatureLength) == port::matter::sign(elements, accessory.passcode);
    // On the answer thread the callback runs before this function returns. A client that signs
    // inside onCsrReceive therefore has its certificates before the status update for that signing
    // request arrives. On this path a script can still drop the result, but its delay and extra
    // status are not used. From other threads the result is posted like any answer.
    const bool fromCallback = handle->answers->onThread();
    auto deliver = [&request, fromCallback](std::function<void()> f) {
        if (!fromCallback) return answer(request, std::move(f));
        if (!request.script.drop) f();
    };
    if (!valid) {
        // Elements or a signature that do not match are reported by a null record; the return
        // value stays 0.
        deliver([callback] { callback(nullptr); });
        return 0;
    }
    const Bytes root = port::matter::rootCertificate(fabric);
    const Bytes noc = port::matter::operationalCertificate(fabric, nodeId);
    const Bytes icac = port::matter::intermediateCertificate(fabric);
    const Bytes ipk = port::matter::identityProtectionKey(fabric);
    {
        std::lock_guard<std::mutex> lock(handle->mutex);
        // Recorded before delivery because the callback may send the certificates on at once, and
        // ujoChip_commissionerSendOpCerts() accepts only the one issued here. The lock is released
        // first, since that nested call takes it again.
        if (Commissioning *p = commissioningOf(handle, nodeId)) p->noc = noc;
    }
    deliver([callback, nodeId, root, noc, icac, ipk] {
        ujoChip_noc_t record{nodeId, root.data(), root.size(), noc.data(), noc.size(), icac.data(), icac.size(), {}};
        // Copies as many bytes as the record's field has, so the field must not grow past the 16
        // bytes identityProtectionKey() returns.
        std::memcpy(record.ipk, ipk.data(), sizeof record.ipk);
        callback(&record);
    });
    return 0;
}

int qcsChip_commissionerSendRootCertificate(ujoChip_handle_t handle, const ujoChip_rootCertParams_t *params,
                                            int *confirmationId, void *) {
    if (!params) return UJO_CHIP_INVALID;
    Request request;
    Commissionable accessory;
    if (int rc = beginOnNode(handle, "qcsChip_commissionerSendRootCertificate", params->nodeId, confirmationId,
                             request, accessory))
        return rc;
    bool accepted = false;
    {
        std::lock_guard<std::mutex> lock(handle->mutex);
        Commissioning *p = commissioningOf(handle, params->nodeId);
        // The null test comes first, so a node already in the fabric is answered with a failed
        // status, and p is used below only when it points to an entry.
        accepted = p && bytesOf(params->rootCert, params->rootCertLength) ==
                            port::matter::rootCertificate(handle->fabricId);
        if (accepted) p->rootSent = true;
    }
    answerStatus(request, accepted ? UJO_CHIP_STATUS_ROOT_CERT_SUCCESS : UJO_CHIP_STATUS_ROOT_CERT_FAILED);
    return 0;
}

int ujoChip_commissionerSendOpCerts(ujoChip_handle_t handle, const ujoChip_opCertParams_t *params,
                                    int *confirmationId, void *) {
    if (!params) return UJO_CHIP_INVALID;
    Request request;
    Commissionable accessory;
    if (int rc = beginOnNode(handle, "ujoChip_commissionerSendOpCerts", params->nodeId, confirmationId, request,
                             accessory))
        return rc;
    const uint64_t node = params->nodeId;
    bool accepted = false;
    {
        std::lock_guard<std::mutex> lock(handle->mutex);
        Commissioning *p = commissioningOf(handle, node);
        // Enforces the order of the steps: the root certificate must have been accepted and an
        // operational certificate issued. Sending these before the root gives
        // UJO_CHIP_STATUS_OPCERT_FAILED but keeps the entry, so the caller can send the root and
        // try again. The key comes without a length and must point to 16 bytes.
        accepted = p && p->rootSent && !p->noc.empty() && bytesOf(params->noc, params->nocLength) == p->noc &&
                   bytesOf(params->icac, params->icacLength) ==
                       port::matter::intermediateCertificate(handle->fabricId) &&
                   params->ipk &&
                   bytesOf(params->ipk, 16) == port::matter::identityProtectionKey(handle->fabricId);
        if (accepted) {
            // The accessory is copied before the erase, which destroys the entry p points to. Both
            // happen under one lock, so other threads see the node either under commissioning or
            // in the fabric, not in neither.
            handle->accessories[node] = p->accessory;
            handle->commissioning.erase(node);
        }
    }
    if (accepted) {
        // Done after the lock is released and before the status is posted, so a client that reacts
        // to the success finds the node's clusters in place. Taking the accessory off the
        // commissionable list ends its discovery.
        addCommissionedNode(node);
        Fake::instance().removeCommissionable(accessory.discriminator);
    }
    answerStatus(request, accepted ? UJO_CHIP_STATUS_OPCERT_SUCCESS : UJO_CHIP_STATUS_OPCERT_FAILED);
    return 0;
}

int qcsChip_scanNetworks(ujoChip_handle_t handle, const ujoChip_scanParams_t *params, uint64_t nodeId, uint64_t,
                         int *confirmationId, void *) {
    Request request;
    Commissionable accessory;
    if (int rc = beginOnNode(handle, "qcsChip_scanNetworks", nodeId, confirmationId, request, accessory)) return rc;
    const bool thread = params && params->ssid;
    const int status = request.status(UJO_CHIP_STATUS_SCAN_NETWORKS_SUCCESS);
    ujoChip_s *c = handle;
    const int id = request.id;
    answer(request, [c, thread, accessory, status, id] {
        ujoChip_wifiScanResult_t wifi{};
        ujoChip_threadScanResult_t mesh{};
        if (thread) {
            mesh.panId = 0x1234;
            mesh.extendedPanId = 0x1111111122222222ull;
            std::snprintf(mesh.networkName, sizeof mesh.networkName, "%s", "mesh");
            mesh.networkNameLength = std::strlen(mesh.networkName);
            mesh.channel = 15;
            mesh.version = 4;
            mesh.rssi = -60;
            mesh.lqi = 3;
        } else {
            // A name longer than the field is cut to fit. No terminator is added when the name
            // fills the field, so readers must go by ssidLength.
            wifi.ssidLength = std::min(accessory.wifiSsid.size(), sizeof wifi.ssid);
            std::memcpy(wifi.ssid, accessory.wifiSsid.data(), wifi.ssidLength);
            wifi.security = 4;
            wifi.channel = 6;
            wifi.band = 0;
            wifi.rssi = -50;
        }
        const ujoChip_commissionCallbacks_t cb = callbacksOf(c);
        // One of the two pointers is set and the other null, with a count of 1 either way. Both
        // results live on this function's stack and are gone once it returns.
        if (cb.onScanNetworks) cb.onScanNetworks(thread ? nullptr : &wifi, thread ? &mesh : nullptr, 1);
        if (cb.onStatusUpdate) cb.onStatusUpdate(status, id);
    });
    return 0;
}

namespace {

void recordNetworks(ujoChip_s *c, uint64_t node) {
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> lock(c->mutex);
        // The names are collected under the lock and handed over after it. The whole list is sent
        // each time, so removing the last network passes an empty list. Passwords stay with the
        // client.
        for (const auto &n : c->networks[node]) names.push_back(n.first);
    }
    Fake::instance().setWifiNetworks(node, names);
}

}  // namespace

int ujoChip_addWiFiNetwork(ujoChip_handle_t handle, const ujoChip_wifiNetworkParams_t *params, int *confirmationId,
                           void *) {
    if (!params || !params->ssid || !params->password) return UJO_CHIP_INVALID;
    Request request;
    Commissionable accessory;
    if (int rc = beginOnNode(handle, "ujoChip_addWiFiNetwork", params->nodeId, confirmationId, request, accessory))
        return rc;
    {
        std::lock_guard<std::mutex> lock(handle->mutex);
        // Adding the same name again replaces its password. Nothing is compared with the accessory
        // here, so a wrong password is still reported as added and shows up only when the network
        // is enabled; adding it again with the right one then lets the accessory join.
        handle->networks[params->nodeId][params->ssid] = params->password;
    }
    recordNetworks(handle, params->nodeId);
    answerStatus(request, UJO_CHIP_STATUS_ADD_NETWORK_SUCCESS);
    return 0;
}

int qcsChip_enableWiFiNetwork(ujoChip_handle_t handle, const ujoChip_wifiNetworkParams_t *params, int *confirmationId,
                              void *) {
    if (!params || !params->ssid) return UJO_CHIP_INVALID;
    Request request;
    Commissionable accessory;
    if (int rc = beginOnNode(handle, "qcsChip_enableWiFiNetwork", params->nodeId, confirmationId, request, accessory))
        return rc;
    bool joined = false;
    {
        std::lock_guard<std::mutex> lock(handle->mutex);
        const auto &known = handle->networks[params->nodeId];
        auto found = known.find(params->ssid);
        // The accessory joins its own network: with the password it was
        // given, or (given none for it) with the one it was made with.
        joined = params->ssid == accessory.wifiSsid &&
                 (found == known.end() || found->second == accessory.wifiPassword);
    }
    answerStatus(request, joined ? UJO_CHIP_STATUS_ENABLE_NETWORK_SUCCESS : UJO_CHIP_STATUS_ENABLE_NETWORK_FAILED);
    return 0;
}

int ujoChip_removeWiFiNetwork(ujoChip_handle_t handle, const ujoChip_removeWifiParams_t *params, int *confirmationId,
                              void *) {
    if (!params || !params->ssid) return UJO_CHIP_INVALID;
    Request request;
    Commissionable accessory;
    if (int rc = beginOnNode(handle, "ujoChip_removeWiFiNetwork", params->nodeId, confirmationId, request, accessory))
        return rc;
    bool removed = false;
    {
        std::lock_guard<std::mutex> lock(handle->mutex);
        // erase() returns how many entries it removed, so 0 means the name was not known and the
        // failed status is sent.
        removed = handle->networks[params->nodeId].erase(params->ssid) != 0;
    }
    recordNetworks(handle, params->nodeId);
    answerStatus(request, removed ? UJO_CHIP_STATUS_REMOVE_NETWORK_SUCCESS : UJO_CHIP_STATUS_REMOVE_NETWORK_FAILED);
    return 0;
}

int ujoChip_addThreadNetwork(ujoChip_handle_t handle, const ujoChip_threadNetworkParams_t *params,
                             int *confirmationId, void *) {
    if (!params || !params->dataset || params->datasetLength == 0) return UJO_CHIP_INVALID;
    Request request;
    Commissionable accessory;
    if (int rc = beginOnNode(handle, "ujoChip_addThreadNetwork", params->nodeId, confirmationId, request, accessory))
        return rc;
    // Stored without being parsed. A malformed dataset is accepted here and makes the later enable
    // fail.
    Fake::instance().setThreadDataset(params->nodeId, bytesOf(params->dataset, params->datasetLength));
    answerStatus(request, UJO_CHIP_STATUS_ADD_NETWORK_SUCCESS);
    return 0;
}

int qcsChip_enableThreadNetwork(ujoChip_handle_t handle, const ujoChip_enableThreadParams_t *params,
                                int *confirmationId, void *) {
    if (!params) return UJO_CHIP_INVALID;
    Request request;
    Commissionable accessory;
    if (int rc = beginOnNode(handle, "qcsChip_enableThreadNetwork", params->nodeId, confirmationId, request,
                             accessory))
        return rc;
    const Bytes id(params->networkId, params->networkId + sizeof params->networkId);
    // A dataset holding 02 08 11 11 11 11 22 22 22 22 matches the id 1111111122222222. With no
    // dataset element to find, the left side is empty and cannot equal the fixed-size id.
    const bool joined = port::matter::datasetExtendedPanId(Fake::instance().threadDataset(params->nodeId)) == id;
    answerStatus(request, joined ? UJO_CHIP_STATUS_ENABLE_NETWORK_SUCCESS : UJO_CHIP_STATUS_ENABLE_NETWORK_FAILED);
    return 0;
}

int ujoChip_stopPairing(ujoChip_handle_t handle, uint64_t nodeId) {
    if (!live(handle)) return UJO_CHIP_INVALID;
    // The script returned is not used, so it can neither fail nor delay this call.
    Fake::instance().answerScript("ujoChip_stopPairing");
    std::lock_guard<std::mutex> lock(handle->mutex);
    // Later steps for the node return UJO_CHIP_NO_SESSION unless it is also in the fabric. Answers
    // already queued still arrive, and stopping a node that is not being commissioned also returns
    // 0.
    handle->commissioning.erase(nodeId);
    return 0;
}

int ujoChip_pairCommissionedDevice(ujoChip_handle_t handle, uint64_t nodeId) {
    Request request;
    if (int rc = begin(handle, "ujoChip_pairCommissionedDevice", nullptr, request)) return rc;
    // An unreachable node is reported by the return value at once, with no status to follow.
    // begin() has already used an id by then, so confirmation ids can have gaps.
    if (!Fake::instance().reachable(nodeId)) return UJO_CHIP_UNKNOWN_NODE;
    answerStatus(request, UJO_CHIP_STATUS_CASE_SUCCESS);
    return 0;
}

int ujoChip_unpairDevice(ujoChip_handle_t handle, uint64_t nodeId) {
    Request request;
    if (int rc = begin(handle, "ujoChip_unpairDevice", nullptr, request)) return rc;
    // The fake's nodes decide here, not the client's accessories, so a node set up without
    // commissioning can be unpaired as well; the erases below then find nothing to remove.
    if (!Fake::instance().nodes().hasNode(nodeId)) return UJO_CHIP_UNKNOWN_NODE;
    Fake::instance().nodes().removeNode(nodeId);
    {
        std::lock_guard<std::mutex> lock(handle->mutex);
        handle->accessories.erase(nodeId);
        handle->networks.erase(nodeId);
    }
    answerStatus(request, UJO_CHIP_STATUS_UNPAIRING_SUCCESS);
    return 0;
}

int ujoChip_disconnectFromDevice(ujoChip_handle_t handle, uint64_t nodeId) {
    if (!live(handle)) return UJO_CHIP_INVALID;
    Fake::instance().answerScript("ujoChip_disconnectFromDevice");
    // No request is begun, so this works without the commissioner role and posts no status.
    Fake::instance().clearStale(nodeId);
    return 0;
}

int ujoChip_commissionerCheckNodeReachability(ujoChip_handle_t handle, uint64_t nodeId, int *confirmationId) {
    Request request;
    if (int rc = begin(handle, "ujoChip_commissionerCheckNodeReachability", confirmationId, request)) return rc;
    // Unlike ujoChip_pairCommissionedDevice(), an unreachable node is a normal answer here: the
    // call returns 0 and the callback gets 1. A scripted status replaces the 0 or 1.
    const uint32_t status = static_cast<uint32_t>(request.status(Fake::instance().reachable(nodeId) ? 0 : 1));
    ujoChip_s *c = handle;
    const int id = request.id;
    answer(request, [c, status, nodeId, id] {
        const ujoChip_commissionCallbacks_t cb = callbacksOf(c);
        if (cb.onNodeReachabilityStatus) cb.onNodeReachabilityStatus(status, nodeId, id);
    });
    return 0;
}

int ujoChip_registerNodeDiscoveryCb(ujoChip_handle_t handle, ujoChip_discoveryCallback_t callback) {
    if (!live(handle)) return UJO_CHIP_INVALID;
    std::lock_guard<std::mutex> lock(handle->mutex);
    // Kept apart from the commissioner's callbacks, so it can be set before init and survives a
    // deinit. Setting null makes the next discovery return UJO_CHIP_STATE.
    handle->discovery = callback;
    return 0;
}

int ujoChip_commissionerDiscoverCommissionableNodes(ujoChip_handle_t handle) {
    Request request;
    if (int rc = begin(handle, "ujoChip_commissionerDiscoverCommissionableNodes", nullptr, request)) return rc;
    ujoChip_discoveryCallback_t callback = nullptr;
    {
        std::lock_guard<std::mutex> lock(handle->mutex);
        callback = handle->discovery;
    }
    if (!callback) return UJO_CHIP_STATE;
    // Each accessory becomes an answer of its own, all from one request. With three accessories
    // and a delay of 50 ms, all three are due about 50 ms from now, not 50, 100 and 150, and an
    // extra status would be sent three times. With none to find, the call returns 0 and the
    // callback is not called.
    for (const Commissionable &c : Fake::instance().commissionables()) {
        const ujoChip_discoveredNode_t found{c.discriminator, c.vendorId, c.productId};
        answer(request, [callback, found] { callback(&found); });
    }
    return 0;
}
