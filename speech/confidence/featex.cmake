# The confidence feature extractors, their factories and the builder of
# factories from a confidence configuration section; part of libravix.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/confidence/confidence_featex.cpp
  ${RAVIX_DIR}/confidence/featex_allocation.cpp
  ${RAVIX_DIR}/confidence/directedness_frame_feature_event.cpp
  ${RAVIX_DIR}/confidence/token_featex.cpp
  ${RAVIX_DIR}/confidence/token_static_data_featex.cpp
  ${RAVIX_DIR}/confidence/pre_token_posterior_featex.cpp
  ${RAVIX_DIR}/confidence/utt_featex.cpp
  ${RAVIX_DIR}/confidence/featex_factory.cpp
  ${RAVIX_DIR}/results/confidence_featex_factory_builder.cpp)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_confidence_featex_tests
    SOURCES
      confidence/tests/confidence_featex_test.cpp
      confidence/tests/token_featex_test.cpp
      confidence/tests/utt_featex_test.cpp
      confidence/tests/confidence_featex_factory_builder_test.cpp
    LIBS ravix ravix_testing)
endif()
ujo_add_fuzzer(ravix_featex_config_fuzz SOURCES confidence/tests/featex_config_fuzz.cpp LIBS ravix
  CORPUS confidence/tests/fuzz/featex_config)
