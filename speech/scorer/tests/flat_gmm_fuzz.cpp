// Flat Gaussian-mixture model files, read from a stream and mapped in
// place; whatever loads must answer scores without reading out of bounds.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "ravix/scorer/flat_gmm_models.h"

namespace {

void score(const ravix::FlatDiagGmmModel& model) {
  const int32_t dim = model.dim();
  std::vector<float> x(static_cast<size_t>(dim), 0.5f);
  const ravix::MatrixRows rows{x.data(), 1, dim, dim};
  ravix::TwoDimArray<float> work(1, model.maxComponents());
  float out = 0;
  for (int32_t p = 0; p < model.numPdfs(); ++p) model.computeBatchLogLikelihoods(p, rows, rows, work, &out, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    std::istringstream in(bytes);
    ravix::GmmFileReader reader(in, ravix::kFlatDiagGmmMagic);
    ravix::FlatDiagGmmModel model;
    model.read(reader);
    score(model);
  } catch (const std::exception&) {
  }
  try {
    // The mapped form reads 16-byte aligned data, as a mapping is.
    std::vector<uint64_t> image((size + 7) / 8 + 1);
    std::copy(data, data + size, reinterpret_cast<uint8_t*>(image.data()));
    ravix::GmmFileReader reader(reinterpret_cast<const char*>(image.data()), size, ravix::kFlatDiagGmmMagic);
    ravix::FlatDiagGmmModel model;
    model.read(reader);
    score(model);
  } catch (const std::exception&) {
  }
  return 0;
}
