/* What the connectors' client and host sides share: answering on a
 * connection the client may have left, the client's book of callbacks by
 * request number, and its channel to a host that may go and come back. */
#ifndef PORT_DREML_CONNECTOR_SUPPORT_H
#define PORT_DREML_CONNECTOR_SUPPORT_H

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "DremlWire.h"
#include "PacketChannel.h"
#include "port/dreml/DremlTypes.h"

namespace port {
namespace dreml {
namespace connectorsupport {

// Sends on the connection while the client is still there.
inline void reply(const std::weak_ptr<Connection>& weak, const wire::Writer& packet) {
    if (auto connection = weak.lock()) {
        connection->send(packet.bytes());
    }
}

// The client's callbacks by request number: answered once each, or (for
// subscriptions) kept for the next notification.
class CallbackBook {
public:
    template <typename Callback>
    uint32_t remember(std::map<uint32_t, Callback>& callbacks, Callback callback) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint32_t id = ++m_next;
        callbacks[id] = std::move(callback);
        return id;
    }
    template <typename Callback>
    DremlStatus send(PacketClient& channel, const wire::Writer& packet, std::map<uint32_t, Callback>& callbacks,
                     uint32_t id) {
        if (channel.send(packet.bytes())) {
            return DREML_STATUS_OK;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        callbacks.erase(id);
        return DREML_STATUS_ECOMM;
    }
    template <typename Callback>
    Callback find(std::map<uint32_t, Callback>& callbacks, uint32_t id, bool keep) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = callbacks.find(id);
        if (found == callbacks.end()) {
            return Callback();
        }
        Callback callback = found->second;
        if (!keep) {
            callbacks.erase(found);
        }
        return callback;
    }

    // Drops every callback of `callbacks` (their answers will not come).
    template <typename Callback>
    void forget(std::map<uint32_t, Callback>& callbacks) {
        std::lock_guard<std::mutex> lock(m_mutex);
        callbacks.clear();
    }

private:
    std::mutex m_mutex;
    uint32_t m_next = 0;
};

// A client's channel to its host, made on the first send and again on the
// first send after the host went away. At each loss the owner's `lost`
// runs, then the reset callback, on the reader of the lost channel.
class ReconnectingClient {
public:
    ReconnectingClient(std::string devicePath, PacketClient::OnPacket onPacket, std::function<void()> lost)
            : m_devicePath(std::move(devicePath)), m_onPacket(std::move(onPacket)), m_lost(std::move(lost)) {}
    ReconnectingClient(const ReconnectingClient&) = delete;
    ReconnectingClient& operator=(const ReconnectingClient&) = delete;

    // 0 when sent; DREML_STATUS_ECOMM, and the callback of `id` dropped,
    // when the host is not there.
    template <typename Callback>
    DremlStatus send(CallbackBook& book, const wire::Writer& request, std::map<uint32_t, Callback>& callbacks,
                     uint32_t id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_gone) {
            // The reader of the lost channel may be running the reset
            // callback that called this: the channel is kept until the next
            // loss, when its reader has long ended.
            m_retired = std::move(m_channel);
            m_gone = false;
        }
        if (!m_channel) {
            m_channel = PacketClient::connect(m_devicePath, m_onPacket, [this] { onClosed(); });
        }
        if (!m_channel) {
            book.find(callbacks, id, false);
            return DREML_STATUS_ECOMM;
        }
        return book.send(*m_channel, request, callbacks, id);
    }
    void setResetCallback(std::function<void()> reset) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reset = std::move(reset);
    }

private:
    void onClosed() {
        std::function<void()> reset;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_gone = true;
            reset = m_reset;
        }
        if (m_lost) m_lost();
        if (reset) reset();
    }

    const std::string m_devicePath;
    const PacketClient::OnPacket m_onPacket;
    const std::function<void()> m_lost;
    std::mutex m_mutex;
    std::unique_ptr<PacketClient> m_channel;
    std::unique_ptr<PacketClient> m_retired;
    bool m_gone = false;
    std::function<void()> m_reset;
};

}  // namespace connectorsupport
}  // namespace dreml
}  // namespace port

#endif
