# The replace matchers' root models asked in a vocabulary of their own.
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_root_vocabulary_tests
    SOURCES decoder/tests/fst_lm_fixture.cpp decoder/tests/root_vocabulary_test.cpp
    LIBS ravix ravix_testing port_testing)
  target_compile_definitions(ravix_root_vocabulary_tests PRIVATE DECODER_TEST_DIR="${RAVIX_DIR}/decoder/tests")
endif()
