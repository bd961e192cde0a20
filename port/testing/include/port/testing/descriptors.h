// Counting a process's open descriptors, to show that a component closes
// what it was handed.
#ifndef PORT_TESTING_DESCRIPTORS_H
#define PORT_TESTING_DESCRIPTORS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace port {
namespace testing {

// Open descriptors of `pid` (0: this process), from /proc; -1 when unknown.
int openDescriptorCount(pid_t pid = 0);

// What each open descriptor of `pid` (0: this process) refers to, as /proc
// names it: a file's path, "socket:[inode]", "pipe:[inode]"...
std::vector<std::string> openDescriptorTargets(pid_t pid = 0);

}  // namespace testing
}  // namespace port

#endif
