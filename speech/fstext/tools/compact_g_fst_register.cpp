// An OpenFST extension object: the library's tools look it up by the FST
// type name "compact-g-fst" and read our compact grammar files through it.
#include <fst/register.h>

#include "ravix/fstext/compact_g_fst.h"

namespace {

fst::Fst<fst::StdArc>* readCompactG(std::istream& in, const fst::FstReadOptions& options) {
  return fst::RavixCompactConstGFst::Read(in, options);
}

fst::Fst<fst::StdArc>* convertToCompactG(const fst::Fst<fst::StdArc>& source) {
  try {
    return fst::compactGFromFst(source).release();
  } catch (const std::exception& e) {
    LOG(ERROR) << "compact-g-fst conversion: " << e.what();
    return nullptr;
  }
}

const fst::GenericRegisterer<fst::FstRegister<fst::StdArc>> registerCompactG(
    fst::RavixCompactConstGFst::kType, fst::FstRegister<fst::StdArc>::Entry(&readCompactG, &convertToCompactG));

}  // namespace
