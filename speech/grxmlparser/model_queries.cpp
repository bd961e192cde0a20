/*
 * Answers requests about a model set without compiling anything: its compatibility version, the
 * hash of its configuration, whether finished models load against it and whether a word may be
 * used, and it also allocates and frees model sets. The exported functions check their strings
 * with requireString and then branch on isGenericModelSet, so a generic id never needs an
 * allocated set. Other ids go to the registry, and the queries read the configuration and symbol
 * tables they find there. The two functions that return records run inside queried, the integer
 * ones inside detail::guarded.
 */
#include "srgs/model_queries.h"

#include <algorithm>
#include <set>
#include <vector>
#include <sstream>
#include <string>

#include "ravix/config/config_set.h"
#include "ravix/models/reconciliation_model.h"
#include "ravix/sm_store/supplemental_model.h"
#include "ravix/util/engine_utils.h"
#include "ravix/util/hash_calculator.h"
#include "smc_status.h"
#include "srgs/smc_api.h"
#include "srgs/smc_registry.h"

namespace srgs {

// Builds one text line per compiler key, in the order compilerKeySet gives them, and takes the MD5
// of the whole text. A change to that order or to the line format therefore changes the hash of an
// unchanged configuration.
uint64_t configurationHash(const ravix::ConfigSet& config) {
  std::string text;
  for (const auto& key : compilerKeySet()) {
    // Left out of the text, so two configurations that differ only in this key get the same hash.
    if (key == "search.decoder_type") continue;
    const auto param = config.getParam(key);
    if (param->paramType() == ravix::FILEPATH) {
      const std::string path = param->paramAsFilepath();
      // A file counts by the MD5 of its content and not by its path: moving it keeps the hash,
      // editing it changes the hash. An empty path adds the key with nothing after the equals
      // sign, and no file is read.
      text += key + " = " + (path.empty() ? std::string() : ravix::util::computeFileMd5(path)) + "\n";
    } else {
      text += param->assignmentText() + "\n";
    }
  }
  std::istringstream stream(text);
  const std::string digest = ravix::util::computeStreamMd5(stream);
  constexpr size_t kHexDigits = 16;
  // Sixteen hex digits are 64 bits, so the first half of the 32-digit MD5 fills the result
  // exactly. A digest starting with 00000000000000ff gives 255.
  return std::stoull(digest.substr(0, kHexDigits), nullptr, 16);
}

namespace {

// The result refers to the configuration the model points to, so the model set must be kept alive
// for as long as the reference is used.
const ravix::ConfigSet& configOf(const SmcModel& model) {
  if (!model.configSet) throw std::runtime_error("the model set has no configuration");
  return *model.configSet;
}

// The two record-returning queries report every failure as a zeroed
// record with status 2.
template <class Record, class Body>
Record queried(const char* function, Body&& body) {
  // Record is named by the caller, Body is deduced. Record must have a status member and give
  // zeros when value-initialised.
  Record record{};
  try {
    record = body();
  } catch (const std::exception& error) {
    // These functions have no error buffer among their parameters, so the message goes to
    // reportFailure alone and the caller sees just the status.
    detail::reportFailure(SMC_STATUS_FAILURE, error.what(), function, nullptr);
    record = Record{};
    record.status = SMC_STATUS_FAILURE;
  } catch (...) {
    detail::reportFailure(SMC_STATUS_FAILURE, "unhandled and unknown C++ exception", function, nullptr);
    record = Record{};
    record.status = SMC_STATUS_FAILURE;
  }
  return record;
}

// Each model must load as a supplemental model of the set's id (a generic
// set's is 1.1); a model that does not is the caller's error.
void validateCompiledModels(const std::string& modelSetId, int32_t count, SMC_Buffer* const* models) {
  // The starting value 1.1 stays for a generic set. Another set replaces it with the pair parsed
  // from its own configuration, so "2.3" would expect major 2 and minor 3.
  ravix::ModelCompatibilityInfo expected(1, 1);
  if (!isGenericModelSet(modelSetId)) {
    const auto version = ravix::parseVersionString(configOf(*findModelSet(modelSetId)).getString("versioning.sm-mcid"));
    expected = ravix::ModelCompatibilityInfo(static_cast<long long>(version.first), static_cast<long long>(version.second));
  }
  // A count of zero or less skips the loop, and the validation succeeds without looking at the
  // array.
  for (int32_t i = 0; i < count; ++i) {
    // A null array is reported like a null entry, as index 0. This is an invalid_argument, not the
    // UserErrorException used for a model that fails to load.
    if (!models || !models[i]) throw std::invalid_argument("null compiled model " + std::to_string(i));
    const SMC_Buffer& buffer = *models[i];
    // With a null data pointer the stated size is ignored and the model is tried as zero bytes.
    const std::vector<unsigned char> bytes(buffer.data, buffer.data + (buffer.data ? buffer.size : 0));
    try {
      // Built only because its constructor throws on bytes it cannot accept; the object is dropped
      // at once. The first model that fails ends the loop.
      ravix::SupplementalModel loaded(bytes, expected);
    } catch (const std::exception& error) {
      throw UserErrorException(error.what());
    }
  }
}

// Whether a client may use the token in a grammar: known to both tables,
// or spelt by the G2P with phones the vocabulary holds.
void vetToken(const std::string& token, const std::string& modelSetId, bool allowG2p) {
  const auto model = findModelSet(modelSetId);
  const auto settings = ravix::getSupplementalModelCompilerConfig(configOf(*model));
  // The word must be in both tables. One found in the output table alone still has to pass the G2P
  // branch below.
  if (model->outputTable->Find(token) != fst::kNoSymbol && model->vocabularyTable->Find(token) != fst::kNoSymbol) return;
  if (!allowG2p || settings.g2p.type == "none" || !model->g2pPronProvider) {
    throw UserErrorException("Token is not found in the static model lexicon: " + token);
  }
  const auto prons = model->g2pPronProvider->provide(token);
  if (prons.empty()) throw UserErrorException("Unable to generate prons for token: " + token);
  // A set, so a phone missing from several pronunciations is named once and the message lists the
  // phones in sorted order.
  std::set<std::string> missing;
  // Each generated pronunciation has to be covered, not just one. If "k ae t" is fully known but
  // "k a t" needs an unknown "a", the token is refused with "a" in the message.
  for (const auto& pron : prons) {
    std::vector<std::string> phones;
    splitSymbolsSafely(pron, " ", phones);
    for (const auto& phone : phones) {
      if (model->vocabularyTable->Find(phone) == fst::kNoSymbol) missing.insert(phone);
    }
  }
  if (missing.empty()) return;
  std::string text = "G2P generated phones are not in the static model lexicon:";
  for (const auto& phone : missing) text += " " + phone;
  throw UserErrorException(text);
}

}  // namespace
}  // namespace srgs

extern "C" {

SMC_CompatibilityInfo SMC_GetCompatibilityInfo(SMC_String modelSetId) {
  return srgs::queried<SMC_CompatibilityInfo>("SMC_GetCompatibilityInfo", [&] {
    const std::string id = srgs::detail::requireString(modelSetId);
    // The 1, 1 pair is the generic answer. For another set only major and minor are overwritten,
    // while the format version stays the same constant.
    SMC_CompatibilityInfo info{SMC_STATUS_SUCCESS, srgs::kSupplementalModelFormatVersion, 1, 1};
    if (srgs::isGenericModelSet(id)) return info;
    const auto model = srgs::findModelSet(id);
    const auto version = ravix::parseVersionString(srgs::configOf(*model).getString("versioning.sm-mcid"));
    info.major = version.first;
    info.minor = version.second;
    return info;
  });
}

SMC_HashResult SMC_GetHash(SMC_String modelSetId) {
  return srgs::queried<SMC_HashResult>("SMC_GetHash", [&] {
    const std::string id = srgs::detail::requireString(modelSetId);
    if (srgs::isGenericModelSet(id)) return SMC_HashResult{SMC_STATUS_SUCCESS, srgs::kGenericModelSetHash};
    const auto model = srgs::findModelSet(id);
    // Computed anew on each call, which includes reading the configured files; the generic branch
    // above returns a constant instead.
    return SMC_HashResult{SMC_STATUS_SUCCESS, srgs::configurationHash(srgs::configOf(*model))};
  });
}

int32_t smc_validate_compiled_model(SMC_String validationId, int32_t count, SMC_Buffer* const* models,
                                    SMC_String modelSetId) {
  return srgs::detail::guarded("smc_validate_compiled_model", nullptr, [&] {
    const std::string id = srgs::detail::requireString(validationId);
    const std::string setId = srgs::detail::requireString(modelSetId);
    srgs::validateCompiledModels(setId, count, models);
    // The validation id serves only this log line. A negative count is logged as 0, matching the
    // loop that did not run.
    srgs::smcLog(ravix::util::LOG_INFO,
                 "validation ID: " + id + ", Successfully validated " + std::to_string(std::max(count, 0)) + " models");
    return SMC_STATUS_SUCCESS;
  });
}

int32_t smc_vet_token(SMC_String token, SMC_String modelSetId, int32_t allowG2p) {
  return srgs::detail::guarded("smc_vet_token", nullptr, [&] {
    const std::string word = srgs::detail::requireString(token);
    const std::string id = srgs::detail::requireString(modelSetId);
    // For a generic set the word is accepted without a lexicon check, once both strings have
    // passed requireString.
    if (!srgs::isGenericModelSet(id)) srgs::vetToken(word, id, allowG2p != 0);
    return SMC_STATUS_SUCCESS;
  });
}

int32_t SMC_AllocateResources(SMC_String modelSetId, SMC_String modelId, SMC_String manifestPath,
                              SMC_Buffer* errorMessage) {
  srgs::detail::clearBuffer(errorMessage);
  return srgs::detail::guarded("SMC_AllocateResources", errorMessage, [&] {
    const std::string id = srgs::detail::requireString(modelSetId);
    // Returns before modelId and manifestPath are looked at, so a generic set may be allocated
    // without them.
    if (srgs::isGenericModelSet(id)) return SMC_STATUS_SUCCESS;
    const std::string model = srgs::detail::requireString(modelId);
    srgs::allocateModelSet(id, model, srgs::detail::requireString(manifestPath));
    return SMC_STATUS_SUCCESS;
  });
}

int32_t SMC_DeallocateResources(SMC_String modelSetId) {
  return srgs::detail::guarded("SMC_DeallocateResources", nullptr, [&] {
    const std::string id = srgs::detail::requireString(modelSetId);
    if (!srgs::isGenericModelSet(id)) srgs::deallocateModelSet(id);
    return SMC_STATUS_SUCCESS;
  });
}

}  // extern "C"
