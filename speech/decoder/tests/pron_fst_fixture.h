// Symbol tables, a pronunciation generator and a metrics recorder shared by
// the pronunciation FST tests.
#pragma once

#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

#include <boost/make_shared.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "ravix/decoder/reconcile_token_to_fst.h"
#include "ravix/fstext/label_providers.h"
#include "ravix/metrics/metrics_event.h"
#include "ravix/oov_handling/prons_reader.h"

namespace ravix {
namespace testing {

using Texts = std::vector<std::string>;

// Pronunciation texts per word; "boom" throws.
class TablePronProvider : public srgs::PronProvider {
 public:
  explicit TablePronProvider(std::map<std::string, Texts> answers) : answers_(std::move(answers)) {}
  // Knows no word whatever the table holds, so the texts can only be had through provide().
  std::vector<srgs::Pronunciation> getPronunciations(const std::string&) override { return {}; }
  Texts provide(const std::string& token) override {
    {
      // Counting comes before the throw and the lookup, so "boom" and unknown tokens count as
      // asked too. The lock covers only the counter, because answers_ does not change after
      // construction and can be searched without it.
      std::lock_guard<std::mutex> lock(mutex_);
      ++asked_[token];
    }
    if (token == "boom") throw std::runtime_error("generator broke");
    const auto found = answers_.find(token);
    return found == answers_.end() ? Texts() : found->second;
  }
  // A token that was never asked gives 0. The subscript inserts that zero entry, so even this
  // query writes to the map and needs the lock.
  int asked(const std::string& token) {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_[token];
  }

 private:
  std::map<std::string, Texts> answers_;
  std::map<std::string, int> asked_;
  std::mutex mutex_;
};

// The reconcile-token spans a sink received: (id, label, started).
class SpanRecorder : public MetricsSink {
 public:
  struct Span {
    int64_t id;
    std::string label;
    bool start;
  };
  // Keeps the start and end events of token reconciliation and drops everything else. The two
  // event types are viewed through their common base so that index and name are read the same way;
  // which cast succeeded decides the start flag.
  void add(const boost::shared_ptr<const MetricsEvent>& event) override {
    const auto* start = dynamic_cast<const Start<ReconcileTokenMetricsEvent>*>(event.get());
    const auto* end = dynamic_cast<const End<ReconcileTokenMetricsEvent>*>(event.get());
    if (!start && !end) return;
    const GenericMetricsEventBase& named = start ? static_cast<const GenericMetricsEventBase&>(*start) : *end;
    std::lock_guard<std::mutex> lock(mutex_);
    spans_.push_back({static_cast<int64_t>(named.index()), named.name(), start != nullptr});
  }
  // Returns a copy made under the lock, so callers can loop over it while other threads go on
  // adding events.
  std::vector<Span> spans() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return spans_;
  }
  // Takes its data from spans(), which does the locking. Holding mutex_ here as well would
  // deadlock, since std::mutex is not recursive.
  std::vector<std::string> startedLabels() const {
    std::vector<std::string> labels;
    for (const Span& span : spans()) {
      if (span.start) labels.push_back(span.label);
    }
    return labels;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Span> spans_;
};

// Output symbols: <eps> 0, <oov> 1, </oov> 2, letters a.. from 10; phones
// with the "[m]" suffix from 101 on the input side.
struct PronFstTables {
  // Phones get the next free label after <eps>, in list order: k is 1, aa is 3, l is 8. The input
  // side adds 100 to that, so "aa[m]" is 103 and "l[m]" is 108. Tests write these numbers out, so
  // reordering the phone list breaks them.
  PronFstTables() {
    output->AddSymbol("<eps>", 0);
    output->AddSymbol("<oov>", 1);
    output->AddSymbol("</oov>", 2);
    for (char c = 'a'; c <= 'z'; ++c) output->AddSymbol(std::string(1, c), 10 + (c - 'a'));
    phones->AddSymbol("<eps>", 0);
    input->AddSymbol("<eps>", 0);
    for (const char* phone : {"k", "ae", "aa", "t", "s", "h", "eh", "l", "ow"}) {
      phones->AddSymbol(phone);
      input->AddSymbol(std::string(phone) + "[m]", 100 + phones->Find(phone));
    }
    options.oovPhoneSuffix = "[m]";
  }

  // The providers and checkers receive raw table pointers and so take no share in owning the
  // tables. Keep this object alive as long as the returned function is in use.
  SharedReconcileTokenToFst tokenToFst(const std::shared_ptr<MetricsSink>& sink,
                                       const boost::shared_ptr<srgs::PronProvider>& generator) const {
    return SharedReconcileTokenToFst(options, boost::make_shared<srgs::SymbolTableLabelProvider>(input.get()),
                                     boost::make_shared<srgs::SymbolTableLabelProvider>(output.get()),
                                     boost::make_shared<srgs::SymbolTableTokenChecker>(input.get()),
                                     boost::make_shared<srgs::SymbolTableTokenChecker>(output.get()), sink, generator);
  }
  // The three symbol tables are shared with this object, but the options are copied, so later
  // changes to options do not reach tables handed out earlier.
  srgs::PronsReader::Tables readerTables() const {
    return {phones, input, output, boost::make_shared<const srgs::OovOptions>(options)};
  }
  // The word's pronunciations as phone texts joined by blanks, read back
  // from a pronunciation FST.
  std::map<std::string, Texts> readBack(const fst::StdFst& fst) const {
    PronunciationMap map;
    readOovPronunciations(fst, "test", *phones, *input, *output, options, map);
    std::map<std::string, Texts> result;
    // A word whose pronunciation list is empty gets no entry in the result, because the entry is
    // only created when a text is added.
    for (const auto& entry : map) {
      for (const auto& pron : entry.second) result[entry.first].push_back(joined(pron));
    }
    return result;
  }
  static std::string joined(const srgs::Pronunciation& pron) {
    std::string text;
    // Uses the phone names and ignores their labels: {"aa", 103}, {"l", 108} becomes "aa l".
    for (const auto& phone : pron) text += (text.empty() ? "" : " ") + phone.first;
    return text;
  }

  // These initialisers run before the constructor body, which relies on the tables existing when
  // it fills them.
  boost::shared_ptr<fst::SymbolTable> output = boost::make_shared<fst::SymbolTable>("out");
  boost::shared_ptr<fst::SymbolTable> input = boost::make_shared<fst::SymbolTable>("in");
  boost::shared_ptr<fst::SymbolTable> phones = boost::make_shared<fst::SymbolTable>("phones");
  srgs::OovOptions options;
};

}  // namespace testing
}  // namespace ravix
