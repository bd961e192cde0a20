// The recognition's pronunciation reader: an ordered list of sources that
// answer a word with its pronunciations, the first that knows the word
// winning; and the source that reads pronunciations back out of a word's
// pronunciation FST.
#pragma once

#include <fst/fst.h>
#include <fst/symbol-table.h>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ravix/fstext/prons.h"
#include "ravix/oov_handling/token_to_fst.h"
#include "ravix_export.h"

namespace srgs {

class RAVIX_API PronsReader {
 public:
  // Appends the word's pronunciations to the list; false when it knows
  // none.
  using Source = boost::function<bool(const std::string& word, std::vector<Pronunciation>& out)>;
  // A word -> the words whose pronunciations it stands for.
  using AliasMap = std::map<std::string, std::set<std::string>>;

  // What reading a pronunciation FST back needs: the phones, the tables
  // the FSTs are labelled with and the OOV options that shaped them.
  struct Tables {
    boost::shared_ptr<const fst::SymbolTable> phones;
    boost::shared_ptr<const fst::SymbolTable> inputSymbols;
    boost::shared_ptr<const fst::SymbolTable> outputSymbols;
    boost::shared_ptr<const OovOptions> options;
  };

  // Answers from the pronunciation FST of a word (or of each of its
  // aliases): the tokens it transduces and their pronunciations.
  class RAVIX_API PronsFstSource {
   public:
    using FstOf = boost::function<boost::shared_ptr<const fst::StdFst>(const std::string& key)>;

    // `aliases` may be null; when it lists a key, all its words are read.
    PronsFstSource(Tables tables, FstOf fstOf, boost::shared_ptr<const AliasMap> aliases);
    bool operator()(const std::string& key, std::vector<Pronunciation>& out) const;

   private:
    bool readKey(const std::string& key, std::vector<Pronunciation>& out) const;

    Tables tables_;
    FstOf fstOf_;
    boost::shared_ptr<const AliasMap> aliases_;
  };

  void addSource(Source source);
  // Asks the sources in order until one knows the word.
  bool getPronunciations(const std::string& word, std::vector<Pronunciation>& out) const;
  size_t numSources() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Source> sources_;
};

// A source that asks `source` for the key of each word.
RAVIX_API PronsReader::Source withKey(boost::function<std::string(const std::string&)> key,
                                      PronsReader::Source source);

// How messages name a looked-up key without showing it: "(" + its byte
// length + "-char key)".
RAVIX_API std::string keyDescription(const std::string& key);

}  // namespace srgs

namespace ravix {

// The recognition's pronunciation reader and what reading pronunciation
// FSTs back needs.
struct PronsReaderHolder {
  boost::shared_ptr<srgs::PronsReader> reader;
  srgs::PronsReader::Tables tables;
};

}  // namespace ravix
