// The client's link to the cloud put together as the client does: an auth
// delegate whose token the holder sets, the transport factory on a
// connection factory, the router and the connection manager.
#ifndef CLIENTSDK_CLOUD_TESTSTACK_CLOUD_LINK_H
#define CLIENTSDK_CLOUD_TESTSTACK_CLOUD_LINK_H

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ClientSdkCloud.h"

namespace cloudteststack {

// Builds a working client connection stack around an auth delegate that a test controls. The
// link's constructor makes the delegate and the attachment manager, wraps a connection factory in
// a transport factory, gives all three to the router, and puts the connection manager on top.
// Afterwards a test can change the token through the delegate, which tells its observers, and read
// back the tokens reported as failed. One mutex guards the delegate's state, since calls may come
// from several threads.
class FakeAuthDelegate : public orlinClientSDK::qvxCommon::sdkInterfaces::AuthDelegateInterface {
public:
    using AuthObserverInterface = orlinClientSDK::qvxCommon::sdkInterfaces::AuthObserverInterface;

    explicit FakeAuthDelegate(std::string token) : m_token(std::move(token)) {}
    void addAuthObserver(std::shared_ptr<AuthObserverInterface> observer) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Observers are held by shared pointer and so live at least until removed. One added twice
        // is told twice.
        m_observers.push_back(observer);
    }
    void removeAuthObserver(std::shared_ptr<AuthObserverInterface> observer) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Drops every entry equal to `observer`, duplicates included; an unknown one changes
        // nothing.
        m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
    }
    std::string getAuthToken() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_token;
    }
    void onAuthFailure(const std::string& token) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The failure is only recorded: the token stays as it is and no observer is told until
        // `refresh` is called.
        m_failures.push_back(token);
    }
    // A new token, told to the observers as a refresh.
    void refresh(const std::string& token) {
        std::vector<std::shared_ptr<AuthObserverInterface>> observers;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_token = token;
            // The copy lets the observers be called without the lock. An observer that asks for
            // the token or removes itself would otherwise block on the mutex this thread already
            // holds. The token is set first, so such an observer reads the new one. One removed
            // after the copy may still get this call.
            observers = m_observers;
        }
        for (auto& observer : observers) {
            observer->onAuthStateChange(AuthObserverInterface::State::REFRESHED, AuthObserverInterface::Error::SUCCESS);
        }
    }
    std::vector<std::string> failures() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failures;
    }

private:
    std::mutex m_mutex;
    std::string m_token;
    std::vector<std::string> m_failures;
    std::vector<std::shared_ptr<AuthObserverInterface>> m_observers;
};

struct CloudLinkOptions {
    std::string gateway;
    std::string token;
    // libcurl's connections; empty: plain ones.
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::http2::HTTP2ConnectionFactoryInterface> connectionFactory;
    // Empty: no post-connect operations.
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PostConnectFactoryInterface> postConnect;
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder;
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::SpanTraceInterface> spanTracer;
    // Its scheduler also times the router's grace period (empty: timers).
    orlinClientSDK::acl::HTTP2Transport::Configuration transport;
    // 44 seconds unless a test sets its own; handed to the router unchanged.
    std::chrono::milliseconds grace{std::chrono::milliseconds(44000)};
    orlinClientSDK::acl::QVXConnectionManager::ConnectionStatusObservers statusObservers;
    orlinClientSDK::acl::QVXConnectionManager::MessageObservers messageObservers;
};

struct CloudLink {
    explicit CloudLink(CloudLinkOptions options) {
        namespace acl = orlinClientSDK::acl;
        auth = std::make_shared<FakeAuthDelegate>(options.token);
        attachments =
            orlinClientSDK::qvxCommon::qvx::attachment::AttachmentManager::createInProcessAttachmentManagerInterface();
        // The caller's factory wins; the libcurl one is made only when none was given.
        auto connections = options.connectionFactory
                               ? options.connectionFactory
                               : orlinClientSDK::qvxCommon::utils::libcurlUtils::LibcurlHTTP2ConnectionFactory::
                                     createHTTP2ConnectionFactoryInterface(nullptr);
        // Taken from the transport's configuration so that the router and the transports run on
        // the same scheduler; it may be empty.
        auto scheduler = options.transport.scheduler;
        auto transportFactory = std::make_shared<acl::HTTP2TransportFactory>(
            connections, options.postConnect, options.metricRecorder, options.spanTracer, options.transport);
        // The auth delegate, attachment manager and transport factory must exist by now, because
        // the router receives them here; the manager in turn needs the router.
        router = acl::MessageRouter::create(auth, attachments, transportFactory, options.gateway,
                                            acl::MessageRouter::CLOUD_ENGINE, options.grace, scheduler);
        manager = acl::QVXConnectionManager::create(router, false, options.statusObservers, options.messageObservers);
    }

    // Members are released in reverse order, so the manager goes first and the auth delegate last.
    // Keep the order when adding a member.
    std::shared_ptr<FakeAuthDelegate> auth;
    std::shared_ptr<orlinClientSDK::qvxCommon::qvx::attachment::AttachmentManagerInterface> attachments;
    std::shared_ptr<orlinClientSDK::acl::MessageRouter> router;
    std::shared_ptr<orlinClientSDK::acl::QVXConnectionManager> manager;
};

}  // namespace cloudteststack

#endif
