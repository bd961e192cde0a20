/* One end of a text channel between two parties of the bus, and the
 * in-process connection that links a leaf and the bridge directly. */
#ifndef PALLOXBUS_CONNECTOR_H
#define PALLOXBUS_CONNECTOR_H

#include <memory>
#include <string>

#include "palloxbus_export.h"

namespace pallox {
namespace outreach {

class PALLOXBUS_EXPORT Connector {
public:
    // The receiving side of a connector.
    class PALLOXBUS_EXPORT IConnectorHandler {
    public:
        virtual ~IConnectorHandler() = default;
        virtual void onReady(const std::string& text) = 0;
        virtual bool onMessage(const std::string& text) = 0;
        virtual void onClose(const std::string& text) = 0;
        virtual std::string getId() = 0;
    };
    // A party that adopts channel ends.
    class PALLOXBUS_EXPORT IConnectorAcceptor {
    public:
        virtual ~IConnectorAcceptor() = default;
        virtual std::shared_ptr<IConnectorHandler> acceptConnection(std::shared_ptr<Connector> connector) = 0;
    };

    virtual ~Connector() = default;
    virtual bool send(const std::string& text) = 0;
    virtual void setHandler(std::shared_ptr<IConnectorHandler> handler) { mHandler = std::move(handler); }
    virtual std::shared_ptr<IConnectorHandler> getHandler() { return mHandler; }

protected:
    std::shared_ptr<IConnectorHandler> mHandler;
};

class PALLOXBUS_EXPORT InProcessConnection {
public:
    class PALLOXBUS_EXPORT BasicConnector : public Connector {
    public:
        bool send(const std::string& text) override;

    private:
        friend class InProcessConnection;
        std::shared_ptr<IConnectorHandler> mPeerHandler;
    };

    InProcessConnection(std::shared_ptr<Connector::IConnectorAcceptor> acceptorA,
                        std::shared_ptr<Connector::IConnectorAcceptor> acceptorB);
    ~InProcessConnection();
    InProcessConnection(const InProcessConnection&) = delete;
    InProcessConnection& operator=(const InProcessConnection&) = delete;

    bool connect();
    bool connect(const std::string& readyTextA, const std::string& readyTextB);
    void close(const std::string& closeText);

private:
    void createConnection(const std::shared_ptr<Connector::IConnectorAcceptor>& acceptorA,
                          const std::shared_ptr<Connector::IConnectorAcceptor>& acceptorB,
                          std::shared_ptr<BasicConnector> connectorA, std::shared_ptr<BasicConnector> connectorB);

    std::shared_ptr<BasicConnector> mConnectorA;
    std::shared_ptr<BasicConnector> mConnectorB;
    bool mClosed = true;
};

}  // namespace outreach
}  // namespace pallox

#endif
