# Models that reach the engine at run time: the network cache beside the
# model archives, and the loading of the supplemental models a client
# hands over (plain and self-describing) with their tensors; part of
# libravix.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/models/dnn_rt_cache.cpp
  ${RAVIX_DIR}/sm_store/self_desc_supplemental_model.cpp
  ${RAVIX_DIR}/sm_store/supplemental_model_loading.cpp
  ${RAVIX_DIR}/util/tensor_data_store_supplemental.cpp)

if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_supplemental_loading_tests
    SOURCES
      models/tests/pdc_archive_test.cpp
      sm_store/tests/supplemental_model_loading_test.cpp
      util/tests/tensor_data_store_supplemental_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
ujo_add_fuzzer(ravix_pdc_archive_fuzz SOURCES models/tests/pdc_archive_fuzz.cpp LIBS ravix
  CORPUS models/tests/fuzz/pdc_archive)
ujo_add_fuzzer(ravix_sdsm_manifest_fuzz SOURCES sm_store/tests/sdsm_manifest_fuzz.cpp LIBS ravix
  CORPUS sm_store/tests/fuzz/sdsm_manifest)
