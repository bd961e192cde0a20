# The confidence feature extractors, their factories and the builder of
# factories from a confidence configuration section; part of libravix.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/confidence/confidence_featex.cpp
  ${RAVIX_DIR}/confidence/directedness_frame_feature_event.cpp)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_confidence_featex_tests
    SOURCES confidence/tests/confidence_featex_test.cpp
    LIBS ravix ravix_testing)
endif()
