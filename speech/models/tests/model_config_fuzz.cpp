// Model configuration files: any bytes give a configuration or a standard
// exception; the settings of a read configuration answer their typed
// questions with a value or an exception, never a crash.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "ravix/models/reconciliation_model.h"

namespace {

// The input goes to a file in memory, named through /proc: nothing is left
// behind however the run ends.
int scratchFile() {
  const int fd = memfd_create("model_config_fuzz", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  return fd;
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
  static const int fd = scratchFile();
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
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
