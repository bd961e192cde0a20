# The result chain's token alignment, token post-processing and first-stage
# acceptor; part of libravix.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/results/token_alignment_processor.cpp
  ${RAVIX_DIR}/results/result_token_post_processor.cpp
  ${RAVIX_DIR}/results/stage1_result_acceptor.cpp)

if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_result_chain_tests
    SOURCES
      results/tests/token_alignment_processor_test.cpp
      results/tests/result_token_post_processor_test.cpp
      results/tests/stage1_result_acceptor_test.cpp
    LIBS ravix ravix_testing port_testing)
  target_compile_definitions(ravix_result_chain_tests PRIVATE
    RESULTS_TEST_DIR="${RAVIX_DIR}/results/tests"
    RESULTS_REF_CACHE="${CMAKE_CURRENT_BINARY_DIR}")
endif()
ujo_add_fuzzer(ravix_stage1_lattice_fuzz SOURCES results/tests/stage1_lattice_fuzz.cpp LIBS ravix
  CORPUS results/tests/fuzz/stage1_lattice)
