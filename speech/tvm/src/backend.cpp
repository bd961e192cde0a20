/*
 * Provides the services that compiled operators call back into: an error text, a parallel launcher
 * and aligned scratch memory. Module::LoadFromFile writes four of these functions into slots of
 * the library it opens, and GraphRuntime::Run reads the error text when an operator reports a
 * nonzero status.
 */
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tvm/runtime/c_runtime_api.h"

namespace {

constexpr size_t kWorkspaceAlignment = 64;
thread_local std::string lastError;

int configuredThreads() {
  const char* text = std::getenv("TVM_NUM_THREADS");
  const int value = text ? std::atoi(text) : 1;
  return value > 0 ? value : 1;
}

}  // namespace

extern "C" {

void TVMAPISetLastError(const char* msg) { lastError = msg ? msg : ""; }

const char* TVMGetLastError(void) { return lastError.c_str(); }

// Task 0 runs on the calling thread, so 4 tasks start 3 workers. They borrow env and status by
// reference, so they are joined before the return; the lowest-numbered failing task decides the
// result.
int TVMBackendParallelLaunch(FTVMParallelLambda flambda, void* cdata, int num_task) {
  const int tasks = num_task > 0 ? num_task : configuredThreads();
  TVMParallelGroupEnv env{nullptr, tasks};
  if (tasks == 1) return flambda(0, &env, cdata);
  std::vector<int> status(static_cast<size_t>(tasks), 0);
  std::vector<std::thread> workers;
  for (int task = 1; task < tasks; ++task)
    workers.emplace_back([&, task] { status[task] = flambda(task, &env, cdata); });
  status[0] = flambda(0, &env, cdata);
  for (auto& worker : workers) worker.join();
  for (int s : status)
    if (s != 0) return s;
  return 0;
}

void* TVMBackendAllocWorkspace(int, int, uint64_t nbytes, int, int) {
  void* p = nullptr;
  // A request for 0 bytes still gets 64, so null means failure only.
  const size_t size = nbytes == 0 ? kWorkspaceAlignment : static_cast<size_t>(nbytes);
  if (posix_memalign(&p, kWorkspaceAlignment, size) != 0) {
    TVMAPISetLastError("workspace allocation failed");
    return nullptr;
  }
  return p;
}

int TVMBackendFreeWorkspace(int, int, void* ptr) {
  free(ptr);
  return 0;
}

}  // extern "C"
