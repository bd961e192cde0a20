/*
 * Drives the ujoChip client interface against the in-process Fake and checks what comes back
 * through its callbacks. These are plain functions, so they reach the running test through the
 * global `seen`, which must point at a live Seen from before the client is opened until it is
 * closed. A test sends a request, checks the code returned at once, then waits for the line that a
 * callback adds later from another thread. commission() takes the advertised accessory through the
 * complete pairing sequence, feeding bytes kept by the callbacks into the next requests, and
 * several tests start from the node it leaves behind. The last two tests open their own client,
 * because they need a special state before or during opening.
 */
#include "ujo_chip.h"

#include "port/matter/fake.h"
#include "port/testing/eventually.h"
#include "ujo_osal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace port {
namespace matter {
namespace {

using port::testing::eventually;

constexpr uint64_t kFabric = 256, kLocalNode = 112233, kNode = 12344321;

// What the callbacks saw, in order, as short lines.
struct Seen {
    // Guards the lines and the byte buffers, which callbacks fill while a test polls. It is not
    // recursive, so a callback must let go of it before calling add().
    std::mutex mutex;
    std::vector<std::string> lines;
    // Filled by onDac and onNoc, then handed back to the client by commission(), which reads them
    // without the lock and therefore first waits for the line that follows the copy: "status 8" or
    // "noc".
    Bytes dacChain, paiChain, elements, signature, root, noc, icac;
    uint8_t ipk[16] = {};
    ujoChip_handle_t handle = nullptr;
    // 1 leaves onState passive. 0 asks it to call ujoChip_close() from inside the started event,
    // and the result replaces the 0. A close that succeeded would store 0 again, so waiting for a
    // non-zero value waits for a refusal.
    int closeFromCallback = 1;

    void add(const std::string &line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    bool has(const std::string &line) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string &l : lines)
            if (l == line) return true;
        return false;
    }
    // Polls the whole history, so a line recorded by an earlier step ends the wait at once. To
    // prove that something happened again, use a line not seen before or count the lines in
    // copy().
    bool waitFor(const std::string &line) {
        return eventually([&] { return has(line); });
    }
    std::vector<std::string> copy() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
};
// Set before ujoChip_open() and cleared only after ujoChip_close(), since the callbacks
// dereference it without a check.
Seen *seen = nullptr;

// A negative `b`, the default, is left out: join("status", 2) gives "status 2" and
// join("reachable", 0, kNode) gives "reachable 0 12344321".
std::string join(const char *name, long long a, long long b = -1) {
    return std::string(name) + " " + std::to_string(a) + (b >= 0 ? " " + std::to_string(b) : "");
}

void onStatus(int status, int) { seen->add(join("status", status)); }
// Serves the certificate chains and the attestation alike: the chain type picks the buffer, and a
// non-null elements pointer marks an attestation answer. It adds no line, so a test has to wait
// for the status that comes with the answer. The bytes are copied because they are used after the
// callback has returned.
void onDac(const ujoChip_dac_t *dac, int) {
    std::lock_guard<std::mutex> lock(seen->mutex);
    if (dac->chainType == UJO_CHIP_CHAIN_DAC) seen->dacChain.assign(dac->chain, dac->chain + dac->chainLength);
    if (dac->chainType == UJO_CHIP_CHAIN_PAI) seen->paiChain.assign(dac->chain, dac->chain + dac->chainLength);
    if (dac->attestationElements) {
        seen->elements.assign(dac->attestationElements, dac->attestationElements + dac->attestationElementsLength);
        seen->signature.assign(dac->attestationSignature,
                               dac->attestationSignature + dac->attestationSignatureLength);
    }
}
void onVerify(int result) { seen->add(join("verify", result)); }
void onNoc(const ujoChip_noc_t *noc) {
    // Lines are compared whole, so "noc none" does not satisfy a wait for "noc".
    if (!noc) return seen->add("noc none");
    {
        // The inner block releases the mutex before add() below locks it again; holding it across
        // that call would deadlock.
        std::lock_guard<std::mutex> lock(seen->mutex);
        seen->root.assign(noc->rootCert, noc->rootCert + noc->rootCertLength);
        seen->noc.assign(noc->noc, noc->noc + noc->nocLength);
        seen->icac.assign(noc->icac, noc->icac + noc->icacLength);
        std::copy(noc->ipk, noc->ipk + 16, seen->ipk);
    }
    // Added after the copies, so whoever waits for this line finds the certificates and the key in
    // place.
    seen->add("noc");
}
// Signs from within the callback, with the result going to onNoc. This is why commission() only
// requests the CSR and then waits for "noc" without a signing step of its own.
void onCsr(const ujoChip_csr_t *csr, int) {
    qcsChip_verifyAndSignCSR(seen->handle, csr->nodeId, csr->csrElements, csr->csrElementsLength, csr->signature,
                             csr->signatureLength, onNoc);
}
void onReachable(uint32_t status, uint64_t node, int) { seen->add(join("reachable", status, node)); }
// Builds one line from the event, for example "event 0 cluster 6 status 0 value 1". The value part
// appears only when the first argument is a UINT8, so a failed read ends after its status.
void onEvent(ujoChip_clusterEvent_t *e) {
    std::string line = "event " + std::to_string(e->kind) + " cluster " + std::to_string(e->clusterId) + " status " +
                       std::to_string(e->status);
    if (e->numArguments > 0 && e->arguments[0].type == UJO_CHIP_TYPE_UINT8)
        line += " value " + std::to_string(*static_cast<const uint64_t *>(e->arguments[0].value) & 0xFF);
    // Notes only that a context pointer came back, not which one. Requests sent with a null
    // context give lines without this word.
    if (e->context) line += " context";
    seen->add(line);
}
void onTermination(ujoChip_clusterEvent_t *e) { seen->add("terminated " + std::to_string(e->remoteNodeId)); }
void onDiscovered(const ujoChip_discoveredNode_t *n) { seen->add(join("discovered", n->discriminator)); }
// Acts only while closeFromCallback is 0, so the fixture's tests, which leave it at 1, ignore the
// state events.
void onState(int event) {
    if (event == UJO_CHIP_EVENT_STARTED && seen->closeFromCallback == 0)
        seen->closeFromCallback = ujoChip_close(seen->handle);
}
void onQuery(uint64_t node, uint16_t, uint16_t, uint32_t version) {
    seen->add(join("query", static_cast<long long>(node), version));
    // Offers one version above the one asked about: a requestor running 3 is offered 4, which is
    // the version the test then expects the node to run.
    ujoChip_queryImageResponse_t response{0xFFF1, 0x8001, version + 1, "v2", 1, 1, version, version, "/dev/null"};
    ujoChip_otaProviderNotifyUpdateAvailability(seen->handle, &response, node);
}
void onApply(uint64_t) { seen->add("apply"); }
void onApplied(uint64_t) { seen->add("applied"); }
void onBdx(int type) { seen->add(join("bdx", type)); }

// Gives each test an opened and initialised client, a fresh Fake and one accessory ready to be
// commissioned.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before ujoChip_open(), because onState may run as soon as the client starts.
        seen = &record;
        Fake::instance().reset();
        Fake::instance().addCommissionable(accessory);
        const ujoChip_config_t config{0};
        ASSERT_EQ(ujoChip_open(&record.handle, &config, onState), 0);
        ASSERT_EQ(ujoChip_setOperationalIDConfig(record.handle, {kLocalNode, kFabric}), 0);
        ujoChip_commissionCallbacks_t callbacks{};
        callbacks.onStatusUpdate = onStatus;
        callbacks.onDacReceive = onDac;
        callbacks.onDacVerifyInfo = onVerify;
        callbacks.onCsrReceive = onCsr;
        callbacks.onNodeReachabilityStatus = onReachable;
        const ujoChip_initParams_t init{0, kFabric};
        ASSERT_EQ(ujoChip_commissionerInit(record.handle, &callbacks, &init), 0);
        // Waiting here makes "status 0" the first status line of every test of this fixture, which
        // the exact comparisons below rely on.
        ASSERT_TRUE(record.waitFor("status 0"));
    }
    void TearDown() override {
        // Closes first and clears `seen` afterwards, since a callback may still run until the
        // close is done. The handle is null when opening failed in SetUp.
        if (record.handle) EXPECT_EQ(ujoChip_close(record.handle), 0);
        seen = nullptr;
    }
    ujoChip_handle_t h() { return record.handle; }

    // Returns only whether the request was taken. The outcome of the handshake comes later:
    // "status 2" for the right passcode, "status 3" for a wrong one, while this returns 0 for
    // both.
    int pase(uint32_t passcode) {
        const ujoChip_secureChannelParams_t params{UJO_CHIP_TRANSPORT_BLE, kNode, passcode, accessory.discriminator,
                                                   nullptr, 0, 0};
        int id = 0;
        return ujoChip_commissionerSetupSecureChannel(h(), &params, &id, nullptr);
    }
    // PASE through the operational certificates; `tamper` spoils the
    // attestation nonce given for verification.
    void commission(bool tamper = false) {
        // A failed ASSERT leaves only this helper and the calling test goes on, so failures after
        // it may be mere consequences.
        int id = 0;
        ASSERT_EQ(pase(accessory.passcode), 0);
        ASSERT_TRUE(record.waitFor("status 2"));
        // The two chain requests and the attestation request go out without a wait in between.
        // Their statuses come in order as 4, 6 and 8, so waiting for 8 covers all three answers.
        for (int type : {UJO_CHIP_CHAIN_DAC, UJO_CHIP_CHAIN_PAI}) {
            const ujoChip_dacRequest_t chain{kNode, type, 0, nullptr, 0};
            ASSERT_EQ(ujoChip_commissionerRequestDac(h(), &chain, &id, nullptr), 0);
        }
        uint8_t nonce[32];
        // A fixed pattern keeps runs repeatable. The largest value is 31 * 7 = 217, so nothing
        // wraps in a byte.
        for (int i = 0; i < 32; ++i) nonce[i] = static_cast<uint8_t>(i * 7);
        const ujoChip_dacRequest_t attestation{kNode, 0, 1, nonce, sizeof nonce};
        ASSERT_EQ(ujoChip_commissionerRequestDac(h(), &attestation, &id, nullptr), 0);
        ASSERT_TRUE(record.waitFor("status 8"));
        // Changed only after the node has answered with the original nonce: the elements stay
        // validly signed, but no longer match the nonce they are checked against.
        if (tamper) nonce[0] ^= 1;
        // Filled by position: the PAI comes before the DAC here, the reverse of the order in which
        // they were requested.
        const ujoChip_dacVerifyParams_t verify{kNode,
                                               record.elements.data(),
                                               record.elements.size(),
                                               record.signature.data(),
                                               record.signature.size(),
                                               record.paiChain.data(),
                                               record.paiChain.size(),
                                               record.dacChain.data(),
                                               record.dacChain.size(),
                                               nonce,
                                               sizeof nonce,
                                               accessory.vendorId,
                                               accessory.productId};
        ASSERT_EQ(ujoChip_commissionerDacVerifyInfo(h(), &verify, &id, nullptr), 0);
        // Sent without waiting for the verification result, so a tampered run goes on to the
        // certificates as well.
        ASSERT_EQ(ujoChip_commissionerRequestCsr(h(), nonce, sizeof nonce, 0, &id, nullptr), 0);
        ASSERT_TRUE(record.waitFor("noc"));
        // The root goes first. Both requests use what onNoc stored, so they must stay behind the
        // wait for "noc".
        const ujoChip_rootCertParams_t root{kNode, record.root.data(), record.root.size()};
        ASSERT_EQ(qcsChip_commissionerSendRootCertificate(h(), &root, &id, nullptr), 0);
        const ujoChip_opCertParams_t op{kNode, record.noc.data(), record.noc.size(), record.icac.data(),
                                        record.icac.size(), record.ipk, 0};
        ASSERT_EQ(ujoChip_commissionerSendOpCerts(h(), &op, &id, nullptr), 0);
        // Ends on either status, so that a refusal does not cost a full timeout. A test that needs
        // success has to check for 12 itself.
        ASSERT_TRUE(eventually([&] { return record.has("status 12") || record.has("status 13"); }));
    }
    // The last argument is an attribute or a command id, depending on the call the request is
    // given to: request(1, 6, 0) reads attribute 0, while request(1, 6, 2) sends command 2. There
    // is no payload unless the caller sets one.
    ujoChip_clusterRequest_t request(uint8_t endpoint, uint16_t cluster, uint16_t id) {
        return ujoChip_clusterRequest_t{kNode, kFabric, endpoint, cluster, id, nullptr, 0, 0, 0};
    }

    // The same object is advertised by the Fake and read by the tests, so passcode, discriminator
    // and product ids agree on both sides.
    Commissionable accessory;
    Seen record;
};

TEST_F(ClientTest, CommissioningWalksEveryStepIntoANodeOfTheFabric) {
    commission();
    // Compared as a whole, so a repeated, additional or misplaced line fails the test even though
    // every awaited status arrived.
    const std::vector<std::string> expected{"status 0", "status 2",  "status 4",  "status 6",
                                            "status 8", "verify 0",  "noc", "status 10",
                                            "status 14", "status 12"};
    EXPECT_TRUE(eventually([&] { return record.copy() == expected; })) << ::testing::PrintToString(record.copy());
    EXPECT_TRUE(Fake::instance().nodes().hasNode(kNode));
    // Commissioned, the accessory no longer advertises itself.
    EXPECT_TRUE(Fake::instance().commissionables().empty());
}

TEST_F(ClientTest, WrongMaterialIsRefusedAtItsStep) {
    // The call itself succeeds; the refusal is an answer of the node and arrives as a status.
    EXPECT_EQ(pase(accessory.passcode + 1), 0);
    EXPECT_TRUE(record.waitFor("status 3"));
    // Without a session there is nothing to ask the node.
    int id = 0;
    const ujoChip_armFailSafeParams_t arm{60, 1};
    // Refused by the return value, with no answer to wait for, because the failed handshake left
    // no session.
    EXPECT_EQ(qcsChip_armFailSafe(h(), &arm, kNode, 0, &id, nullptr), UJO_CHIP_NO_SESSION);

    // Also shows that the refused handshake did no lasting harm: the accessory can still be
    // commissioned.
    commission(true);
    EXPECT_TRUE(record.waitFor("verify 1"));
    EXPECT_TRUE(record.has("status 12"));  // verification is the commissioner's call to make

    // The session from commissioning still stands, so the request is taken with 0. The four bytes
    // are no certificate, which the node reports as status 15 where a good root gives 14.
    const ujoChip_rootCertParams_t stranger{kNode, reinterpret_cast<const uint8_t *>("root"), 4};
    EXPECT_EQ(qcsChip_commissionerSendRootCertificate(h(), &stranger, &id, nullptr), 0);
    EXPECT_TRUE(record.waitFor("status 15"));
}

TEST_F(ClientTest, ScriptsFailRequestsDropAnswersAndAddStrayStatuses) {
    // The script holds, in order, the code the call returns, whether its answer is dropped, its
    // delay, a status to answer with and a stray status to add, with -1 for no such status. Here
    // the call fails at once.
    Fake::instance().script("ujoChip_commissionerSetupSecureChannel", AnswerScript{-70, false, 0, -1, -1});
    EXPECT_EQ(pase(accessory.passcode), -70);
    // The passcode is right, yet the scripted 3 is reported, followed by the stray 7.
    Fake::instance().script("ujoChip_commissionerSetupSecureChannel", AnswerScript{0, false, 0, 3, 7});
    EXPECT_EQ(pase(accessory.passcode), 0);
    EXPECT_TRUE(record.waitFor("status 7"));
    // There is no line for the call that returned -70: a request that fails at once gets no
    // answer.
    EXPECT_EQ(record.copy(), (std::vector<std::string>{"status 0", "status 3", "status 7"}));

    Fake::instance().script("ujoChip_pairCommissionedDevice", AnswerScript{0, true, 0, -1, -1});
    // Put in directly, since this test never commissions, and pairing with a node the Fake does
    // not know would be refused at once.
    Fake::instance().nodes().addNode(kNode);
    EXPECT_EQ(ujoChip_pairCommissionedDevice(h(), kNode), 0);
    // A dropped answer: the next one still comes, and nothing before it.
    int id = 0;
    EXPECT_EQ(ujoChip_commissionerCheckNodeReachability(h(), kNode, &id), 0);
    EXPECT_TRUE(record.waitFor(join("reachable", 0, kNode)));
    EXPECT_FALSE(record.has("status 31"));
}

TEST_F(ClientTest, ClusterRequestsActOnTheNodes) {
    commission();
    Nodes &nodes = Fake::instance().nodes();
    int id = 0, context = 5;
    // Command 2 flips attribute 0 of the same cluster, which goes from 0 to 1.
    ujoChip_clusterRequest_t toggle = request(1, 6, 2);
    ASSERT_EQ(ujoChip_clusterSendCommand(h(), &toggle, onEvent, &id, &context), 0);
    EXPECT_TRUE(record.waitFor("event 0 cluster 6 status 0 context"));
    Bytes value;
    // Looks into the Fake's nodes directly, so the effect is proved without relying on the
    // client's own read.
    EXPECT_EQ(nodes.readAttribute({kNode, 1, 6, 0}, value), kSuccess);
    EXPECT_EQ(value, Bytes{1});

    // Each read is accepted with 0, and a wrong path shows only in the event's status. The
    // statuses are printed in decimal: 195 is 0xC3 and 134 is 0x86. The first row reads the 1 left
    // by the toggle.
    struct Case {
        ujoChip_clusterRequest_t request;
        std::string line;
    } cases[] = {
        {request(1, 6, 0), "event 0 cluster 6 status 0 value 1"},
        {request(1, 8, 0), "event 0 cluster 8 status 195"},   // no such cluster
        {request(1, 6, 9), "event 0 cluster 6 status 134"},   // no such attribute
    };
    for (Case &c : cases) {
        ASSERT_EQ(ujoChip_clusterReadAttribute(h(), &c.request, onEvent, &id, nullptr), 0);
        EXPECT_TRUE(record.waitFor(c.line)) << c.line;
    }

    // A stale session answers 2 until the client drops it.
    Fake::instance().staleSession(kNode);
    ujoChip_clusterRequest_t read = request(1, 6, 0);
    // Still accepted with 0: the client learns from the answer that the session is stale.
    ASSERT_EQ(ujoChip_clusterReadAttribute(h(), &read, onEvent, &id, nullptr), 0);
    EXPECT_TRUE(record.waitFor("event 0 cluster 6 status 2"));
    // Dropping the session lets the next request start a new one, so the write below succeeds
    // where the read did not.
    EXPECT_EQ(ujoChip_disconnectFromDevice(h(), kNode), 0);
    const uint8_t off = 0;
    ujoChip_clusterRequest_t write = request(1, 6, 0);
    write.payload = &off;
    ASSERT_EQ(ujoChip_clusterWriteAttribute(h(), &write, onEvent, &id, nullptr), 0);
    // A write reports as kind 2, while reads and commands report as kind 0.
    EXPECT_TRUE(record.waitFor("event 2 cluster 6 status 0"));
    EXPECT_EQ(nodes.readAttribute({kNode, 1, 6, 0}, value), kSuccess);
    EXPECT_EQ(value, Bytes{0});
}

TEST_F(ClientTest, SubscriptionsReportChangesUntilShutDown) {
    commission();
    int id = 0;
    ujoChip_clusterRequest_t subscribe = request(1, 6, 0);
    // By position: the reports, an unused callback, and the end of the subscription.
    const ujoChip_subscriptionCallbacks_t callbacks{onEvent, nullptr, onTermination};
    ASSERT_EQ(ujoChip_clusterSubscribeAttributes(h(), &subscribe, &callbacks, &id, nullptr), 0);
    EXPECT_TRUE(record.waitFor("event 3 cluster 6 status 0"));
    // The first report carries the current value without any change having happened; 0 is what the
    // attribute holds after commissioning.
    EXPECT_TRUE(record.waitFor("event 0 cluster 6 status 0 value 0"));
    // Changed on the node's side, not by a client write, so this line can only come from the
    // subscription.
    Fake::instance().nodes().setAttribute({kNode, 1, 6, 0}, Bytes{1});
    EXPECT_TRUE(record.waitFor("event 0 cluster 6 status 0 value 1"));

    EXPECT_EQ(ujoChip_clusterShutdownAllSubscriptions(), 0);
    EXPECT_TRUE(record.waitFor("terminated " + std::to_string(kNode)));
    // Goes back to 0 on purpose: a report that slipped through would repeat the line of the first
    // report and raise the count below to 2.
    Fake::instance().nodes().setAttribute({kNode, 1, 6, 0}, Bytes{0});
    // The next answer comes after any report would have.
    EXPECT_EQ(ujoChip_commissionerCheckNodeReachability(h(), kNode, &id), 0);
    EXPECT_TRUE(record.waitFor(join("reachable", 0, kNode)));
    const std::vector<std::string> lines = record.copy();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "event 0 cluster 6 status 0 value 0"), 1);  // the first report

    // Subscribing to a missing attribute is accepted too; the failure arrives as an event of kind
    // 4 with status 134.
    ujoChip_clusterRequest_t missing = request(1, 6, 7);
    ASSERT_EQ(ujoChip_clusterSubscribeAttribute(h(), &missing, onEvent, &id, nullptr), 0);
    EXPECT_TRUE(record.waitFor("event 4 cluster 6 status 134"));
}

TEST_F(ClientTest, ReachabilityDiscoveryWindowAndUnpairing) {
    int id = 0;
    ASSERT_EQ(ujoChip_registerNodeDiscoveryCb(h(), onDiscovered), 0);
    ASSERT_EQ(ujoChip_commissionerDiscoverCommissionableNodes(h()), 0);
    EXPECT_TRUE(record.waitFor(join("discovered", accessory.discriminator)));
    ASSERT_EQ(ujoChip_commissionerCheckNodeReachability(h(), kNode, &id), 0);
    // Before commissioning there is no such node, and the answer is 1 instead of 0.
    EXPECT_TRUE(record.waitFor(join("reachable", 1, kNode)));

    commission();
    Fake::instance().setReachable(kNode, true);
    // The last two values are the passcode and the discriminator under which the node must be
    // found again below.
    const ujoChip_commissioningWindowParams_t window{180, 1000, "salt", 11223344, 1234};
    ASSERT_EQ(ujoChip_openCommissioningWindow(h(), kFabric, kNode, &window, onEvent, &id), 0);
    // Opening a window is reported like a cluster command, on cluster 60.
    EXPECT_TRUE(record.waitFor("event 0 cluster 60 status 0"));
    Commissionable again;
    // Commissioning ended the first advertisement, so a match on 1234 comes from the window just
    // opened.
    EXPECT_TRUE(Fake::instance().findCommissionable(1234, again));
    EXPECT_EQ(again.passcode, 11223344u);

    EXPECT_EQ(ujoChip_unpairDevice(h(), kNode), 0);
    EXPECT_TRUE(record.waitFor("status 19"));
    EXPECT_FALSE(Fake::instance().nodes().hasNode(kNode));
    // The node is gone, so this and the pairing below are refused by their return value, without a
    // status.
    EXPECT_EQ(ujoChip_unpairDevice(h(), kNode), UJO_CHIP_UNKNOWN_NODE);
    EXPECT_EQ(ujoChip_pairCommissionedDevice(h(), kNode), UJO_CHIP_UNKNOWN_NODE);
}

TEST_F(ClientTest, AnnouncedRequestorUpdatesOrReportsItsTransferFailure) {
    commission();
    const ujoChip_otaProviderCallbacks_t ota{onQuery, onApply, onApplied, onBdx};
    // Registered before the announcement, which sets off the query that onQuery answers.
    ASSERT_EQ(ujoChip_otaProviderRegister(h(), &ota), 0);
    // The third value is the running version; the last is the error the transfer ends with, 0 for
    // none.
    Fake::instance().setOtaRequestor(kNode, OtaRequestor{0xFFF1, 0x8001, 3, 0});
    int id = 0;
    ujoChip_clusterRequest_t announce = request(0, 0x2A, 0);
    ASSERT_EQ(ujoChip_clusterSendCommand(h(), &announce, onEvent, &id, nullptr), 0);
    EXPECT_TRUE(record.waitFor(join("query", kNode, 3)));
    EXPECT_TRUE(record.waitFor("applied"));
    // Needs no wait: "applied" has been seen, and applying comes before it.
    EXPECT_TRUE(record.has("apply"));
    EXPECT_EQ(Fake::instance().otaVersion(kNode), 4u);

    // Starts from version 4, so its query line differs from the first one, and makes the transfer
    // fail.
    Fake::instance().setOtaRequestor(kNode, OtaRequestor{0xFFF1, 0x8001, 4, UJO_CHIP_BDX_INTERNAL_ERROR});
    ASSERT_EQ(ujoChip_clusterSendCommand(h(), &announce, onEvent, &id, nullptr), 0);
    EXPECT_TRUE(record.waitFor(join("bdx", UJO_CHIP_BDX_INTERNAL_ERROR)));
}

TEST_F(ClientTest, BadHandlesAndArgumentsAreRefused) {
    int id = 0;
    // A non-null pointer that ujoChip_open() never returned, so the client has to recognise its
    // own handles and not just test for null.
    ujoChip_handle_t stranger = reinterpret_cast<ujoChip_handle_t>(&id);
    EXPECT_EQ(ujoChip_commissionerDeinit(stranger), UJO_CHIP_INVALID);
    EXPECT_EQ(ujoChip_close(stranger), UJO_CHIP_INVALID);
    const ujoChip_initParams_t init{0, kFabric};
    ujoChip_commissionCallbacks_t callbacks{};
    // SetUp has already initialised the client, so a second time is a matter of state, not of
    // arguments.
    EXPECT_EQ(ujoChip_commissionerInit(h(), &callbacks, &init), UJO_CHIP_STATE);
    // A missing nonce of the right length, then below a present nonce of one byte: each check has
    // to work without the other.
    EXPECT_EQ(ujoChip_commissionerRequestCsr(h(), nullptr, 32, 0, &id, nullptr), UJO_CHIP_INVALID);
    const ujoChip_dacRequest_t shortNonce{kNode, 0, 1, reinterpret_cast<const uint8_t *>("x"), 1};
    EXPECT_EQ(ujoChip_commissionerRequestDac(h(), &shortNonce, &id, nullptr), UJO_CHIP_INVALID);
    // The IP transport needs an address, which is null here; over BLE the same null is accepted,
    // as pase() shows.
    const ujoChip_secureChannelParams_t noIp{UJO_CHIP_TRANSPORT_IP, kNode, 1, 1, nullptr, 0, 5540};
    EXPECT_EQ(ujoChip_commissionerSetupSecureChannel(h(), &noIp, &id, nullptr), UJO_CHIP_INVALID);
    // Undoes the initialisation but keeps the handle open: the next request is refused for its
    // state, and TearDown can still close the client.
    EXPECT_EQ(ujoChip_commissionerDeinit(h()), 0);
    EXPECT_EQ(pase(accessory.passcode), UJO_CHIP_STATE);
}

TEST(ClientLifecycle, CloseFromItsOwnCallbackIsRefused) {
    Seen record;
    seen = &record;
    // Set before opening, because the started event may arrive during or right after
    // ujoChip_open().
    record.closeFromCallback = 0;
    const ujoChip_config_t config{0};
    ASSERT_EQ(ujoChip_open(&record.handle, &config, onState), 0);
    EXPECT_TRUE(eventually([&] { return record.closeFromCallback != 0; }));
    EXPECT_EQ(record.closeFromCallback, UJO_CHIP_STATE);
    // The refused attempt leaves the client intact, and closing from the test's own thread works.
    EXPECT_EQ(ujoChip_close(record.handle), 0);
    seen = nullptr;
}

TEST(ClientClock, DelayedAnswersWaitOnTheOsalClock) {
    // Switched on before the client is opened, so that its thread waits on the virtual clock from
    // the start.
    ASSERT_EQ(ujoOsal_virtualTimeEnable(1), 0);
    Seen record;
    seen = &record;
    Fake::instance().reset();
    Fake::instance().nodes().addNode(kNode);
    // Delays the answer by 5000 ticks of the clock that the test moves by hand.
    Fake::instance().script("ujoChip_commissionerCheckNodeReachability", AnswerScript{0, false, 5000, -1, -1});
    const ujoChip_config_t config{0};
    ASSERT_EQ(ujoChip_open(&record.handle, &config, nullptr), 0);
    ujoChip_commissionCallbacks_t callbacks{};
    callbacks.onNodeReachabilityStatus = onReachable;
    const ujoChip_initParams_t init{0, kFabric};
    ASSERT_EQ(ujoChip_commissionerInit(record.handle, &callbacks, &init), 0);
    int id = 0;
    ASSERT_EQ(ujoChip_commissionerCheckNodeReachability(record.handle, kNode, &id), 0);
    // The answer thread waits on the clock: nothing comes until it moves.
    ASSERT_TRUE(eventually([] { return ujoOsal_virtualTimeWaiters() >= 1; }));
    ASSERT_EQ(ujoOsal_virtualTimeAdvance(4999), 0);
    // One tick short of 5000. Seeing the thread wait again shows that it woke, found the delay
    // unfinished and went back to waiting, so the missing line below is not just a late one.
    ASSERT_TRUE(eventually([] { return ujoOsal_virtualTimeWaiters() >= 1; }));
    EXPECT_FALSE(record.has(join("reachable", 0, kNode)));
    // Completes the delay: 4999 + 1 = 5000.
    ASSERT_EQ(ujoOsal_virtualTimeAdvance(1), 0);
    EXPECT_TRUE(record.waitFor(join("reachable", 0, kNode)));
    // Closes while virtual time is still on, since the client's thread uses that clock; real time
    // then returns for other tests in the process.
    EXPECT_EQ(ujoChip_close(record.handle), 0);
    seen = nullptr;
    ujoOsal_virtualTimeEnable(0);
}

}  // namespace
}  // namespace matter
}  // namespace port
