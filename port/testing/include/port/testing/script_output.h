// The output folder of a reference script: an independent checker (numpy,
// torch...) run under Debian's python that writes expected values as files.
//
// CTest runs every test case in its own process, so the folder is kept in a
// cache folder of the build tree and shared: the first case that needs it
// runs the script, the others (and later runs) reuse it until one of the
// files it depends on changes. Cases that need a new output at the same time
// may each run the script; every one gets a complete folder.
#ifndef PORT_TESTING_SCRIPT_OUTPUT_H
#define PORT_TESTING_SCRIPT_OUTPUT_H

#include <string>
#include <vector>

namespace port {
namespace testing {

// Runs `python script OUTDIR` unless `cacheDir` already holds its output for
// the present contents of `script` and `dependsOn`, and returns the folder.
// A failing script fails the current test and gives an empty string.
std::string scriptOutput(const std::string &python, const std::string &script,
                         const std::vector<std::string> &dependsOn, const std::string &cacheDir);

}  // namespace testing
}  // namespace port

#endif
