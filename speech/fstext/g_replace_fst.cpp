/*
 * Supplies a single shared descriptor object whose name and separator strings are built on first
 * use, and instantiates the replace FST templates for GReplaceStateTable, so their code is emitted
 * here.
 */
#include "ravix/fstext/g_replace_fst.h"

namespace fst {

const ReplaceFstReplacementSDAT& ReplaceFstReplacementSDAT::instance() {
  static const ReplaceFstReplacementSDAT kInstance;
  return kInstance;
}

const std::string& ReplaceFstReplacementSDAT::name() const {
  static const std::string kName = "ReplaceFstReplacement";
  return kName;
}

const std::string& ReplaceFstReplacementSDAT::separator() const {
  static const std::string kSeparator = "=>";
  return kSeparator;
}

template class sccache::ReplaceFstImpl<GReplaceStateTable>;
template class sccache::ReplaceFst<GReplaceStateTable>;

}  // namespace fst
