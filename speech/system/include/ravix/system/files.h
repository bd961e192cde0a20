// Files, pipes and gzip streams: where the engine's tools read and write
// bytes from (a plain or gzip file, the standard streams as "-", or the
// output of a shell command for a path ending in '|'), child processes and
// temporary directories.
#pragma once

#include <sys/types.h>

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <iosfwd>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ravix_export.h"

namespace ravix {

namespace util {
// A deleter that deletes nothing, for the standard streams.
struct NopeFunctor {
  template <typename T>
  void operator()(T*) const {}
};
}  // namespace util

RAVIX_API boost::shared_ptr<std::istream> GetCinref();
RAVIX_API boost::shared_ptr<std::ostream> GetCoutref();
RAVIX_API boost::shared_ptr<std::ostream> GetCerrref();

RAVIX_API boost::shared_ptr<std::istream> read(const boost::filesystem::path& path, unsigned mode = std::ios::binary);
RAVIX_API boost::shared_ptr<std::ostream> write(const boost::filesystem::path& path, bool allowEmpty = false,
                                                unsigned mode = std::ios::binary);
RAVIX_API boost::shared_ptr<std::istream> readFile(const boost::filesystem::path& path, unsigned mode);
RAVIX_API boost::shared_ptr<std::ostream> writeFile(const boost::filesystem::path& path, unsigned mode);
RAVIX_API boost::shared_ptr<std::istream> readGzipFile(const boost::filesystem::path& path, unsigned mode);
RAVIX_API boost::shared_ptr<std::ostream> writeGzipFile(const boost::filesystem::path& path, unsigned mode);
RAVIX_API bool isGzipFilename(const boost::filesystem::path& path);
[[noreturn]] RAVIX_API void reportOpenFailure(const boost::filesystem::path& path, bool checkExistence);

// Bytes of a file from an offset to its end; a path ending in '|' runs the
// rest as a shell command and takes its output instead.
RAVIX_API void readFile(const boost::filesystem::path& path, std::vector<char>& out, unsigned offset = 0);
RAVIX_API void writeFile(const boost::filesystem::path& path, const std::vector<char>& bytes);
RAVIX_API void writeFile(const boost::filesystem::path& path, const void* data, size_t size);
RAVIX_API void readPipedFile(const boost::filesystem::path& path, std::vector<char>& out);
RAVIX_API std::vector<char> compressGzipBuffer(const std::vector<char>& bytes);
RAVIX_API std::vector<char> decompressGzipBuffer(const std::vector<char>& bytes);

// A started child process; killed and reaped on destruction.
class RAVIX_API Task {
 public:
  explicit Task(pid_t pid) : pid_(pid) {}
  ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// A started child process with its standard input and output piped.
class RAVIX_API PipeIOStreams {
 public:
  PipeIOStreams(int toCommandFd, int fromCommandFd, pid_t pid);
  ~PipeIOStreams();
  PipeIOStreams(const PipeIOStreams&) = delete;
  PipeIOStreams& operator=(const PipeIOStreams&) = delete;
  std::ostream& toCommand();
  std::istream& fromCommand();
  // Closes the command's standard input so that it sees the end.
  void closeToCommand();
  pid_t pid() const { return pid_; }

 private:
  struct Streams;
  std::unique_ptr<Streams> streams_;
  pid_t pid_;
};

RAVIX_API boost::shared_ptr<Task> exec(const std::string& command);
RAVIX_API boost::shared_ptr<PipeIOStreams> execAndOpenPipe(const std::string& command);

class RAVIX_API TemporaryDirectory {
 public:
  TemporaryDirectory();
  explicit TemporaryDirectory(const boost::filesystem::path& path);
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  boost::filesystem::path join(const boost::filesystem::path& relative) const { return path_ / relative; }
  const boost::filesystem::path& path() const { return path_; }

 private:
  boost::filesystem::path path_;
};

}  // namespace ravix
