# Every outside package the tree uses, found once here; the folders only
# link the imported targets named below.
include_guard(GLOBAL)

find_package(Threads REQUIRED)                         # Threads::Threads
find_package(PkgConfig REQUIRED)
pkg_check_modules(DBUS REQUIRED IMPORTED_TARGET dbus-1)          # PkgConfig::DBUS
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)        # PkgConfig::GLIB
pkg_check_modules(LWS REQUIRED IMPORTED_TARGET libwebsockets)    # PkgConfig::LWS
find_package(Protobuf REQUIRED)                        # protobuf::libprotobuf-lite, protobuf_generate()
find_package(nanopb CONFIG REQUIRED)                   # nanopb::protobuf-nanopb-static
find_program(UJO_PROTOC protoc REQUIRED)
find_program(UJO_PROTOC_GEN_NANOPB protoc-gen-nanopb REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)  # Python3::Interpreter (layering check)

if(UJO_BUILD_TESTS)
  find_package(GTest REQUIRED)                         # GTest::gtest, GTest::gmock
  include(GoogleTest)
  find_program(UJO_JQ jq)                              # independent JSON checker of the config tests
endif()
