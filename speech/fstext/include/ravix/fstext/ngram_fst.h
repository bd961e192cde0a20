// A read-only back-off n-gram language model as an acceptor over StdArc,
// used in place over its mapped file. States of the sorted block keep
// label-sorted arc slices; states of the hashed block keep per-state
// open-addressing tables. Back-off shows as one extra arc with the file's
// back-off label.
#pragma once

#include <fst/expanded-fst.h>
#include <fst/fst.h>
#include <fst/matcher.h>

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "ravix/system/binary_io.h"
#include "ravix_export.h"

namespace fst {

#pragma pack(push, 1)
struct NgramStateRecord {
  int32_t backoffState;
  float backoffWeight;
  uint32_t first;
};
struct NgramArcRecord {
  int32_t label;
  int32_t nextState;
  float weight;
};
#pragma pack(pop)
static_assert(sizeof(NgramStateRecord) == 12, "state records are 12 bytes");
static_assert(sizeof(NgramArcRecord) == 12, "arc records are 12 bytes");

// The mapped tables lookups walk directly. States below `sortedStates` keep
// sorted slices of `sortedArcs`, the others hash tables in `hashedArcs`;
// state s's arcs end where state s + 1's begin.
struct NgramTables {
  const NgramStateRecord* states;
  const NgramArcRecord* sortedArcs;
  const NgramArcRecord* hashedArcs;
  int32_t numStates;
  int32_t sortedStates;
};

class RAVIX_API RavixNgramBaseFstImpl : public internal::FstImpl<StdArc> {
 public:
  using Arc = StdArc;
  using StateId = Arc::StateId;
  using Label = Arc::Label;
  using Weight = Arc::Weight;

  virtual ~RavixNgramBaseFstImpl() = default;
  virtual bool Write(std::ostream& out, const FstWriteOptions& options) const = 0;
  virtual size_t NumInputEpsilons(StateId s) const = 0;
  virtual void InitStateIterator(StateIteratorData<Arc>* data) const = 0;
  virtual NgramArcRecord FindArc(StateId s, Label label) const = 0;
  // The explicit arcs of `s` in label order; *owned tells the caller to
  // delete[] them.
  virtual const NgramArcRecord* GetArcs(StateId s, size_t* count, bool* owned) const = 0;
  virtual StateId BackoffState(StateId s) const = 0;
  virtual float BackoffWeight(StateId s) const = 0;

  StateId Start() const { return start_; }
  Label backoffLabel() const { return backoffLabel_; }
  const boost::shared_ptr<ravix::MemoryMap>& mapping() const { return mapping_; }

 protected:
  StateId start_ = kNoStateId;
  Label backoffLabel_ = -1;
  boost::shared_ptr<ravix::MemoryMap> mapping_;
};

class RAVIX_API RavixNgramFstImpl : public RavixNgramBaseFstImpl {
 public:
  RavixNgramFstImpl();
  // A copy sharing the mapping (a safe copy).
  RavixNgramFstImpl(const RavixNgramFstImpl& other);
  ~RavixNgramFstImpl() override;

  // Maps and reads the file; throws std::runtime_error when it is refused.
  static std::shared_ptr<RavixNgramFstImpl> Read(const boost::filesystem::path& path);

  bool Write(std::ostream& out, const FstWriteOptions& options) const override;
  size_t NumInputEpsilons(StateId s) const override;
  void InitStateIterator(StateIteratorData<Arc>* data) const override;
  NgramArcRecord FindArc(StateId s, Label label) const override;
  const NgramArcRecord* GetArcs(StateId s, size_t* count, bool* owned) const override;
  StateId BackoffState(StateId s) const override { return s >= 0 && s < numStates_ ? states_[s].backoffState : -1; }
  float BackoffWeight(StateId s) const override { return s >= 0 && s < numStates_ ? states_[s].backoffWeight : 0; }

  StateId NumStates() const { return numStates_; }
  Weight Final(StateId s) const;
  size_t NumArcs(StateId s) const;
  size_t NumOutputEpsilons(StateId s) const { return NumInputEpsilons(s); }
  bool hashed(StateId s) const { return s >= hashStart_; }
  // States closing a block have nothing.
  bool sentinel(StateId s) const { return s == hashStart_ - 1 || s == numStates_ - 1; }
  NgramTables tables() const { return {states_, ngrams_, buckets_, numStates_, hashStart_}; }
  // FindArc's record in place (an empty bucket's for label -1), or null
  // when there is none.
  const NgramArcRecord* findRecord(StateId s, Label label) const;

 private:
  uint32_t opaque_ = 0;
  const NgramStateRecord* states_ = nullptr;
  const NgramArcRecord* ngrams_ = nullptr;
  const NgramArcRecord* buckets_ = nullptr;
  uint64_t ngramCount_ = 0;
  uint64_t bucketCount_ = 0;
  int32_t numStates_ = 0;
  int32_t sortedFinal_ = 0;
  int32_t hashStart_ = 0;
  int32_t hashedFinal_ = 0;
  // Every sorted state's labels are distinct and ascending, which bounds
  // where a label can be before searching.
  bool ascendingSlices_ = false;

  bool slicesAscend() const;
  const NgramArcRecord* searchSlice(const NgramArcRecord* arcs, uint32_t count, Label label) const;
};

class RAVIX_API RavixNgramFst : public ImplToExpandedFst<RavixNgramFstImpl> {
 public:
  using Arc = StdArc;
  using StateId = Arc::StateId;
  using Impl = RavixNgramFstImpl;

  explicit RavixNgramFst(std::shared_ptr<Impl> impl);
  RavixNgramFst(const RavixNgramFst& fst, bool safe = false);

  static RavixNgramFst* Read(const boost::filesystem::path& path);
  // OpenFST's reading by type name: reads the file named by the options.
  static RavixNgramFst* Read(std::istream& in, const FstReadOptions& options);

  RavixNgramFst* Copy(bool safe = false) const override { return new RavixNgramFst(*this, safe); }
  bool Write(std::ostream& out, const FstWriteOptions& options) const override {
    return GetImpl()->Write(out, options);
  }
  bool Write(const std::string& path) const override { return Fst<Arc>::WriteFile(path); }
  void InitStateIterator(StateIteratorData<Arc>* data) const override { GetImpl()->InitStateIterator(data); }
  void InitArcIterator(StateId s, ArcIteratorData<Arc>* data) const override;
  MatcherBase<Arc>* InitMatcher(MatchType type) const override;
  using ImplToExpandedFst<Impl>::GetImpl;
  using ImplToExpandedFst<Impl>::GetSharedImpl;
};

class RAVIX_API RavixNgramArcIterator : public ArcIteratorBase<StdArc> {
 public:
  RavixNgramArcIterator(const RavixNgramFstImpl& impl, StdArc::StateId s);
  ~RavixNgramArcIterator() override;
  bool Done() const override { return position_ >= count_; }
  const StdArc& Value() const override { return arc_; }
  void Next() override { Seek(position_ + 1); }
  size_t Position() const override { return position_; }
  void Reset() override { Seek(0); }
  void Seek(size_t position) override;
  uint8 Flags() const override { return kArcValueFlags; }
  void SetFlags(uint8, uint8) override {}

 private:
  const RavixNgramFstImpl* impl_;
  size_t position_ = 0;
  size_t backoffPosition_ = 0;
  size_t count_ = 0;
  const NgramArcRecord* arcs_ = nullptr;
  bool owned_ = false;
  bool hasBackoff_ = false;
  StdArc backoff_;
  StdArc arc_;
};

class RAVIX_API RavixNgramFstMatcher : public MatcherBase<StdArc> {
 public:
  RavixNgramFstMatcher(const RavixNgramFst& fst, MatchType type);
  RavixNgramFstMatcher(const RavixNgramFstMatcher& other, bool safe);

  RavixNgramFstMatcher* Copy(bool safe = false) const override { return new RavixNgramFstMatcher(*this, safe); }
  MatchType Type(bool) const override { return type_; }
  const Fst<Arc>& GetFst() const override { return *fst_; }
  uint64 Properties(uint64 props) const override { return error_ ? props | kError : props; }
  uint32 Flags() const override { return 0; }
  void SetState(StateId s) override { state_ = s; }
  // The arc with `label` from the current state, following back-off arcs
  // and adding their weights.
  bool Find(Label label) override;
  bool Done() const override { return true; }
  const Arc& Value() const override { return arc_; }
  void Next() override {}

 private:
  std::unique_ptr<RavixNgramFst> fst_;
  const RavixNgramFstImpl* impl_;
  MatchType type_;
  StateId state_ = kNoStateId;
  Arc arc_;
  bool error_ = false;
};

}  // namespace fst
