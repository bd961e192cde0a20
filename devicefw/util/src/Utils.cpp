#include "dreml/Utils.h"

namespace devicefw {
namespace dreml {

std::string Utils::getDremlStatusString(int32_t status) { return ::port::dreml::DremlTypes::getStatusName(status); }

std::function<void(::port::dreml::DremlServiceAddressRecord*)> Utils::getServiceAddressDeleter() {
    return [](::port::dreml::DremlServiceAddressRecord* record) {
        if (record == nullptr) return;
        // Only records of a known IP version own their text; any other
        // version's third field is not ours to release.
        if (record->protocol == static_cast<uint32_t>(::port::dreml::DREML_PROTOCOL_IPV4) ||
            record->protocol == static_cast<uint32_t>(::port::dreml::DREML_PROTOCOL_IPV6)) {
            delete[] record->address;
        }
        delete record;
    };
}

}  // namespace dreml
}  // namespace devicefw
