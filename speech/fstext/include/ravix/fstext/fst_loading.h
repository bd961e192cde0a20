// The one door through which the engine loads FST files: by a configured
// type name, or by the type in an OpenFST header, with the file size and,
// when asked, the file's CRC and the nonterminal output labels found.
#pragma once

#include <fst/fst.h>

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <istream>
#include <memory>
#include <set>
#include <string>

#include "ravix/fstext/dynamic_fst_map.h"
#include "ravix/fstext/interpolated_fst.h"
#include "ravix_export.h"

namespace kaldi {
class TransitionModel;
}

namespace ravix {

// A loaded FST with the file's size and, when asked, its CRC and the
// nonterminal output labels found on its arcs.
template <class Loaded>
struct FstElementsOf {
  std::shared_ptr<Loaded> fst;
  int64_t fileSize = 0;
  std::string crc;
  boost::shared_ptr<std::set<int64_t>> negativeOutputLabels;
};

class RAVIX_API FstElementsSource {
 public:
  using Elements = FstElementsOf<const fst::StdFst>;
  using InterpolatedElements = FstElementsOf<const InterpolatedFst>;

  virtual ~FstElementsSource();
  virtual Elements load(const std::string& type, const std::string& path, const std::string& accumulator,
                        const fst::FstReadOptions::FileReadMode& mode, bool computeCrc, bool collectLabels) = 0;
  virtual Elements loadByHeader(const std::string& path, const std::string& dynamicDecodingType,
                                const std::string& accumulator, const fst::FstReadOptions::FileReadMode& mode,
                                bool computeCrc, bool collectLabels) = 0;
  // "ravix-interpolated-g-fst" or "ravix-dense-interpolated-g-fst".
  virtual InterpolatedElements loadInterpolated(const std::string& type, const std::string& path, bool computeCrc,
                                                bool collectLabels) = 0;
  virtual boost::shared_ptr<DynamicFstMap> loadDynamicFstMap(const std::string& path) = 0;
};

// Reads every file itself; holds no state.
class RAVIX_API FstElementsFileSource : public FstElementsSource {
 public:
  Elements load(const std::string& type, const std::string& path, const std::string& accumulator,
                const fst::FstReadOptions::FileReadMode& mode, bool computeCrc, bool collectLabels) override;
  Elements loadByHeader(const std::string& path, const std::string& dynamicDecodingType,
                        const std::string& accumulator, const fst::FstReadOptions::FileReadMode& mode,
                        bool computeCrc, bool collectLabels) override;
  InterpolatedElements loadInterpolated(const std::string& type, const std::string& path, bool computeCrc,
                                        bool collectLabels) override;
  boost::shared_ptr<DynamicFstMap> loadDynamicFstMap(const std::string& path) override;
};

// An OpenFST file of the standard arc by its header type ("vector",
// "const", "olabel_lookahead").
RAVIX_API std::shared_ptr<const fst::StdFst> readFstFile(const std::string& path, const std::string& dynamicDecodingType,
                                                         const std::string& accumulator,
                                                         fst::FstReadOptions::FileReadMode mode);
RAVIX_API std::shared_ptr<const fst::StdFst> readFst(std::istream& in, const std::string& name,
                                                     const std::string& dynamicDecodingType,
                                                     const std::string& accumulator, const std::string& source,
                                                     fst::FstReadOptions::FileReadMode mode);
RAVIX_API std::shared_ptr<const fst::StdFst> readFst(std::istream& in, const std::string& name);

RAVIX_API int64_t getFileSize(const std::string& path);
// Lower-case hexadecimal CRC-32 (as zlib computes it) of the whole file.
RAVIX_API std::string computeFileCrc(const std::string& path);
// Every output label of -3 and below on any arc.
RAVIX_API void collectNegativeOutputLabels(const fst::StdFst& fst, std::set<int64_t>* labels);
RAVIX_API boost::shared_ptr<kaldi::TransitionModel> loadTransitionModel(const std::string& path);

}  // namespace ravix
