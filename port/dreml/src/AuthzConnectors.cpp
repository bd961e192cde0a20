#include "port/dreml/AuthzConnectors.h"

#include <map>
#include <mutex>
#include <vector>

#include "ConnectorSupport.h"
#include "DremlWire.h"
#include "PacketChannel.h"
#include "ProtoFields.h"

namespace port {
namespace dreml {
namespace authorization {

namespace {

using connectorsupport::CallbackBook;
using connectorsupport::ReconnectingClient;
using connectorsupport::reply;
using ConnectionPtr = std::shared_ptr<Connection>;

constexpr char kAuthorizationPath[] = "/dev/dreml/authorization";

// Field numbers of the authorization messages.
constexpr uint32_t kLocalClientId = 1;  // every request
constexpr uint32_t kRoleId = 2;         // AccessTokenRequest
constexpr uint32_t kIsClient = 2;       // PolicyRequest
constexpr uint32_t kGroupId = 2;        // ProofOfGroupMembershipTokenRequest
constexpr uint32_t kIterationCounter = 3;
constexpr uint32_t kStatus = 1;   // every response
constexpr uint32_t kPayload = 2;  // the token or policy of a response

// A response: its status (int32, negative ones sign-extended) and payload.
std::string response(DremlStatus status, const std::string& payload = "") {
    return proto::Writer()
        .varint(kStatus, static_cast<uint64_t>(static_cast<int64_t>(status)))
        .text(kPayload, payload)
        .bytes();
}

wire::Writer packet(wire::Kind kind, uint32_t id, const std::string& message) {
    wire::Writer out(kind, id);
    out.text(message);
    return out;
}

// Answers the request `id` with `kind` on the connection.
ResponseCallback answerer(const ConnectionPtr& connection, wire::Kind kind, uint32_t id) {
    std::weak_ptr<Connection> weak = connection;
    return [weak, kind, id](DremlStatus status, const std::string& payload) {
        reply(weak, packet(kind, id, response(status, payload)));
    };
}

void serve(IAuthzServiceHandler& handler, const ConnectionPtr& connection, wire::Kind kind, uint32_t id,
           const proto::Fields& fields) {
    const std::string clientId = fields.text(kLocalClientId);
    std::weak_ptr<Connection> weak = connection;
    DremlStatus status = DREML_STATUS_OK;
    wire::Kind answer = wire::AUTHZ_INIT_RESULT;
    switch (kind) {
        case wire::AUTHZ_INIT:
            status = handler.init([weak, id](DremlStatus result) {
                reply(weak, packet(wire::AUTHZ_INIT_RESULT, id, response(result)));
            });
            break;
        case wire::AUTHZ_REFRESH:
            handler.registerForRefreshAuthResources(
                clientId, [weak, id] { reply(weak, packet(wire::AUTHZ_REFRESH_NOTICE, id, "")); });
            return;
        case wire::AUTHZ_ACCESS_TOKEN:
            answer = wire::AUTHZ_ACCESS_TOKEN_RESULT;
            status = handler.registerForAccessToken(clientId, fields.text(kRoleId), answerer(connection, answer, id));
            break;
        case wire::AUTHZ_POLICY:
            answer = wire::AUTHZ_POLICY_RESULT;
            status = handler.registerForPolicy(clientId, fields.varint(kIsClient) != 0,
                                               answerer(connection, answer, id));
            break;
        case wire::AUTHZ_POGM_TOKEN:
            answer = wire::AUTHZ_POGM_TOKEN_RESULT;
            status = handler.registerForPogmToken(clientId, fields.text(kGroupId),
                                                  static_cast<uint32_t>(fields.varint(kIterationCounter)),
                                                  answerer(connection, answer, id));
            break;
        case wire::AUTHZ_DEREGISTER:
            handler.deregisterCallbacks(clientId);
            return;
        default:
            return;
    }
    // A request the handler did not take is answered at once.
    if (status != DREML_STATUS_OK) reply(weak, packet(answer, id, response(status)));
}

class Host : public ServiceHost {
public:
    DremlStatus start(std::shared_ptr<IAuthzServiceHandler> handler) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!handler || m_handler) return DREML_STATUS_EINVAL;
        auto server = std::make_unique<PacketServer>(
            kAuthorizationPath, [handler](const ConnectionPtr& connection, const std::string& bytes) {
                wire::Reader reader(bytes);
                const auto kind = static_cast<wire::Kind>(reader.u8());
                const auto id = static_cast<uint32_t>(reader.i32());
                const std::string message = reader.text();
                proto::Fields fields;
                // Packets that are no whole request are dropped, the
                // connection kept.
                if (reader.done() && proto::read(message, fields)) serve(*handler, connection, kind, id, fields);
            });
        if (!server->start()) return DREML_STATUS_ECOMM;
        m_handler = std::move(handler);
        m_server = std::move(server);
        return DREML_STATUS_OK;
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<IAuthzServiceHandler> m_handler;
    std::unique_ptr<PacketServer> m_server;
};

class Connector : public ServiceConnector {
public:
    DremlStatus init(InitCallback callback) override {
        if (!callback) return DREML_STATUS_EINVAL;
        const uint32_t id = m_book.remember(m_inits, std::move(callback));
        return send(packet(wire::AUTHZ_INIT, id, ""), m_inits, id);
    }
    DremlStatus registerForRefreshAuthResources(const std::string& clientId, RefreshCallback callback) override {
        if (clientId.empty() || !callback) return DREML_STATUS_EINVAL;
        const uint32_t id = m_book.remember(m_refreshes, std::move(callback));
        {
            std::lock_guard<std::mutex> lock(m_refreshClientsMutex);
            m_refreshClients[clientId].push_back(id);
        }
        return send(packet(wire::AUTHZ_REFRESH, id, proto::Writer().text(kLocalClientId, clientId).bytes()),
                    m_refreshes, id);
    }
    DremlStatus registerForAccessToken(const std::string& clientId, const std::string& roleId,
                                       ResponseCallback callback) override {
        if (clientId.empty() || !callback) return DREML_STATUS_EINVAL;
        const uint32_t id = m_book.remember(m_responses, std::move(callback));
        const auto message = proto::Writer().text(kLocalClientId, clientId).text(kRoleId, roleId).bytes();
        return send(packet(wire::AUTHZ_ACCESS_TOKEN, id, message), m_responses, id);
    }
    DremlStatus registerForPolicy(const std::string& clientId, bool isClient, ResponseCallback callback) override {
        if (clientId.empty() || !callback) return DREML_STATUS_EINVAL;
        const uint32_t id = m_book.remember(m_responses, std::move(callback));
        const auto message = proto::Writer().text(kLocalClientId, clientId).varint(kIsClient, isClient).bytes();
        return send(packet(wire::AUTHZ_POLICY, id, message), m_responses, id);
    }
    DremlStatus registerForPogmToken(const std::string& clientId, const std::string& groupId,
                                     uint32_t iterationCounter, ResponseCallback callback) override {
        if (clientId.empty() || !callback) return DREML_STATUS_EINVAL;
        const uint32_t id = m_book.remember(m_responses, std::move(callback));
        const auto message = proto::Writer()
                                 .text(kLocalClientId, clientId)
                                 .text(kGroupId, groupId)
                                 .varint(kIterationCounter, iterationCounter)
                                 .bytes();
        return send(packet(wire::AUTHZ_POGM_TOKEN, id, message), m_responses, id);
    }
    DremlStatus deregisterCallbacks(const std::string& clientId) override {
        if (clientId.empty()) return DREML_STATUS_EINVAL;
        // The client's refresh callbacks go with it, here as in the daemon.
        std::vector<uint32_t> refreshes;
        {
            std::lock_guard<std::mutex> lock(m_refreshClientsMutex);
            const auto found = m_refreshClients.find(clientId);
            if (found != m_refreshClients.end()) {
                refreshes.swap(found->second);
                m_refreshClients.erase(found);
            }
        }
        for (const uint32_t id : refreshes) m_book.find(m_refreshes, id, false);
        std::map<uint32_t, ResponseCallback> none;
        return send(packet(wire::AUTHZ_DEREGISTER, 0, proto::Writer().text(kLocalClientId, clientId).bytes()), none,
                    0);
    }
    DremlStatus registerResetCallback(ResetCallback callback) override {
        m_channel.setResetCallback(std::move(callback));
        return DREML_STATUS_OK;
    }

private:
    template <typename Callback>
    DremlStatus send(const wire::Writer& request, std::map<uint32_t, Callback>& callbacks, uint32_t id) {
        return m_channel.send(m_book, request, callbacks, id);
    }

    // On the reader, once the daemon went away.
    void forgetAll() {
        m_book.forget(m_inits);
        m_book.forget(m_refreshes);
        m_book.forget(m_responses);
    }

    void onPacket(const std::string& bytes) {
        wire::Reader reader(bytes);
        const auto kind = reader.u8();
        const auto id = static_cast<uint32_t>(reader.i32());
        const std::string message = reader.text();
        proto::Fields fields;
        if (!reader.done() || !proto::read(message, fields)) return;
        const auto status = static_cast<DremlStatus>(static_cast<int32_t>(fields.varint(kStatus)));
        switch (kind) {
            case wire::AUTHZ_INIT_RESULT:
                if (auto callback = m_book.find(m_inits, id, false)) callback(status);
                return;
            case wire::AUTHZ_REFRESH_NOTICE:
                if (auto callback = m_book.find(m_refreshes, id, true)) callback();
                return;
            case wire::AUTHZ_ACCESS_TOKEN_RESULT:
            case wire::AUTHZ_POLICY_RESULT:
            case wire::AUTHZ_POGM_TOKEN_RESULT:
                if (auto callback = m_book.find(m_responses, id, false)) callback(status, fields.text(kPayload));
                return;
            default:
                return;
        }
    }

    CallbackBook m_book;
    std::map<uint32_t, InitCallback> m_inits;
    std::map<uint32_t, RefreshCallback> m_refreshes;
    std::map<uint32_t, ResponseCallback> m_responses;
    std::mutex m_refreshClientsMutex;
    std::map<std::string, std::vector<uint32_t>> m_refreshClients;
    ReconnectingClient m_channel{kAuthorizationPath, [this](const std::string& bytes) { onPacket(bytes); },
                                 [this] { forgetAll(); }};
};

}  // namespace

IAuthzServiceHandler::~IAuthzServiceHandler() = default;

std::shared_ptr<ServiceHost> ServiceHost::getInstance() {
    static const std::shared_ptr<ServiceHost> instance = std::make_shared<Host>();
    return instance;
}

std::shared_ptr<ServiceConnector> ServiceConnector::getInstance() {
    // Never destroyed: its reader may still run at process exit.
    static const auto instance = new std::shared_ptr<ServiceConnector>(std::make_shared<Connector>());
    return *instance;
}

}  // namespace authorization
}  // namespace dreml
}  // namespace port
