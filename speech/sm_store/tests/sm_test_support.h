// Blobs, symbol tables and base models for the supplemental-store tests.
#pragma once

#include <fst/vector-fst.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/models/reconciliation_model.h"
#include "ravix/models/versioned_model.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/util/logging.h"
#include "ravix/models/fst_symbol_caches.h"

namespace srgs {
namespace testing {

using Bytes = std::vector<unsigned char>;

// The length comes from the string and not from a terminator, so zero bytes inside binary data are
// kept.
inline Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes fstBytes(const fst::StdFst& f) {
  std::ostringstream out;
  f.Write(out, fst::FstWriteOptions("test"));
  return bytesOf(out.str());
}

// A linear acceptor over `labels`, each arc weighing `weight`.
inline fst::StdVectorFst chain(const std::vector<int>& labels, float weight = 0.5f) {
  // There is one state more than there are labels: {1, 2} gives states 0, 1, 2, with only state 2
  // final. With no labels the start state is itself final. The final weight is 0.0 whatever
  // `weight` is, so a non-zero `weight` puts two distinct finite weights in the grammar.
  fst::StdVectorFst f;
  auto state = f.AddState();
  f.SetStart(state);
  for (int label : labels) {
    const auto next = f.AddState();
    f.AddArc(state, fst::StdArc(label, label, weight, next));
    state = next;
  }
  f.SetFinal(state, fst::TropicalWeight::One());
  return f;
}

// Builds a supplemental-model archive entry by entry.
class SmBlob {
 public:
  // The defaults describe a current supplemental model, so a test adds only the entries it cares
  // about.
  SmBlob() : model_(ravix::ModelCompatibilityInfo(0, 1), engine(5)) {}
  static ravix::EngineCompatibilityInfo engine(uint32_t version, const std::string& type = "supplemental_model") {
    ravix::EngineCompatibilityInfo info;
    info.version = version;
    info.contentType = type;
    return info;
  }
  // Returning the object lets a whole archive be built in one expression, ending in bytes().
  SmBlob& add(const std::string& name, const Bytes& bytes) {
    model_.setBlob(name, bytes);
    return *this;
  }
  SmBlob& add(const std::string& name, const std::string& text) { return add(name, bytesOf(text)); }
  Bytes bytes() const {
    Bytes out;
    model_.write(out);
    return out;
  }

 private:
  ravix::VersionedModel<5, 2> model_;
};

// numpy's np.save of `expression`, as bytes.
inline Bytes npyBytes(const port::testing::TempRoot& root, const std::string& expression) {
  // Each call reuses this path, so the bytes are read back before returning. The name already ends
  // in .npy; np.save would otherwise append that and the file would not be found below. The path
  // travels as an argument, while the expression is pasted into the Python source.
  const std::string path = root.at("tensor.npy");
  const auto result = port::testing::runProgram(
      "/usr/bin/python3", {"-c", "import sys, numpy as np; np.save(sys.argv[1], " + expression + ")", path}, "", true);
  if (result.code != 0) throw std::runtime_error(result.output);
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A base model whose output table holds <eps>, hello, world and a
// nonterminal at -7; `g2p` answers every word with one phone "p".
inline boost::shared_ptr<const ravix::ReconciliationModel> baseModel(const port::testing::TempRoot& root,
                                                                     bool withProvider = false) {
  auto config = boost::make_shared<ravix::ReconciliationConfig>();
  config->outputSymbolsPath = root.writeFile("base/words.txt", "<eps> 0\nhello 1\nworld 2\n#nt -7\n");
  // Left empty unless a provider is asked for, so by default the model gets no way to make
  // pronunciations.
  ravix::G2pFactory factory;
  if (withProvider) {
    config->settings["supplemental_model_reconciler.g2p_type"] = "phonetisaurus";
    struct OnePhone : ravix_g2p::G2PBase {
      // The phone text includes the word: "cat" gives "p_cat" with the value 9, so a result can be
      // traced to the word asked about.
      std::vector<Pronunciation> generate(const std::string& word, int) override { return {{{"p_" + word, 9}}}; }
    };
    factory = [](const ravix::G2pConfig&) { return boost::make_shared<OnePhone>(); };
  }
  return boost::make_shared<ravix::ReconciliationModel>(config, boost::make_shared<ravix::SymbolTableCache>(), factory);
}

using LogSink = ravix::test_support::ScopedLogSink;

// Returns the message of a standard exception as a copy that outlives it. Other thrown types pass
// through, and a body that finishes gives "no error", so comparing with an expected message also
// catches a missing throw.
inline std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace testing
}  // namespace srgs
