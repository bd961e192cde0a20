/* Identifiers of the framework's services.
 *
 * Every daemon is known by a reverse-DNS name, a socket-IPC service uuid and
 * an event-manager module id. The tables are compiled into every user so all
 * processes agree on what a number means. Names match exactly (byte for byte,
 * case-sensitive); unknown names give -1, unknown numbers "UNKNOWN". */
#ifndef VANTORUTIL_VIPC_DEFS_H
#define VANTORUTIL_VIPC_DEFS_H

#include "vantorutil_export.h"

#include <cstring>
#include <string>

namespace corvane {
namespace vipcDefs {

enum VipcServiceUuids : int {
    COM_CORVANE_VANTOR = 128,
    COM_CORVANE_LEDD = 129,
    COM_CORVANE_PWRSVC = 130,
    COM_CORVANE_WELCOMERD = 131,
    COM_CORVANE_DAC = 132,
    COM_CORVANE_WINDOW_ORCHESTRATOR = 133,
    COM_CORVANE_ZKLD = 134,
    COM_CORVANE_HOME_LAUNCHER = 135,
    COM_CORVANE_SPEECHUI = 136,
    COM_CORVANE_QUELM = 137,
    COM_ZEPHAN_OTAUPDATE = 138,
    COM_CORVANE_FACTORYRESET = 139,
    COM_CORVANE_ENROLLD = 140,
    COM_CORVANE_ATSD = 141,
    COM_CORVANE_ALSD = 142,
    COM_CORVANE_SHOWCASE_UX = 143,
    COM_CORVANE_STASHD = 144,
    COM_CORVANE_CUED = 145,
    COM_CORVANE_MM_SETTINGS = 146,
    COM_CORVANE_MM_OOBE = 147,
    COM_CORVANE_DISPLAYD = 148,
    COM_CORVANE_SHOWCASE_K9Q = 149,
    COM_KILN42_HEARTHD = 150,
    COM_CORVANE_NIMBROD = 151,
    COM_CORVANE_MM_TIMEOUTMANAGER = 152,
    COM_CORVANE_MM_BRIGHTNESS = 153,
    COM_CORVANE_MM_FACTORYRESET = 154,
    COM_CORVANE_ECS = 155,
    COM_CORVANE_REMOTEOP = 156,
    COM_CORVANE_TRACKERD = 157,
    COM_CORVANE_LOADHEALERD = 158,
    COM_CORVANE_BRIGHTNESSCTL_CLI = 159,
    COM_CORVANE_ORLINWEBAPI = 160,
    COM_CORVANE_MM_ZQR = 161,
    COM_CORVANE_VANTORROOMD = 162,
    COM_CORVANE_MM_SETTINGS_CA = 163,
    COM_CORVANE_TRINKETD = 164,
    COM_CORVANE_MM_GADGETS_APP = 165,
    COM_CORVANE_WQZT_PWR_SAVING_SVC = 166,
    COM_CORVANE_VANTOR_FRAMEPROTOCOL = 167,
    COM_CORVANE_VANTORROOMD_FRAMEPROTOCOL = 168,
    COM_CORVANE_ORLIN_PRESETUPDEVICEQRREADER = 169,
    COM_CORVANE_TARRININSIDED = 170,
    COM_CORVANE_ALERTSEXTENSION = 171,
    COM_CORVANE_PWR_METRICS_SVC = 172,
    COM_UTIL_VIPCPROBE = 248,
    COM_UTIL_VIPCSETPROPERTY = 249,
    COM_UTIL_VIPCGETPROPERTY = 250,
    COM_UTIL_LEDCTRL = 251,
    COM_UTIL_VIPCSENDREQUEST = 252,
    COM_UTIL_VIPCSENDEVENT = 253,
    COM_UTIL_VIPCWAITEVENT = 254,
};

namespace detail {
struct VANTORUTIL_EXPORT UuidEntry {
    VipcServiceUuids uuid;
    const char* name;
};
// Number to name; the name-to-number direction has its own exceptions below.
constexpr UuidEntry kServiceUuidNames[] = {
    {COM_CORVANE_VANTOR, "com.corvane.vantor"},
    {COM_CORVANE_LEDD, "com.corvane.ledd"},
    {COM_CORVANE_PWRSVC, "com.corvane.pwrsvc"},
    {COM_CORVANE_WELCOMERD, "com.corvane.welcomerd"},
    {COM_CORVANE_DAC, "com.corvane.dac"},
    {COM_CORVANE_WINDOW_ORCHESTRATOR, "com.corvane.window.orchestrator"},
    {COM_CORVANE_ZKLD, "com.corvane.zkld"},
    {COM_CORVANE_HOME_LAUNCHER, "com.corvane.home.launcher"},
    {COM_CORVANE_SPEECHUI, "com.corvane.speechui"},
    {COM_CORVANE_QUELM, "com.corvane.quelm"},
    {COM_ZEPHAN_OTAUPDATE, "com.zephan.OTAUpdate"},
    {COM_CORVANE_FACTORYRESET, "com.corvane.factoryreset"},
    {COM_CORVANE_ENROLLD, "com.corvane.enrolld"},
    {COM_CORVANE_ATSD, "com.corvane.atsd"},
    {COM_CORVANE_ALSD, "com.corvane.alsd"},
    {COM_CORVANE_SHOWCASE_UX, "com.corvane.showcase.ux"},
    {COM_CORVANE_STASHD, "com.corvane.stashd"},
    {COM_CORVANE_CUED, "com.corvane.cued"},
    {COM_CORVANE_MM_SETTINGS, "com.corvane.mm.settings"},
    {COM_CORVANE_MM_OOBE, "com.corvane.mm.oobe"},
    {COM_CORVANE_DISPLAYD, "com.corvane.displayd"},
    {COM_CORVANE_SHOWCASE_K9Q, "com.corvane.showcase.k9q"},
    {COM_KILN42_HEARTHD, "com.kiln42.hearthd"},
    {COM_CORVANE_NIMBROD, "com.corvane.nimbrod"},
    {COM_CORVANE_MM_TIMEOUTMANAGER, "com.corvane.mm.timeoutManager"},
    {COM_CORVANE_MM_BRIGHTNESS, "com.corvane.mm.brightness"},
    {COM_CORVANE_MM_FACTORYRESET, "com.corvane.mm.factoryreset"},
    {COM_CORVANE_ECS, "com.corvane.ecs"},
    {COM_CORVANE_REMOTEOP, "com.corvane.remoteop"},
    {COM_CORVANE_TRACKERD, "com.corvane.trackerd"},
    {COM_CORVANE_LOADHEALERD, "com.corvane.loadhealerd"},
    {COM_CORVANE_BRIGHTNESSCTL_CLI, "com.corvane.brightnessctl.cli"},
    {COM_CORVANE_ORLINWEBAPI, "com.corvane.orlinwebapi"},
    {COM_CORVANE_MM_ZQR, "com.corvane.mm.zqr"},
    {COM_CORVANE_VANTORROOMD, "com.corvane.vantorroomd"},
    {COM_CORVANE_MM_SETTINGS_CA, "com.corvane.mm.settings.ca"},
    {COM_CORVANE_TRINKETD, "com.corvane.trinketd"},
    {COM_CORVANE_MM_GADGETS_APP, "com.corvane.mm.gadgets.app"},
    {COM_CORVANE_WQZT_PWR_SAVING_SVC, "com.corvane.wqzt_pwr_saving_svc"},
    {COM_CORVANE_VANTOR_FRAMEPROTOCOL, "com.corvane.vantor.frameprotocol"},
    {COM_CORVANE_VANTORROOMD_FRAMEPROTOCOL, "com.corvane.vantorroomd.frameprotocol"},
    {COM_CORVANE_ORLIN_PRESETUPDEVICEQRREADER, "com.corvane.orlin.presetupdeviceqrreader"},
    {COM_CORVANE_TARRININSIDED, "com.corvane.tarrininsided"},
    {COM_CORVANE_ALERTSEXTENSION, "com.corvane.alertsextension"},
    {COM_CORVANE_PWR_METRICS_SVC, "com.corvane.pwr_metrics_svc"},
    {COM_UTIL_VIPCPROBE, "com.util.vipcProbe"},
    {COM_UTIL_VIPCSETPROPERTY, "com.util.vipcSetProperty"},
    {COM_UTIL_VIPCGETPROPERTY, "com.util.vipcGetProperty"},
    {COM_UTIL_LEDCTRL, "com.util.ledctrl"},
    {COM_UTIL_VIPCSENDREQUEST, "com.util.vipcSendRequest"},
    {COM_UTIL_VIPCSENDEVENT, "com.util.vipcSendEvent"},
    {COM_UTIL_VIPCWAITEVENT, "com.util.vipcWaitEvent"},
};

constexpr const char* kServiceNames[] = {
    "com.corvane.softwareupdate.service",  "com.corvane.devicesetup.service", "com.corvane.mm.factoryreset.service",
    "com.corvane.mm.zqr.service",          "com.corvane.mm.settings.service", "com.corvane.mm.settings.ca.service",
    "com.corvane.zklext.alert.10.service",
};
}  // namespace detail

enum VipcServiceName : int {
    COM_CORVANE_SOFTWAREUPDATE_SERVICE = 0,
    COM_CORVANE_DEVICESETUP_SERVICE = 1,
    COM_CORVANE_MM_FACTORYRESET_SERVICE = 2,
    COM_CORVANE_MM_ZQR_SERVICE = 3,
    COM_CORVANE_MM_SETTINGS_SERVICE = 4,
    COM_CORVANE_MM_SETTINGS_CA_SERVICE = 5,
    COM_CORVANE_ZKLEXT_ALERT_10_SERVICE = 6,
};

inline VipcServiceUuids serviceNameToUuid(const std::string& name) {
    // The wait tool's service answers to the request name; its uuid maps back
    // to the event name, which is not accepted here.
    if (name == "com.util.vipcWaitRequest") return COM_UTIL_VIPCWAITEVENT;
    if (name == "com.util.vipcWaitEvent") return static_cast<VipcServiceUuids>(-1);
    for (const auto& entry : detail::kServiceUuidNames) {
        if (name == entry.name) return entry.uuid;
    }
    return static_cast<VipcServiceUuids>(-1);
}

inline std::string serviceUuidToName(VipcServiceUuids uuid) {
    for (const auto& entry : detail::kServiceUuidNames) {
        if (entry.uuid == uuid) return entry.name;
    }
    return "UNKNOWN";
}

inline VipcServiceName stringToServiceName(const std::string& name) {
    int index = 0;
    for (const char* entry : detail::kServiceNames) {
        if (name == entry) return static_cast<VipcServiceName>(index);
        ++index;
    }
    return static_cast<VipcServiceName>(-1);
}

}  // namespace vipcDefs

namespace ujoEventMgrDefs {

enum UjoEventMgrVantorModuleIds : int {
    COM_CORVANE_VANTOR = 1025,
    COM_CORVANE_LEDD = 1026,
    COM_UTIL_LEDCTRL = 1027,
    COM_UTIL_VIPCSENDREQUEST = 1028,
    COM_UTIL_VIPCSENDEVENT = 1029,
    COM_UTIL_VIPCWAITEVENT = 1030,
    COM_CORVANE_PWRSVCD = 1031,
    COM_CORVANE_WELCOMERD = 1032,
    COM_CORVANE_DAC = 1033,
    COM_CORVANE_WINDOW_ORCHESTRATOR = 1034,
    COM_CORVANE_ZKLD = 1035,
    COM_CORVANE_HOME_LAUNCHER = 1036,
    COM_CORVANE_SPEECHUI = 1037,
    COM_CORVANE_QUELM = 1038,
    COM_UJO_INPUTMANAGER = 1039,
    COM_ZEPHAN_OTAUPDATE = 1040,
    COM_UTIL_VIPCGETPROPERTY = 1041,
    COM_UTIL_VIPCSETPROPERTY = 1042,
    COM_CORVANE_FACTORYRESET = 1043,
    COM_CORVANE_ENROLLD = 1044,
    COM_CORVANE_SHOWCASE_UX = 1045,
    COM_CORVANE_STASHD = 1046,
    COM_CORVANE_CUED = 1047,
    COM_UTIL_VIPCPROBE = 1048,
    COM_CORVANE_MM_SETTINGS = 1049,
    COM_CORVANE_MM_OOBE = 1050,
    COM_CORVANE_DISPLAYD = 1051,
    COM_CORVANE_SHOWCASE_K9Q = 1052,
    COM_KILN42_HEARTHD = 1053,
    COM_CORVANE_NIMBROD = 1054,
    COM_CORVANE_MM_TIMEOUTMANAGER = 1055,
    COM_CORVANE_MM_BRIGHTNESS = 1056,
    COM_CORVANE_MM_FACTORYRESET = 1057,
    COM_CORVANE_MM_ZQR = 1058,
    COM_CORVANE_ECS = 1059,
    COM_CORVANE_REMOTEOP = 1060,
    COM_CORVANE_TRACKERD = 1062,
    COM_CORVANE_LOADHEALERD = 1063,
    COM_CORVANE_BRIGHTNESSCTL_CLI = 1064,
    COM_CORVANE_ORLINWEBAPI = 1065,
    COM_CORVANE_VANTORROOMD = 1066,
    COM_CORVANE_MM_SETTINGS_CA = 1067,
    COM_CORVANE_TRINKETD = 1068,
    COM_CORVANE_MM_GADGETS_APP = 1069,
    COM_CORVANE_WQZT_PWR_SAVING_SVC = 1070,
    COM_CORVANE_VANTOR_FRAMEPROTOCOL = 1071,
    COM_CORVANE_VANTORROOMD_FRAMEPROTOCOL = 1072,
    COM_CORVANE_ORLIN_PRESETUPDEVICEQRREADER = 1073,
    COM_CORVANE_TARRININSIDED = 1074,
    COM_CORVANE_ALERTSEXTENSION = 1075,
    COM_CORVANE_PWR_METRICS_SVC = 1076,
};

namespace detail {
struct VANTORUTIL_EXPORT ModuleEntry {
    UjoEventMgrVantorModuleIds id;
    const char* name;
};
constexpr ModuleEntry kModuleIdNames[] = {
    {COM_CORVANE_VANTOR, "com.corvane.vantor"},
    {COM_CORVANE_LEDD, "com.corvane.ledd"},
    {COM_UTIL_LEDCTRL, "com.util.ledCtrl"},
    {COM_UTIL_VIPCSENDREQUEST, "com.util.vipcSendRequest"},
    {COM_UTIL_VIPCSENDEVENT, "com.util.vipcSendEvent"},
    {COM_UTIL_VIPCWAITEVENT, "com.util.vipcWaitEvent"},
    {COM_CORVANE_PWRSVCD, "com.corvane.pwrsvcd"},
    {COM_CORVANE_WELCOMERD, "com.corvane.welcomerd"},
    {COM_CORVANE_DAC, "com.corvane.dac"},
    {COM_CORVANE_WINDOW_ORCHESTRATOR, "com.corvane.window.orchestrator"},
    {COM_CORVANE_ZKLD, "com.corvane.zkld"},
    {COM_CORVANE_HOME_LAUNCHER, "com.corvane.home.launcher"},
    {COM_CORVANE_SPEECHUI, "com.corvane.speechui"},
    {COM_CORVANE_QUELM, "com.corvane.quelm"},
    {COM_UJO_INPUTMANAGER, "com.ujo.inputmanager"},
    {COM_ZEPHAN_OTAUPDATE, "com.zephan.OTAUpdate"},
    {COM_UTIL_VIPCGETPROPERTY, "com.util.vipcGetProperty"},
    {COM_UTIL_VIPCSETPROPERTY, "com.util.vipcSetProperty"},
    {COM_CORVANE_FACTORYRESET, "com.corvane.factoryreset"},
    {COM_CORVANE_ENROLLD, "com.corvane.enrolld"},
    {COM_CORVANE_SHOWCASE_UX, "com.corvane.showcase.ux"},
    {COM_CORVANE_STASHD, "com.corvane.stashd"},
    {COM_CORVANE_CUED, "com.corvane.cued"},
    {COM_UTIL_VIPCPROBE, "com.util.vipcProbe"},
    {COM_CORVANE_MM_SETTINGS, "com.corvane.mm.settings"},
    {COM_CORVANE_MM_OOBE, "com.corvane.mm.oobe"},
    {COM_CORVANE_DISPLAYD, "com.corvane.displayd"},
    {COM_CORVANE_SHOWCASE_K9Q, "com.corvane.showcase.k9q"},
    {COM_KILN42_HEARTHD, "com.kiln42.hearthd"},
    {COM_CORVANE_NIMBROD, "com.corvane.nimbrod"},
    {COM_CORVANE_MM_TIMEOUTMANAGER, "com.corvane.mm.timeoutManager"},
    {COM_CORVANE_MM_BRIGHTNESS, "com.corvane.mm.brightness"},
    {COM_CORVANE_MM_FACTORYRESET, "com.corvane.mm.factoryreset"},
    {COM_CORVANE_MM_ZQR, "com.corvane.mm.zqr"},
    {COM_CORVANE_ECS, "com.corvane.ecs"},
    {COM_CORVANE_REMOTEOP, "com.corvane.remoteop"},
    {COM_CORVANE_TRACKERD, "com.corvane.trackerd"},
    {COM_CORVANE_LOADHEALERD, "com.corvane.loadhealerd"},
    {COM_CORVANE_BRIGHTNESSCTL_CLI, "com.corvane.brightnessctl.cli"},
    {COM_CORVANE_ORLINWEBAPI, "com.corvane.orlinwebapi"},
    {COM_CORVANE_VANTORROOMD, "com.corvane.vantorroomd"},
    {COM_CORVANE_MM_SETTINGS_CA, "com.corvane.mm.settings.ca"},
    {COM_CORVANE_TRINKETD, "com.corvane.trinketd"},
    {COM_CORVANE_MM_GADGETS_APP, "com.corvane.mm.gadgets.app"},
    {COM_CORVANE_WQZT_PWR_SAVING_SVC, "com.corvane.wqzt_pwr_saving_svc"},
    {COM_CORVANE_VANTOR_FRAMEPROTOCOL, "com.corvane.vantor.frameprotocol"},
    {COM_CORVANE_VANTORROOMD_FRAMEPROTOCOL, "com.corvane.vantorroomd.frameprotocol"},
    {COM_CORVANE_ORLIN_PRESETUPDEVICEQRREADER, "com.corvane.orlin.presetupdeviceqrreader"},
    {COM_CORVANE_TARRININSIDED, "com.corvane.tarrininsided"},
    {COM_CORVANE_ALERTSEXTENSION, "com.corvane.alertsextension"},
    {COM_CORVANE_PWR_METRICS_SVC, "com.corvane.pwr_metrics_svc"},
};
}  // namespace detail

inline UjoEventMgrVantorModuleIds serviceNameToModuleId(const std::string& name) {
    // The LED tool registers under the lower-case name; its id maps back to
    // the mixed-case one, which is not accepted here.
    if (name == "com.util.ledctrl") return COM_UTIL_LEDCTRL;
    if (name == "com.util.ledCtrl") return static_cast<UjoEventMgrVantorModuleIds>(-1);
    for (const auto& entry : detail::kModuleIdNames) {
        if (name == entry.name) return entry.id;
    }
    return static_cast<UjoEventMgrVantorModuleIds>(-1);
}

inline std::string moduleIdToName(UjoEventMgrVantorModuleIds id) {
    for (const auto& entry : detail::kModuleIdNames) {
        if (entry.id == id) return entry.name;
    }
    return "UNKNOWN";
}

}  // namespace ujoEventMgrDefs
}  // namespace corvane

#endif
