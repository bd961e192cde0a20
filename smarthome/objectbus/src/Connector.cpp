/*
 * Joins two parties in one process by passing each text straight to the other side's handler, on
 * the sender's own thread. The constructor asks both acceptors for their handlers, and connect
 * then crosses the two connectors, so that a send on one calls onMessage on the other. Before
 * connect, and again after close, a connector has no peer and its send returns false.
 */
#include "palloxbus/Connector.h"

#include <atomic>

namespace pallox {
namespace outreach {

bool InProcessConnection::BasicConnector::send(const std::string& text) {
    // A copy: the peer may be unlinked by another call while this one runs.
    std::shared_ptr<IConnectorHandler> peer = std::atomic_load(&mPeerHandler);
    return peer ? peer->onMessage(text) : false;
}

InProcessConnection::InProcessConnection(std::shared_ptr<Connector::IConnectorAcceptor> acceptorA,
                                         std::shared_ptr<Connector::IConnectorAcceptor> acceptorB) {
    createConnection(acceptorA, acceptorB, std::make_shared<BasicConnector>(), std::make_shared<BasicConnector>());
}

InProcessConnection::~InProcessConnection() {
    close("destructor");
    mConnectorA->setHandler(nullptr);
    mConnectorB->setHandler(nullptr);
}

void InProcessConnection::createConnection(const std::shared_ptr<Connector::IConnectorAcceptor>& acceptorA,
                                           const std::shared_ptr<Connector::IConnectorAcceptor>& acceptorB,
                                           std::shared_ptr<BasicConnector> connectorA,
                                           std::shared_ptr<BasicConnector> connectorB) {
    mConnectorA = std::move(connectorA);
    mConnectorB = std::move(connectorB);
    // Without an acceptor the connector gets no handler, so texts sent towards that side return
    // false even once connected.
    if (acceptorA) mConnectorA->setHandler(acceptorA->acceptConnection(mConnectorA));
    if (acceptorB) mConnectorB->setHandler(acceptorB->acceptConnection(mConnectorB));
}

bool InProcessConnection::connect() {
    return connect("", "");
}

bool InProcessConnection::connect(const std::string& readyTextA, const std::string& readyTextB) {
    if (!mClosed) return false;
    // Both peers are linked before either onReady runs, so a handler can already send from inside
    // its onReady.
    std::atomic_store(&mConnectorA->mPeerHandler, mConnectorB->getHandler());
    std::atomic_store(&mConnectorB->mPeerHandler, mConnectorA->getHandler());
    mClosed = false;
    // A party whose acceptor gave no handler is not told.
    if (auto handler = mConnectorA->getHandler()) handler->onReady(readyTextA);
    if (auto handler = mConnectorB->getHandler()) handler->onReady(readyTextB);
    return true;
}

void InProcessConnection::close(const std::string& closeText) {
    // The handlers hear of the close while the peers are still linked; the links are cut only
    // afterwards.
    if (auto handler = mConnectorA->getHandler()) handler->onClose(closeText);
    if (auto handler = mConnectorB->getHandler()) handler->onClose(closeText);
    mClosed = true;
    std::atomic_store(&mConnectorA->mPeerHandler, std::shared_ptr<Connector::IConnectorHandler>());
    std::atomic_store(&mConnectorB->mPeerHandler, std::shared_ptr<Connector::IConnectorHandler>());
}

}  // namespace outreach
}  // namespace pallox
