#include "ravix/system/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <boost/iostreams/copy.hpp>
#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/device/file.hpp>
#include <boost/iostreams/device/file_descriptor.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/iostreams/stream.hpp>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "ravix/system/system_utils.h"
#include "ravix/util/small_utils.h"

namespace fs = boost::filesystem;
namespace io = boost::iostreams;

// Gzip file streams: a decompressor over a file source, and a compressor
// over a file sink that always leaves a complete gzip file behind.
class InGzipFileStream : public io::filtering_istream {
 public:
  InGzipFileStream(const std::string& path, std::ios::openmode mode) {
    io::file_source source(path, (mode & ~std::ios::out) | std::ios::in);
    if (!source.is_open()) throw std::runtime_error("Failed to open file: '" + path + "'.");
    push(io::gzip_decompressor());
    push(source);
  }
};

class OutGzipFileStream : public io::filtering_ostream {
 public:
  OutGzipFileStream(const std::string& path, std::ios::openmode mode) {
    push(io::gzip_compressor());
    push(io::file_sink(path, (mode & ~std::ios::in) | std::ios::out));
  }
  ~OutGzipFileStream() override {
    try {
      // Closing the chain through the compressor writes header (also for an
      // empty stream), compressed end and trailer.
      flush();
      reset();
    } catch (...) {
    }
  }
};

namespace ravix {
namespace {

constexpr size_t kPipeBuffer = 4096;
const char* const kShell = "/bin/sh";

std::string quoted(const fs::path& path) {
  std::ostringstream text;
  text << path;
  return text.str();
}

[[noreturn]] void gzipOpenFailure(const fs::path& path, const std::exception& e) {
  throw std::runtime_error("failed to open gzipped file \"" + quoted(path) + "\"\n\tdetails: " + e.what());
}

// Each command runs in its own process group, so the shell's own children
// (a pipeline, a command it forked rather than exec'd) go with it instead of
// living on and holding the caller's streams open.
void killAndReap(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

[[noreturn]] void runShell(const std::string& command) {
  setpgid(0, 0);
  execl(kShell, "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

}  // namespace

boost::shared_ptr<std::istream> GetCinref() {
  static const boost::shared_ptr<std::istream> in(&std::cin, util::NopeFunctor());
  return in;
}

boost::shared_ptr<std::ostream> GetCoutref() {
  static const boost::shared_ptr<std::ostream> out(&std::cout, util::NopeFunctor());
  return out;
}

boost::shared_ptr<std::ostream> GetCerrref() {
  static const boost::shared_ptr<std::ostream> err(&std::cerr, util::NopeFunctor());
  return err;
}

bool isGzipFilename(const fs::path& path) {
  const std::string name = path.filename().string();
  return endswith(name, ".gz") || endswith(name, ".gzip");
}

void reportOpenFailure(const fs::path& path, bool checkExistence) {
  std::string text = "failed to open file " + quoted(path);
  boost::system::error_code ec;
  if (checkExistence && !fs::exists(path, ec)) text += " : no such file or directory";
  throw std::runtime_error(text);
}

boost::shared_ptr<std::istream> read(const fs::path& path, unsigned mode) {
  if (path == "-") return GetCinref();
  if (isGzipFilename(path)) return readGzipFile(path, mode);
  return readFile(path, mode);
}

boost::shared_ptr<std::ostream> write(const fs::path& path, bool allowEmpty, unsigned mode) {
  if (allowEmpty && path.empty()) {
    auto sink = boost::make_shared<std::ofstream>();
    sink->rdbuf()->pubsetbuf(nullptr, 0);
    return sink;
  }
  if (path == "-") return GetCoutref();
  util::createDirectories(path.parent_path().string());
  if (isGzipFilename(path)) return writeGzipFile(path, mode);
  return writeFile(path, mode);
}

boost::shared_ptr<std::istream> readFile(const fs::path& path, unsigned mode) {
  auto in = boost::make_shared<std::ifstream>(path.string(), static_cast<std::ios::openmode>(mode) | std::ios::in);
  if (!in->is_open()) reportOpenFailure(path, true);
  return in;
}

boost::shared_ptr<std::ostream> writeFile(const fs::path& path, unsigned mode) {
  auto out = boost::make_shared<std::ofstream>(path.string(), static_cast<std::ios::openmode>(mode) | std::ios::out);
  if (!out->is_open()) reportOpenFailure(path, false);
  return out;
}

boost::shared_ptr<std::istream> readGzipFile(const fs::path& path, unsigned mode) {
  try {
    return boost::make_shared<InGzipFileStream>(path.string(), static_cast<std::ios::openmode>(mode));
  } catch (const std::exception& e) {
    gzipOpenFailure(path, e);
  }
}

boost::shared_ptr<std::ostream> writeGzipFile(const fs::path& path, unsigned mode) {
  try {
    return boost::make_shared<OutGzipFileStream>(path.string(), static_cast<std::ios::openmode>(mode));
  } catch (const std::exception& e) {
    gzipOpenFailure(path, e);
  }
}

void readFile(const fs::path& path, std::vector<char>& out, unsigned offset) {
  const std::string text = util::trimWhitespace(path.string());
  if (!text.empty() && text.back() == '|') {
    readPipedFile(path, out);
    return;
  }
  std::ifstream in(path.string(), std::ios::in | std::ios::binary | std::ios::ate);
  if (!in.is_open()) reportOpenFailure(path, true);
  const auto size = static_cast<uint64_t>(in.tellg());
  if (size < offset) {
    throw std::runtime_error("failed to read at offset " + std::to_string(offset) + " from file " + quoted(path) +
                             " which is of size " + std::to_string(size));
  }
  const uint64_t count = size - offset;
  out.resize(count);
  in.seekg(offset);
  if (count > 0 && !in.read(out.data(), static_cast<std::streamsize>(count))) {
    throw std::runtime_error("failed to read " + std::to_string(count) + " bytes from file " + quoted(path) +
                             " at offset " + std::to_string(offset));
  }
}

void writeFile(const fs::path& path, const void* data, size_t size) {
  std::ofstream out(path.string(), std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out.is_open()) reportOpenFailure(path, false);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) throw std::runtime_error("failed to write " + std::to_string(size) + " bytes to file " + quoted(path));
}

void writeFile(const fs::path& path, const std::vector<char>& bytes) { writeFile(path, bytes.data(), bytes.size()); }

void readPipedFile(const fs::path& path, std::vector<char>& out) {
  std::string command = util::trimWhitespace(path.string());
  if (!command.empty() && command.back() == '|') command.pop_back();
  command = util::trimWhitespace(command);
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) reportOpenFailure(command, true);
  std::vector<char> collected;
  try {
    io::file_descriptor_source source(fileno(pipe), io::never_close_handle);
    io::copy(source, io::back_inserter(collected));
  } catch (...) {
    pclose(pipe);
    throw;
  }
  // A command that failed has not produced the file: say so rather than
  // hand back whatever it printed.
  const int status = pclose(pipe);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("command " + quoted(fs::path(command)) + " failed with status " + std::to_string(status));
  }
  out.swap(collected);
}

std::vector<char> compressGzipBuffer(const std::vector<char>& bytes) {
  try {
    std::vector<char> packed;
    io::filtering_ostream out;
    out.push(io::gzip_compressor());
    out.push(io::back_inserter(packed));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.reset();
    return packed;
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Failed to gzip compress given buffer: ") + e.what());
  }
}

std::vector<char> decompressGzipBuffer(const std::vector<char>& bytes) {
  try {
    std::vector<char> plain;
    io::filtering_istream in;
    in.push(io::gzip_decompressor());
    in.push(io::array_source(bytes.data(), bytes.size()));
    io::copy(in, io::back_inserter(plain));
    return plain;
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Failed to decompress gzip-ed buffer. ") + e.what());
  }
}

Task::~Task() { killAndReap(pid_); }

struct PipeIOStreams::Streams {
  Streams(int toFd, int fromFd)
      : sink(toFd, io::close_handle), toCommand(sink, kPipeBuffer), source(fromFd, io::close_handle),
        fromCommand(source, kPipeBuffer) {}
  io::file_descriptor_sink sink;
  io::stream<io::file_descriptor_sink> toCommand;
  io::file_descriptor_source source;
  io::stream<io::file_descriptor_source> fromCommand;
};

PipeIOStreams::PipeIOStreams(int toCommandFd, int fromCommandFd, pid_t pid)
    : streams_(std::make_unique<Streams>(toCommandFd, fromCommandFd)), pid_(pid) {}

PipeIOStreams::~PipeIOStreams() {
  killAndReap(pid_);
  try {
    streams_.reset();
  } catch (...) {
  }
}

std::ostream& PipeIOStreams::toCommand() { return streams_->toCommand; }
std::istream& PipeIOStreams::fromCommand() { return streams_->fromCommand; }

void PipeIOStreams::closeToCommand() {
  streams_->toCommand.flush();
  streams_->toCommand.close();
}

boost::shared_ptr<Task> exec(const std::string& command) {
  const pid_t pid = fork();
  if (pid < 0) throw_runtime_from_errno("Error forking process", errno);
  if (pid == 0) runShell(command);
  setpgid(pid, pid);  // also here, so a kill right after the fork finds the group
  return boost::make_shared<Task>(pid);
}

boost::shared_ptr<PipeIOStreams> execAndOpenPipe(const std::string& command) {
  int toChild[2];
  int fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0) throw std::runtime_error("Unable to initialize pipe");
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    throw std::runtime_error("Unable to initialize pipe");
  }
  const pid_t pid = fork();
  if (pid < 0) {
    const int error = errno;
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
    throw_runtime_from_errno("Error forking process", error);
  }
  if (pid == 0) {
    // Only async-signal-safe calls here: the child must never return into
    // the engine.
    if (dup2(toChild[0], STDIN_FILENO) < 0) {
      static const char kMessage[] = "Unable to redirect stdin to pipe\n";
      (void)!::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
      _exit(126);
    }
    if (dup2(fromChild[1], STDOUT_FILENO) < 0) {
      static const char kMessage[] = "Unable to redirect stdout to pipe\n";
      (void)!::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
      _exit(126);
    }
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
    runShell(command);
  }
  setpgid(pid, pid);
  close(toChild[0]);
  close(fromChild[1]);
  signal(SIGPIPE, SIG_IGN);
  return boost::make_shared<PipeIOStreams>(toChild[1], fromChild[0], pid);
}

namespace {

fs::path temporaryBase() {
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    if (const char* value = std::getenv(name)) return value;
  }
  return "/data/local/tmp";
}

void makeDirectory(const fs::path& path) {
  boost::system::error_code ec;
  if (fs::create_directory(path, ec)) return;
  if (fs::is_directory(path)) return;
  throw fs::filesystem_error("boost::filesystem::create_directory", path, ec);
}

}  // namespace

TemporaryDirectory::TemporaryDirectory() {
  const fs::path base = temporaryBase();
  if (!fs::is_directory(base)) {
    throw fs::filesystem_error("boost::filesystem::temp_directory_path", base,
                               boost::system::errc::make_error_code(boost::system::errc::not_a_directory));
  }
  path_ = base / fs::unique_path("%%%%-%%%%-%%%%-%%%%");
  makeDirectory(path_);
}

TemporaryDirectory::TemporaryDirectory(const fs::path& path) : path_(path) { makeDirectory(path_); }

TemporaryDirectory::~TemporaryDirectory() {
  boost::system::error_code ec;
  fs::remove_all(path_, ec);
  if (ec) std::cerr << "WARN: could not remove temporary directory " << path_ << ": " << ec.message() << std::endl;
}

}  // namespace ravix
