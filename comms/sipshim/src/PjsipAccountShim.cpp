/*
 * Adapts one account of the SIP stack to the shim interface. Requests from the application are
 * forwarded to the inherited account methods, and the stack's registration and incoming-call
 * callbacks go the other way, to the one registered observer. Observer changes and callbacks share
 * a lock, so unregistering waits for a running callback.
 */
#include "PjsipAccountShim.h"

#include <mutex>

#include "ShimConstants.h"
#include "talkutil/Logger.h"

namespace commsPackage {
namespace callCore {

PjsipAccountShimObserverInterface::~PjsipAccountShimObserverInterface() = default;
PjsipAccountShimInterface::~PjsipAccountShimInterface() = default;

PjsipAccountShimInterface *PjsipAccountShimInterface::createInstance() { return new PjsipAccountShim(); }

PjsipAccountShim::PjsipAccountShim() : m_observerLock(kAccountShimTag + "ObserverLock") {
    Logger::logInfo("Constructor", kAccountShimTag);
}

PjsipAccountShim::~PjsipAccountShim() { Logger::logInfo("Destructor", kAccountShimTag); }

void PjsipAccountShim::registerObserver(PjsipAccountShimObserverInterface *observer) {
    std::lock_guard<CommsMutex> lock(m_observerLock);
    m_observer = observer;
}

void PjsipAccountShim::unregisterObserver() {
    std::lock_guard<CommsMutex> lock(m_observerLock);
    m_observer = nullptr;
}

int PjsipAccountShim::getAccountId() { return getId(); }

void PjsipAccountShim::modifyAccount(pj::AccountConfig &config, bool) {
    // Set on the caller's own config before it is applied, so RTP and RTCP share one port whatever
    // the caller chose.
    config.mediaConfig.rtcpMuxEnabled = true;
    modify(config);
}

void PjsipAccountShim::createAccount(pj::AccountConfig &config, bool) {
    config.mediaConfig.rtcpMuxEnabled = true;
    // The account is created as non-default whatever flag the caller passes.
    create(config, false);
}

void PjsipAccountShim::shutdownAccount() { shutdown(); }

void PjsipAccountShim::updateRegistrationHeaders(const std::vector<pj::SipHeader> &headers) {
    updateRegHeaders(headers);
}

// True registers or refreshes the registration, false removes it; a pj::Error reaches the caller.
void PjsipAccountShim::setAccountRegistration(bool renew) { setRegistration(renew); }

void PjsipAccountShim::onRegState(pj::OnRegStateParam &prm) {
    Logger::logInfo("onRegState", kAccountShimTag);
    std::lock_guard<CommsMutex> lock(m_observerLock);
    if (m_observer) m_observer->onRegState(prm);
}

void PjsipAccountShim::onIncomingCall(pj::OnIncomingCallParam &prm) {
    Logger::logInfo("onIncomingCall", kAccountShimTag);
    std::lock_guard<CommsMutex> lock(m_observerLock);
    // The observer gets an empty Sdp pointer and must work from `prm`.
    if (m_observer) m_observer->onIncomingCall(prm, SharedPtr<Sdp>());
}

}  // namespace callCore
}  // namespace commsPackage
