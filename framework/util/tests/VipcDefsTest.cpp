#include "vantorutil/VipcDefs.h"

#include <gtest/gtest.h>

#include <set>

namespace vd = corvane::vipcDefs;
namespace em = corvane::ujoEventMgrDefs;

namespace {
struct Row {
    int number;
    const char* name;
};
const Row kUuids[] = {
    {128, "com.corvane.vantor"},
    {129, "com.corvane.ledd"},
    {130, "com.corvane.pwrsvc"},
    {131, "com.corvane.welcomerd"},
    {132, "com.corvane.dac"},
    {133, "com.corvane.window.orchestrator"},
    {134, "com.corvane.zkld"},
    {135, "com.corvane.home.launcher"},
    {136, "com.corvane.speechui"},
    {137, "com.corvane.quelm"},
    {138, "com.zephan.OTAUpdate"},
    {139, "com.corvane.factoryreset"},
    {140, "com.corvane.enrolld"},
    {141, "com.corvane.atsd"},
    {142, "com.corvane.alsd"},
    {143, "com.corvane.showcase.ux"},
    {144, "com.corvane.stashd"},
    {145, "com.corvane.cued"},
    {146, "com.corvane.mm.settings"},
    {147, "com.corvane.mm.oobe"},
    {148, "com.corvane.displayd"},
    {149, "com.corvane.showcase.k9q"},
    {150, "com.kiln42.hearthd"},
    {151, "com.corvane.nimbrod"},
    {152, "com.corvane.mm.timeoutManager"},
    {153, "com.corvane.mm.brightness"},
    {154, "com.corvane.mm.factoryreset"},
    {155, "com.corvane.ecs"},
    {156, "com.corvane.remoteop"},
    {157, "com.corvane.trackerd"},
    {158, "com.corvane.loadhealerd"},
    {159, "com.corvane.brightnessctl.cli"},
    {160, "com.corvane.orlinwebapi"},
    {161, "com.corvane.mm.zqr"},
    {162, "com.corvane.vantorroomd"},
    {163, "com.corvane.mm.settings.ca"},
    {164, "com.corvane.trinketd"},
    {165, "com.corvane.mm.gadgets.app"},
    {166, "com.corvane.wqzt_pwr_saving_svc"},
    {167, "com.corvane.vantor.frameprotocol"},
    {168, "com.corvane.vantorroomd.frameprotocol"},
    {169, "com.corvane.orlin.presetupdeviceqrreader"},
    {170, "com.corvane.tarrininsided"},
    {171, "com.corvane.alertsextension"},
    {172, "com.corvane.pwr_metrics_svc"},
    {248, "com.util.vipcProbe"},
    {249, "com.util.vipcSetProperty"},
    {250, "com.util.vipcGetProperty"},
    {251, "com.util.ledctrl"},
    {252, "com.util.vipcSendRequest"},
    {253, "com.util.vipcSendEvent"},
    {254, "com.util.vipcWaitEvent"}
};
const Row kModuleIds[] = {
    {1025, "com.corvane.vantor"},
    {1026, "com.corvane.ledd"},
    {1027, "com.util.ledCtrl"},
    {1028, "com.util.vipcSendRequest"},
    {1029, "com.util.vipcSendEvent"},
    {1030, "com.util.vipcWaitEvent"},
    {1031, "com.corvane.pwrsvcd"},
    {1032, "com.corvane.welcomerd"},
    {1033, "com.corvane.dac"},
    {1034, "com.corvane.window.orchestrator"},
    {1035, "com.corvane.zkld"},
    {1036, "com.corvane.home.launcher"},
    {1037, "com.corvane.speechui"},
    {1038, "com.corvane.quelm"},
    {1039, "com.ujo.inputmanager"},
    {1040, "com.zephan.OTAUpdate"},
    {1041, "com.util.vipcGetProperty"},
    {1042, "com.util.vipcSetProperty"},
    {1043, "com.corvane.factoryreset"},
    {1044, "com.corvane.enrolld"},
    {1045, "com.corvane.showcase.ux"},
    {1046, "com.corvane.stashd"},
    {1047, "com.corvane.cued"},
    {1048, "com.util.vipcProbe"},
    {1049, "com.corvane.mm.settings"},
    {1050, "com.corvane.mm.oobe"},
    {1051, "com.corvane.displayd"},
    {1052, "com.corvane.showcase.k9q"},
    {1053, "com.kiln42.hearthd"},
    {1054, "com.corvane.nimbrod"},
    {1055, "com.corvane.mm.timeoutManager"},
    {1056, "com.corvane.mm.brightness"},
    {1057, "com.corvane.mm.factoryreset"},
    {1058, "com.corvane.mm.zqr"},
    {1059, "com.corvane.ecs"},
    {1060, "com.corvane.remoteop"},
    {1062, "com.corvane.trackerd"},
    {1063, "com.corvane.loadhealerd"},
    {1064, "com.corvane.brightnessctl.cli"},
    {1065, "com.corvane.orlinwebapi"},
    {1066, "com.corvane.vantorroomd"},
    {1067, "com.corvane.mm.settings.ca"},
    {1068, "com.corvane.trinketd"},
    {1069, "com.corvane.mm.gadgets.app"},
    {1070, "com.corvane.wqzt_pwr_saving_svc"},
    {1071, "com.corvane.vantor.frameprotocol"},
    {1072, "com.corvane.vantorroomd.frameprotocol"},
    {1073, "com.corvane.orlin.presetupdeviceqrreader"},
    {1074, "com.corvane.tarrininsided"},
    {1075, "com.corvane.alertsextension"},
    {1076, "com.corvane.pwr_metrics_svc"}
};
const char* kProxyNames[] = {
    "com.corvane.softwareupdate.service",
    "com.corvane.devicesetup.service",
    "com.corvane.mm.factoryreset.service",
    "com.corvane.mm.zqr.service",
    "com.corvane.mm.settings.service",
    "com.corvane.mm.settings.ca.service",
    "com.corvane.zklext.alert.10.service"
};
}  // namespace

TEST(VipcDefs, EveryUuidMapsToItsNameAndBack) {
    for (const Row& row : kUuids) {
        auto uuid = static_cast<vd::VipcServiceUuids>(row.number);
        EXPECT_EQ(vd::serviceUuidToName(uuid), row.name) << row.number;
        if (row.number == 254) continue;
        EXPECT_EQ(static_cast<int>(vd::serviceNameToUuid(row.name)), row.number) << row.name;
    }
    EXPECT_EQ(sizeof kUuids / sizeof kUuids[0], 52u);
}

TEST(VipcDefs, EveryModuleIdMapsToItsNameAndBack) {
    for (const Row& row : kModuleIds) {
        auto id = static_cast<em::UjoEventMgrVantorModuleIds>(row.number);
        EXPECT_EQ(em::moduleIdToName(id), row.name) << row.number;
        if (row.number == 1027) continue;
        EXPECT_EQ(static_cast<int>(em::serviceNameToModuleId(row.name)), row.number) << row.name;
    }
    EXPECT_EQ(sizeof kModuleIds / sizeof kModuleIds[0], 51u);
}

TEST(VipcDefs, KnownAnchorsAndAsymmetricNames) {
    EXPECT_EQ(vd::serviceNameToUuid("com.corvane.vantor"), 128);
    EXPECT_EQ(em::serviceNameToModuleId("com.corvane.vantor"), 1025);
    EXPECT_EQ(vd::serviceUuidToName(static_cast<vd::VipcServiceUuids>(128)), "com.corvane.vantor");
    EXPECT_EQ(em::moduleIdToName(static_cast<em::UjoEventMgrVantorModuleIds>(1025)), "com.corvane.vantor");

    EXPECT_EQ(vd::serviceNameToUuid("com.util.vipcWaitEvent"), -1);
    EXPECT_EQ(vd::serviceNameToUuid("com.util.vipcWaitRequest"), 254);
    EXPECT_EQ(vd::serviceUuidToName(static_cast<vd::VipcServiceUuids>(254)), "com.util.vipcWaitEvent");
    EXPECT_EQ(em::serviceNameToModuleId("com.util.ledctrl"), 1027);
    EXPECT_EQ(em::serviceNameToModuleId("com.util.ledCtrl"), -1);
    EXPECT_EQ(em::moduleIdToName(static_cast<em::UjoEventMgrVantorModuleIds>(1027)), "com.util.ledCtrl");
    EXPECT_EQ(em::serviceNameToModuleId("com.util.vipcWaitEvent"), 1030);

    // Names known to one table only.
    EXPECT_EQ(vd::serviceNameToUuid("com.corvane.pwrsvc"), 130);
    EXPECT_EQ(em::serviceNameToModuleId("com.corvane.pwrsvc"), -1);
    EXPECT_EQ(vd::serviceNameToUuid("com.corvane.pwrsvcd"), -1);
    EXPECT_EQ(em::serviceNameToModuleId("com.corvane.pwrsvcd"), 1031);
    EXPECT_EQ(em::serviceNameToModuleId("com.corvane.atsd"), -1);
    EXPECT_EQ(vd::serviceNameToUuid("com.ujo.inputmanager"), -1);
    EXPECT_EQ(em::serviceNameToModuleId("com.ujo.inputmanager"), 1039);
    EXPECT_EQ(em::serviceNameToModuleId("com.util.vipcWaitRequest"), -1);
}

TEST(VipcDefs, UnknownInputs) {
    for (const char* name : {"com.corvane.vantor ", "COM.CORVANE.VANTOR", " com.corvane.vantor", "", "UNKNOWN",
                              "com.corvane.vantor\n"}) {
        EXPECT_EQ(vd::serviceNameToUuid(name), -1) << name;
        EXPECT_EQ(em::serviceNameToModuleId(name), -1) << name;
    }
    // A name with an embedded NUL is not its prefix.
    EXPECT_EQ(vd::serviceNameToUuid(std::string("com.corvane.vantor\0x", 20)), -1);
    for (int uuid : {0, 127, 173, 247, 255, -1, 1025}) {
        EXPECT_EQ(vd::serviceUuidToName(static_cast<vd::VipcServiceUuids>(uuid)), "UNKNOWN") << uuid;
    }
    for (int id : {1024, 1061, 1077, 0, 128}) {
        EXPECT_EQ(em::moduleIdToName(static_cast<em::UjoEventMgrVantorModuleIds>(id)), "UNKNOWN") << id;
    }
}

TEST(VipcDefs, ProxyServiceNames) {
    int index = 0;
    for (const char* name : kProxyNames) {
        EXPECT_EQ(static_cast<int>(vd::stringToServiceName(name)), index++) << name;
    }
    EXPECT_EQ(vd::stringToServiceName("com.corvane.mm.settings"), -1);
    EXPECT_EQ(vd::stringToServiceName("com.corvane.mm.settings.service "), -1);
    EXPECT_EQ(vd::COM_CORVANE_ZKLEXT_ALERT_10_SERVICE, 6);
}
