// Confidence configuration sections: any bytes give an aggregate factory
// whose extractors append exactly their dimension of values, or an
// exception; never a crash.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "ravix/confidence/confidence_featex_factory_builder.h"
#include "ravix/confidence/token_static_data.h"
#include "ravix/util/json.h"
#include "ravix/util/recognition_context.h"

namespace {
constexpr int32_t kMaxFuzzDimension = 4096;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto context = ravix::makeDefaultRecognitionContext();
  static const auto store = std::make_shared<ravix::TokenStaticData>();
  try {
    const auto section = ravix::Json::parse(std::string(reinterpret_cast<const char*>(data), size));
    ravix::ConfidenceFeatexFactoryBuilder builder(context, store);
    auto extractor = builder.build(section)->create();
    // Embedding sizes are the configuration's; keep the vector small.
    if (extractor->dimension() > kMaxFuzzDimension) return 0;
    std::vector<double> features;
    extractor->extractFeatures(features);
    if (features.size() != static_cast<size_t>(extractor->dimension())) __builtin_trap();
  } catch (const std::exception&) {
  }
  return 0;
}
