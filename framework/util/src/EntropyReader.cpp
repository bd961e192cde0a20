#include "vantorutil/EntropyReader.h"

#include "vantorutil/Log.h"

#include <port/port_path.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace corvane {
namespace util {

double readEntropy() {
    std::ifstream file(port::path("/proc/sys/kernel/random/entropy_avail"));
    if (!file.is_open()) {
        VU_LOGW("Failed to open entropy_avail file.");
        return 0.0;
    }
    std::string line;
    std::getline(file, line);
    return std::atof(line.c_str());
}

}  // namespace util
}  // namespace corvane
