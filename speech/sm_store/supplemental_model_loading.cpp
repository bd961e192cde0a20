/*
 * Asks the client for supplemental models by ID and turns the blobs it returns into loaded models.
 * loadSupplementalModels drives the steps: askClient fetches, checkAnswer compares the list
 * lengths, then each namespace is cleaned before loadOne parses its blob. Lists that do not match
 * throw and end the load, whereas one bad blob is logged and counted while the rest still load.
 * Callback time and failure count are left on the recognition context.
 */
#include "ravix/sm_store/supplemental_model_loading.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>
#include <stdexcept>

#include "ravix/util/clocks.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

// The recogniser that only vets a model set asks no client.
const char* const kVettingRecognizerPrefix = "dummy_for_vetting_Recognizer";
// Namespaces may not carry the delimiters of supplemental FST names.
const char* const kRestrictedDelimiters = ":/";
// Must stay outside kRestrictedDelimiters, or a cleaned namespace would still hold a delimiter.
constexpr char kDelimiterReplacement = '|';

// Parallel lists joined by index. The IDs are those the client returned, which may be fewer than
// were asked for, and namespaces may be empty as a whole.
struct ClientAnswer {
  std::vector<std::string> ids;
  std::vector<std::string> namespaces;
  std::vector<std::vector<uint8_t>> blobs;
};

std::string quotedModelText(const std::string& text) { return "\"" + text + "\""; }

ClientAnswer askClient(RecognitionContext& context, const std::vector<std::string>& ids,
                       const SupplementalModelCompatibility& compatibility) {
  ClientAnswer answer;
  // The empty answer passes checkAnswer and loads nothing, so a vetting run ends with zero
  // failures and no callback time set.
  if (isVettingRecognition(context)) return answer;
  util::Stopwatch stopwatch(true);
  SupplementalModelCompatibilityInfo asked;
  asked.major = compatibility.supplementalModel.major;
  asked.minor = compatibility.supplementalModel.minor;
  context.makeSupplementalModelCallback(ids, asked, answer.ids, answer.namespaces, answer.blobs);
  // Taken before the search below, so that only the callback is timed.
  context.setSupplementalCallbackMsec(stopwatch.elapsedMsec());
  for (const std::string& id : ids) {
    // An ID left out of the answer is only logged; it does not count as a load failure.
    if (std::find(answer.ids.begin(), answer.ids.end(), id) != answer.ids.end()) continue;
    util::logMessage(util::LOG_DEBUG, "Client returned no supplemental model for ID " + id);
  }
  return answer;
}

// Lets the loading loop use one index for all lists. Two IDs with two blobs pass with zero or two
// namespaces, but throw with one.
void checkAnswer(const ClientAnswer& answer) {
  const std::string blobs = std::to_string(answer.blobs.size());
  if (answer.blobs.size() != answer.ids.size()) {
    throw std::invalid_argument("Each supplemental blob must have a corresponding ID. " +
                                std::to_string(answer.ids.size()) + " != " + blobs);
  }
  if (!answer.namespaces.empty() && answer.namespaces.size() != answer.ids.size()) {
    throw std::invalid_argument("Each supplemental blob must have a corresponding namespace (if provided). " +
                                std::to_string(answer.namespaces.size()) + " != " + blobs);
  }
}

std::string partsText(const std::string& kind, const std::string& label, size_t bytes, size_t parts) {
  return kind + label + " of " + std::to_string(bytes) + " bytes, containing " + std::to_string(parts) + " parts.";
}

// Loads one blob into the result; false for a blob that failed.
bool loadOne(const std::string& id, const std::string& ns, const std::vector<uint8_t>& blob,
             const SupplementalModelCompatibility& compatibility, LoadedSupplementalModels& loaded) {
  const std::string label = ns.empty() ? "" : " (namespace " + ns + ")";
  // An empty blob means the client has nothing for this ID, so it is no failure.
  if (blob.empty()) {
    util::logMessage(util::LOG_DEBUG, "Client returned no supplemental model for ID " + id + label);
    return true;
  }
  try {
    // The archive takes its size as an int, so a larger blob would not survive the cast. Throwing
    // inside the try makes it one more counted failure.
    if (blob.size() > static_cast<size_t>(INT32_MAX)) throw std::runtime_error("Supplemental blob too large");
    const PdcArchive archive(blob.data(), static_cast<int>(blob.size()), ns);
    const std::string& type = archive.engineCompatibility().contentType;
    if (type == SupplementalModel::MODEL_TYPE) {
      auto model = boost::make_shared<SupplementalModel>(archive, compatibility.supplementalModel);
      model->setId(id);
      model->setNamespace(ns);
      // Added only after parsing and both setters succeed, so a blob that throws there leaves no
      // partial entry.
      loaded.supplementalModels.push_back(model);
      util::logMessage(util::LOG_DEBUG, partsText("Received supplemental model " + id, label, blob.size(),
                                                  archive.files().size()));
    } else if (type == SelfDescSupplementalModel::MODEL_TYPE) {
      loaded.selfDescSupplementalModels.push_back(
          boost::make_shared<SelfDescSupplementalModel>(archive, compatibility.selfDescSupplementalModel));
      util::logMessage(util::LOG_DEBUG, partsText("Received self-describing supplemental model " + id, label,
                                                  blob.size(), archive.files().size()));
    }
    // Also reached for an archive of any other content type, which adds nothing and is not
    // counted.
    return true;
  } catch (const std::exception& e) {
    util::logMessage(util::LOG_ERROR, "Error during loading of supplemental model " + id + label + ": " + e.what());
  } catch (...) {
    util::logMessage(util::LOG_ERROR, "Error during loading of supplemental model " + id + label);
  }
  return false;
}

}  // namespace

bool isVettingRecognition(const RecognitionContext& context) {
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  return context.getRecognitionId(false).rfind(kVettingRecognizerPrefix, 0) == 0;
}

// Each delimiter is replaced one for one, so "a:b/c" becomes "a|b|c". Different names can end up
// equal: "a:b" and "a/b" both give "a|b".
std::string cleanSupplementalNamespace(const std::string& given, const std::string& id) {
  if (given.find_first_of(kRestrictedDelimiters) == std::string::npos) return given;
  std::string cleaned = given;
  std::replace_if(
      cleaned.begin(), cleaned.end(), [](char c) { return std::strchr(kRestrictedDelimiters, c) != nullptr; },
      kDelimiterReplacement);
  util::logMessage(util::LOG_ERROR, "Found a restricted delimiter in the supplemental model namespace " +
                                        quotedModelText(given) + " provided for " + quotedModelText(id) +
                                        ", the namespace has been replaced with " + quotedModelText(cleaned));
  return cleaned;
}

std::unique_ptr<LoadedSupplementalModels> loadSupplementalModels(const std::shared_ptr<RecognitionContext>& context,
                                                                 const std::vector<std::string>& ids,
                                                                 const SupplementalModelCompatibility& compatibility) {
  if (!context) throw std::invalid_argument("Supplemental models need a recognition context");
  const ClientAnswer answer = askClient(*context, ids, compatibility);
  checkAnswer(answer);
  auto loaded = std::make_unique<LoadedSupplementalModels>();
  uint64_t failures = 0;
  for (size_t i = 0; i < answer.ids.size(); ++i) {
    const std::string& id = answer.ids[i];
    const std::string ns = answer.namespaces.empty() ? "" : cleanSupplementalNamespace(answer.namespaces[i], id);
    if (!loadOne(id, ns, answer.blobs[i], compatibility, *loaded)) ++failures;
  }
  // Written even when zero, but not reached if the answer's list lengths were refused.
  context->setSupplementalLoadFailures(failures);
  return loaded;
}

}  // namespace ravix
