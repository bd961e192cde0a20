/*
 * Carries connector calls between a client and a host as packets, once for advertising and once
 * for discovery. A client method stores its callback under a fresh request number and sends a
 * packet with that number; the host decodes it and calls its connector, whose answer travels back
 * under the same number so that onPacket can find the callback. DREML_STATUS_OK from a client
 * method therefore means that the request was sent, not that the connector accepted it. A host
 * serves nothing until it is started with a connector, and a client is handed out only after its
 * channel has opened.
 */
#include "port/dreml/DremlConnectors.h"

#include <map>
#include <mutex>

#include "ConnectorSupport.h"
#include "DremlWire.h"
#include "PacketChannel.h"

namespace port {
namespace dreml {

using connectorsupport::CallbackBook;
using connectorsupport::reply;

namespace {

// Host and client of a connector must name the same path, so each pair takes it from one constant
// here.
constexpr char kAdvertisePath[] = "/dev/dreml/advertise";
constexpr char kDiscoveryPath[] = "/dev/dreml/discovery";

using ConnectionPtr = std::shared_ptr<Connection>;

// Shared by both hosts. The packet is nine bytes, one for the kind and a word each for number and
// status, and the clients' onPacket reads them in that order.
wire::Writer initResult(uint32_t id, DremlStatus status) {
    wire::Writer packet(wire::INIT_RESULT, id);
    packet.i32(status);
    return packet;
}

// What both hosts share: one start, one server.
template <typename Connector>
class HostBase {
public:
    // Keeps the pointer and not a copy of the text, so the path must outlive the host; both hosts
    // pass a constant with static storage.
    explicit HostBase(const char* path) : m_path(path) {}

    // Builds a server whose packet handler decodes each request and passes it to serve, and keeps
    // connector and server only once the server has started. After a failed start both members are
    // still empty, so start may be tried again.
    DremlStatus startWith(std::shared_ptr<Connector> connector,
                          std::function<void(Connector&, const ConnectionPtr&, const wire::Request&)> serve) {
        // Held until the server has started, so two callers at once cannot both pass the check
        // below and start two servers.
        std::lock_guard<std::mutex> lock(m_mutex);
        // Refuses a null connector, and also a second start after a successful one: the connector
        // cannot be exchanged later.
        if (!connector || m_connector) {
            return DREML_STATUS_EINVAL;
        }
        // The handler captures its own shared copy of the connector, so the move into m_connector
        // further down does not empty the pointer it uses.
        auto server = std::make_unique<PacketServer>(
            m_path, [connector, serve](const ConnectionPtr& connection, const std::string& bytes) {
                // Fresh for each packet, because decodeRequest appends to the filter and leaves
                // fields that a kind does not carry untouched.
                wire::Request request;
                // A packet that is no whole request is dropped, the
                // connection kept.
                if (wire::decodeRequest(bytes, request)) {
                    serve(*connector, connection, request);
                }
            });
        if (!server->start()) {
            return DREML_STATUS_ECOMM;
        }
        m_connector = std::move(connector);
        m_server = std::move(server);
        return DREML_STATUS_OK;
    }

private:
    const char* m_path;
    std::mutex m_mutex;
    // Doubles as the mark that the host has started; startWith tests it.
    std::shared_ptr<Connector> m_connector;
    std::unique_ptr<PacketServer> m_server;
};

}  // namespace

namespace advertise {

ServiceConnector::~ServiceConnector() = default;

// A later registration replaces the earlier one, and an empty callback turns reset into a no-op.
DremlStatus ServiceConnector::registerResetCb(ResetCallback callback) {
    m_reset = std::move(callback);
    return DREML_STATUS_OK;
}

void ServiceConnector::reset() {
    if (m_reset) {
        m_reset();
    }
}

namespace {

// The private base keeps startWith out of reach of the host's users, who get only start.
class Host : public ServiceHost, private HostBase<ServiceConnector> {
public:
    Host() : HostBase(kAdvertisePath) {}
    DremlStatus start(std::shared_ptr<ServiceConnector> connector) override {
        return startWith(std::move(connector), &Host::serve);
    }

private:
    // Turns one decoded request into a connector call. The answer callbacks capture the request
    // number by value, as the request itself is gone once the packet handler returns and the
    // connector may answer later.
    static void serve(ServiceConnector& connector, const ConnectionPtr& connection, const wire::Request& request) {
        // Weak, so that a connector holding on to a callback does not keep the connection of a
        // departed client alive; reply then drops the answer.
        std::weak_ptr<Connection> weak = connection;
        const uint32_t id = request.id;
        switch (request.kind) {
            case wire::INIT:
                connector.init([weak, id](DremlStatus status) { reply(weak, initResult(id, status)); });
                return;
            case wire::ADVERTISE: {
                auto builder = std::make_shared<AdvertiseBuilder>(request.modes, request.address, request.data);
                // The result carries the modes ahead of the status, the order in which the
                // client's onPacket reads them.
                connector.advertise(request.first, builder, [weak, id](int32_t modes, DremlStatus status) {
                    wire::Writer packet(wire::ADVERTISE_RESULT, id);
                    packet.i32(modes).i32(status);
                    reply(weak, packet);
                });
                return;
            }
            // Kinds that decode well but belong to the other connector, such as DISCOVER, end here
            // without an answer.
            default:
                return;
        }
    }
};

// The client's callbacks by request number, answered once each.
class Client : public ClientConnector {
public:
    // Must succeed before any other method runs, since they use m_channel without a null check;
    // connect sees to that.
    bool open() {
        m_channel = PacketClient::connect(kAdvertisePath, [this](const std::string& bytes) { onPacket(bytes); });
        return m_channel != nullptr;
    }
    // The channel goes first, while the book and maps that its packet handler reaches through this
    // still exist.
    ~Client() override { m_channel.reset(); }

    // The callback is stored before the packet is sent, because the answer may arrive before send
    // returns. If sending fails, the book drops the callback again and the caller gets
    // DREML_STATUS_ECOMM.
    DremlStatus init(InitCallback callback) override {
        const uint32_t id = m_book.remember(m_inits, std::move(callback));
        return m_book.send(*m_channel, wire::Writer(wire::INIT, id), m_inits, id);
    }
    DremlStatus advertise(const std::string& serviceName, std::shared_ptr<AdvertiseBuilder> builder,
                          AdvertiseCallback callback) override {
        // Checked before remember, so a refused call leaves no callback behind in the book.
        if (!builder) {
            return DREML_STATUS_EINVAL;
        }
        const uint32_t id = m_book.remember(m_advertisements, std::move(callback));
        wire::Writer packet(wire::ADVERTISE, id);
        // The order must match the ADVERTISE case of decodeRequest: name, modes, address, data. A
        // null address is written as a single 0 flag.
        packet.text(serviceName).i32(builder->getModes()).serviceAddress(builder->getServiceAddress().get());
        packet.text(builder->getServiceData());
        return m_book.send(*m_channel, packet, m_advertisements, id);
    }

private:
    // Reads the fields of the kind first and looks up the callback only if the packet was used up
    // exactly. A packet that is cut short or too long thus leaves the callback waiting. A number
    // that is not in the map yields an empty callback and is ignored.
    void onPacket(const std::string& bytes) {
        wire::Reader reader(bytes);
        const auto kind = reader.u8();
        const uint32_t id = static_cast<uint32_t>(reader.i32());
        if (kind == wire::INIT_RESULT) {
            const int32_t status = reader.i32();
            auto callback = reader.done() ? m_book.find(m_inits, id, false) : InitCallback();
            // The book's lock was released when find returned its copy, so the callback may itself
            // call init or advertise.
            if (callback) {
                callback(static_cast<DremlStatus>(status));
            }
        } else if (kind == wire::ADVERTISE_RESULT) {
            const int32_t modes = reader.i32();
            const int32_t status = reader.i32();
            auto callback = reader.done() ? m_book.find(m_advertisements, id, false) : AdvertiseCallback();
            if (callback) {
                callback(modes, static_cast<DremlStatus>(status));
            }
        }
    }

    // One counter numbers the requests of both maps: an init followed by an advertise on a new
    // client gets 1 and 2. Its mutex guards both maps as well.
    CallbackBook m_book;
    std::map<uint32_t, InitCallback> m_inits;
    std::map<uint32_t, AdvertiseCallback> m_advertisements;
    std::unique_ptr<PacketClient> m_channel;
};

}  // namespace

// One host per process, made on the first call; C++ runs the initialization of a local static once
// even when threads race.
std::shared_ptr<ServiceHost> ServiceHost::getInstance() {
    static const std::shared_ptr<ServiceHost> instance = std::make_shared<Host>();
    return instance;
}

// Null when the channel cannot be opened, so a caller must test the result before use.
std::shared_ptr<ClientConnector> ClientConnector::connect() {
    auto client = std::make_shared<Client>();
    return client->open() ? client : nullptr;
}

}  // namespace advertise

namespace discovery {

ServiceConnector::~ServiceConnector() = default;

DremlStatus ServiceConnector::registerResetCb(ResetCallback callback) {
    m_reset = std::move(callback);
    return DREML_STATUS_OK;
}

void ServiceConnector::reset() {
    if (m_reset) {
        m_reset();
    }
}

namespace {

// Writes a flag before the optional context so that the client knows whether its three words
// follow. The results come last and bring a flag of their own.
wire::Writer discoveryResult(uint32_t id, DremlStatus status, const std::shared_ptr<DiscoveryResultContext>& context,
                             const std::shared_ptr<DiscoveryResults>& results) {
    wire::Writer packet(wire::DISCOVERY_RESULT, id);
    packet.i32(status);
    packet.u8(context != nullptr);
    if (context) {
        const auto batch = context->getBatchResultContext();
        // A missing batch goes out as count 0 and index 0. The client cannot tell this from a real
        // batch of zeros and builds a batch object either way.
        packet.i32(context->getModes()).i32(batch ? batch->getCount() : 0).i32(batch ? batch->getIndex() : 0);
    }
    packet.results(results);
    return packet;
}

// Like the discovery result, but the optional context is a single word, its option.
wire::Writer subscriptionResult(uint32_t id, DremlStatus status,
                                const std::shared_ptr<SubscriptionResultContext>& context,
                                const std::shared_ptr<DiscoveryResults>& results) {
    wire::Writer packet(wire::SUBSCRIPTION_RESULT, id);
    packet.i32(status);
    packet.u8(context != nullptr);
    if (context) {
        packet.i32(context->getOption());
    }
    packet.results(results);
    return packet;
}

class Host : public ServiceHost, private HostBase<ServiceConnector> {
public:
    Host() : HostBase(kDiscoveryPath) {}
    DremlStatus start(std::shared_ptr<ServiceConnector> connector) override {
        return startWith(std::move(connector), &Host::serve);
    }

private:
    // For these requests first is the client name and second the service name, unlike advertise,
    // where first is the service.
    static void serve(ServiceConnector& connector, const ConnectionPtr& connection, const wire::Request& request) {
        std::weak_ptr<Connection> weak = connection;
        const uint32_t id = request.id;
        switch (request.kind) {
            case wire::INIT:
                connector.init([weak, id](DremlStatus status) { reply(weak, initResult(id, status)); });
                return;
            case wire::DISCOVER: {
                auto builder = std::make_shared<DiscoveryBuilder>(request.modes, request.filter);
                connector.discover(request.first, request.second, builder, request.type,
                                   [weak, id](DremlStatus status, std::shared_ptr<DiscoveryResultContext> context,
                                              std::shared_ptr<DiscoveryResults> results) {
                                       reply(weak, discoveryResult(id, status, context, results));
                                   });
                return;
            }
            case wire::SUBSCRIBE:
                // The connector may run this callback many times; each notification repeats the
                // number of the subscribe request, which is how the client finds the kept
                // callback.
                connector.subscribe(request.first, request.second,
                                    [weak, id](DremlStatus status, std::shared_ptr<SubscriptionResultContext> context,
                                               std::shared_ptr<DiscoveryResults> results) {
                                        reply(weak, subscriptionResult(id, status, context, results));
                                    });
                return;
            case wire::UNSUBSCRIBE:
                // Nothing is sent back, as the client stores no callback for this request.
                connector.unsubscribe(request.first, request.second);
                return;
            default:
                return;
        }
    }
};

class Client : public ClientConnector {
public:
    bool open() {
        m_channel = PacketClient::connect(kDiscoveryPath, [this](const std::string& bytes) { onPacket(bytes); });
        return m_channel != nullptr;
    }
    ~Client() override { m_channel.reset(); }

    DremlStatus init(InitCallback callback) override {
        const uint32_t id = m_book.remember(m_inits, std::move(callback));
        return m_book.send(*m_channel, wire::Writer(wire::INIT, id), m_inits, id);
    }
    // Works as advertise does: the builder is checked first, then the callback is stored, then the
    // packet is sent.
    DremlStatus discover(const std::string& clientName, const std::string& serviceName,
                         std::shared_ptr<DiscoveryBuilder> builder, int32_t type,
                         DiscoveryCallback callback) override {
        if (!builder) {
            return DREML_STATUS_EINVAL;
        }
        const uint32_t id = m_book.remember(m_discoveries, std::move(callback));
        wire::Writer packet(wire::DISCOVER, id);
        packet.text(clientName).text(serviceName).i32(builder->getModes());
        // The filter goes out as its size and then its values: {5, 9} becomes the words 2, 5, 9.
        // The size lets decodeRequest find where the filter ends and the type begins.
        packet.i32(static_cast<int32_t>(builder->getDiscoveryFilter().size()));
        for (int32_t value : builder->getDiscoveryFilter()) {
            packet.i32(value);
        }
        packet.i32(type);
        return m_book.send(*m_channel, packet, m_discoveries, id);
    }
    // The callback stays in the map after an answer, so it can run again for each later
    // notification.
    DremlStatus subscribe(const std::string& clientName, const std::string& serviceName,
                          SubscriptionCallback callback) override {
        const uint32_t id = m_book.remember(m_subscriptions, std::move(callback));
        wire::Writer packet(wire::SUBSCRIBE, id);
        packet.text(clientName).text(serviceName);
        return m_book.send(*m_channel, packet, m_subscriptions, id);
    }
    DremlStatus unsubscribe(const std::string& clientName, const std::string& serviceName) override {
        // Number 0 stands for no callback: remember counts up from 0 before use, so its first
        // number is 1.
        wire::Writer packet(wire::UNSUBSCRIBE, 0);
        packet.text(clientName).text(serviceName);
        return m_channel->send(packet.bytes()) ? DREML_STATUS_OK : DREML_STATUS_ECOMM;
    }

private:
    // The status follows the number in all three result kinds handled here, so it is read before
    // the kind is looked at.
    void onPacket(const std::string& bytes) {
        wire::Reader reader(bytes);
        const auto kind = reader.u8();
        const uint32_t id = static_cast<uint32_t>(reader.i32());
        const auto status = static_cast<DremlStatus>(reader.i32());
        if (kind == wire::INIT_RESULT) {
            auto callback = reader.done() ? m_book.find(m_inits, id, false) : InitCallback();
            if (callback) {
                callback(status);
            }
        } else if (kind == wire::DISCOVERY_RESULT) {
            std::shared_ptr<DiscoveryResultContext> context;
            if (reader.u8() != 0) {
                const int32_t modes = reader.i32();
                const int32_t count = reader.i32();
                const int32_t index = reader.i32();
                // Built before the packet is known to be whole; if a later read fails, it is
                // simply discarded with the callback left in place.
                context = std::make_shared<DiscoveryResultContext>(modes,
                                                                   std::make_shared<BatchResultContext>(count, index));
            }
            auto results = reader.results();
            auto callback = reader.done() ? m_book.find(m_discoveries, id, false) : DiscoveryCallback();
            if (callback) {
                callback(status, context, results);
            }
        } else if (kind == wire::SUBSCRIPTION_RESULT) {
            std::shared_ptr<SubscriptionResultContext> context;
            if (reader.u8() != 0) {
                context = std::make_shared<SubscriptionResultContext>(reader.i32());
            }
            auto results = reader.results();
            // Passing true keeps the callback for the next notification, where the other two kinds
            // remove theirs.
            auto callback = reader.done() ? m_book.find(m_subscriptions, id, true) : SubscriptionCallback();
            if (callback) {
                callback(status, context, results);
            }
        }
    }

    CallbackBook m_book;
    std::map<uint32_t, InitCallback> m_inits;
    std::map<uint32_t, DiscoveryCallback> m_discoveries;
    // Entries outlive their first answer, unlike those of the other two maps.
    std::map<uint32_t, SubscriptionCallback> m_subscriptions;
    std::unique_ptr<PacketClient> m_channel;
};

}  // namespace

std::shared_ptr<ServiceHost> ServiceHost::getInstance() {
    static const std::shared_ptr<ServiceHost> instance = std::make_shared<Host>();
    return instance;
}

// As for advertise, null means that the host's channel could not be opened.
std::shared_ptr<ClientConnector> ClientConnector::connect() {
    auto client = std::make_shared<Client>();
    return client->open() ? client : nullptr;
}

}  // namespace discovery
}  // namespace dreml
}  // namespace port
