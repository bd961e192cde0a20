# Build conventions shared by every target of the tree.
include_guard(GLOBAL)

option(UJO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(UJO_BUILD_TESTS "Build the unit and integration tests" ON)
option(UJO_BUILD_BENCH "Build the benchmarks" ON)

option(UJO_USE_CCACHE "Compile through ccache when it is installed" ON)
find_program(UJO_CCACHE ccache)
find_program(UJO_ENV env)
if(UJO_USE_CCACHE AND UJO_CCACHE AND UJO_ENV AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # The sloppiness lets ccache cache the sources that use the precompiled
  # GoogleTest headers. Depend mode takes the headers a source read from the
  # compiler's own dependency file instead of running the preprocessor over
  # it first: on an empty cache (a fresh machine, a fresh clone) that run
  # added about a quarter to the compile time, depend mode about a
  # twentieth, for the same objects and hits. Plain env starts in a seventh
  # of the time cmake -E env takes, and it starts once per source.
  set(launcher ${UJO_ENV} CCACHE_SLOPPINESS=pch_defines,time_macros CCACHE_DEPEND=1 ${UJO_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
# Records keep fields a layout or a later user needs without reading them
# here (gcc has no such warning).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-Wno-unused-private-field)
endif()
# Source paths in __FILE__ (exception texts, log lines, assertions) and in
# debug information are relative to the tree, never the build machine's own
# folders. (Not -ffile-prefix-map: it would outrank a library's own, narrower
# macro map given later.)
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/= -fdebug-prefix-map=${CMAKE_SOURCE_DIR}/=)

# The test build (sanitizers) treats every warning as an error.
if(UJO_SANITIZE)
  set(UJO_WERROR_DEFAULT ON)
else()
  set(UJO_WERROR_DEFAULT OFF)
endif()
option(UJO_WERROR "Treat compiler warnings as errors" ${UJO_WERROR_DEFAULT})
if(UJO_WERROR)
  add_compile_options(-Werror)
endif()

# The linker, when not the compiler's default (the test build links with lld).
set(UJO_LINKER "" CACHE STRING "Linker for -fuse-ld (e.g. lld); empty for the compiler's default")
if(UJO_LINKER)
  add_link_options(-fuse-ld=${UJO_LINKER})
endif()

if(UJO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # RapidJSON keeps its string and member pointers whole, as it does on the
  # 32-bit device: packed beside its type flags in their top 16 bits,
  # LeakSanitizer cannot follow them, and a document a thread still holds
  # when the process ends (a bus thread between two messages) is reported
  # as a leak.
  add_compile_definitions(RAPIDJSON_48BITPOINTER_OPTIMIZATION=0)
  # Debian's RapidJSON offsets its parse stack's null pointer before the
  # first allocation (harmless, changed in later releases); clang's check of
  # pointer arithmetic would stop every parse in every RapidJSON user.
  # Entry points found by name (dlsym'd plug-in and operator functions, the
  # hosts' tables of library calls) are called through pointers of their
  # interface's own declaration; clang's check of the callee's exact C++
  # type would refuse every such call (gcc has no such check).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-fno-sanitize=pointer-overflow -fno-sanitize=function)
  endif()
  # Every copy of an inline or template function an object emits carries its
  # checks' static records (source places, type descriptors) in the object's
  # one data section, which the linker kept when it dropped the duplicate
  # copy itself: two thirds of the speech engine's 69 MB of writable data,
  # relocated by every process at start and scanned by the leak checker at
  # its end. In sections of their own, the records of dropped copies go
  # with them.
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(-Wl,--gc-sections)
endif()

# Symbols are hidden unless marked: shared libraries export their marked
# interface (ujo_export_header), and the static libraries linked into them
# add nothing to it.
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

include(Deps)

# A test program's own sources need none of libFuzzer's coverage, which the
# fuzz build gives every object: it guides fuzzing only, checks nothing, and
# costs about a third of the compile time of each test source. The
# libraries the tests link keep it (the fuzz programs link them too).
function(ujo_no_fuzz_coverage target)
  if(UJO_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()

# The environment of every test the tree registers. OpenBLAS otherwise
# starts a thread per core in every process that loads it (each speech test
# does, through the engine), at load, before the first test runs; at exit
# the leak checker stops every one of them again. A test process does its
# arithmetic on its own thread anyway. One variable: discovered tests take
# their properties as one flat list, which cannot hold a list of values.
set(UJO_TEST_ENVIRONMENT OPENBLAS_NUM_THREADS=1)

# ujo_add_gtest(NAME SOURCES a.cpp b.cpp LIBS x y [LABELS root] [TIMEOUT s]
#               [PROGRAMS MACRO=target ...] [INTERNAL library ...]
#               [SLOW seconds] [SLOW_TESTS Suite.Test=seconds ...]
#               [PRECOMPILE header ...] [INCLUDES folder ...]
#               [DEFINITIONS NAME=value ...] [DEPENDS target ...])
# One GoogleTest executable, each of its tests registered with CTest as the
# program is linked: the build lists the program's tests beside it, on as
# many cores as it has, where listing them when the tests start would run
# every test program one after the other before the first test (about half
# a minute for the tree's 465 programs, with every other core idle).
#   PROGRAMS  helper programs of the build the test starts: each is built
#             before the test and its path given as the string macro MACRO.
#   INTERNAL  libraries whose internal functions the test calls: the test is
#             built from the library's own objects, with its private include
#             folders and its links, instead of linking the shared library
#             (whose internal symbols are hidden). Don't also link it.
#   SLOW      every test of the executable needs more than 10 s even on
#             its clock: each also carries the label "slow" and that COST
#             (its seconds on an idle machine), so a parallel ctest starts
#             it first, and a time limit of at least 25 times that, so a
#             fully loaded machine does not cut it short (under the stress
#             run the real-time work of the mesh image transfers took 20
#             times its idle length).
#   PRECOMPILE  library headers most of the program's sources include:
#             compiled once for the program, with GoogleTest's, instead of
#             parsed anew by each source (other programs share one
#             precompiled GoogleTest, or the one ujo_share_test_headers
#             made for a library they link). Worth it where many sources include
#             headers that take seconds to parse (the recognizer's scorer
#             and front-end tests compile in two thirds of the time), not
#             for a few sources or light headers. A precompiled header is
#             read as a system header, its warnings unseen: name library
#             headers that other sources also compile, not the program's
#             own support headers.
#   SLOW_TESTS  the same for single tests, each with its own seconds; a
#             name that is not one of the executable's tests makes a test
#             that fails, so a renamed test cannot lose its label unseen.
#   INCLUDES, DEFINITIONS, DEPENDS  the program's private include folders,
#             compile definitions and the targets built before it: given
#             here, not set on the program afterwards, since a build without
#             tests has no program to set them on.
# Tests labelled "root" are run as root by the test command; all others run
# under an unprivileged user, since the IPC libraries refuse root.
function(ujo_add_gtest name)
  if(NOT UJO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT;SLOW;RESOURCE_LOCK" "SOURCES;LIBS;LABELS;PROGRAMS;INTERNAL;SLOW_TESTS;PRECOMPILE;INCLUDES;DEFINITIONS;DEPENDS"
    ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_INCLUDES)
    target_include_directories(${name} PRIVATE ${T_INCLUDES})
  endif()
  if(T_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  ujo_no_fuzz_coverage(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} port_testing GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  ujo_shared_test_pch(shared "${T_LIBS}")
  if(T_PRECOMPILE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${T_PRECOMPILE})
  elseif(shared)
    target_precompile_headers(${name} REUSE_FROM ${shared})
  elseif(TARGET ujo_gtest_pch)
    target_precompile_headers(${name} REUSE_FROM ujo_gtest_pch)
  endif()
  foreach(program ${T_PROGRAMS})
    string(REPLACE "=" ";" pair ${program})
    list(GET pair 0 macro)
    list(GET pair 1 target)
    target_compile_definitions(${name} PRIVATE ${macro}="$<TARGET_FILE:${target}>")
    add_dependencies(${name} ${target})
  endforeach()
  foreach(library ${T_INTERNAL})
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:${library}>)
    target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>)
    target_link_libraries(${name} PRIVATE $<TARGET_PROPERTY:${library},LINK_LIBRARIES>)
  endforeach()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # Test discovery writes the properties out as one flat list, so a test
  # carries at most one label.
  set(label unit)
  if(T_LABELS)
    list(GET T_LABELS 0 label)
  endif()
  # Tests that share one machine-wide thing (a capture of the loopback
  # interface sees every test's traffic) name it, and never run together.
  set(lock)
  if(T_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE POST_BUILD
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS ${label} ENVIRONMENT ${UJO_TEST_ENVIRONMENT} ${lock})
  ujo_label_slow_gtests(${name} ${label} ${T_TIMEOUT} "${T_SLOW}" "${T_SLOW_TESTS}")
endfunction()

# ujo_share_test_headers(LIBRARY HEADER...)
# The test programs of this folder that link LIBRARY share one precompiled
# header: GoogleTest's with the library's heaviest public HEADERs, which
# most of their sources include and would otherwise each parse anew (the
# speech engine's tests spend about half their compile time in OpenFst's,
# Boost's and Kaldi's headers). Call it after LIBRARY, before its tests. The
# header holder takes the library's usage requirements, as its test
# programs do; one in another folder (other compile options) keeps
# GoogleTest's alone. A precompiled header is read as a system header: name
# headers the library's own sources compile, so their warnings are seen.
function(ujo_share_test_headers library)
  if(NOT UJO_BUILD_TESTS OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  set(holder ${library}_test_pch)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${holder}.cpp)
  # An executable, as the test programs are (position-independent code of
  # an executable, which a precompiled header records).
  file(WRITE ${source} "int main() { return 0; }\n")
  add_executable(${holder} ${source})
  ujo_no_fuzz_coverage(${holder})
  target_link_libraries(${holder} PRIVATE ${library} GTest::gtest GTest::gmock Threads::Threads)
  target_precompile_headers(${holder} PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${ARGN})
  set_property(GLOBAL PROPERTY UJO_TEST_PCH_${library} ${holder})
endfunction()

# The shared precompiled header (its holder) for a test program of this
# folder linking LIBS, or empty.
function(ujo_shared_test_pch out libs)
  set(${out} "" PARENT_SCOPE)
  foreach(library ${libs})
    get_property(holder GLOBAL PROPERTY UJO_TEST_PCH_${library})
    if(holder)
      get_target_property(folder ${holder} SOURCE_DIR)
      if(folder STREQUAL CMAKE_CURRENT_SOURCE_DIR)
        set(${out} ${holder} PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()

# The "slow" label, COST and time limit of ujo_add_gtest's SLOW and
# SLOW_TESTS: set by a CTest script read after the discovered tests (whose
# flat property list can carry only one label), from the list of names
# discovery leaves in <name>_TESTS.
function(ujo_slow_limit out timeout seconds)
  math(EXPR limit "25 * ${seconds}")
  if(limit LESS timeout)
    set(limit ${timeout})
  endif()
  set(${out} ${limit} PARENT_SCOPE)
endfunction()

function(ujo_slow_properties out label timeout seconds)
  ujo_slow_limit(limit ${timeout} ${seconds})
  set(${out} "PROPERTIES LABELS \"${label};slow\" COST ${seconds} TIMEOUT ${limit}" PARENT_SCOPE)
endfunction()

function(ujo_label_slow_gtests name label timeout cost tests)
  if(NOT cost AND NOT tests)
    return()
  endif()
  set(script "if(DEFINED ${name}_TESTS)\n")
  if(cost)
    ujo_slow_properties(properties ${label} ${timeout} ${cost})
    string(APPEND script "  set_tests_properties(\${${name}_TESTS} ${properties})\n")
  endif()
  foreach(entry ${tests})
    string(REPLACE "=" ";" pair ${entry})
    list(LENGTH pair fields)
    if(NOT fields EQUAL 2)
      message(FATAL_ERROR "ujo_add_gtest(${name}): SLOW_TESTS entry '${entry}' is not Suite.Test=seconds")
    endif()
    list(GET pair 0 test)
    list(GET pair 1 seconds)
    ujo_slow_properties(properties ${label} ${timeout} ${seconds})
    string(APPEND script
      "  list(FIND ${name}_TESTS [==[${test}]==] found)\n"
      "  if(found EQUAL -1)\n"
      "    add_test([==[${name}.slow_test_not_found.${test}]==] ${name}.slow_test_not_found)\n"
      "  else()\n"
      "    set_tests_properties([==[${test}]==] ${properties})\n"
      "  endif()\n")
  endforeach()
  string(APPEND script "endif()\n")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_slow.cmake)
  file(WRITE ${file} "${script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# ujo_optimize_under_sanitizers(TARGET...)
# Libraries whose tests spend nearly all their time in the library's own
# arithmetic (signal processing, feature extraction, compact structures) are
# compiled at -O1 in the sanitizer test build: the sanitizers check them as
# closely (-O1 is AddressSanitizer's own advice) and their tests run about
# five times faster. Other builds keep their build type's level.
function(ujo_optimize_under_sanitizers)
  if(UJO_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "Debug")
    foreach(target ${ARGN})
      target_compile_options(${target} PRIVATE -O1)
    endforeach()
  endif()
endfunction()

# ujo_precompile_common_headers(TARGET [HEADER...])
# The standard library headers most sources include, and the HEADERs given,
# compiled once per library instead of once per source: in the largest
# libraries (over a hundred sources each) they are a fifth of each source's
# compile time. Smaller libraries gain less than the header costs to build.
set(UJO_COMMON_HEADERS
  <algorithm> <chrono> <cmath> <cstdint> <cstring> <functional> <map> <memory>
  <mutex> <sstream> <stdexcept> <string> <thread> <unordered_map> <vector>)
function(ujo_precompile_common_headers target)
  target_precompile_headers(${target} PRIVATE ${UJO_COMMON_HEADERS} ${ARGN})
endfunction()

# The unity build: every library's and program's sources compiled eight at
# a time as one translation unit each. A cold build (CI's, from a fresh
# clone) otherwise parses the same heavy headers and instantiates and emits
# the same templates once per source: the sanitizer test build takes about a
# fifth less CPU and time so. Combined sources share their file-local names;
# the sources that cannot share them are listed, with the reason, in
# cmake/UjoUnityAlone.cmake and compiled alone, as are sources with options
# of their own. UJO_UNITY_BUILD=OFF compiles every source alone (to compare,
# or to find a source's own error quickly).
option(UJO_UNITY_BUILD "Compile sources in batches of eight" ON)
if(UJO_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
  # GCC takes a type of a source's unnamed namespace, met in a batch, as one
  # of a header's and warns on every class that uses it; alone the same
  # source is clean, so the warning says nothing in a batch.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endif()

# ujo_export_header(TARGET MACRO)
# Hides every symbol of a library but those marked with MACRO, which a
# generated header "<target>_export.h" (on the target's include path)
# defines. Public headers mark their interface with the macro.
include(GenerateExportHeader)
function(ujo_export_header target macro)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/export/${target})
  string(MAKE_C_IDENTIFIER ${target} base)
  generate_export_header(${target} BASE_NAME ${base} EXPORT_MACRO_NAME ${macro}
    EXPORT_FILE_NAME ${dir}/${target}_export.h)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${dir}>)
endfunction()

# ujo_add_fuzzer(NAME SOURCES a.cpp LIBS x [CORPUS dir] [SLOW seconds])
# A fuzz target: a source defining LLVMFuzzerTestOneInput. With UJO_FUZZ
# (a clang build) it is a libFuzzer program that CTest runs for
# UJO_FUZZ_SECONDS under the label "fuzz"; otherwise it is linked with a
# small driver that replays the corpus files and a few thousand generated
# inputs, and runs as an ordinary test, so every build checks the target
# still builds and survives its seeds. SLOW: that ordinary test needs more
# than 10 s, and is labelled and limited as ujo_add_gtest's SLOW tests are.
option(UJO_FUZZ "Build fuzz targets as libFuzzer programs (clang)" OFF)
set(UJO_FUZZ_SECONDS 20 CACHE STRING "How long each fuzz target runs under CTest in a fuzz build")
# Coverage for the libraries too, not only for the targets themselves: every
# object of a fuzz build carries libFuzzer's instrumentation, so the same
# objects serve the tests and the fuzz programs.
# Without libFuzzer's table of each counter's code address: the fuzzer is
# guided by the counters (and the comparisons it traces) alone, the table
# only names them in its reports, while every entry is a pointer that each
# process loading the library relocates and the leak checker scans at exit,
# a third of the start-up of a speech engine test. Every object of a program
# must agree: libFuzzer refuses one whose counters and table differ in size.
set(UJO_FUZZ_NO_PC_TABLE -fno-sanitize-coverage=pc-table)
if(UJO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link ${UJO_FUZZ_NO_PC_TABLE})
  add_link_options(-fsanitize=fuzzer-no-link)
endif()
function(ujo_add_fuzzer name)
  if(NOT UJO_BUILD_TESTS AND NOT UJO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS;SLOW" "SOURCES;LIBS" ${ARGN})
  set(corpus "")
  if(F_CORPUS)
    get_filename_component(corpus ${F_CORPUS} ABSOLUTE)
  endif()
  if(UJO_FUZZ)
    add_executable(${name} ${F_SOURCES})
    set_property(GLOBAL APPEND PROPERTY UJO_FUZZ_TARGETS ${name})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer ${UJO_FUZZ_NO_PC_TABLE})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus)
    file(MAKE_DIRECTORY ${work})
    # One input running a minute is a hang: libFuzzer then stops with its
    # stack and keeps the input beside the corpus, instead of the test
    # running into CTest's time limit with nothing to show.
    add_test(NAME fuzz.${name}
      COMMAND $<TARGET_FILE:${name}> -max_total_time=${UJO_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=60
              -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${name}- ${work} ${corpus})
    # Quiet: a fuzz program's log lines would only slow it down. Its COST
    # (its seconds) has a parallel ctest start it with the tests of like
    # length, before the short ones: a cold run has no times of its own, and
    # one started among the last short tests would run on alone.
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600
                         ENVIRONMENT "PORT_LOG_LEVEL=9;${UJO_TEST_ENVIRONMENT}" COST ${UJO_FUZZ_SECONDS})
  else()
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS} port_fuzz_driver)
    add_test(NAME fuzzseed.${name} COMMAND $<TARGET_FILE:${name}> ${corpus})
    set_tests_properties(fuzzseed.${name} PROPERTIES LABELS unit TIMEOUT 300 ENVIRONMENT "${UJO_TEST_ENVIRONMENT}")
    if(F_SLOW)
      ujo_slow_limit(limit 300 ${F_SLOW})
      set_tests_properties(fuzzseed.${name} PROPERTIES LABELS "unit;slow" COST ${F_SLOW} TIMEOUT ${limit})
    endif()
  endif()
endfunction()

# ujo_add_export_test(NAME LIBRARY target EXPORTED name... HIDDEN name...)
# A test that the shared library's dynamic symbol table has every EXPORTED
# name and none of the HIDDEN ones (its internal helpers).
function(ujo_add_export_test name)
  if(NOT UJO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(E "" "LIBRARY" "EXPORTED;HIDDEN" ${ARGN})
  add_test(NAME ${name}
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/tests/check_exports.sh $<TARGET_FILE:${E_LIBRARY}>
            --exported ${E_EXPORTED} --hidden ${E_HIDDEN})
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 60 ENVIRONMENT "${UJO_TEST_ENVIRONMENT}")
endfunction()

# GoogleTest's headers compiled once for every test program (clang builds):
# each test source would otherwise parse them anew, a good part of the build.
# Made last, so that it has every compile option the test programs get.
if(UJO_BUILD_TESTS AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(pchMain ${CMAKE_BINARY_DIR}/ujo_gtest_pch_main.cpp)
  file(WRITE ${pchMain} "int main() { return 0; }\n")
  add_executable(ujo_gtest_pch ${pchMain})
  ujo_no_fuzz_coverage(ujo_gtest_pch)
  target_link_libraries(ujo_gtest_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  target_precompile_headers(ujo_gtest_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endif()

# Every target of DIR and the folders below it.
function(ujo_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    ujo_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Called once every target exists: libFuzzer's coverage stays on what the
# fuzz programs link (their libraries, transitively) and comes off every
# other target, whose objects no fuzz program runs.
function(ujo_limit_fuzz_coverage)
  if(NOT UJO_FUZZ)
    return()
  endif()
  get_property(queue GLOBAL PROPERTY UJO_FUZZ_TARGETS)
  set(fuzzed)
  while(queue)
    list(POP_FRONT queue target)
    if(NOT TARGET ${target} OR target IN_LIST fuzzed)
      continue()
    endif()
    list(APPEND fuzzed ${target})
    get_target_property(imported ${target} IMPORTED)
    if(imported)
      continue()
    endif()
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(links ${target} ${property})
      if(NOT links)
        continue()
      endif()
      foreach(link ${links})
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
        if(TARGET ${link})
          list(APPEND queue ${link})
        endif()
      endforeach()
    endforeach()
  endwhile()
  ujo_targets_below(${CMAKE_SOURCE_DIR} all)
  foreach(target ${all})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$"
       AND NOT target IN_LIST fuzzed)
      ujo_no_fuzz_coverage(${target})
    endif()
  endforeach()
endfunction()
