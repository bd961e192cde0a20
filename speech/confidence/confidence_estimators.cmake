# The confidence estimators and their builder, part of libravix, and their
# tests over a torch-made network.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/confidence/confidence_estimator.cpp
  ${RAVIX_DIR}/confidence/feature_zero_passthrough_estimator.cpp
  ${RAVIX_DIR}/confidence/dot_product_estimator.cpp
  ${RAVIX_DIR}/confidence/mlp_estimator.cpp
  ${RAVIX_DIR}/results/confidence_annotator_builder.cpp)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_confidence_estimator_tests
    SOURCES confidence/tests/confidence_estimator_test.cpp
    LIBS ravix ravix_testing port_testing)
  target_compile_definitions(ravix_confidence_estimator_tests PRIVATE
    CONFIDENCE_TEST_DIR="${RAVIX_DIR}/confidence/tests"
    CONFIDENCE_TEST_PYTHON="/usr/bin/python3"
    CONFIDENCE_REF_CACHE="${CMAKE_CURRENT_BINARY_DIR}")
endif()
