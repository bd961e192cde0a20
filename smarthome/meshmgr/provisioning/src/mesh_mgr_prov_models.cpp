// The platform's model lists: which models a new node gets app key 0 bound
// to and configured, and the makers whose devices get no periodic publication.
#include "mesh_mgr_cfg.h"

#ifndef BLEMESH_PLATFORM_COMPANY_ID
#define BLEMESH_PLATFORM_COMPANY_ID 0xfffe  // the platform maker's company: a build setting
#endif

namespace {

constexpr uint16_t kPlatformCompany = BLEMESH_PLATFORM_COMPANY_ID;
constexpr uint16_t kSigModels[] = {0x0002, 0x1000, 0x1002, 0x1300, 0x1307, 0x130A, 0x130B, 0x1303,
                                   0x1304, 0x1306, 0x1100, 0x1011, 0x1012, 0x1013, 0x1014, 0xFE00};
constexpr mesh_mgr_vnd_model kVendorModels[] = {{kPlatformCompany, 0xFE00}, {kPlatformCompany, 0xFF00}};
constexpr uint16_t kProactiveDisabled[] = {0x03F6, 0x050E, 0x0AA5, 0x093A, 0x0504, 0x09F9, 0x0ACA};

}  // namespace

extern "C" {

const uint16_t *get_platform_supported_model(void) { return kSigModels; }
uint16_t get_platform_supported_num_model(void) { return uint16_t(sizeof kSigModels / sizeof kSigModels[0]); }
const mesh_mgr_vnd_model *get_platform_supported_vnd_model(void) { return kVendorModels; }
uint16_t get_platform_supported_vnd_num_model(void) {
    return uint16_t(sizeof kVendorModels / sizeof kVendorModels[0]);
}
uint16_t mesh_mgr_platform_company_id(void) { return kPlatformCompany; }

int check_if_in_proactive_disabled_device_list(uint16_t company_id) {
    for (uint16_t id : kProactiveDisabled)
        if (id == company_id) return 1;
    return 0;
}

}  // extern "C"
