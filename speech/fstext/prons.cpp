/*
 * Keeps the pronunciations of words and turns them into lexicons for Kaldi's word alignment, and
 * maps words to the paths of their stored files. PronsDict is filled from text, by callers, or
 * from registered sources when a word has no pronunciation yet. Its maps are guarded by a shared
 * mutex, so lookups can run side by side while changes run alone. buildLexiconInfo makes the base
 * lexicon, and the dynamic lexicons put runtime OOV symbols or custom words on top of that base.
 */
#include "ravix/fstext/prons.h"

#include <fst/symbol-table.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "ravix/fstext/dynamic_lexicon_info.h"
#include "ravix/fstext/label_providers.h"
#include "ravix/fstext/runtime_symbol_table.h"
#include "ravix/sm_store/stored_key_file_name.h"
#include "ravix/util/engine_utils.h"
#include "ravix/util/logging.h"

namespace srgs {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Splits at runs of blanks and never yields an empty token: a line of blanks gives an empty list.
std::vector<std::string> tokensOf(const std::string& line) {
  std::vector<std::string> tokens;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && isBlank(line[at])) ++at;
    const size_t start = at;
    while (at < line.size() && !isBlank(line[at])) ++at;
    if (at > start) tokens.push_back(line.substr(start, at - start));
  }
  return tokens;
}

using Entries = PronsDict::Lexicon;

// The pronunciations an OOV symbol of the runtime table aligns with; none
// for a type that is no OOV token.
bool oovPronunciations(const PronsDict& dict, int64_t key, const std::string& text, uint8_t type,
                       std::vector<Pronunciation>* prons) {
  if (type == PARTIAL_OOV_TOKEN) {
    // One empty pronunciation, not an empty list: the symbol still gets a lexicon entry, one
    // without phones.
    prons->assign(1, Pronunciation());
    return true;
  }
  if (type != COMPLETE_OOV_TOKEN) {
    ravix::util::logMessage(ravix::util::LOG_INFO,
                            "Unexpected symbol type '" + symbolTypeName(type) + "' encountered in OOV symbols!");
    return false;
  }
  if (dict.getPronunciations(text, *prons)) return true;
  const std::string tail = " with label " + std::to_string(key) + " found in lattice. Using empty pronunciation.";
  ravix::util::logRedactedMessage(ravix::util::LOG_WARN, "Couldn't obtain pronunciation for OOV \"" + text + "\"" + tail,
                                  "Couldn't obtain pronunciation for OOV" + tail);
  prons->assign(1, Pronunciation());
  return true;
}

}  // namespace

PronProvider::~PronProvider() = default;

// Gives one text per pronunciation, with phone names separated by single spaces; the labels are
// dropped.
std::vector<std::string> PronProvider::provide(const std::string& token) {
  std::vector<std::string> texts;
  for (const auto& pron : getPronunciations(token)) {
    std::string text;
    for (const auto& phone : pron) text += (text.empty() ? "" : " ") + phone.first;
    texts.push_back(std::move(text));
  }
  return texts;
}
StoredPronSource::~StoredPronSource() = default;

PronsDict::PronsDict() = default;
PronsDict::~PronsDict() = default;

// Each line holds a word followed by its phones, and the suffix is added to each phone before it
// is checked and labelled. Repeated lines for a word add further pronunciations, and a word alone
// on its line gets an empty one.
PronsDict::PronsDict(std::istream& in, const boost::shared_ptr<LabelProvider>& labels,
                     const boost::shared_ptr<TokenChecker>& checker, const std::string& phoneSuffix) {
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> tokens = tokensOf(line);
    if (tokens.empty()) continue;
    Pronunciation pron;
    pron.reserve(tokens.size() - 1);
    for (size_t i = 1; i < tokens.size(); ++i) {
      const std::string symbol = tokens[i] + phoneSuffix;
      // Must come before getLabel, because some providers add an unknown symbol to their table
      // instead of refusing it.
      if (!checker->isValidToken(symbol)) {
        throw std::runtime_error("PronsDict: Input Token '" + symbol + "' not found in symbol table.");
      }
      pron.emplace_back(symbol, static_cast<int32_t>(labels->getLabel(symbol)));
    }
    dict_[tokens[0]].push_back(std::move(pron));
  }
  removeDuplicates();
}

// std::unique drops only neighbouring duplicates, hence the sort. Pronunciations therefore don't
// stay in the order they were added.
void PronsDict::sortUnique(std::vector<Pronunciation>& prons) {
  std::sort(prons.begin(), prons.end());
  prons.erase(std::unique(prons.begin(), prons.end()), prons.end());
}

// Appends to out without clearing it. Stored pronunciations are used if there are any; otherwise
// the sources are asked and what they find is stored for later calls.
bool PronsDict::getPronunciations(const std::string& word, std::vector<Pronunciation>& out) const {
  std::vector<Pronunciation> found;
  bool known = false;
  bool asked = false;
  {
    boost::shared_lock<boost::shared_mutex> lock(mutex_);
    const auto entry = dict_.find(word);
    known = entry != dict_.end();
    if (known) found = entry->second;
    if (found.empty()) {
      asked = true;
      // Sources run under the shared lock, so a source must not change this same dictionary: it
      // would wait for a lock its own thread is holding.
      for (const auto& source : sources_) source(word, found);
    }
  }
  if (asked && !found.empty()) {
    // The shared lock was released at the end of the block above; asking for the exclusive one
    // while still holding it would deadlock.
    std::unique_lock<boost::shared_mutex> lock(mutex_);
    auto& list = dict_[word];
    // Another thread may have stored the word between the two locks, so the results are merged and
    // the merged list is returned.
    list.insert(list.end(), found.begin(), found.end());
    sortUnique(list);
    out.insert(out.end(), list.begin(), list.end());
    return true;
  }
  out.insert(out.end(), found.begin(), found.end());
  // A word stored with an empty list counts as known: the result is true although nothing was
  // appended.
  return known;
}

void PronsDict::addPronunciations(const std::string& word, const std::vector<Pronunciation>& prons) {
  std::unique_lock<boost::shared_mutex> lock(mutex_);
  auto& list = dict_[word];
  list.insert(list.end(), prons.begin(), prons.end());
  sortUnique(list);
}

void PronsDict::removeDuplicates() {
  std::unique_lock<boost::shared_mutex> lock(mutex_);
  for (auto& entry : dict_) sortUnique(entry.second);
}

void PronsDict::addSource(Source source) {
  std::unique_lock<boost::shared_mutex> lock(mutex_);
  sources_.push_back(std::move(source));
}

void PronsDict::insertPhoneLabelsIntoLexiconEntry(std::vector<int32_t>& entry, const Pronunciation& pron) {
  for (const auto& phone : pron) entry.push_back(phone.second);
}

void PronsDict::insertPhoneLabelsIntoLexicon(Lexicon& lexicon, int32_t wordLabel,
                                             const std::vector<Pronunciation>& prons) {
  for (const auto& pron : prons) {
    // An entry starts with the word label twice, as Kaldi's lexicon format expects, followed by
    // the phones: word 7 with phones 3 and 5 gives {7, 7, 3, 5}.
    std::vector<int32_t> entry{wordLabel, wordLabel};
    insertPhoneLabelsIntoLexiconEntry(entry, pron);
    lexicon.push_back(std::move(entry));
  }
}

boost::shared_ptr<const kaldi::WordAlignLatticeLexiconInfo> PronsDict::buildLexiconInfo(
    const fst::SymbolTable& words, const ravix::Id2phone& phones, const std::vector<std::string>& epsilonWords) const {
  Lexicon lexicon;
  {
    boost::shared_lock<boost::shared_mutex> lock(mutex_);
    for (const auto& entry : dict_) {
      // Epsilon words keep label 0 and so align as no word, whether or not the table knows them.
      // Other words missing from the table are left out.
      int64_t label = 0;
      if (std::find(epsilonWords.begin(), epsilonWords.end(), entry.first) == epsilonWords.end()) {
        label = words.Find(entry.first);
        if (label == fst::kNoSymbol) continue;
      }
      insertPhoneLabelsIntoLexicon(lexicon, static_cast<int32_t>(label), entry.second);
    }
  }
  // Every phone may align as no word. Lexicon phones start at 1: the
  // table's epsilon (0) is no phone of any lattice.
  for (const auto& phone : phones.phones()) {
    if (phone.first >= 1) lexicon.push_back({0, 0, phone.first});
  }
  return boost::make_shared<const kaldi::WordAlignLatticeLexiconInfo>(lexicon);
}

// Only the custom words go into the new lexicon; the base is passed by address instead of being
// merged in.
boost::shared_ptr<const kaldi::DynamicWordAlignLatticeLexiconInfo> PronsDict::addCustomPronsToLexicon(
    const kaldi::WordAlignLatticeLexiconInfo& base, const LabelledPronunciations& custom) {
  Lexicon lexicon;
  for (const auto& word : custom) insertPhoneLabelsIntoLexicon(lexicon, word.first, word.second);
  return boost::make_shared<const kaldi::DynamicWordAlignLatticeLexiconInfo>(lexicon, &base);
}

boost::shared_ptr<const kaldi::DynamicWordAlignLatticeLexiconInfo> PronsDict::updateLexiconInfo(
    const kaldi::WordAlignLatticeLexiconInfo& base, const ravix::RuntimeSymbolTable& table,
    const LabelledPronunciations& custom) const {
  // The symbols are copied first: looking up pronunciations may ask slow
  // further sources, which must not run under the table's lock.
  struct Oov {
    int64_t key;
    std::string text;
    uint8_t type;
  };
  std::vector<Oov> oovs;
  table.forEachOovSymbol(
      [&oovs](int64_t key, const std::string& text, uint8_t type) { oovs.push_back(Oov{key, text, type}); });
  Lexicon lexicon;
  for (const auto& oov : oovs) {
    // A fresh list for each symbol, because getPronunciations appends.
    std::vector<Pronunciation> prons;
    if (!oovPronunciations(*this, oov.key, oov.text, oov.type, &prons)) continue;
    insertPhoneLabelsIntoLexicon(lexicon, static_cast<int32_t>(oov.key), prons);
  }
  // Custom words are added as given, with the labels the caller chose, and without consulting the
  // dictionary.
  for (const auto& word : custom) insertPhoneLabelsIntoLexicon(lexicon, word.first, word.second);
  return boost::make_shared<const kaldi::DynamicWordAlignLatticeLexiconInfo>(lexicon, &base);
}

}  // namespace srgs

namespace ravix {

namespace {

const std::string kOovPrefix = "oov/";
const std::string kFstSuffix = ".fst";
const std::string kCustomPronsPrefix = "custom_prons/";

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }
bool endsWith(const std::string& text, const std::string& suffix) {
  // The size test comes first because the subtraction would wrap for a text shorter than the
  // suffix.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string namespaced(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + ":" + name;
}

}  // namespace

// The stored-key encoding is this one (it also encodes "." and ".." whole,
// so no name can stand for a folder).
std::string toFileSafeName(const std::string& text) { return srgs::encodeStoredKeyFileName(text); }

// The name goes in unchanged, so it must already be file-safe; oovFstPathOfWord encodes a raw word
// first.
std::string oovFstPath(const std::string& name) { return kOovPrefix + name + kFstSuffix; }

std::string oovFstPathOfWord(const std::string& word) { return oovFstPath(toFileSafeName(word)); }

std::string customPronsFileName(const std::string& name) { return name + ".custom_prons.txt"; }

// Tests the very start of the path, so one with a namespace in front, such as "en:oov/cat.fst",
// doesn't match.
bool isPronunciationArtifactPath(const std::string& path) {
  return startsWith(path, kOovPrefix) || startsWith(path, kCustomPronsPrefix);
}

// Recovers the name from an artifact path and keeps a namespace before the first colon:
// "en:oov/cat.fst" gives "en:cat", and "custom_prons/cat_1.txt" gives "cat". The name stays in its
// file-safe form and is not decoded. Other paths give none.
boost::optional<std::string> wordKeyOfArtifactPath(const std::string& path) {
  const size_t colon = path.find(':');
  const std::string prefix = colon == std::string::npos ? "" : path.substr(0, colon);
  const std::string rest = colon == std::string::npos ? path : path.substr(colon + 1);
  if (startsWith(rest, kOovPrefix) && endsWith(rest, kFstSuffix) &&
      rest.size() >= kOovPrefix.size() + kFstSuffix.size()) {
    const std::string name = rest.substr(kOovPrefix.size(), rest.size() - kOovPrefix.size() - kFstSuffix.size());
    // "oov/.fst" has the right shape but names no word.
    if (name.empty()) return boost::none;
    return namespaced(prefix, name);
  }
  if (startsWith(rest, kCustomPronsPrefix)) {
    // The name ends at the first underscore after the folder, and whatever follows is ignored.
    const size_t underscore = rest.find('_', kCustomPronsPrefix.size());
    if (underscore == std::string::npos) return boost::none;
    const std::string name = rest.substr(kCustomPronsPrefix.size(), underscore - kCustomPronsPrefix.size());
    if (name.empty()) return boost::none;
    return namespaced(prefix, name);
  }
  return boost::none;
}

}  // namespace ravix
