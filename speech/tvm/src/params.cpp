/*
 * Packs named arrays into one string and reads them back. All names come before all arrays, and
 * the two lists match by position, so LoadParams must read in just the order SaveParams writes.
 */
#include "tvm/runtime/params.h"

#include <sstream>
#include <stdexcept>
#include <vector>

#include "io.h"

namespace tvm {
namespace runtime {

namespace {
constexpr uint64_t kMaxNameLength = 4096;
}

std::map<std::string, NDArray> LoadParams(const std::string& blob) {
  std::istringstream in(blob);
  try {
    if (io::get<uint64_t>(in, "header") != kTVMNDArrayListMagic) throw std::runtime_error("bad magic");
    io::get<uint64_t>(in, "reserved");
    const uint64_t count = io::get<uint64_t>(in, "name count");
    // Each name takes at least the 8 bytes of its length, so a count above the blob's size cannot
    // be true and is refused before the loop.
    if (count > blob.size()) throw std::runtime_error("name count " + std::to_string(count) + " beyond the blob");
    std::vector<std::string> names;
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t length = io::get<uint64_t>(in, "name length");
      if (length > kMaxNameLength) throw std::runtime_error("name too long");
      std::string name(length, '\0');
      io::getBytes(in, &name[0], length, "name");
      names.push_back(std::move(name));
    }
    if (io::get<uint64_t>(in, "array count") != count) throw std::runtime_error("array count differs from name count");
    std::map<std::string, NDArray> params;
    // Walks the names in blob order, since that is how the arrays follow. If a name occurs twice,
    // the later array replaces the earlier one.
    for (const auto& name : names) params[name] = NDArray::Load(in);
    return params;
  } catch (const std::runtime_error& e) {
    // Errors from the io helpers and NDArray::Load pass through here too, so they get the same
    // prefix.
    throw std::runtime_error(std::string("Invalid parameters file format: ") + e.what());
  }
}

std::string SaveParams(const std::map<std::string, NDArray>& params) {
  std::ostringstream out;
  io::put<uint64_t>(out, kTVMNDArrayListMagic);
  io::put<uint64_t>(out, 0);
  // With a single parameter named "w", the first array starts after 8 + 8 + 8 + 8 + 1 + 8 = 41
  // bytes.
  io::put<uint64_t>(out, params.size());
  for (const auto& entry : params) {
    io::put<uint64_t>(out, entry.first.size());
    out << entry.first;
  }
  io::put<uint64_t>(out, params.size());
  for (const auto& entry : params) entry.second.Save(out);
  return out.str();
}

}  // namespace runtime
}  // namespace tvm
