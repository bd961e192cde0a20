// A back-off trigram acceptor and its dash-hash model, built by the compact
// library's builder from the fstcompile'd FST.
#pragma once

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>

#include "compact/fstext/dash_hash_ngram_quant_lm.h"
#include "compact/hashing/cuckoo_hashing.h"
#include "lm_test_fsts.h"

namespace ravix {
namespace test_support {

// Words 1..3, 8 ends a sentence, 9 labels back-off arcs. States: 0 start,
// 1 unigram, 2..4 the histories {1} {2} {3}, 5..7 {1,2} {2,3} {3,1}, 8
// after the sentence end. Weights lie on the quantiser's grid (0 .. 25.5
// by 0.1), so the model's costs are the FST's.
constexpr int kDashBackoffLabel = 9;
constexpr int kDashEosLabel = 8;
inline const char* dashTrigramText() {
  return "0 2 1 1.0\n0 1 9 0.5\n"
         "1 3 2 3.5\n1 4 3 4.0\n1 8 8 2.0\n1 5.0\n"
         "2 5 2 0.7\n2 1 9 0\n2 8 8 1.5\n2 6.0\n"
         "3 6 3 0.8\n3 1 9 1.2\n3 7.0\n"
         "4 7 1 0.9\n4 1 9 1.3\n"
         "5 6 3 0.4\n5 3 9 0.6\n5 25.5\n"
         "6 7 1 0.3\n6 4 9 0.2\n"
         "7 5 2 0.1\n7 2 9 0.9\n"
         "8 0\n";
}

inline boost::shared_ptr<compact::fstext::DashHashNgramQuantLm> buildDashModel(const fst::StdVectorFst& fst) {
  static const compact::hashing::RandomizedGreedyCuckooHashingBuilder<unsigned, compact::util::FastIntegerHash> kCuckoo;
  return boost::make_shared<compact::fstext::DashHashNgramQuantLm>(fst, 0, 1, kDashBackoffLabel, -1, -1, kDashEosLabel,
                                                                  kCuckoo, 8);
}

}  // namespace test_support
}  // namespace ravix
