/*
 * Supplies the steps around a compile that do not depend on grammar parsing: refusing
 * contradictory input, deciding on pronunciation replacement, sorting a generic model's artifacts
 * by name, and reading the request's external FSTs and DFMs. The two reading steps time themselves
 * and append their duration to the caller's metrics.
 */
#include "srgs/sm_compile_manager.h"

#include <boost/algorithm/string/predicate.hpp>

#include "ravix/fstext/fst_loading.h"
#include "ravix/system/blob_streams.h"
#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace srgs {

namespace {
constexpr const char* kSmCompileManagerSource = "grxmlparser/sm_compile_manager";
constexpr int kExclusivityLine = 80;
constexpr int kEmptyNameLine = 42;
constexpr int kVectorFstLine = 47;
}  // namespace

// Throws only when both inputs are given; having neither passes here.
void checkCompileOrSpecialize(const SMC_Grxml* grammars, const char* genericModelPath) {
  if (grammars && genericModelPath) {
    ravix::throwRuntimeErrorAt(
        "Attempted to both compile GRXMLs and specialize a generic supplemental model at the same time, can only "
        "specify one or the other.",
        kSmCompileManagerSource, kExclusivityLine);
  }
}

// Without a minimum nothing is replaced, whatever the maximum says. With minimum 10 and maximum
// 100, a count of 10 gives {false, false}, 11 gives {true, false} and 100 gives {false, true}, so
// both bounds lie outside the range that replaces.
PronReplacementDecision decidePronReplacement(int64_t maxReferenced, boost::optional<int64_t> minimum,
                                              boost::optional<int64_t> maximum) {
  if (!minimum || maxReferenced <= *minimum) return {false, false};
  if (maximum && maxReferenced >= *maximum) return {false, true};
  return {true, false};
}

GenericArtifact classifyGenericArtifact(const std::string& name) {
  if (name == "common_symbols.txt") return GenericArtifact::Skipped;
  // Tested before the prefixes, so "oov/x.dfm" is a Dfm and is not refused. This suffix ignores
  // case while ".fst" below does not: "A.DFM" is a Dfm, "a.FST" is Unknown.
  if (boost::algorithm::iends_with(name, ".dfm")) return GenericArtifact::Dfm;
  if (boost::algorithm::starts_with(name, "oov/") || boost::algorithm::starts_with(name, "custom_prons/")) {
    throw UserErrorException("Supplemental model contains a static model specific artifact \"" + name +
                             "\", can only specialize generic models");
  }
  if (boost::algorithm::ends_with(name, ".fst")) return GenericArtifact::Fst;
  return GenericArtifact::Unknown;
}

std::map<std::string, FstPtr> readExternalFsts(const SMC_ExternalFst* entries, int32_t count,
                                               std::vector<CompileMetric>& metrics) {
  ravix::util::logMessage(ravix::util::LOG_INFO, "Reading external fsts starts");
  ravix::util::Stopwatch watch(true);
  std::map<std::string, FstPtr> fsts;
  for (int32_t i = 0; i < count; ++i) {
    const SMC_ExternalFst& entry = entries[i];
    const std::string name = entry.fstName ? entry.fstName : "";
    if (name.empty())
      ravix::throwRuntimeErrorAt("assertion \"!fstName.empty()\" failed", kSmCompileManagerSource, kEmptyNameLine);
    const uint8_t* begin = entry.fst.data;
    // Null data becomes an empty range, whatever size the entry states, and readFst has to deal
    // with the empty stream.
    ravix::BlobIStream in(begin, begin ? begin + entry.fst.size : begin);
    const auto read = ravix::readFst(in, name, "no_precompute", "", "<unspecified>", fst::FstReadOptions::READ);
    // The reader returns a general FST; only the concrete vector type is accepted, and another
    // type fails the whole read.
    const auto* vector = dynamic_cast<const fst::StdVectorFst*>(read.get());
    if (!vector)
      ravix::throwRuntimeErrorAt("assertion \"externalVectorFst\" failed", kSmCompileManagerSource, kVectorFstLine);
    // Stores a copy, so the map does not depend on the object the reader returned. A repeated name
    // replaces the earlier entry.
    fsts[name] = std::make_shared<fst::StdVectorFst>(*vector);
  }
  const auto elapsed = static_cast<int64_t>(watch.elapsedMsec());
  ravix::util::logMessage(ravix::util::LOG_INFO, "Read " + std::to_string(count < 0 ? 0 : count) +
                                                     " external fsts in " + std::to_string(elapsed) + " msec");
  metrics.push_back({"time_to_read_external_fsts_msec", elapsed});
  return fsts;
}

// The DFMs are handled in request order, and each call receives the same symbol table and key
// assigner, so symbols added for one DFM are already there for the next.
void processRequestDfms(SupplementalModelCompiler& compiler, const SMC_Dfm* dfms, int32_t count,
                        fst::SymbolTable& common, fst::NonterminalKeyAssigner& nonterminals,
                        std::vector<CompileMetric>& metrics) {
  ravix::util::logMessage(ravix::util::LOG_INFO, "Processing dfms starts");
  ravix::util::Stopwatch phase(true);
  for (int32_t i = 0; i < count; ++i) {
    // Times a single DFM for the debug log; the outer stopwatch covers the loop and supplies the
    // metric.
    ravix::util::Stopwatch one(true);
    const std::string name = dfms[i].dfmName ? dfms[i].dfmName : "";
    const uint8_t* begin = dfms[i].dfm.data;
    const std::vector<unsigned char> bytes(begin, begin ? begin + dfms[i].dfm.size : begin);
    compiler.processDfm(name, bytes, common, nonterminals);
    ravix::util::logMessage(ravix::util::LOG_DEBUG,
                            "Processed " + name + " in " + std::to_string(one.elapsedMsec()) + " msec");
  }
  const auto elapsed = static_cast<int64_t>(phase.elapsedMsec());
  ravix::util::logMessage(ravix::util::LOG_INFO, "Processed " + std::to_string(count < 0 ? 0 : count) + " DFMs in " +
                                                     std::to_string(elapsed) + " msec");
  metrics.push_back({"time_to_process_dfms_msec", elapsed});
}

}  // namespace srgs
