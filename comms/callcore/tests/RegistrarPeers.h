// Peers for calls that reach the device through kamailio as its registrar:
// the device registers over TLS at 127.0.0.2, and sipp calls it there.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "callcore/DeviceCallingServiceInterface.h"
#include "peers.h"

namespace callcore_test {

using SippFill = std::vector<std::pair<std::string, std::string>>;

// A kamailio registrar on 127.0.0.2 with a certificate named `name`; the
// caller checks ready().
std::unique_ptr<pjsipx_test::Kamailio> registrarKamailio(const std::string &folder, pjsipx_test::TestPki &pki,
                                                         const std::string &name);

// `config` made to register the device at `kamailio`, so that calls to
// "device@127.0.0.2" reach it over the registration's connection.
void registerAsDevice(commsPackage::callCore::DeviceCallingServiceInterface::RegistrarConfiguration &config,
                      const pjsipx_test::Kamailio &kamailio);

// sipp playing the test's scenario file `scenario` as the caller, through
// `kamailio`.
std::unique_ptr<pjsipx_test::Sipp> callerThrough(const pjsipx_test::Kamailio &kamailio, const std::string &folder,
                                                 const std::string &scenario, SippFill fill);

}  // namespace callcore_test
