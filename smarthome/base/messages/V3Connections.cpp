#include "hearthbase/V3Connections.h"

#include "hearthbase/SmartHomeLogger.h"

namespace smarthome {
namespace V3API {

namespace {
// Loggers are never destroyed: threads may still log while the process exits.
const SmartHomeLogger &LOGGER = *new SmartHomeLogger("Connections");
constexpr const char* TYPE_TEXTS[] = {"TCP_IP", "ZIGBEE", "ZWAVE", "BLE", "BLUETOOTH_MESH", "LOCALSKILL", "MATTER"};
constexpr int TYPE_COUNT = sizeof(TYPE_TEXTS) / sizeof(TYPE_TEXTS[0]);
constexpr char UNKNOWN[] = "UNKNOWN";
}  // namespace

std::string Connection::toString(ConnectionType type) {
    const int index = static_cast<int>(type);
    if (index < 0 || index >= TYPE_COUNT) {
        LOGGER.w("%s:%s", __func__, UNKNOWN);
        return UNKNOWN;
    }
    return TYPE_TEXTS[index];
}

JsonValue Connection::render(JsonAllocator& allocator,
                             std::initializer_list<std::pair<const char*, const std::string*>> members) const {
    JsonValue object(rapidjson::kObjectType);
    object.AddMember("type", jsonString(toString(m_type), allocator), allocator);
    for (const auto& entry : members) {
        object.AddMember(rapidjson::StringRef(entry.first), jsonString(*entry.second, allocator), allocator);
    }
    return object;
}

AddOrUpdateMatterConnection::AddOrUpdateMatterConnection(unsigned short productId, unsigned short vendorId,
                                                         unsigned short discriminator, const std::string& macAddress,
                                                         const std::string& macNetworkInterface)
        : Connection(Connection::MATTER),
          m_productId(productId),
          m_vendorId(vendorId),
          m_discriminator(discriminator),
          m_macAddress(macAddress),
          m_macNetworkInterface(macNetworkInterface) {}

JsonValue AddOrUpdateMatterConnection::getJsonObj(JsonAllocator& allocator) {
    const std::string productId = std::to_string(m_productId);
    const std::string vendorId = std::to_string(m_vendorId);
    const std::string discriminator = std::to_string(m_discriminator);
    if (m_macAddress.empty()) {
        return render(allocator, {{"matterProductId", &productId},
                                  {"matterVendorId", &vendorId},
                                  {"matterDiscriminator", &discriminator},
                                  {"macNetworkInterface", &m_macNetworkInterface}});
    }
    return render(allocator, {{"matterProductId", &productId},
                              {"matterVendorId", &vendorId},
                              {"matterDiscriminator", &discriminator},
                              {"macAddress", &m_macAddress},
                              {"macNetworkInterface", &m_macNetworkInterface}});
}

}  // namespace V3API
}  // namespace smarthome
