// smc_compile: drives the grammar compiler's procedural interface the way a
// client does. It reads one request (JSON) naming the model sets and SLM
// sets to allocate, the grammars and other inputs of one compile and the
// answers its pronunciation callbacks give, runs the compile, writes the
// model and the metrics JSON, and prints the status and error text.
//
//   smc_compile REQUEST.json
//
// Request members (all optional but "grammars"):
//   "model_sets": [{"id", "model_id", "manifest"}], "slm_sets": [{"id", "manifest"}],
//   "compilation_id" ("smc_compile"), "model_set" ("generic"), "slm_set",
//   "grammars": [{"file", "fst_name", "custom_prons" (file), "normalization",
//                 "slm_model", "grammar_scale", "slm_scale"}],
//   "external_fsts": [{"name", "file"}], "dfms": [{"name", "file"}],
//   "parser_flag", "min_threshold", "max_threshold", "timeout_ms",
//   "pron_provider_mode", "output" (model file), "metrics" (JSON file),
//   "request_pronunciations_result" (the request callback's answer; absent:
//   no callback), "pronunciations" ({word: [pronunciation, ...]}; absent: no
//   get-pronunciations callback), "specialize" (a generic model's file: the
//   request specialises it for "model_set" instead of compiling grammars).
// Paths are taken relative to the current folder.
#include <cstdint>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ravix/util/json.h"
#include "srgs/smc_api.h"

namespace {

constexpr int kUsageError = 64;
constexpr int32_t kAbsent = -1;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The member's text, or `fallback` when it is absent or null.
std::string text(const ravix::Json& object, const std::string& key, const std::string& fallback = "") {
  if (!object.hasMember(key) || object.getMember(key)->isNull()) return fallback;
  return object.getMember(key)->getString();
}

bool present(const ravix::Json& object, const std::string& key) {
  return object.hasMember(key) && !object.getMember(key)->isNull();
}

int32_t integer(const ravix::Json& object, const std::string& key, int32_t fallback) {
  return present(object, key) ? object.getMember(key)->asInt() : fallback;
}

double number(const ravix::Json& object, const std::string& key, double fallback) {
  return present(object, key) ? object.getMember(key)->asDouble() : fallback;
}

ravix::Json::Array array(const ravix::Json& object, const std::string& key) {
  return present(object, key) ? object.getMember(key)->elements() : ravix::Json::Array();
}

SMC_Buffer view(const std::string& bytes) {
  return {bytes.size(), reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data()))};
}

// The scripted answers of the client callbacks; the interface calls them
// on the compile's threads, after the request is read.
struct Script {
  int32_t requestResult = 1;
  std::vector<std::string> words;
  std::vector<std::vector<std::string>> prons;
  std::vector<std::vector<const char*>> pronPointers;
  std::vector<SMC_WordPronunciations> entries;
  SMC_GetPronunciationsResponse response{};
  std::string metricsPath;
};
Script gScript;

int32_t requestPronunciations(const char* id, const char** tokens, int32_t count, int32_t) {
  std::cout << "pronunciations requested for " << id << ":";
  for (int32_t i = 0; i < count; ++i) std::cout << " " << tokens[i];
  std::cout << std::endl;
  return gScript.requestResult;
}

SMC_GetPronunciationsResponse* getPronunciations(const char*) { return &gScript.response; }

void writeMetrics(const char*, const char* json) {
  if (!gScript.metricsPath.empty()) writeFile(gScript.metricsPath, json, std::string(json).size());
}

void logLine(int32_t, const char* levelName, const char* message) {
  std::cerr << levelName << ": " << message << std::endl;
}

void scriptPronunciations(const ravix::Json& request) {
  if (present(request, "request_pronunciations_result")) {
    gScript.requestResult = integer(request, "request_pronunciations_result", 1);
    SMCApi_SetRequestPronunciationsCallback(requestPronunciations);
  }
  if (!present(request, "pronunciations")) return;
  for (const auto& member : request.getMember("pronunciations")->members()) {
    gScript.words.push_back(member.first);
    std::vector<std::string> prons;
    for (const auto& pron : member.second->elements()) prons.push_back(pron->getString());
    gScript.prons.push_back(prons);
  }
  for (const auto& prons : gScript.prons) {
    std::vector<const char*> pointers;
    for (const auto& pron : prons) pointers.push_back(pron.c_str());
    gScript.pronPointers.push_back(pointers);
  }
  for (size_t i = 0; i < gScript.words.size(); ++i) {
    gScript.entries.push_back({gScript.words[i].c_str(), gScript.pronPointers[i].data(),
                               static_cast<uint32_t>(gScript.pronPointers[i].size())});
  }
  gScript.response = {gScript.entries.data(), static_cast<uint32_t>(gScript.entries.size()), 0};
  SMCApi_SetGetPronunciationsCallback(getPronunciations);
}

std::string errorText(const SMC_Buffer& error) {
  return error.data ? std::string(reinterpret_cast<const char*>(error.data)) : std::string();
}

// Allocates the request's model and SLM sets; the first failure ends the run.
int32_t allocate(const ravix::Json& request) {
  for (const auto& set : array(request, "model_sets")) {
    SMC_Buffer error{};
    const std::string id = text(*set, "id");
    const int32_t status = SMC_AllocateResources(id.c_str(), text(*set, "model_id").c_str(),
                                                 text(*set, "manifest").c_str(), &error);
    if (status != SMC_STATUS_SUCCESS) {
      std::cout << "allocate " << id << " status: " << status << "\nerror: " << errorText(error) << std::endl;
      smc_release(&error);
      return status;
    }
  }
  for (const auto& set : array(request, "slm_sets")) {
    SMC_Buffer error{};
    const std::string id = text(*set, "id");
    const int32_t status = SMC_AllocateSLMResources(id.c_str(), text(*set, "manifest").c_str(), &error);
    if (status != SMC_STATUS_SUCCESS) {
      std::cout << "allocate SLM set " << id << " status: " << status << "\nerror: " << errorText(error) << std::endl;
      smc_release(&error);
      return status;
    }
  }
  return SMC_STATUS_SUCCESS;
}

void deallocate(const ravix::Json& request) {
  for (const auto& set : array(request, "slm_sets")) SMC_DeallocateSLMResources(text(*set, "id").c_str());
  for (const auto& set : array(request, "model_sets")) SMC_DeallocateResources(text(*set, "id").c_str());
}

// The specialisation of a generic model with the compile request's ids,
// thresholds, time-out and buffers.
int32_t specialize(const SMC_CompilationParameters& compile, const std::string& genericModelPath) {
  SMC_SpecializationParameters parameters{};
  initialize_specialization_parameters(&parameters);
  parameters.compilationId = compile.compilationId;
  parameters.genericModelPath = genericModelPath.c_str();
  parameters.modelSetId = compile.modelSetId;
  parameters.outputSupplementalModel = compile.outputSupplementalModel;
  parameters.errorMessage = compile.errorMessage;
  parameters.pronFstMinThreshold = compile.pronFstMinThreshold;
  parameters.pronFstMaxThreshold = compile.pronFstMaxThreshold;
  parameters.timeoutMs = compile.timeoutMs;
  return smc_specialize_supplemental_model(&parameters);
}

int run(const std::string& requestPath) {
  const auto request = ravix::Json::parse(readFile(requestPath));
  if (!request || !request->isObject()) throw std::runtime_error("the request is no JSON object");
  SMCApi_SetLoggingCallback(logLine);
  SMCApi_SetMetricsCallback(writeMetrics);
  gScript.metricsPath = text(*request, "metrics");
  scriptPronunciations(*request);
  const int32_t allocated = allocate(*request);
  if (allocated != SMC_STATUS_SUCCESS) return allocated;

  // Every byte string and text the records point into lives here until the
  // compile has returned.
  std::deque<std::string> keep;
  const auto kept = [&keep](std::string value) -> const std::string& {
    keep.push_back(std::move(value));
    return keep.back();
  };
  const auto grammars = array(*request, "grammars");
  const auto externals = array(*request, "external_fsts");
  const auto dfms = array(*request, "dfms");

  std::vector<SMC_Grxml> grammarRecords;
  for (const auto& grammar : grammars) {
    SMC_Grxml record{};
    record.grxml = view(kept(readFile(text(*grammar, "file"))));
    record.fstName = kept(text(*grammar, "fst_name")).c_str();
    if (present(*grammar, "custom_prons")) record.customProns = view(kept(readFile(text(*grammar, "custom_prons"))));
    record.normalizationType = integer(*grammar, "normalization", 0);
    record.slmModelName = present(*grammar, "slm_model") ? kept(text(*grammar, "slm_model")).c_str() : nullptr;
    record.grammarScale = number(*grammar, "grammar_scale", 1.0);
    record.slmScale = number(*grammar, "slm_scale", 1.0);
    grammarRecords.push_back(record);
  }
  std::vector<SMC_ExternalFst> externalRecords;
  for (const auto& external : externals) {
    const char* name = kept(text(*external, "name")).c_str();
    externalRecords.push_back({name, view(kept(readFile(text(*external, "file"))))});
  }
  std::vector<SMC_Dfm> dfmRecords;
  for (const auto& dfm : dfms) {
    const SMC_Buffer bytes = view(kept(readFile(text(*dfm, "file"))));
    dfmRecords.push_back({bytes, kept(text(*dfm, "name")).c_str()});
  }

  SMC_CompilationParameters parameters{};
  initialize_compilation_parameters(&parameters);
  SMC_Buffer model{};
  SMC_Buffer error{};
  const std::string& compilationId = kept(text(*request, "compilation_id", "smc_compile"));
  const std::string& modelSet = kept(text(*request, "model_set", "generic"));
  parameters.compilationId = compilationId.c_str();
  parameters.modelSetId = modelSet.c_str();
  parameters.grxmlsArr = grammarRecords.data();
  parameters.grxmlsCount = static_cast<int32_t>(grammarRecords.size());
  parameters.externalFstsArr = externalRecords.data();
  parameters.externalFstsCount = static_cast<int32_t>(externalRecords.size());
  parameters.dfmsArr = dfmRecords.data();
  parameters.dfmsCount = static_cast<int32_t>(dfmRecords.size());
  if (present(*request, "slm_set")) parameters.slmModelSetId = kept(text(*request, "slm_set")).c_str();
  if (present(*request, "pron_provider_mode")) {
    parameters.pronProviderMode = kept(text(*request, "pron_provider_mode")).c_str();
  }
  parameters.parserFlag = integer(*request, "parser_flag", 0);
  parameters.pronFstMinThreshold = integer(*request, "min_threshold", kAbsent);
  parameters.pronFstMaxThreshold = integer(*request, "max_threshold", kAbsent);
  parameters.timeoutMs = integer(*request, "timeout_ms", kAbsent);
  parameters.outputSupplementalModel = &model;
  parameters.errorMessage = &error;

  const int32_t status = present(*request, "specialize")
                             ? specialize(parameters, kept(text(*request, "specialize")))
                             : smc_compile_and_assemble_supplemental_model(&parameters);
  std::cout << "status: " << status << std::endl;
  if (status != SMC_STATUS_SUCCESS) std::cout << "error: " << errorText(error) << std::endl;
  if (status == SMC_STATUS_SUCCESS && present(*request, "output")) {
    writeFile(text(*request, "output"), model.data, model.size);
  }
  smc_release(&model);
  smc_release(&error);
  deallocate(*request);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: smc_compile REQUEST.json" << std::endl;
    return kUsageError;
  }
  try {
    return run(argv[1]);
  } catch (const std::exception& error) {
    std::cerr << "smc_compile: " << error.what() << std::endl;
    return kUsageError;
  }
}
