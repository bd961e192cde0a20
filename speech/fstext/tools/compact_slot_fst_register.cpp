// An OpenFST extension object: the library's tools look it up by the FST
// type name "compact_slot" and read our slot FSTs through it. Nothing
// converts other FSTs into this type.
#include <fst/register.h>

#include <exception>

#include "ravix/fstext/compact_slot_fst.h"

namespace {

fst::Fst<fst::StdArc>* readSlot(std::istream& in, const fst::FstReadOptions& options) {
  try {
    return fst::CompactSlotFst::Read(in, options);
  } catch (const std::exception& e) {
    LOG(ERROR) << "compact_slot: " << e.what();
    return nullptr;
  }
}

fst::Fst<fst::StdArc>* refuseConversion(const fst::Fst<fst::StdArc>&) {
  LOG(ERROR) << "compact_slot: conversion into this type is not supported";
  return nullptr;
}

const fst::GenericRegisterer<fst::FstRegister<fst::StdArc>> registerSlot(
    "compact_slot", fst::FstRegister<fst::StdArc>::Entry(&readSlot, &refuseConversion));

}  // namespace
