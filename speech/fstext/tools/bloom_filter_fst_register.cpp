// An OpenFST extension object: the library's tools look it up by the FST
// type name "bloom_filter" and read our bloom-filter FSTs through it.
#include <fst/register.h>

#include <exception>

#include "ravix/fstext/bloom_filter_fst.h"

namespace {

fst::Fst<fst::StdArc>* readBloom(std::istream& in, const fst::FstReadOptions& options) {
  try {
    return fst::BloomFilterMatcherFst::Read(in, options);
  } catch (const std::exception& e) {
    LOG(ERROR) << "bloom_filter: " << e.what();
    return nullptr;
  }
}

fst::Fst<fst::StdArc>* refuseConversion(const fst::Fst<fst::StdArc>&) {
  LOG(ERROR) << "bloom_filter: conversion into this type is not supported";
  return nullptr;
}

const fst::GenericRegisterer<fst::FstRegister<fst::StdArc>> registerBloom(
    "bloom_filter", fst::FstRegister<fst::StdArc>::Entry(&readBloom, &refuseConversion));

}  // namespace
