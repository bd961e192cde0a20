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

# OpenFST (Debian's 1.7.9): the library and its FAR archives.  # OpenFst::fst, OpenFst::far
find_path(UJO_FST_INCLUDE fst/fstlib.h REQUIRED)
find_library(UJO_FST_LIB fst REQUIRED)
find_library(UJO_FSTFAR_LIB fstfar REQUIRED)
add_library(OpenFst::fst UNKNOWN IMPORTED)
set_target_properties(OpenFst::fst PROPERTIES IMPORTED_LOCATION ${UJO_FST_LIB}
  INTERFACE_INCLUDE_DIRECTORIES ${UJO_FST_INCLUDE} INTERFACE_LINK_LIBRARIES "${CMAKE_DL_LIBS}")
# FlatBuffers: the records of the compact structures, compiled by flatc.
find_package(FlatBuffers CONFIG REQUIRED)              # flatbuffers::flatbuffers
find_program(UJO_FLATC flatc REQUIRED)
# pugixml: grammar documents.
find_package(pugixml CONFIG REQUIRED)                  # pugixml::pugixml
find_package(Boost REQUIRED COMPONENTS filesystem)     # Boost::boost, Boost::filesystem
find_package(ONNX CONFIG REQUIRED)                     # onnx_proto (ONNX message definitions)
add_library(OpenFst::far UNKNOWN IMPORTED)
set_target_properties(OpenFst::far PROPERTIES IMPORTED_LOCATION ${UJO_FSTFAR_LIB}
  INTERFACE_LINK_LIBRARIES OpenFst::fst)

# OpenBLAS (Debian's libopenblas-dev): CBLAS for Kaldi's GMM scoring.  # OpenBLAS::openblas
find_path(UJO_OPENBLAS_INCLUDE cblas.h PATH_SUFFIXES openblas-pthread REQUIRED)
find_library(UJO_OPENBLAS_LIB openblas REQUIRED)
add_library(OpenBLAS::openblas UNKNOWN IMPORTED)
set_target_properties(OpenBLAS::openblas PROPERTIES IMPORTED_LOCATION ${UJO_OPENBLAS_LIB}
  INTERFACE_INCLUDE_DIRECTORIES ${UJO_OPENBLAS_INCLUDE})

if(UJO_BUILD_TESTS)
  find_package(GTest REQUIRED)                         # GTest::gtest, GTest::gmock
  include(GoogleTest)
  find_program(UJO_JQ jq)                              # independent JSON checker of the config tests
endif()
# libmurmurhash: the recognizer's MurmurHash3 (Bloom-filter and symbol
# table hashing), and independent checker of the compact structures' own.
pkg_check_modules(MURMURHASH REQUIRED IMPORTED_TARGET libmurmurhash)  # PkgConfig::MURMURHASH

# libcurl and zlib: HTTPS metric uploads with gzip bodies.  # CURL::libcurl, ZLIB::ZLIB
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)

# jsoncpp and speexdsp: the audio service's configuration file and its
# echo-reference resampler.  # PkgConfig::JSONCPP, PkgConfig::SPEEXDSP
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)

# libopus and libogg: the whole-home audio engine's Opus coding and Ogg
# pages, and the SIP stack's codec.  # PkgConfig::OPUS, PkgConfig::OGG
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(OGG REQUIRED IMPORTED_TARGET ogg)
# libre and librem: the SIP stack's SIP, SDP, RTP, SRTP, DTLS, ICE and TURN,
# its audio files and resampling; OpenSSL for the checks of TLS peers.
# PkgConfig::LIBRE, PkgConfig::LIBREM
pkg_check_modules(LIBRE REQUIRED IMPORTED_TARGET libre)
pkg_check_modules(LIBREM REQUIRED IMPORTED_TARGET librem)
find_package(OpenSSL REQUIRED)                         # OpenSSL::SSL, OpenSSL::Crypto
