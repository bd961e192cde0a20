// An OpenFST extension object: the library's tools look it up by the FST
// type name "ravix-const-ngram-fst" and read our n-gram models through it.
// Nothing converts other FSTs into this type.
#include <fst/register.h>

#include "ravix/fstext/ngram_fst.h"

namespace {

fst::Fst<fst::StdArc>* readNgram(std::istream& in, const fst::FstReadOptions& options) {
  return fst::RavixNgramFst::Read(in, options);
}

fst::Fst<fst::StdArc>* refuseConversion(const fst::Fst<fst::StdArc>&) {
  LOG(ERROR) << "ravix-const-ngram-fst: conversion into this type is not supported";
  return nullptr;
}

const fst::GenericRegisterer<fst::FstRegister<fst::StdArc>> registerNgram(
    "ravix-const-ngram-fst", fst::FstRegister<fst::StdArc>::Entry(&readNgram, &refuseConversion));

}  // namespace
