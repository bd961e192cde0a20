#include "vantorapp/DeviceProp.h"

#include <fstream>


#include <rapidjson/document.h>


#include "port/port_path.h"
#include "vantorutil/System.h"

namespace corvane {
namespace vantorApp {

const char* const DeviceProp::SYS_PROP_VANTOR_LOCALE = "persist.vantor.locale";
const char* const DeviceProp::SYS_PROP_VANTOR_ENDPOINT = "persist.vantor.endpoint";
const char* const DeviceProp::DEVICE_PROP_FILE = "/deviceprop.json";

std::string QVXEndpoint::s_currentQVXEndpoint;

namespace {

constexpr size_t MAX_FILE_BYTES = 64 * 1024;

std::string factoryValue(const char* key) {
    std::ifstream file(port::path(DeviceProp::DEVICE_PROP_FILE), std::ios::binary);
    if (!file) return {};
    std::string text(MAX_FILE_BYTES + 1, '\0');
    file.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(file.gcount()));
    if (text.size() > MAX_FILE_BYTES) return {};
    rapidjson::Document document;
    // Iterative parsing: nesting depth cannot exhaust the stack.
    document.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    if (document.HasParseError() || !document.IsObject()) return {};
    const auto member = document.FindMember(key);
    if (member == document.MemberEnd() || !member->value.IsString()) return {};
    return std::string(member->value.GetString(), member->value.GetStringLength());
}

}  // namespace

std::string DeviceProp::getDeviceSerial() { return factoryValue("serialNumber"); }
std::string DeviceProp::getDeviceTypeId() { return factoryValue("deviceTypeId"); }
std::string DeviceProp::getProductName() { return factoryValue("productName"); }
std::string DeviceProp::getMorvikLocale() { return factoryValue("morvikLocale"); }
std::string DeviceProp::getDivuLocale() { return factoryValue("divuLocale"); }

std::string DeviceProp::getLocale(const std::string& defaultLocale) {
    const auto chosen = util::System::getProperty(SYS_PROP_VANTOR_LOCALE, "");
    if (!chosen.empty()) return chosen;
    const auto factory = getMorvikLocale();
    return factory.empty() ? defaultLocale : factory;
}

bool DeviceProp::setLocale(const std::string& locale) {
    return util::System::setProperty(SYS_PROP_VANTOR_LOCALE, locale.c_str());
}

std::string DeviceProp::getEndpoint(const std::string& defaultEndpoint) {
    const auto endpoint = util::System::getProperty(SYS_PROP_VANTOR_ENDPOINT, "");
    return endpoint.empty() ? defaultEndpoint : endpoint;
}

bool DeviceProp::resetEndpoint() { return util::System::setProperty(SYS_PROP_VANTOR_ENDPOINT, ""); }

}  // namespace vantorApp
}  // namespace corvane
