/*
 * Holds an FST as flat arrays of states, arc offsets and arcs plus a start state, and moves it to
 * and from a file. The arcs of state s run from offsets[s] up to, but not including, offsets[s +
 * 1]. The arrays are filled from another FST, from a file copied into memory, or from a mapped
 * file used in place. Both file routes go through mapTables and then checkTables before the FST is
 * built, and mapTables must read the fields in the order in which Write puts them out.
 */
#include "ravix/fstext/ravix_const_fst.h"

#include <fst/vector-fst.h>

#include <cstring>
#include <istream>
#include <iterator>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "ravix/system/files.h"

namespace fst {

namespace {

constexpr int kConstFstVersion = 1;
constexpr int kOffsetBits = 32;

std::runtime_error constFstRefused(const std::string& what) {
  return std::runtime_error("ravix-fst file refused: " + what);
}

// The arrays must describe one graph: S + 1 non-decreasing offsets ending
// at the arc count, next states and the start among the states.
void checkTables(const RavixConstFstTables& tables) {
  const uint64_t states = tables.states.size();
  // State ids are signed 32-bit numbers, so a larger count could not be addressed.
  if (states > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) throw constFstRefused("too many states");
  if (tables.offsets.size() != states + 1)
    throw constFstRefused("arc offsets [" + std::to_string(tables.offsets.size()) + "] for [" + std::to_string(states) +
                          "] states");
  uint32_t previous = 0;
  // With 5 arcs, offsets 0, 2, 2, 5 pass for three states, the middle one having no arcs; 0, 3, 2,
  // 5 fail at state 2.
  for (uint64_t s = 0; s <= states; ++s) {
    const uint32_t offset = tables.offsets[s];
    if (offset < previous || offset > tables.arcs.size())
      throw constFstRefused("arc offset out of order or beyond the arcs at state [" + std::to_string(s) + "]");
    previous = offset;
  }
  if (previous != tables.arcs.size()) throw constFstRefused("arcs beyond the last state's");
  for (uint64_t i = 0; i < tables.arcs.size(); ++i) {
    const auto next = tables.arcs[i].nextstate;
    if (next < 0 || static_cast<uint64_t>(next) >= states)
      throw constFstRefused("next state beyond the states at arc [" + std::to_string(i) + "]");
  }
  const auto start = tables.start;
  // No start (-1) is accepted just for an FST without states.
  if (start < kNoStateId || (start >= 0 && static_cast<uint64_t>(start) >= states) || (start == kNoStateId && states != 0)) {
    throw constFstRefused("start state [" + std::to_string(start) + "] outside the states");
  }
}

// Points the arrays into the image after the magic field and version.
void mapTables(ravix::MemoryMapper& mapper, RavixConstFstTables* tables) {
  // The sequence is that of the file: states, offsets, arcs, start. An array that cannot be
  // allocated is reported as a refused file, not as lack of memory.
  try {
    tables->states.map(mapper);
    tables->offsets.map(mapper);
    tables->arcs.map(mapper);
  } catch (const std::bad_alloc&) {
    throw constFstRefused("array larger than a file can hold");
  }
  // No start is stored as 0xFFFFFFFF and turns back into -1 with the cast.
  tables->start = static_cast<int32_t>(mapper.readUInt32());
}

template <typename T>
void constFstCopyInto(const ravix::OneDimArray<T>& from, ravix::OneDimArray<T>* to) {
  to->allocate(from.size(), from.flags());
  // An empty array may have no data pointer, and memcpy must not be given null even for zero
  // bytes.
  if (from.size() != 0) std::memcpy(static_cast<void*>(to->data()), from.data(), from.size() * sizeof(T));
}

template <typename T>
void writeArray(ravix::BinaryWriter& writer, std::ostream& out, const ravix::OneDimArray<T>& array) {
  writer.writeUInt32(array.flags());
  writer.writeUInt64(array.size());
  writer.writeBytes(array.data(), static_cast<uint32_t>(array.size() * sizeof(T)),
                    (array.flags() & ravix::OneDimArray<T>::kAligned) != 0);
  out.flush();
}

}  // namespace

RavixConstFstImpl::RavixConstFstImpl(std::shared_ptr<const RavixConstFstTables> tables) : tables_(std::move(tables)) {
  SetType("const" + std::to_string(kOffsetBits));
  SetProperties(kNullProperties | kExpanded);
}

RavixConstFst* RavixConstFst::fromFst(const Fst<Arc>& source) {
  const VectorFst<Arc> graph(source);
  auto tables = std::make_shared<RavixConstFstTables>();
  const auto states = static_cast<uint64_t>(graph.NumStates());
  uint64_t arcs = 0;
  // Arcs are counted first because each array is allocated once at its full size, and the total
  // must fit a 32-bit offset.
  for (StateId s = 0; s < graph.NumStates(); ++s) arcs += graph.NumArcs(s);
  if (arcs > std::numeric_limits<uint32_t>::max()) throw std::runtime_error("ravix-fst: too many arcs");
  const uint32_t aligned = ravix::OneDimArray<uint32_t>::kAligned;
  tables->states.allocate(states, aligned);
  tables->offsets.allocate(states + 1, aligned);
  tables->arcs.allocate(arcs, aligned);
  uint32_t next = 0;
  for (StateId s = 0; s < graph.NumStates(); ++s) {
    tables->states[s] = {graph.Final(s).Value(), static_cast<uint32_t>(graph.NumInputEpsilons(s)),
                         static_cast<uint32_t>(graph.NumOutputEpsilons(s))};
    // States with 2, 0 and 3 arcs get the offsets 0, 2, 2, and the closing entry after the loop is
    // 5.
    tables->offsets[s] = next;
    for (ArcIterator<VectorFst<Arc>> a(graph, s); !a.Done(); a.Next()) tables->arcs[next++] = a.Value();
  }
  tables->offsets[states] = next;
  tables->start = graph.Start();
  return new RavixConstFst(std::make_shared<Impl>(std::move(tables)));
}

RavixConstFst* RavixConstFst::Read(const boost::filesystem::path& path) {
  const auto in = ravix::read(path);
  const std::string image((std::istreambuf_iterator<char>(*in)), std::istreambuf_iterator<char>());
  {
    // The magic field and version, refused as the engine's reader words it.
    std::istringstream head(image.substr(0, ravix::kMagicHeaderSize + sizeof(uint32_t)));
    ravix::BinaryReader reader(&head, kRavixConstFstMagic);
    reader.checkVersion(kConstFstVersion);
  }
  ravix::MemoryMapper mapper(image.data(), image.size(), kRavixConstFstMagic);
  // The mapper starts at the head of the image again, so the version, already checked above, is
  // read just to step over it.
  mapper.readUInt32();
  RavixConstFstTables mapped;
  mapTables(mapper, &mapped);
  // The mapped arrays point into image, which ends with this call, so they are copied before the
  // FST is built.
  auto tables = std::make_shared<RavixConstFstTables>();
  constFstCopyInto(mapped.states, &tables->states);
  constFstCopyInto(mapped.offsets, &tables->offsets);
  constFstCopyInto(mapped.arcs, &tables->arcs);
  tables->start = mapped.start;
  checkTables(*tables);
  return new RavixConstFst(std::make_shared<Impl>(std::move(tables)));
}

bool RavixConstFst::Write(std::ostream& out, const FstWriteOptions&) const {
  const auto& tables = GetImpl()->tables();
  // Zero-filled to the full width of the field, so the bytes after the magic are defined in the
  // file.
  char magic[ravix::kMagicHeaderSize] = {};
  std::memcpy(magic, kRavixConstFstMagic, sizeof kRavixConstFstMagic);
  ravix::BinaryWriter writer(&out);
  writer.writeBytes(magic, sizeof magic, false);
  writer.writeUInt32(kConstFstVersion);
  writeArray(writer, out, tables.states);
  writeArray(writer, out, tables.offsets);
  writeArray(writer, out, tables.arcs);
  writer.writeUInt32(static_cast<uint32_t>(tables.start));
  out.flush();
  return static_cast<bool>(out);
}

bool RavixConstFst::Write(const std::string& path) const {
  const auto out = ravix::write(path);
  FstWriteOptions options(path);
  return Write(*out, options);
}

}  // namespace fst

namespace ravix {

MemoryMappedStdRavixConstFst* MemoryMappedStdRavixConstFst::Read(const boost::filesystem::path& path) {
  auto tables = std::make_shared<fst::RavixConstFstTables>();
  // The tables hold the mapping, so the pages stay mapped as long as the implementation that uses
  // the arrays.
  tables->mapping = mapFile(path);
  MemoryMapper mapper(tables->mapping->begin(), tables->mapping->size(), fst::kRavixConstFstMagic);
  mapper.checkVersion(1);
  fst::RavixConstFstTables& mapped = *tables;
  fst::mapTables(mapper, &mapped);
  // Used in place, the records must sit at addresses fit for them.
  auto check = [](const void* data, const char* name) {
    if (reinterpret_cast<uintptr_t>(data) % alignof(uint32_t) != 0) {
      throw std::runtime_error(std::string("ravix-fst file refused: ") + name + " array not aligned");
    }
  };
  // This comes before checkTables, which already reads offsets and arcs through these pointers.
  // With 4-byte alignment an address of 4098 is refused, since 4098 % 4 is 2.
  check(mapped.states.data(), "state");
  check(mapped.offsets.data(), "offset");
  check(mapped.arcs.data(), "arc");
  fst::checkTables(mapped);
  return new MemoryMappedStdRavixConstFst(std::make_shared<fst::RavixConstFstImpl>(std::move(tables)));
}

}  // namespace ravix
