/* Writers of the V3 connection descriptors: how a reported device is
 * reached, one class per kind, each rendering one JSON object. */
#ifndef HEARTHBASE_V3_CONNECTIONS_H
#define HEARTHBASE_V3_CONNECTIONS_H

#include <string>

#include "hearthbase/JsonValue.h"
#include "hearthbase_export.h"

namespace smarthome {
namespace V3API {

class HEARTHBASE_EXPORT Connection {
public:
    enum ConnectionType : int32_t { TCP_IP = 0, ZIGBEE, ZWAVE, BLE, BLUETOOTH_MESH, LOCALSKILL, MATTER };
    explicit Connection(ConnectionType type) : m_type(type) {}
    virtual JsonValue getJsonObj(JsonAllocator& allocator) = 0;
    virtual ~Connection() = default;
    // "UNKNOWN" (with a warning) outside the table.
    static std::string toString(ConnectionType type);

protected:
    // An object holding "type" and the given members, in order.
    JsonValue render(JsonAllocator& allocator,
                     std::initializer_list<std::pair<const char*, const std::string*>> members) const;
    ConnectionType m_type;
};

#define HEARTHBASE_ONE_FIELD_CONNECTION(Name, Field)                                          \
    class HEARTHBASE_EXPORT Name : public Connection {                                       \
    public:                                                                                   \
        explicit Name(const std::string& field) : Connection(Connection::Name), m_field(field) {} \
        JsonValue getJsonObj(JsonAllocator& allocator) override {                             \
            return render(allocator, {{Field, &m_field}});                                    \
        }                                                                                     \
                                                                                              \
    private:                                                                                  \
        std::string m_field;                                                                  \
    };

HEARTHBASE_ONE_FIELD_CONNECTION(TCP_IP, "macAddress")
HEARTHBASE_ONE_FIELD_CONNECTION(ZIGBEE, "macAddress")
HEARTHBASE_ONE_FIELD_CONNECTION(BLE, "macAddress")
HEARTHBASE_ONE_FIELD_CONNECTION(BLUETOOTH_MESH, "deviceUuid")
#undef HEARTHBASE_ONE_FIELD_CONNECTION

class HEARTHBASE_EXPORT ZWAVE : public Connection {
public:
    ZWAVE(const std::string& homeId, const std::string& nodeId)
            : Connection(Connection::ZWAVE), m_homeId(homeId), m_nodeId(nodeId) {}
    JsonValue getJsonObj(JsonAllocator& allocator) override {
        return render(allocator, {{"homeId", &m_homeId}, {"nodeId", &m_nodeId}});
    }

private:
    std::string m_homeId;
    std::string m_nodeId;
};

class HEARTHBASE_EXPORT LOCALSKILL : public Connection {
public:
    LOCALSKILL(const std::string& id, const std::string& version)
            : Connection(Connection::LOCALSKILL), m_id(id), m_version(version) {}
    JsonValue getJsonObj(JsonAllocator& allocator) override {
        return render(allocator, {{"id", &m_id}, {"version", &m_version}});
    }

private:
    std::string m_id;
    std::string m_version;
};

class HEARTHBASE_EXPORT AddOrUpdateMatterConnection : public Connection {
public:
    AddOrUpdateMatterConnection(unsigned short productId, unsigned short vendorId, unsigned short discriminator,
                                const std::string& macAddress, const std::string& macNetworkInterface);
    JsonValue getJsonObj(JsonAllocator& allocator) override;

private:
    unsigned short m_productId;
    unsigned short m_vendorId;
    unsigned short m_discriminator;
    std::string m_macAddress;
    std::string m_macNetworkInterface;
};

}  // namespace V3API
}  // namespace smarthome

#endif
