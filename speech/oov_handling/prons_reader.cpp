/*
 * Looks up a word's pronunciations in a list of sources and stops at the first source that finds
 * some. PronsFstSource is one such source: it maps the key through optional aliases, fetches an
 * FST for it and has readOovPronunciations turn that FST into pronunciations. Results are appended
 * to the caller's vector, which the FST source leaves as it was when it finds nothing. The list of
 * sources is guarded by a mutex.
 */
#include "ravix/oov_handling/prons_reader.h"

#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace srgs {

namespace {}  // namespace

PronsReader::PronsFstSource::PronsFstSource(Tables tables, FstOf fstOf, boost::shared_ptr<const AliasMap> aliases)
    : tables_(std::move(tables)), fstOf_(std::move(fstOf)), aliases_(std::move(aliases)) {
  RAVIX_ASSERT(tables_.phones && tables_.inputSymbols && tables_.outputSymbols && tables_.options);
}

bool PronsReader::PronsFstSource::operator()(const std::string& key, std::vector<Pronunciation>& out) const {
  if (aliases_) {
    const auto aliased = aliases_->find(key);
    if (aliased != aliases_->end()) {
      bool found = false;
      // readKey stands before the ||, so every aliased word is read even after one was found. The
      // key itself is read only if its list names it.
      for (const std::string& word : aliased->second) found = readKey(word, out) || found;
      return found;
    }
  }
  return readKey(key, out);
}

bool PronsReader::PronsFstSource::readKey(const std::string& key, std::vector<Pronunciation>& out) const {
  const boost::shared_ptr<const fst::StdFst> fst = fstOf_ ? fstOf_(key) : nullptr;
  if (!fst) return false;
  const std::string description = keyDescription(key);
  ravix::PronunciationMap prons;
  ravix::readOovPronunciations(*fst, description, *tables_.phones, *tables_.inputSymbols, *tables_.outputSymbols,
                               *tables_.options, prons);
  if (prons.empty()) return false;
  if (prons.size() > 1) {
    ravix::util::logMessage(ravix::util::LOG_ERROR,
                            "Prons FST for key " + description +
                                " transduces more than one token; arbitrarily using the first entry in the "
                                "PronunciationMap");
  }
  // The map is unordered, so with several words it is unspecified which one comes first.
  const auto& first = prons.begin()->second;
  out.insert(out.end(), first.begin(), first.end());
  return true;
}

void PronsReader::addSource(Source source) {
  std::lock_guard<std::mutex> lock(mutex_);
  sources_.push_back(std::move(source));
}

bool PronsReader::getPronunciations(const std::string& word, std::vector<Pronunciation>& out) const {
  std::vector<Source> sources;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sources = sources_;
  }
  // Asked outside the lock: a source may itself read pronunciations.
  for (const Source& source : sources) {
    if (source && source(word, out)) return true;
  }
  return false;
}

size_t PronsReader::numSources() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sources_.size();
}

PronsReader::Source withKey(boost::function<std::string(const std::string&)> key, PronsReader::Source source) {
  return [key, source](const std::string& word, std::vector<Pronunciation>& out) { return source(key(word), out); };
}

// Gives logs the key's length in bytes in place of its text: "cat" becomes "(3-char key)".
std::string keyDescription(const std::string& key) { return "(" + std::to_string(key.size()) + "-char key)"; }

}  // namespace srgs
