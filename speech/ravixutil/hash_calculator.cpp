/*
 * Computes MD5 checksums in three layers: a stream is hashed in blocks, a file is opened and
 * passed to the stream hash, and a folder becomes a sorted text manifest of file checksums that is
 * hashed as a stream in turn. A folder's checksum therefore depends on relative names as well as
 * contents, and any change to the manifest's format or order changes it.
 */
#include "ravix/util/hash_calculator.h"

#include <openssl/evp.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "ravix/util/located_error.h"

namespace fs = boost::filesystem;

namespace ravix {
namespace util {
namespace {

constexpr size_t kReadSize = 1024;
constexpr int kMaxPathDepth = 200;

// Frees the context on every way out, including the exceptions thrown while reading.
struct DigestContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

// Collects names from the entry upwards until the root is reached: for root /m and entry
// /m/a/b.txt it holds "b.txt", then "a/b.txt", and stops at /m.
std::string relativeTo(const fs::path& root, const fs::path& entry) {
  fs::path relative;
  fs::path current = entry;
  const fs::path base = root.relative_path();
  int iterCount = 0;
  while (current.relative_path() > base) {
    RAVIX_ASSERT(iterCount < 200);
    ++iterCount;
    relative = relative.empty() ? current.filename() : current.filename() / relative;
    current = current.parent_path();
  }
  (void)kMaxPathDepth;
  return relative.generic_string();
}

}  // namespace

std::string computeStreamMd5(std::istream& input) {
  const auto savedMask = input.exceptions();
  // The last short read sets failbit along with eofbit, which would throw under a caller's failbit
  // mask, so only badbit throws during the loop.
  input.exceptions(std::ios::badbit);
  DigestContext digest;
  if (!digest.ctx || EVP_DigestInit_ex(digest.ctx, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 digest could not be initialised");
  }
  char buffer[kReadSize];
  while (!input.eof()) {
    input.read(buffer, kReadSize);
    const std::streamsize bytesread = input.gcount();
    RAVIX_ASSERT(!input.fail() || input.eof());
    RAVIX_ASSERT(bytesread >= 0);
    // An input of exactly 2048 bytes needs a third read, which returns 0 bytes and meets the end.
    if (bytesread > 0) EVP_DigestUpdate(digest.ctx, buffer, static_cast<size_t>(bytesread));
  }
  // Drops failbit first, since restoring a mask that includes it would otherwise throw at once.
  input.clear(std::ios::eofbit);
  input.exceptions(savedMask);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest.ctx, md, &length);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", md[i]);
    hex += two;
  }
  return hex;
}

std::string computeFileMd5(const std::string& path) {
  try {
    std::ifstream in;
    in.exceptions(std::ios::failbit | std::ios::badbit);
    try {
      in.open(path, std::ios::binary);
    } catch (const std::ios_base::failure& e) {
      throw std::runtime_error("Cannot open file '" + path + "': " + e.what());
    }
    return computeStreamMd5(in);
  } catch (const std::exception& e) {
    throw std::runtime_error("Exception while generating MD5 for file " + path + ": " + e.what());
  }
}

std::string computeDirectoryMd5(const std::string& path, const std::string& excludedName) {
  if (path.empty()) throw std::runtime_error("The path supplied was empty.");
  const fs::path root(path);
  if (!fs::exists(root)) throw std::runtime_error("Path: " + path + " was not found.");
  // Keyed by relative path because directory iteration has no fixed order; the map's sorting makes
  // the manifest repeatable.
  std::map<std::string, std::string> sums;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    const fs::path entry = it->path();
    if (fs::is_directory(fs::status(entry))) continue;
    // Matches the bare file name at any depth; a directory of that name is still searched.
    if (entry.filename().string() == excludedName) continue;
    sums[relativeTo(root, entry)] = computeFileMd5(entry.string());
  }
  std::ostringstream manifest;
  for (const auto& line : sums) manifest << line.second << " : " << line.first << "\n";
  std::istringstream in(manifest.str());
  return computeStreamMd5(in);
}

}  // namespace util
}  // namespace ravix
