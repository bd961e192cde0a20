# The device-directedness verifier, the score mappings it and the
# confidence annotation apply, the feature dump; part of libravix, with
# their tests and the fuzz target of the mapping-file reader.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/confidence/score_mapping.cpp
  ${RAVIX_DIR}/confidence/directedness_feature_json_serializer.cpp
  ${RAVIX_DIR}/confidence/device_directedness_verifier.cpp)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_directedness_verifier_tests
    SOURCES
      confidence/tests/score_mapping_test.cpp
      confidence/tests/device_directedness_verifier_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
ujo_add_fuzzer(ravix_score_mapping_fuzz SOURCES confidence/tests/score_mapping_fuzz.cpp LIBS ravix
  CORPUS confidence/tests/fuzz/score_mapping)
