/*
 * Loads decoding graphs and the data that goes with them from files. Graphs in the library's
 * format go through readFst, which checks the header, picks the reader by the header's type name
 * and turns failures into exceptions. FstElementsFileSource wraps this and the engine's own
 * formats, choosing by a caller's type name or by the header, and adds the file size and, on
 * request, a CRC and the set of negative output labels. The transition model and the dynamic FST
 * map have loaders of their own.
 */
#include "ravix/fstext/fst_loading.h"

#include <fst/const-fst.h>
#include <fst/matcher-fst.h>
#include <fst/vector-fst.h>
#include <sys/stat.h>

#include <boost/crc.hpp>
#include <boost/make_shared.hpp>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "kaldi/hmm/transition-model.h"
#include "kaldi/util/kaldi-io.h"
#include "ravix/fstext/compact_g_fst.h"
#include "ravix/fstext/compact_hclg_fst.h"
#include "ravix/fstext/ngram_fst.h"
#include "ravix/fstext/precompute_lookahead_matchers.h"
#include "ravix/fstext/fst_header_bounds.h"
#include "ravix/fstext/ravix_const_fst.h"
#include "ravix/fstext/supplemental_record.h"
#include "ravix/system/files.h"
#include "ravix/system/system_utils.h"
#include "ravix/util/json.h"
#include "ravix/util/located_error.h"

namespace fst {

// The header type name of output-label lookahead files.
extern const char kRavixOLabelLookAheadType[] = "olabel_lookahead";


}  // namespace fst

namespace ravix {

namespace {

constexpr size_t kCrcBlock = 1024;
// Output labels at or below this value are collected; -1 and -2 are left out.
constexpr int64_t kLargestNonterminal = -3;

const char kNoPrecompute[] = "no_precompute";
const char kPrecomputeSerialize[] = "precompute_serialize";
const char kPrecomputeRuntime[] = "precompute_runtime";

// Takes ownership of the raw pointer that Read returns. A failed read gives a null pointer, which
// readFst turns into an exception.
template <class F>
std::shared_ptr<const fst::StdFst> readWith(std::istream& in, const fst::FstReadOptions& options) {
  return std::shared_ptr<const fst::StdFst>(F::Read(in, options));
}

// The FST class is a template over the accumulator, so the two run-time strings select one of six
// instantiations. The accumulator is validated first: an empty one gets its own message, since it
// means the caller gave none, and only then is the decoding type examined.
std::shared_ptr<const fst::StdFst> readLookAhead(std::istream& in, const fst::FstHeader& header, const std::string& name,
                                                 const std::string& dynamicDecodingType, const std::string& accumulator,
                                                 const fst::FstReadOptions& options) {
  const bool logPlus = accumulator == "log_plus";
  if (!logPlus && accumulator != "tropical_plus") {
    if (accumulator.empty()) {
      throw std::runtime_error("FST type " + header.FstType() + " in " + name +
                               " cannot be read without specifying a lookahead matcher accumulator");
    }
    throw std::runtime_error("unsupported lookahead matcher accumulator: " + accumulator);
  }
  using LogPlus = fst::CacheLogAccumulator<fst::StdArc>;
  using TropicalPlus = fst::DefaultAccumulator<fst::StdArc>;
  if (dynamicDecodingType == kPrecomputeSerialize) {
    if (logPlus) return readWith<fst::SerializationOLabelLookAheadFst<LogPlus>>(in, options);
    return readWith<fst::SerializationOLabelLookAheadFst<TropicalPlus>>(in, options);
  }
  if (dynamicDecodingType == kPrecomputeRuntime) {
    if (logPlus) return readWith<fst::PrecomputeRuntimeOLabelLookAheadFst<LogPlus>>(in, options);
    return readWith<fst::PrecomputeRuntimeOLabelLookAheadFst<TropicalPlus>>(in, options);
  }
  // With the two precompute variants handled above, the plain reader is the last legal choice; an
  // empty string is rejected here too.
  if (dynamicDecodingType != kNoPrecompute) throw std::runtime_error("unsupported dynamic decoding type: " + dynamicDecodingType);
  if (logPlus) return readWith<fst::PlainOLabelLookAheadFst<LogPlus>>(in, options);
  return readWith<fst::PlainOLabelLookAheadFst<TropicalPlus>>(in, options);
}

// The returned stream belongs to `input`, so the caller must keep `input` alive while reading. The
// null second argument means that Kaldi's binary marker is not looked for, as an FST file does not
// start with one.
std::istream& openChecked(kaldi::Input& input, const std::string& path, const std::string& failure) {
  if (path.empty()) throw std::runtime_error("Trying to read FST from an empty filename.");
  if (!input.Open(path, nullptr) || !input.Stream().good()) throw std::runtime_error(failure + path);
  return input.Stream();
}

// Needs elements->fst to be set already when labels are wanted. The CRC comes from a second pass
// over the file at `path`, not from the loaded graph. A field whose flag is off is left as it was.
void addExtras(FstElementsSource::Elements* elements, const std::string& path, bool computeCrc, bool collectLabels) {
  if (computeCrc) elements->crc = computeFileCrc(path);
  if (collectLabels) {
    elements->negativeOutputLabels = boost::make_shared<std::set<int64_t>>();
    collectNegativeOutputLabels(*elements->fst, elements->negativeOutputLabels.get());
  }
}

}  // namespace

FstElementsSource::~FstElementsSource() = default;

// Consumes the stream to its end and parses a copy in memory. `name` appears in error messages
// only, while `source` and `mode` are handed to the library. The decoding type and accumulator
// matter for lookahead files alone and are ignored for the vector and const types.
std::shared_ptr<const fst::StdFst> readFst(std::istream& in, const std::string& name,
                                           const std::string& dynamicDecodingType, const std::string& accumulator,
                                           const std::string& source, fst::FstReadOptions::FileReadMode mode) {
  // The library sizes what it reads from the file: the bytes are checked
  // against a plain layout first for the plain types.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream stream(bytes);
  fst::FstHeader header;
  try {
    checkFstHeaderBounds(bytes.data(), bytes.size());
  } catch (const std::runtime_error&) {
    // Uses the same message as a failed header read below, so callers see one error for both
    // cases.
    throw std::runtime_error("Reading FST: error reading FST header in " + name);
  }
  if (!header.Read(stream, "<unknown>")) throw std::runtime_error("Reading FST: error reading FST header in " + name);
  if (header.ArcType() != fst::StdArc::Type()) {
    throw std::runtime_error("FST with arc type " + header.ArcType() + " not supported in " + name);
  }
  // Passing the parsed header tells the reader not to expect it in the stream again, which now
  // stands just past it. `header` must therefore outlive the read.
  fst::FstReadOptions options(source, &header);
  // The graph is used by its numeric labels, so symbol tables in the file are not kept.
  options.read_isymbols = false;
  options.read_osymbols = false;
  options.mode = mode;
  std::shared_ptr<const fst::StdFst> read;
  const std::string& type = header.FstType();
  if (type == "vector" || type == "const") {
    // This has to come before the library's read, which allocates by the counts it finds in the
    // file.
    if (!plausibleStdFstBytes(bytes.data(), bytes.size())) {
      throw std::runtime_error("Error reading FST (after reading header) in " + name);
    }
    read = type == "vector" ? readWith<fst::StdVectorFst>(stream, options) : readWith<fst::StdConstFst>(stream, options);
  } else if (type == fst::kRavixOLabelLookAheadType) {
    read = readLookAhead(stream, header, name, dynamicDecodingType, accumulator, options);
  } else {
    throw std::runtime_error("Reading FST: unsupported FST type: " + type + " in " + name);
  }
  // The library reports a bad body by a null result, so callers of this function never receive a
  // null graph.
  if (!read) throw std::runtime_error("Error reading FST (after reading header) in " + name);
  return read;
}

// Fits vector and const files only: the empty accumulator makes a lookahead file throw.
std::shared_ptr<const fst::StdFst> readFst(std::istream& in, const std::string& name) {
  return readFst(in, name, "", "", "<unspecified>", fst::FstReadOptions::READ);
}

// The path serves both as the name in messages and as the source given to the library.
std::shared_ptr<const fst::StdFst> readFstFile(const std::string& path, const std::string& dynamicDecodingType,
                                               const std::string& accumulator, fst::FstReadOptions::FileReadMode mode) {
  kaldi::Input input;
  std::istream& in = openChecked(input, path, "Could not open decoding-graph FST file ");
  return readFst(in, path, dynamicDecodingType, accumulator, path, mode);
}

int64_t getFileSize(const std::string& path) {
  if (path.empty()) throw std::runtime_error("Trying to get file size from an empty filename.");
  struct stat info {};
  // A missing file throws here, so the loaders that ask for the size first fail before they try to
  // parse anything.
  if (stat(path.c_str(), &info) != 0) throw std::runtime_error("Unable to determine file size " + path);
  return static_cast<int64_t>(info.st_size);
}

// Reads in blocks, so memory use does not grow with the file. Any failure is rethrown as
// std::runtime_error with the path added.
std::string computeFileCrc(const std::string& path) {
  try {
    std::ifstream is;
    // While opening, failbit must throw, or a missing file would look like an empty one.
    is.exceptions(std::ios::badbit | std::ios::failbit);
    is.open(path, std::ios::binary);
    // From here on failbit is normal, because the last short read sets it along with eofbit; only
    // real I/O errors should throw.
    is.exceptions(std::ios::badbit);
    boost::crc_32_type crc;
    char block[kCrcBlock];
    while (is) {
      // A file of 2500 bytes gives blocks of 1024, 1024 and 452, and the short one ends the loop.
      // A file of 2048 bytes takes a third read of 0 bytes, which leaves the checksum unchanged.
      is.read(block, sizeof block);
      const std::streamsize bytesread = is.gcount();
      RAVIX_ASSERT(!is.fail() || is.eof());
      RAVIX_ASSERT(bytesread >= 0);
      crc.process_bytes(block, static_cast<size_t>(bytesread));
    }
    std::ostringstream text;
    // Hex digits are lower case and not padded: a checksum of 0x00ab12cd gives "ab12cd".
    // Comparisons with stored values must use the same form.
    text << std::hex << crc.checksum();
    return text.str();
  } catch (const std::exception& e) {
    throw std::runtime_error("Exception while generating CRC for file " + path + ": " + e.what());
  }
}

// Visits each arc of each state, so the cost grows with the whole graph. Labels -3 and -7 are
// kept, -2, 0 and 5 are not, and the set drops repeats. Entries already in `labels` stay.
void collectNegativeOutputLabels(const fst::StdFst& graph, std::set<int64_t>* labels) {
  for (fst::StateIterator<fst::StdFst> s(graph); !s.Done(); s.Next()) {
    for (fst::ArcIterator<fst::StdFst> a(graph, s.Value()); !a.Done(); a.Next()) {
      const int64_t label = a.Value().olabel;
      if (label <= kLargestNonterminal) labels->insert(label);
    }
  }
}

boost::shared_ptr<kaldi::TransitionModel> loadTransitionModel(const std::string& path) {
  auto model = boost::make_shared<kaldi::TransitionModel>();
  if (path.empty()) {
    throw std::runtime_error("Transition model filename (specified by model parameter - search.trans_filepath)is empty");
  }
  bool binary = false;
  // Opening detects Kaldi's binary marker, steps over it and sets `binary`, which Read then needs
  // to choose between the binary and text forms.
  kaldi::Input input(path, &binary);
  model->Read(input.Stream(), binary);
  return model;
}

// The caller names the format. `accumulator` and `mode` affect "open-fst" alone; the other formats
// are read by their own classes from the path.
FstElementsSource::Elements FstElementsFileSource::load(const std::string& type, const std::string& path,
                                                        const std::string& accumulator,
                                                        const fst::FstReadOptions::FileReadMode& mode, bool computeCrc,
                                                        bool collectLabels) {
  Elements elements;
  // Runs before the type is examined, so an empty or missing path is reported even when the type
  // is wrong too.
  elements.fileSize = getFileSize(path);
  if (type == "open-fst") {
    // The decoding type is fixed here; a lookahead graph that needs one of the precompute variants
    // has to go through loadByHeader.
    elements.fst = readFstFile(path, kNoPrecompute, accumulator, mode);
  } else if (type == "ravix-fst") {
    elements.fst.reset(fst::RavixConstFst::Read(path));
  } else if (type == "ravix-fst-map") {
    elements.fst.reset(MemoryMappedStdRavixConstFst::Read(path));
  } else if (type == "ravix-compact-g-fst") {
    elements.fst.reset(fst::RavixCompactConstGFst::Read(path));
  } else if (type == "ravix-compact-hclg-fst") {
    elements.fst.reset(fst::RavixCompactConstHCLGFst::Read(path));
  } else if (type == "ravix-const-ngram-fst") {
    elements.fst.reset(fst::RavixNgramFst::Read(path));
  } else if (type == "ravix-interpolated-g-fst" || type == "ravix-dense-interpolated-g-fst") {
    // These types yield InterpolatedElements, a different result type, and are loaded by
    // loadInterpolated.
    throw std::logic_error(format("Interpolated FST type \"%s\" shouldn't be loaded by this method!", type.c_str()));
  } else {
    throw std::logic_error(format("unknown FST type \"%s\", expected one of: open-fst, ravix-fst, ravix-fst-map, "
                                  "ravix-compact-g-fst, ravix-compact-hclg-fst, %s",
                                  type.c_str(), "ravix-const-ngram-fst"));
  }
  addExtras(&elements, path, computeCrc, collectLabels);
  return elements;
}

// Takes no format name: the type name inside the file decides between the plain and lookahead
// readers, and the caller chooses the decoding type. The engine's own formats are not tried here.
FstElementsSource::Elements FstElementsFileSource::loadByHeader(const std::string& path,
                                                                const std::string& dynamicDecodingType,
                                                                const std::string& accumulator,
                                                                const fst::FstReadOptions::FileReadMode& mode,
                                                                bool computeCrc, bool collectLabels) {
  Elements elements;
  elements.fileSize = getFileSize(path);
  elements.fst = readFstFile(path, dynamicDecodingType, accumulator, mode);
  addExtras(&elements, path, computeCrc, collectLabels);
  return elements;
}

FstElementsSource::InterpolatedElements FstElementsFileSource::loadInterpolated(const std::string& type,
                                                                               const std::string& path,
                                                                               bool computeCrc, bool collectLabels) {
  InterpolatedElements elements;
  elements.fileSize = getFileSize(path);
  kaldi::Input input;
  // `input` owns the stream and closes it on return, so it has to be declared in this scope and
  // not in a helper.
  std::istream& in = openChecked(input, path, "Could not FST file ");
  elements.fst = InterpolatedFst::read(type, in, path);
  if (computeCrc) elements.crc = computeFileCrc(path);
  // Repeats the steps of addExtras, which accepts Elements only; here the graph gathers its own
  // labels.
  if (collectLabels) {
    elements.negativeOutputLabels = boost::make_shared<std::set<int64_t>>();
    elements.fst->collectNegativeOutputLabels(elements.negativeOutputLabels.get());
  }
  return elements;
}

boost::shared_ptr<DynamicFstMap> FstElementsFileSource::loadDynamicFstMap(const std::string& path) {
  // Opened in binary mode so that no line-end translation alters the bytes.
  const auto in = readFile(path, std::ios::binary);
  return DynamicFstMap::read(*in);
}

}  // namespace ravix
