#include "port/testbus.h"

namespace port {

void TestBusEnvironment::SetUp() {
    std::string error;
    ASSERT_TRUE(bus_.start(&error)) << error;
}

void TestBusEnvironment::TearDown() { bus_.stop(); }

}  // namespace port
