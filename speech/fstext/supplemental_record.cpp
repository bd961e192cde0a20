#include "ravix/fstext/supplemental_record.h"

#include <fst/const-fst.h>
#include <fst/vector-fst.h>

namespace ravix {

fst::StdFst* readStdFst(std::istream& in, const std::string& source) {
  fst::FstHeader header;
  if (!header.Read(in, source)) return nullptr;
  if (header.ArcType() != fst::StdArc::Type()) return nullptr;
  fst::FstReadOptions options(source, &header);
  if (header.FstType() == "vector") return fst::StdVectorFst::Read(in, options);
  if (header.FstType() == "const") return fst::StdConstFst::Read(in, options);
  return nullptr;
}

}  // namespace ravix
