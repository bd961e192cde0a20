// The engine's constant FST in its own binary model format: the states,
// arc offsets and arcs as three engine arrays after a 128-byte magic
// field, so that a file is either copied into memory or mapped and used
// in place.
#pragma once

#include <fst/expanded-fst.h>
#include <fst/fst.h>

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "ravix/system/binary_io.h"
#include "ravix/util/one_dim_array.h"
#include "ravix_export.h"

namespace fst {

constexpr char kRavixConstFstMagic[] = "std-ravix-const-fst";

struct RavixConstFstState {
  float final = TropicalWeight::Zero().Value();
  uint32_t inputEpsilons = 0;
  uint32_t outputEpsilons = 0;
};
static_assert(sizeof(RavixConstFstState) == 12, "state records are 12 bytes");
static_assert(sizeof(StdArc) == 16, "arc records are 16 bytes");

// The three arrays, owned or pointing into a mapping that they keep alive.
struct RAVIX_API RavixConstFstTables {
  ravix::OneDimArray<RavixConstFstState> states;
  ravix::OneDimArray<uint32_t> offsets;
  ravix::OneDimArray<StdArc> arcs;
  int32_t start = kNoStateId;
  boost::shared_ptr<ravix::MemoryMap> mapping;
};

class RAVIX_API RavixConstFstImpl : public internal::FstImpl<StdArc> {
 public:
  using Arc = StdArc;
  using StateId = Arc::StateId;
  explicit RavixConstFstImpl(std::shared_ptr<const RavixConstFstTables> tables);

  StateId Start() const { return tables_->start; }
  StateId NumStates() const { return static_cast<StateId>(tables_->states.size()); }
  TropicalWeight Final(StateId s) const { return TropicalWeight(tables_->states[s].final); }
  size_t NumArcs(StateId s) const { return tables_->offsets[s + 1] - tables_->offsets[s]; }
  size_t NumInputEpsilons(StateId s) const { return tables_->states[s].inputEpsilons; }
  size_t NumOutputEpsilons(StateId s) const { return tables_->states[s].outputEpsilons; }
  const Arc* Arcs(StateId s) const { return tables_->arcs.data() + tables_->offsets[s]; }
  const RavixConstFstTables& tables() const { return *tables_; }

 private:
  std::shared_ptr<const RavixConstFstTables> tables_;
};

class RAVIX_API RavixConstFst : public ImplToExpandedFst<RavixConstFstImpl> {
 public:
  using Arc = StdArc;
  using StateId = Arc::StateId;
  using Impl = RavixConstFstImpl;

  explicit RavixConstFst(std::shared_ptr<Impl> impl) : ImplToExpandedFst<Impl>(std::move(impl)) {}
  RavixConstFst(const RavixConstFst& fst, bool safe = false) : ImplToExpandedFst<Impl>(fst, false) {
    static_cast<void>(safe);
  }
  // A constant copy of any FST.
  static RavixConstFst* fromFst(const Fst<Arc>& source);

  // Reads the file (plain or gzip-compressed) into memory it owns. Throws
  // std::runtime_error for a wrong magic field or version or arrays that
  // do not fit the file or each other.
  static RavixConstFst* Read(const boost::filesystem::path& path);

  RavixConstFst* Copy(bool safe = false) const override { return new RavixConstFst(*this, safe); }
  // Writes the whole file, magic field first, so that it reads back.
  bool Write(std::ostream& out, const FstWriteOptions& options) const override;
  bool Write(const std::string& path) const override;

  void InitStateIterator(StateIteratorData<Arc>* data) const override {
    data->base = nullptr;
    data->nstates = GetImpl()->NumStates();
  }
  void InitArcIterator(StateId s, ArcIteratorData<Arc>* data) const override {
    data->base = nullptr;
    data->arcs = GetImpl()->Arcs(s);
    data->narcs = GetImpl()->NumArcs(s);
    data->ref_count = nullptr;
  }
  using ImplToExpandedFst<Impl>::GetImpl;
};

}  // namespace fst

namespace ravix {

// The mapped form: the arrays point into the mapped file, which lives as
// long as this FST or any copy.
class RAVIX_API MemoryMappedStdRavixConstFst : public fst::RavixConstFst {
 public:
  using fst::RavixConstFst::RavixConstFst;
  // Maps the file; throws as the copying read does.
  static MemoryMappedStdRavixConstFst* Read(const boost::filesystem::path& path);
};

}  // namespace ravix
