# Services around decoding: the language models rescorers walk label by
# label (n-gram lookups, the remote LM facade), unique n-best paths,
# travelogue printing and the decoder utilities; part of libravix.
target_include_directories(ravix PUBLIC ${RAVIX_DIR}/pipelines/lm/include)
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/pipelines/lm/transition_describer.cpp
  ${RAVIX_DIR}/decoder/ngram_lms.cpp
  ${RAVIX_DIR}/fstext/compact_lattice_unique_nbest.cpp
  ${RAVIX_DIR}/decoder/remote_lm.cpp
  ${RAVIX_DIR}/decoder/travelogue_printing.cpp
  ${RAVIX_DIR}/decoder/decoder_utils.cpp)

if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_decoder_services_tests
    SOURCES
      pipelines/lm/tests/transition_describer_test.cpp
      decoder/tests/ngram_lms_test.cpp
      fstext/tests/compact_lattice_unique_nbest_test.cpp
      decoder/tests/remote_lm_test.cpp
      decoder/tests/travelogue_test.cpp
      decoder/tests/decoder_utils_test.cpp
    LIBS ravix ravix_testing port_testing)
  target_compile_definitions(ravix_decoder_services_tests PRIVATE DECODER_TEST_DIR="${RAVIX_DIR}/decoder/tests")
endif()
ujo_add_fuzzer(ravix_ngram_lms_fuzz SOURCES decoder/tests/ngram_lms_fuzz.cpp LIBS ravix
  CORPUS decoder/tests/fuzz/ngram_lms)
include(${RAVIX_DIR}/decoder/fst_lms.cmake)
include(${RAVIX_DIR}/decoder/travelogues.cmake)
