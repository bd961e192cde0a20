# The domain classifier of a result's one-best words, its result-chain
# stage and the writing of its choices; part of libravix, with tests over
# a torch-made classifier network.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/decoder/best_path_words.cpp
  ${RAVIX_DIR}/decoder/domain_classifier.cpp
  ${RAVIX_DIR}/decoder/domain_classifier_processor.cpp)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_domain_classifier_tests
    SOURCES decoder/tests/domain_classifier_test.cpp
    LIBS ravix ravix_testing port_testing)
  target_compile_definitions(ravix_domain_classifier_tests PRIVATE
    CLASSIFIER_TEST_DIR="${RAVIX_DIR}/decoder/tests"
    CLASSIFIER_TEST_PYTHON="/usr/bin/python3"
    CLASSIFIER_REF_CACHE="${CMAKE_CURRENT_BINARY_DIR}")
endif()
