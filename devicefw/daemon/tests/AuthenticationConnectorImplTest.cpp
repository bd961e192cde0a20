// The daemon's handler of authentication clients, driven as the service
// host drives it (request messages' bytes in, response messages' bytes
// out) over a module stand-in whose state, policy and certificates the
// test sets, on a looper of the test's.
#include "AuthenticationConnectorImpl.h"

#include "FakeCertificates.h"

#include <gtest/gtest.h>

#include <mutex>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"

namespace devicefw {
namespace dreml {
namespace {

using namespace port::dreml;
using fakes::FakeCertificates;
using authentication::AuthNPolicyResponse;
using authentication::CertificateResponse;
using authentication::TZAliasResponse;


// Drives the connector the way a host would: a test serialises a request, passes it in with a
// client number, lets the module's looper run, and parses the bytes that Answers collected.
// FakeModule supplies the state, policy and certificates behind the replies, and keeps the
// listeners it is given. Renewals and state changes are posted to that same looper through
// onLooper. Answers may be read only after the looper has been flushed, because the replies come
// from its thread.
class FakeModule : public IAuthnModule {
public:
    std::shared_ptr<Handler> getHandler() override { return handler; }
    // Just keeps the listeners, which SetUp uses to see that the connector registered. These are
    // strong references, so a connector that holds the module forms a cycle with it until TearDown
    // resets them.
    int32_t initialize(std::shared_ptr<IAuthnStateListener> state, std::shared_ptr<IAuthnPolicyListener> policy,
                       std::shared_ptr<IAuthnCertificateListener> certificate) override {
        stateListener = state;
        policyListener = policy;
        certificateListener = certificate;
        return 0;
    }
    int getState() override { return state; }
    void receivedClientRequest() override { ++clientRequests; }
    // Locked because setPolicy swaps the pointer on the test's thread while the looper's thread
    // may be reading it. The returned shared pointer keeps the old policy alive after a swap.
    std::shared_ptr<AuthNPolicy> getPolicy() override {
        std::lock_guard<std::mutex> lock(mutex);
        return policy;
    }
    std::shared_ptr<IAuthnCertificateManager> getCertificateManager() override { return certificates; }

    std::shared_ptr<Looper> looper = std::make_shared<Looper>();
    // Declared after the looper it is built on, since members are initialised in declaration
    // order.
    std::shared_ptr<Handler> handler = std::make_shared<Handler>(looper, nullptr);
    // Atomic because the test changes it while the looper's thread reads it. In these tests 0
    // means not ready yet, 1 is the state in which requests are served, and 2 and 3 are answered
    // as failures.
    std::atomic<int> state{0};
    std::atomic<int> clientRequests{0};
    std::mutex mutex;
    std::shared_ptr<AuthNPolicy> policy;
    std::shared_ptr<FakeCertificates> certificates = std::make_shared<FakeCertificates>();
    std::shared_ptr<IAuthnStateListener> stateListener;
    std::shared_ptr<IAuthnPolicyListener> policyListener;
    std::shared_ptr<IAuthnCertificateListener> certificateListener;
};

// The answers one request received, as their bytes.
struct Answers {
    std::mutex mutex;
    std::vector<std::string> list;
    // The callback keeps a bare pointer to this object. A subscription can call it again long
    // after the first reply, so the Answers has to outlive later pushes too.
    port::dreml::authentication::MessageCallback callback() {
        return [this](const std::string& bytes) {
            std::lock_guard<std::mutex> lock(mutex);
            list.push_back(bytes);
        };
    }
    // Returns a copy, so the caller can index it after the lock is released.
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return list;
    }
};

// The encoding is a plain number so that cases can come from a table: 0 is PEM and 1 is PKCS12.
// The name is what a later deregister message refers to.
std::string request(const std::string& name, int32_t encoding) {
    std::string bytes;
    EXPECT_TRUE(AuthnRequest(name, static_cast<DremlCertEncodingFormat>(encoding)).serialize(bytes));
    return bytes;
}

CertificateResponse certificate(const std::string& bytes) {
    // Starts as a failure with no certificate or key, so a parse that left the response unfilled
    // could not pass for an OK answer.
    CertificateResponse response(DREML_STATUS_EFATAL, nullptr, nullptr);
    EXPECT_TRUE(response.parse(bytes));
    return response;
}

DremlStatus statusOfInit(const std::string& bytes) {
    AuthNInitResponse response(DREML_STATUS_EFATAL);
    EXPECT_TRUE(response.parse(bytes));
    return response.getStatus();
}

class AuthenticationConnectorImplTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The listeners are looked for only after the looper has run. If none arrived, the fatal
        // assertion in SetUp keeps the test body from running against an unregistered connector.
        connector_ = AuthenticationConnectorImpl::create(module_);
        settle();
        ASSERT_TRUE(module_->stateListener);
    }
    void TearDown() override {
        // The module holds the connector's faces, and the connector the
        // module, for the life of a daemon; the test ends the cycle.
        module_->stateListener.reset();
        module_->policyListener.reset();
        module_->certificateListener.reset();
        module_->handler->quitSafely();
        module_->looper->quitSafely();
    }
    void settle() { module_->looper->flush(); }
    void setPolicy(DremlAuthnEnablement enablement, DremlEncryptionAlgorithm algorithm = DREML_ENCRYPTION_ECC) {
        // Builds a new policy and swaps the pointer instead of editing the current one, so a
        // reader that already holds the old policy sees no change under it.
        auto policy = std::make_shared<AuthNPolicy>();
        policy->authnEnablement = enablement;
        policy->keyAlgorithm = algorithm;
        policy->rootCAPublicKeys = {"root-1", "root-2"};
        policy->supportedCiphers = {"cipher"};
        std::lock_guard<std::mutex> lock(module_->mutex);
        module_->policy = policy;
    }
    void setCertificate(int32_t encoding, const std::string& text) {
        std::lock_guard<std::mutex> lock(module_->certificates->mutex);
        module_->certificates->certificates[encoding] = text;
        // The key is derived from the certificate text, for example "key-p12-1" for "p12-1", so a
        // test can tell whether a reply paired the two correctly.
        module_->certificates->keys[encoding] = "key-" + text;
    }
    // Runs a listener call on the module's looper, as the module does.
    void onLooper(std::function<void()> work) {
        // Waits for the posted work before returning, so the caller can check the answers on the
        // next line.
        module_->handler->post(std::move(work));
        settle();
    }

    std::shared_ptr<FakeModule> module_ = std::make_shared<FakeModule>();
    std::shared_ptr<AuthenticationConnectorImpl> connector_;
};

// A policy and a PEM certificate are set beforehand, so the refusals come from the state and not
// from something missing. State 0 asks the client to try again, while 2 and 3 are final failures.
TEST_F(AuthenticationConnectorImplTest, RequestsOutsideTheInitialisedStateAreAnsweredAndSubscribeNothing) {
    setPolicy(DREML_AUTHN_ENABLED);
    setCertificate(0, "cert");
    const struct {
        int state;
        int32_t encoding;
        DremlStatus answer;
    } cases[] = {
        {0, 0, DREML_STATUS_TRY_AGAIN},
        {2, 0, DREML_STATUS_EFATAL},
        {3, 1, DREML_STATUS_EFATAL},
    };
    for (const auto& c : cases) {
        module_->state = c.state;
        // New collectors for each case, so the first entry belongs to this round's state.
        Answers certificates, aliases, policies;
        connector_->getCertificate(1, request("svc", c.encoding), certificates.callback());
        connector_->getCertAsTZAlias(1, request("svc", c.encoding), aliases.callback());
        connector_->getPolicy(1, request("svc", c.encoding), policies.callback());
        settle();
        ASSERT_EQ(1u, certificates.all().size());
        EXPECT_EQ(c.answer, certificate(certificates.all()[0]).getStatus()) << c.state << "/" << c.encoding;
        // Starts as OK, which none of the cases expects, so a status that the parse failed to set
        // would show up as a mismatch. The policy response below does the same.
        TZAliasResponse alias(DREML_STATUS_OK, "");
        ASSERT_TRUE(alias.parse(aliases.all().at(0)));
        EXPECT_EQ(c.answer, alias.getStatus());
        AuthNPolicyResponse policy(DREML_STATUS_OK, nullptr);
        ASSERT_TRUE(policy.parse(policies.all().at(0)));
        EXPECT_EQ(c.answer, policy.getStatus());
    }
    // An encoding beyond the two (which no request message carries) is
    // refused before the state is looked at.
    for (const int state : {0, 1}) {
        // State 0 would give "try again" to a valid request, so hearing EINVAL there as well shows
        // that the encoding is checked first.
        module_->state = state;
        std::vector<DremlStatus> heard;
        connector_->getCertificate("svc", 1, static_cast<DremlCertEncodingFormat>(2),
                                   [&](DremlStatus status, std::shared_ptr<authentication::AuthnCertificate>,
                                       std::shared_ptr<authentication::AuthnPrivateKey>) { heard.push_back(status); });
        connector_->getCertAsTZAlias("svc", 1, static_cast<DremlCertEncodingFormat>(2),
                                     [&](DremlStatus status, const std::string&) { heard.push_back(status); });
        settle();
        EXPECT_EQ((std::vector<DremlStatus>{DREML_STATUS_EINVAL, DREML_STATUS_EINVAL}), heard);
    }
    // Nobody was subscribed to certificates: a renewal reaches no one.
    Answers later;
    module_->state = 0;
    connector_->getCertificate(2, request("other", 0), later.callback());
    settle();
    // The encoding matches the request of "other", so a subscription would have produced a second
    // answer. The single one left is the refusal itself.
    onLooper([this] { connector_->onCertificateUpdate(0, "cert-2", "key-2"); });
    EXPECT_EQ(1u, later.all().size());

    // Bytes that are no request.
    Answers bad;
    // The state is still 0, yet the answer is EINVAL and not "try again": the bytes are parsed
    // before the state counts, and a client that sends nonsense still gets a reply.
    connector_->getCertificate(1, "\xff\xff", bad.callback());
    settle();
    EXPECT_EQ(DREML_STATUS_EINVAL, certificate(bad.all().at(0)).getStatus());
}

// With the state at 0, init is held back and answered by a later state change. Both early calls
// use client number 5, so the second callback is not kept and stays silent even after success.
TEST_F(AuthenticationConnectorImplTest, InitWaitsForTheStateAndKeepsTheFirstCallbackOfAClient) {
    Answers first, second, other;
    connector_->authnInit(5, first.callback());
    connector_->authnInit(5, second.callback());
    settle();
    // Both calls are counted, although the second one's callback is dropped.
    EXPECT_EQ(2, module_->clientRequests);
    EXPECT_TRUE(first.all().empty());
    // Being told of state 0 settles nothing, so the waiting callback must survive it.
    onLooper([this] { connector_->onAuthnStateChange(0); });
    EXPECT_TRUE(first.all().empty());
    module_->state = 1;
    onLooper([this] { connector_->onAuthnStateChange(1); });
    ASSERT_EQ(1u, first.all().size());
    EXPECT_EQ(DREML_STATUS_OK, statusOfInit(first.all()[0]));
    EXPECT_TRUE(second.all().empty());
    // Later ones are answered at once; a waiting one hears of a failure.
    connector_->authnInit(6, other.callback());
    settle();
    EXPECT_EQ(DREML_STATUS_OK, statusOfInit(other.all().at(0)));
    module_->state = 0;
    Answers failing;
    connector_->authnInit(7, failing.callback());
    settle();
    onLooper([this] { connector_->onAuthnStateChange(2); });
    EXPECT_EQ(DREML_STATUS_EFATAL, statusOfInit(failing.all().at(0)));
}

// A disabled policy refuses the certificate with ENOTSUP but still records the subscription,
// unlike a refusal for the state. Both refused clients therefore get the renewals further down.
TEST_F(AuthenticationConnectorImplTest, RenewalsReachTheSubscribersOfTheirEncodingEvenWithAuthenticationDisabled) {
    module_->state = 1;
    setPolicy(DREML_AUTHN_DISABLED, DREML_ENCRYPTION_RSA);
    setCertificate(0, "pem-1");
    setCertificate(1, "p12-1");
    Answers pem, p12, twice;
    connector_->getCertificate(1, request("pem-client", 0), pem.callback());
    connector_->getCertificate(2, request("p12-client", 1), p12.callback());
    settle();
    EXPECT_EQ(DREML_STATUS_ENOTSUP, certificate(pem.all().at(0)).getStatus());
    EXPECT_EQ(DREML_STATUS_ENOTSUP, certificate(p12.all().at(0)).getStatus());

    setPolicy(DREML_AUTHN_ENABLED, DREML_ENCRYPTION_RSA);
    // One client asking in both encodings: both answered, the first kept.
    connector_->getCertificate(3, request("both", 0), twice.callback());
    connector_->getCertificate(3, request("both", 1), twice.callback());
    settle();
    ASSERT_EQ(2u, twice.all().size());
    const auto answered = certificate(twice.all()[1]);
    EXPECT_EQ(DREML_STATUS_OK, answered.getStatus());
    EXPECT_EQ("p12-1", answered.getCertificate()->getCertificate());
    EXPECT_EQ("key-p12-1", answered.getPrivateKey()->getKey());
    // The key type is taken from the policy's algorithm. It was set to RSA because the helper's
    // default is ECC, which would not show a mix-up.
    EXPECT_EQ(DREML_ENCRYPTION_RSA, answered.getPrivateKey()->getKeyType());

    // A PKCS12 renewal takes the PKCS12 client from one answer to two. The client that asked for
    // both stays at two, as its kept subscription is for PEM.
    onLooper([this] { connector_->onCertificateUpdate(1, "p12-2", "key-p12-2"); });
    ASSERT_EQ(2u, p12.all().size());
    EXPECT_EQ("p12-2", certificate(p12.all()[1]).getCertificate()->getCertificate());
    EXPECT_EQ(1u, pem.all().size());
    EXPECT_EQ(2u, twice.all().size());
    // The PEM renewal reaches both PEM subscribers: one goes from one answer to two, the other
    // from two to three.
    onLooper([this] { connector_->onCertificateUpdate(0, "pem-2", "key-pem-2"); });
    ASSERT_EQ(2u, pem.all().size());
    ASSERT_EQ(3u, twice.all().size());
    EXPECT_EQ("pem-2", certificate(twice.all()[2]).getCertificate()->getCertificate());
    EXPECT_EQ(DREML_CERT_ENCODING_PEM, certificate(pem.all()[1]).getCertificate()->getCertEncodingFormat());
    // An update without a certificate or key is dropped.
    onLooper([this] { connector_->onCertificateUpdate(0, "", "key"); });
    EXPECT_EQ(2u, pem.all().size());
}

TEST_F(AuthenticationConnectorImplTest, PoliciesArePushedWithEachSubscribersEncodingUntilItDeregisters) {
    module_->state = 1;
    setPolicy(DREML_AUTHN_ENABLED);
    Answers policies;
    connector_->getPolicy(4, request("tls-client", 1), policies.callback());
    settle();
    AuthNPolicyResponse first(DREML_STATUS_EFATAL, nullptr);
    ASSERT_TRUE(first.parse(policies.all().at(0)));
    EXPECT_EQ(DREML_STATUS_OK, first.getStatus());
    // The PKCS12 format comes from the request, since setPolicy puts no encoding in the policy. It
    // has to be remembered per subscriber for later pushes.
    EXPECT_EQ(DREML_CERT_ENCODING_PKCS12, first.getAuthCfg()->getCertEncodingFormat());
    EXPECT_EQ((std::vector<std::string>{"root-1", "root-2"}), *first.getAuthCfg()->getRootCAPublicKeys());

    auto renewed = std::make_shared<AuthNPolicy>();
    // One root key where the first policy had two, so the pushed list must replace the old one and
    // not add to it.
    renewed->rootCAPublicKeys = {"root-3"};
    onLooper([this, renewed] { connector_->onPolicyUpdate(renewed); });
    ASSERT_EQ(2u, policies.all().size());
    AuthNPolicyResponse pushed(DREML_STATUS_EFATAL, nullptr);
    ASSERT_TRUE(pushed.parse(policies.all()[1]));
    EXPECT_EQ((std::vector<std::string>{"root-3"}), *pushed.getAuthCfg()->getRootCAPublicKeys());

    std::string deregister;
    // Carries only the name, not the client number 4, so the subscription has to be found by name.
    ASSERT_TRUE(authentication::DeregisterCallbacksRequest("tls-client").serialize(deregister));
    connector_->deregisterClientCallbacks(deregister);
    settle();
    onLooper([this, renewed] { connector_->onPolicyUpdate(renewed); });
    EXPECT_EQ(2u, policies.all().size());
}

// The client goes down by its number, 9, and is then deregistered by its name. The second step
// must cope with finding its request already removed.
TEST_F(AuthenticationConnectorImplTest, AClientDownIsForgottenAndItsNameThenFindsNoRequest) {
    port::testing::LogCapture logs;
    module_->state = 1;
    setPolicy(DREML_AUTHN_ENABLED);
    setCertificate(0, "pem-1");
    Answers certificates;
    connector_->getCertificate(9, request("gone", 0), certificates.callback());
    settle();
    connector_->onClientDown(9);
    settle();
    onLooper([this] { connector_->onCertificateUpdate(0, "pem-2", "key"); });
    EXPECT_EQ(1u, certificates.all().size());
    std::string deregister;
    ASSERT_TRUE(authentication::DeregisterCallbacksRequest("gone").serialize(deregister));
    connector_->deregisterClientCallbacks(deregister);
    settle();
    // This line is waited for first; the checks below rely on the others having been logged before
    // it.
    ASSERT_TRUE(logs.waitFor("allFoundRequestsCleanedUpForClientId, client=gone")) << logs.dump();
    for (const char* line :
         {"noPolicyRequestFoundToCleanUp", "notzAliasRequestFoundToCleanUp", "matchingRequestNotFoundToCleanUp"}) {
        EXPECT_TRUE(logs.contains(line)) << line;
    }
    // Policies and aliases were never requested under this name, so those lookups report nothing
    // found. For certificates the expected line is that no matching request was found, not that
    // there was no certificate request.
    EXPECT_FALSE(logs.contains("noCertRequestFoundToCleanUp"));
}

}  // namespace
}  // namespace dreml
}  // namespace devicefw
