// The front end's configuration inputs: the first byte picks the reader,
// the rest is its text (a configuration file, a front-end file, an i-vector
// extractor, a whisper confidence, a device-arbitration or a speaker-id
// document). Any text gives records or a standard exception.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "ravix/config/config_set.h"
#include "ravix/config/fe_config_provider.h"

namespace {

// The text as a configuration file in a fresh temporary folder.
void ReadConfigFile(const std::string& text) {
  char folder[] = "/tmp/feconfigfuzzXXXXXX";
  if (!mkdtemp(folder)) return;
  const std::string path = std::string(folder) + "/model.config";
  if (FILE* file = std::fopen(path.c_str(), "w")) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    try {
      ravix::ConfigSet set(folder);
      set.registerSchema();
      set.readConfigFile(path);
      set.getPlpConfig();
      set.getStftConfig();
      set.getChannelNormConfig();
      set.getFeatureType();
      set.getLfbeRangeConfig();
    } catch (const std::exception&) {
    }
  }
  std::remove(path.c_str());
  rmdir(folder);
}

void ReadFrontEndFile(const ravix::JsonPtr& json) {
  const ravix::FeConfigProvider provider(json, "/nonexistent");
  const auto attempt = [](const auto& read) {
    try {
      read();
    } catch (const std::exception&) {
    }
  };
  attempt([&] { provider.readFeType(); });
  attempt([&] { provider.readMelFbankConfig(); });
  attempt([&] { provider.readFeatConfig(); });
  attempt([&] { provider.readGlobalMeanVarNormConfig(); });
  attempt([&] { provider.readStftConfig(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const uint8_t which = data[0] % 6;
  if (which == 0) {
    ReadConfigFile(text);
    return 0;
  }
  try {
    const ravix::JsonPtr json = ravix::Json::parse(text);
    if (!json) return 0;
    switch (which) {
      case 1: ReadFrontEndFile(json); break;
      case 2: ravix::readIVectorExtractionConfig(json, "/nonexistent"); break;
      case 3: ravix::WhisperConfidenceConfig{*json}; break;
      case 4: ravix::readDeviceArbitrationConfig(*json); break;
      default: ravix::readSpeakerIdCommonConfigComponents(json, "/nonexistent"); break;
    }
  } catch (const std::exception&) {
  }
  return 0;
}
