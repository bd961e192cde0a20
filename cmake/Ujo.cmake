# Build conventions shared by every target of the tree.
include_guard(GLOBAL)

option(UJO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(UJO_BUILD_TESTS "Build the unit and integration tests" ON)
option(UJO_BUILD_BENCH "Build the benchmarks" ON)

find_program(UJO_CCACHE ccache)
if(UJO_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER ${UJO_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${UJO_CCACHE})
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(UJO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

find_package(Threads REQUIRED)
if(UJO_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# ujo_add_gtest(NAME SOURCES a.cpp b.cpp LIBS x y [LABELS root] [TIMEOUT s])
# One GoogleTest executable, each of its tests registered with CTest.
# Tests labelled "root" are run as root by the test command; all others run
# under an unprivileged user, since the IPC libraries refuse root.
function(ujo_add_gtest name)
  if(NOT UJO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} port_testing GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # Test discovery writes the properties out as one flat list, so a test
  # carries at most one label.
  set(label unit)
  if(T_LABELS)
    list(GET T_LABELS 0 label)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS ${label})
endfunction()
