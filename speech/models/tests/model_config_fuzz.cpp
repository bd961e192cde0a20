// Model configuration files: any bytes give a configuration or a standard
// exception; the settings of a read configuration answer their typed
// questions with a value or an exception, never a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include "ravix/models/reconciliation_model.h"

namespace {

std::string scratchFile() {
  const char* folder = std::getenv("TMPDIR");
  return std::string(folder ? folder : "/tmp") + "/model_config_fuzz." + std::to_string(getpid()) + ".json";
}

void askEverySetting(const ravix::ReconciliationConfig& config) {
  for (const auto& setting : config.settings) {
    if (setting.first.find('#') != std::string::npos) __builtin_trap();
    try {
      config.flag(setting.first);
      config.integer(setting.first);
      config.number(setting.first);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = scratchFile();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const ravix::ModelSetManifest manifest({{"m", path}}, "m");
  try {
    ravix::ReconciliationConfig::Options options;
    options.situations = {"quiet"};
    options.debugDisabled = (size % 2) == 0;
    const auto config = ravix::ReconciliationConfig::read(manifest, "m", options);
    askEverySetting(*config);
    ravix::ReconciliationModel::readG2pConfig(*config);
  } catch (const std::exception&) {
  }
  return 0;
}
