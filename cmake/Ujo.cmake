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

# ujo_export_header(TARGET MACRO)
# Hides every symbol of a library but those marked with MACRO, which a
# generated header "<target>_export.h" (on the target's include path)
# defines. Public headers mark their interface with the macro.
include(GenerateExportHeader)
function(ujo_export_header target macro)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/export/${target})
  generate_export_header(${target} EXPORT_MACRO_NAME ${macro}
    EXPORT_FILE_NAME ${dir}/${target}_export.h)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${dir}>)
endfunction()

# ujo_add_fuzzer(NAME SOURCES a.cpp LIBS x [CORPUS dir])
# A fuzz target: a source defining LLVMFuzzerTestOneInput. With UJO_FUZZ
# (a clang build) it is a libFuzzer program that CTest runs for
# UJO_FUZZ_SECONDS under the label "fuzz"; otherwise it is linked with a
# small driver that replays the corpus files and a few thousand generated
# inputs, and runs as an ordinary test, so every build checks the target
# still builds and survives its seeds.
option(UJO_FUZZ "Build fuzz targets as libFuzzer programs (clang)" OFF)
set(UJO_FUZZ_SECONDS 20 CACHE STRING "How long each fuzz target runs under CTest in a fuzz build")
function(ujo_add_fuzzer name)
  if(NOT UJO_BUILD_TESTS AND NOT UJO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  set(corpus "")
  if(F_CORPUS)
    get_filename_component(corpus ${F_CORPUS} ABSOLUTE)
  endif()
  if(UJO_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus)
    file(MAKE_DIRECTORY ${work})
    add_test(NAME fuzz.${name}
      COMMAND $<TARGET_FILE:${name}> -max_total_time=${UJO_FUZZ_SECONDS} -rss_limit_mb=2048 ${work} ${corpus})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
  else()
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS} port_fuzz_driver)
    add_test(NAME fuzzseed.${name} COMMAND $<TARGET_FILE:${name}> ${corpus})
    set_tests_properties(fuzzseed.${name} PROPERTIES LABELS unit TIMEOUT 300)
  endif()
endfunction()
