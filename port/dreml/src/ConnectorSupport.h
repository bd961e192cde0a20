/* What the connectors' client and host sides share: answering on a
 * connection the client may have left, and the client's book of callbacks
 * by request number. */
#ifndef PORT_DREML_CONNECTOR_SUPPORT_H
#define PORT_DREML_CONNECTOR_SUPPORT_H

#include <map>
#include <memory>
#include <mutex>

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

}  // namespace connectorsupport
}  // namespace dreml
}  // namespace port

#endif
