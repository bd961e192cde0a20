// An OpenFST extension object: the library's tools look it up by the FST
// type name "compact-hclg-fst" and read our compact decoding graphs
// through it. Nothing converts other FSTs into this type.
#include <fst/register.h>

#include "ravix/fstext/compact_hclg_fst.h"

namespace {

fst::Fst<fst::StdArc>* readCompactHclg(std::istream& in, const fst::FstReadOptions& options) {
  return fst::RavixCompactConstHCLGFst::Read(in, options);
}

fst::Fst<fst::StdArc>* refuseConversion(const fst::Fst<fst::StdArc>&) {
  LOG(ERROR) << "compact-hclg-fst: conversion into this type is not supported";
  return nullptr;
}

const fst::GenericRegisterer<fst::FstRegister<fst::StdArc>> registerCompactHclg(
    fst::RavixCompactConstHCLGFst::kType, fst::FstRegister<fst::StdArc>::Entry(&readCompactHclg, &refuseConversion));

}  // namespace
