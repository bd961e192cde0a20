// Supplemental-model blobs, the stored-FST files of disk partitions, binary
// FSTs, i-vector statistics blobs and store configuration files: client or
// disk bytes that must be refused cleanly, never crash or allocate without
// bound.
#include <boost/make_shared.hpp>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "ravix/fstext/supplemental_record.h"
#include "ravix/models/ivector_converter.h"
#include "ravix/sm_store/sm_loader.h"
#include "ravix/sm_store/sm_partition.h"
#include "ravix/sm_store/sm_store.h"
#include "ravix/sm_store/supplemental_model.h"
#include "ravix/models/fst_symbol_caches.h"

namespace {

const boost::shared_ptr<const ravix::ReconciliationModel>& baseModel() {
  static const auto model = boost::make_shared<const ravix::ReconciliationModel>(
      boost::make_shared<ravix::ReconciliationConfig>(), boost::make_shared<ravix::SymbolTableCache>(),
      ravix::G2pFactory());
  return model;
}

template <typename Body>
void refusedCleanly(Body body) {
  try {
    body();
  } catch (const std::exception&) {
  }
}

// What a recognition reads of a fetched model: its FST blobs.
void readAsFetched(const std::vector<unsigned char>& blob) {
  const ravix::SupplementalModel model(blob);
  for (auto entry = model.blobsBegin(); entry != model.blobsEnd(); ++entry) {
    const std::string& name = entry->first;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".fst") != 0) continue;
    refusedCleanly([&]() { ravix::readSupplementalFst(model, name); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<unsigned char> blob(data, data + size);
  const std::string text(blob.begin(), blob.end());
  refusedCleanly([&]() {
    srgs::SmLoader loader(baseModel());
    loader.load("fuzz", blob, "v");
  });
  refusedCleanly([&]() {
    std::istringstream in(text);
    srgs::DiskSmPartition::readRecord(in, "fuzz");
  });
  refusedCleanly([&]() {
    std::istringstream in(text);
    delete ravix::readStdFst(in, "fuzz");
  });
  refusedCleanly([&]() { readAsFetched(blob); });
  refusedCleanly([&]() { ravix::deserializeIVectorStats(blob); });
  refusedCleanly([&]() {
    std::istringstream in(text);
    srgs::parseSmStoreConfig(in, "fuzz.json");
  });
  return 0;
}
