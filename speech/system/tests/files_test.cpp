/*
 * Tests opening files by name, where the name selects the behaviour: "-" means a standard stream,
 * a gzip suffix means compression and a trailing "|" runs a command. It also covers whole-file
 * reads, gzip buffers, child processes and temporary directories. Results are checked with system
 * tools or by looking at the processes themselves. Many cases rely on scope: destroying a stream,
 * task or directory object is what finishes the file, kills the process or removes the directory.
 */
#include "ravix/system/files.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <iterator>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

namespace ravix {
namespace {

namespace fs = boost::filesystem;
using port::testing::runProgram;

std::string slurp(std::istream& in) { return std::string(std::istreambuf_iterator<char>(in), {}); }

class FilesTest : public ::testing::Test {
 protected:
  port::testing::TempRoot root_;
  std::string at(const std::string& name) const { return root_.at(name); }
};

TEST_F(FilesTest, StandardStreamsAreShared) {
  EXPECT_EQ(read("-").get(), &std::cin);
  EXPECT_EQ(write("-").get(), &std::cout);
  EXPECT_EQ(GetCerrref(), GetCerrref());
  // An empty name yields a usable stream object that accepts no output, so writing to it sets its
  // fail state instead of crashing.
  auto nowhere = write("", true);
  *nowhere << "dropped";
  EXPECT_TRUE(nowhere->fail());
}

TEST_F(FilesTest, GzipNamesAndFilesCheckedByGzip) {
  EXPECT_TRUE(isGzipFilename("a.gz"));
  EXPECT_TRUE(isGzipFilename("dir.x/a.gzip"));
  EXPECT_FALSE(isGzipFilename("a.GZ"));
  EXPECT_FALSE(isGzipFilename("a.gz.txt"));
  // Neither "out" nor "sub" exists yet, so write has to create the parent directories.
  const std::string empty = at("out") + "/sub/empty.gz";
  // Nothing is written before the stream is destroyed, and the result must still be a valid gzip
  // file, not one of zero bytes.
  write(empty).reset();
  EXPECT_EQ(runProgram("/bin/gzip", {"-t", empty}, "", true).code, 0);
  const std::string full = at("out") + "/sub/text.gz";
  {
    // The inner scope destroys the stream, which completes the gzip data before gzip examines the
    // file.
    auto out = write(full);
    for (int i = 0; i < 1000; ++i) *out << "line " << i << "\n";
  }
  EXPECT_EQ(runProgram("/bin/gzip", {"-t", full}, "", true).code, 0);
  const auto unpacked = runProgram("/bin/zcat", {full});
  EXPECT_EQ(unpacked.output.substr(0, 14), "line 0\nline 1\n");
  EXPECT_EQ(slurp(*read(full)), unpacked.output);
}

TEST_F(FilesTest, GzipWrittenByGzipReadsBack) {
  const std::string plain = root_.writeFile("plain.txt", std::string(10000, 'q') + "end");
  ASSERT_EQ(runProgram("/bin/gzip", {"-k", plain}).code, 0);
  EXPECT_EQ(slurp(*read(plain + ".gz")), std::string(10000, 'q') + "end");
  try {
    read(at("missing.gz"));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("failed to open gzipped file \"\"" + at("missing.gz") + "\"\"\n\tdetails: ", 0),
              0u)
        << e.what();
  }
}

TEST_F(FilesTest, WholeFileReadsAtOffsets) {
  const std::string path = root_.writeFile("bytes", "0123456789");
  std::vector<char> out;
  readFile(path, out, 4);
  EXPECT_EQ(std::string(out.begin(), out.end()), "456789");
  // An offset equal to the size is valid and gives an empty result, replacing the earlier
  // contents; 11 is the first offset refused.
  readFile(path, out, 10);
  EXPECT_TRUE(out.empty());
  try {
    readFile(path, out, 11);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "failed to read at offset 11 from file \"" + path + "\" which is of size 10");
  }
  try {
    readFile(at("nope"), out, 0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "failed to open file \"" + at("nope") + "\" : no such file or directory");
  }
  // The NUL in the middle shows that contents are handled by length and not as a C string.
  writeFile(at("copy"), std::vector<char>{'a', '\0', 'b'});
  readFile(at("copy"), out, 0);
  EXPECT_EQ(out, (std::vector<char>{'a', '\0', 'b'}));
}

TEST_F(FilesTest, PipedPathsRunTheCommand) {
  const std::string path = root_.writeFile("x", "hello pipe");
  std::vector<char> out;
  readFile("cat " + path + " |", out, 0);
  EXPECT_EQ(std::string(out.begin(), out.end()), "hello pipe");
  // Much output: more than any pipe buffer.
  readFile("head -c 3000000 /dev/zero |", out, 0);
  EXPECT_EQ(out.size(), 3000000u);
  // A failing command is an error, not an empty file.
  EXPECT_THROW(readFile("cat " + at("missing") + " 2>/dev/null |", out, 0), std::runtime_error);
  // The failed command must leave the output as the previous read filled it.
  EXPECT_EQ(out.size(), 3000000u);
}

TEST_F(FilesTest, GzipBuffersRoundTrip) {
  const std::vector<char> input{'a', 'b', '\0', 'c'};
  const auto packed = compressGzipBuffer(input);
  EXPECT_EQ(decompressGzipBuffer(packed), input);
  try {
    decompressGzipBuffer({'n', 'o', 't'});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to decompress gzip-ed buffer. ", 0), 0u);
  }
  const std::string gz = at("buf.gz");
  writeFile(gz, packed);
  // The explicit length of 4 keeps the part after the embedded NUL, which a plain literal would
  // lose.
  EXPECT_EQ(runProgram("/bin/zcat", {gz}).output, std::string("ab\0c", 4));
}

TEST_F(FilesTest, ChildProcesses) {
  pid_t pid;
  {
    auto task = exec("sleep 1000");
    pid = task->pid();
    // Signal 0 delivers nothing and only tests that the process exists.
    EXPECT_EQ(kill(pid, 0), 0);
  }
  // A killed child that nobody has waited for would still be found here, so destroying the task
  // must also reap it.
  EXPECT_NE(kill(pid, 0), 0);
  auto pipe = execAndOpenPipe("tr a-z A-Z");
  pipe->toCommand() << "shout\n";
  // tr may hold its output back until its input ends, so without closing this side the getline
  // below could wait forever.
  pipe->closeToCommand();
  std::string line;
  std::getline(pipe->fromCommand(), line);
  EXPECT_EQ(line, "SHOUT");
  // A command that never reads is killed with its streams.
  auto hanging = execAndOpenPipe("sleep 1000");
  const pid_t hangingPid = hanging->pid();
  hanging.reset();
  EXPECT_NE(kill(hangingPid, 0), 0);
}

// A shell that forks its command (rather than exec'ing it) must not leave
// that command running, holding the caller's output open, once the task goes.
bool gone(pid_t pid) {
  // A process counts as gone when its stat entry is missing or its state is Z, since a killed
  // grandchild may linger until its new parent reaps it. Splitting on spaces works because the
  // name "sleep" has none.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidField, name, state;
  return !(stat >> pidField >> name >> state) || state == "Z";
}

TEST_F(FilesTest, KillingATaskKillsWhatItsShellStarted) {
  const std::string pidFile = at("grandchild");
  // Gives 0 while the file is missing or still empty, which lets the caller poll until the shell
  // has written the number.
  const auto readPid = [&] {
    std::ifstream in(pidFile);
    pid_t pid = 0;
    return (in >> pid) ? pid : 0;
  };
  for (const bool piped : {false, true}) {
    fs::remove(pidFile);
    // The background sleep is a child of the shell and records its own pid through $!. The wait
    // keeps the shell alive, so both processes exist when the task is destroyed.
    const std::string command = "sleep 1000 & echo $! > " + pidFile + "; wait";
    boost::shared_ptr<Task> task;
    boost::shared_ptr<PipeIOStreams> pipe;
    if (piped) pipe = execAndOpenPipe(command); else task = exec(command);
    ASSERT_TRUE(port::testing::eventually([&] { return readPid() > 0; }));
    const pid_t grandchild = readPid();
    EXPECT_FALSE(gone(grandchild));
    // Only one of the two pointers is set in each round; resetting the null one does nothing.
    task.reset();
    pipe.reset();
    EXPECT_TRUE(port::testing::eventually([&] { return gone(grandchild); })) << "piped " << piped;
    kill(grandchild, SIGKILL);  // a failing run must not leave it holding ctest's output
  }
}

TEST_F(FilesTest, TemporaryDirectoriesAreRemoved) {
  fs::path made;
  {
    setenv("TMPDIR", root_.path().c_str(), 1);
    TemporaryDirectory dir;
    made = dir.path();
    EXPECT_EQ(made.parent_path(), fs::path(root_.path()));
    std::ofstream(dir.join("inside").string()) << "x";
    EXPECT_TRUE(fs::exists(dir.join("inside")));
  }
  EXPECT_FALSE(fs::exists(made));
  // A base directory that does not exist must raise an error. The variable is unset afterwards so
  // that later tests do not inherit the bad path.
  setenv("TMPDIR", (root_.path() + "/not-there").c_str(), 1);
  EXPECT_THROW(TemporaryDirectory(), fs::filesystem_error);
  unsetenv("TMPDIR");
}

}  // namespace
}  // namespace ravix
