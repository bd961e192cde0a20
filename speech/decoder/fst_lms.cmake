# The finite-state language models of the rescorers: the deterministic and
# the generic FST LM, the rescoring matchers they walk (subword speller,
# replace over sub-FSTs, hash-quantised root, reconcile surface matcher);
# part of libravix.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/decoder/subword_rescorer_matcher.cpp
  ${RAVIX_DIR}/decoder/rescoring_matchers.cpp
  ${RAVIX_DIR}/decoder/generic_fst_lm.cpp
  ${RAVIX_DIR}/decoder/deterministic_fst_lm.cpp)

if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_fst_lms_tests
    SOURCES
      decoder/tests/fst_lm_fixture.cpp
      decoder/tests/subword_rescorer_matcher_test.cpp
      decoder/tests/rescoring_replace_matcher_test.cpp
      decoder/tests/generic_fst_lm_test.cpp
      decoder/tests/deterministic_fst_lm_test.cpp
      decoder/tests/reconcile_surface_matcher_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
if(UJO_BUILD_TESTS)
  target_compile_definitions(ravix_fst_lms_tests PRIVATE DECODER_TEST_DIR="${RAVIX_DIR}/decoder/tests")
endif()
include(${RAVIX_DIR}/decoder/root_vocabulary.cmake)
