#include "RegistrarPeers.h"

namespace callcore_test {

namespace {
constexpr const char *kRegistrarAddress = "127.0.0.2";
}

std::unique_ptr<pjsipx_test::Kamailio> registrarKamailio(const std::string &folder, pjsipx_test::TestPki &pki,
                                                         const std::string &name) {
    return std::make_unique<pjsipx_test::Kamailio>(folder, kRegistrarAddress, pki.leaf(name, kRegistrarAddress),
                                                   pjsipx_test::freePort(), pjsipx_test::Kamailio::Mode::Registrar);
}

void registerAsDevice(commsPackage::callCore::DeviceCallingServiceInterface::RegistrarConfiguration &config,
                      const pjsipx_test::Kamailio &kamailio) {
    config.idUri = std::string("sips:device@") + kRegistrarAddress;
    config.requestUri = std::string("sips:") + kRegistrarAddress + ":" + std::to_string(kamailio.port());
}

std::unique_ptr<pjsipx_test::Sipp> callerThrough(const pjsipx_test::Kamailio &kamailio, const std::string &folder,
                                                 const std::string &scenario, SippFill fill) {
    pjsipx_test::Sipp::Options options;
    options.scenario = std::string(CALLCORE_TEST_DATA) + "/sipp/" + scenario;
    options.fill = std::move(fill);
    options.remote = std::string(kRegistrarAddress) + ":" + std::to_string(kamailio.port());
    return std::make_unique<pjsipx_test::Sipp>(options, folder);
}

}  // namespace callcore_test
