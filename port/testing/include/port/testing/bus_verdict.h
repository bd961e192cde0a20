// For test programs whose process-wide IPC transport outlives the test's
// private bus: when the bus goes at the end, the IPC thread ends the
// process with the tests' verdict instead of the IPC library's abort. The
// verdict is taken before the bus goes (by an environment registered after
// the bus's, so torn down first): by the time the IPC thread hears of the
// bus, the test framework may already be gone.
#ifndef PORT_TESTING_BUS_VERDICT_H
#define PORT_TESTING_BUS_VERDICT_H

namespace port {
namespace testing {

// The IPC library's call that names what runs instead of its abort when
// its connection to the bus is lost (MipcSetTerminationHandler).
using TerminationHookSetter = void (*)(void (*handler)(void));

// Call once, at namespace scope after the bus's environment was added:
//   const bool kQuietEnd = port::testing::endWithVerdictWhenBusGoes(MipcSetTerminationHandler);
bool endWithVerdictWhenBusGoes(TerminationHookSetter setHook);

}  // namespace testing
}  // namespace port

#endif
