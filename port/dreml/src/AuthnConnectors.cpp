/*
 * Carries authentication requests from client processes to the daemon's handler and its answers
 * back, as packets of a kind, an id and one text. On the client side, Connector stores the
 * callback under a new id and sends the request. In the daemon, the packet server that Host starts
 * decodes it, and serve() calls the matching handler operation with a function that answers under
 * the same id. Back in the client, onPacket() uses the answer's kind and id to find the callback.
 * The daemon must start Host with a handler before requests can be served, and one start is
 * accepted per process.
 */
#include "port/dreml/AuthnConnectors.h"

#include <map>
#include <mutex>

#include "ConnectorSupport.h"
#include "DremlWire.h"
#include "PacketChannel.h"

namespace port {
namespace dreml {
namespace authentication {

namespace {

using connectorsupport::CallbackBook;
using connectorsupport::ReconnectingClient;
using connectorsupport::reply;
using ConnectionPtr = std::shared_ptr<Connection>;

constexpr char kAuthenticationPath[] = "/dev/dreml/authentication";

// Writes the kind, the id, then the text. Host's packet callback and onPacket() read in this
// order, so a change here must be made in both.
wire::Writer packet(wire::Kind kind, uint32_t id, const std::string& message) {
    wire::Writer out(kind, id);
    out.text(message);
    return out;
}

// The clients' numbers, one per connection while it lasts.
class ClientNumbers {
public:
    // Gives a connection the same number at each call. New numbers go on from the last one issued,
    // so a released number is not handed out again at once: after 1 and 2 are issued and 1 is
    // released, the next is 3. After 65535 the count wraps to 1, skipping numbers still taken. 0
    // is never issued, because release() uses it for "no number".
    uint16_t of(const Connection* connection) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_numbers.find(connection);
        if (found != m_numbers.end()) return found->second;
        uint16_t number = m_last;
        do {
            number = static_cast<uint16_t>(number == UINT16_MAX ? 1 : number + 1);
        } while (m_taken.count(number) > 0);
        m_last = number;
        m_numbers[connection] = number;
        m_taken[number] = connection;
        return number;
    }
    // 0 for a connection that never sent a request.
    uint16_t release(const Connection* connection) {
        // Both maps must lose the entry together. The key is the connection's bare address, so an
        // entry left behind would give its old number to a later connection allocated at the same
        // address.
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_numbers.find(connection);
        if (found == m_numbers.end()) return 0;
        const uint16_t number = found->second;
        m_numbers.erase(found);
        m_taken.erase(number);
        return number;
    }

private:
    std::mutex m_mutex;
    uint16_t m_last = 0;
    std::map<const Connection*, uint16_t> m_numbers;
    std::map<uint16_t, const Connection*> m_taken;
};

void serve(IAuthnServiceHandler& handler, ClientNumbers& numbers, const ConnectionPtr& connection, wire::Kind kind,
           uint32_t id, const std::string& message) {
    // The handler may keep the answer function for later renewals, so it holds the connection
    // weakly; a strong pointer would keep a closed connection alive for as long as the handler
    // kept the function.
    std::weak_ptr<Connection> weak = connection;
    const uint16_t client = numbers.of(connection.get());
    // Binds the request's id and the answer's kind, so the handler supplies just the text and may
    // call the function more than once.
    const auto answerer = [weak, id](wire::Kind answer) {
        return [weak, id, answer](const std::string& response) { reply(weak, packet(answer, id, response)); };
    };
    switch (kind) {
        case wire::AUTHN_INIT:
            handler.authnInit(client, answerer(wire::AUTHN_INIT_RESULT));
            return;
        case wire::AUTHN_CERTIFICATE:
            handler.getCertificate(client, message, answerer(wire::AUTHN_CERTIFICATE_RESULT));
            return;
        case wire::AUTHN_TZ_ALIAS:
            handler.getCertAsTZAlias(client, message, answerer(wire::AUTHN_TZ_ALIAS_RESULT));
            return;
        case wire::AUTHN_POLICY:
            handler.getPolicy(client, message, answerer(wire::AUTHN_POLICY_RESULT));
            return;
        case wire::AUTHN_DEREGISTER:
            // No answer is sent for this kind, and the handler gets the message without the client
            // number.
            handler.deregisterClientCallbacks(message);
            return;
        default:
            return;
    }
}

class Host : public ServiceHost {
public:
    DremlStatus start(std::shared_ptr<IAuthnServiceHandler> handler) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_handler doubles as the "already started" mark, so a second start is refused.
        if (!handler || m_handler) return DREML_STATUS_EINVAL;
        auto numbers = std::make_shared<ClientNumbers>();
        auto server = std::make_unique<PacketServer>(
            kAuthenticationPath,
            [handler, numbers](const ConnectionPtr& connection, const std::string& bytes) {
                wire::Reader reader(bytes);
                const auto kind = static_cast<wire::Kind>(reader.u8());
                // The cast brings an id above 2147483647, read as a negative number, back to its
                // unsigned value.
                const auto id = static_cast<uint32_t>(reader.i32());
                const std::string message = reader.text();
                // Packets that are no whole request are dropped, the
                // connection kept.
                if (reader.done()) serve(*handler, *numbers, connection, kind, id, message);
            },
            [handler, numbers](const ConnectionPtr& connection) {
                const uint16_t client = numbers->release(connection.get());
                // Number 0 means the connection sent no whole request, so the handler was never
                // given a number for it and has nothing to drop.
                if (client != 0) handler->onClientDown(client);
            });
        // The members are set after the server has started, so a failed start leaves the host
        // empty and start() can be called again. Packets that arrive before then are still served,
        // since the callbacks own their handler and numbers and do not read m_handler.
        if (!server->start()) return DREML_STATUS_ECOMM;
        m_handler = std::move(handler);
        m_server = std::move(server);
        return DREML_STATUS_OK;
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<IAuthnServiceHandler> m_handler;
    std::unique_ptr<PacketServer> m_server;
};

class Connector : public ServiceConnector {
public:
    DremlStatus authnInit(MessageCallback callback) override {
        return request(wire::AUTHN_INIT, "", std::move(callback));
    }
    DremlStatus getCertificate(const std::string& message, MessageCallback callback) override {
        return request(wire::AUTHN_CERTIFICATE, message, std::move(callback));
    }
    DremlStatus getCertAsTZAlias(const std::string& message, MessageCallback callback) override {
        return request(wire::AUTHN_TZ_ALIAS, message, std::move(callback));
    }
    DremlStatus getPolicy(const std::string& message, MessageCallback callback) override {
        return request(wire::AUTHN_POLICY, message, std::move(callback));
    }
    DremlStatus deregisterClientCallbacks(const std::string& message) override {
        // No answer comes back, so there is no callback to remember: an empty map and id 0 fill
        // the parameters that send() needs.
        std::map<uint32_t, MessageCallback> none;
        return send(packet(wire::AUTHN_DEREGISTER, 0, message), none, 0);
    }
    DremlStatus registerResetCallback(ResetCallback callback) override {
        m_channel.setResetCallback(std::move(callback));
        return DREML_STATUS_OK;
    }

private:
    DremlStatus request(wire::Kind kind, const std::string& message, MessageCallback callback) {
        if (!callback) return DREML_STATUS_EINVAL;
        // onPacket() chooses the map by the same split, init against the rest. A new request kind
        // must land in the same map on both sides, or its answer finds no callback.
        auto& book = kind == wire::AUTHN_INIT ? m_inits : m_subscriptions;
        // Remembered before sending, because the answer may reach the reader thread before send()
        // returns.
        const uint32_t id = m_book.remember(book, std::move(callback));
        return send(packet(kind, id, message), book, id);
    }

    template <typename Callback>
    DremlStatus send(const wire::Writer& request, std::map<uint32_t, Callback>& callbacks, uint32_t id) {
        return m_channel.send(m_book, request, callbacks, id);
    }

    // On the reader, once the daemon went away.
    void forgetAll() {
        m_book.forget(m_inits);
        m_book.forget(m_subscriptions);
    }

    void onPacket(const std::string& bytes) {
        wire::Reader reader(bytes);
        const auto kind = reader.u8();
        const auto id = static_cast<uint32_t>(reader.i32());
        const std::string message = reader.text();
        // Checked before the values are used: a packet that is cut short or has bytes left over is
        // dropped whole.
        if (!reader.done()) return;
        MessageCallback callback;
        switch (kind) {
            case wire::AUTHN_INIT_RESULT:
                // An init has a single answer, so its callback is not kept, unlike those of the
                // subscriptions below.
                callback = m_book.find(m_inits, id, false);
                break;
            case wire::AUTHN_CERTIFICATE_RESULT:
            case wire::AUTHN_TZ_ALIAS_RESULT:
            case wire::AUTHN_POLICY_RESULT:
                // Kept: renewals come to the same callback.
                callback = m_book.find(m_subscriptions, id, true);
                break;
            default:
                return;
        }
        // Runs on the reader, after the lookup has finished; an answer whose callback is no longer
        // known is ignored.
        if (callback) callback(message);
    }

    CallbackBook m_book;
    std::map<uint32_t, MessageCallback> m_inits;
    std::map<uint32_t, MessageCallback> m_subscriptions;
    // Declared last, so the book and the maps that its two callbacks use are constructed before it
    // and destroyed after it.
    ReconnectingClient m_channel{kAuthenticationPath, [this](const std::string& bytes) { onPacket(bytes); },
                                 [this] { forgetAll(); }};
};

}  // namespace

IAuthnServiceHandler::~IAuthnServiceHandler() = default;

std::shared_ptr<ServiceHost> ServiceHost::getInstance() {
    // Built at the first call; C++ makes this initialisation happen once even when threads race,
    // so all callers share one host and its single start.
    static const std::shared_ptr<ServiceHost> instance = std::make_shared<Host>();
    return instance;
}

std::shared_ptr<ServiceConnector> ServiceConnector::getInstance() {
    // Never destroyed: its reader may still run at process exit.
    static const auto instance = new std::shared_ptr<ServiceConnector>(std::make_shared<Connector>());
    return *instance;
}

}  // namespace authentication
}  // namespace dreml
}  // namespace port
