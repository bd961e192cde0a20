# The confidence annotator of the result chain, its builder and the
# recognition's meta-data store, part of libravix; their tests and the
# fuzzing of the directedness binning reader.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/results/meta_data_store.cpp
  ${RAVIX_DIR}/results/confidence_annotator.cpp
  ${RAVIX_DIR}/results/confidence_annotation_builder.cpp)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_confidence_annotation_tests
    SOURCES results/tests/meta_data_store_test.cpp
            results/tests/confidence_annotator_test.cpp
            results/tests/confidence_annotator_builder_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
ujo_add_fuzzer(ravix_confidence_binning_fuzz SOURCES results/tests/confidence_binning_fuzz.cpp LIBS ravix
  CORPUS results/tests/fuzz/confidence_binning)
