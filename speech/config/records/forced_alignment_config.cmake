# The forced-alignment settings file, part of libravix.
target_sources(ravix PRIVATE ${RAVIX_DIR}/config/records/forced_alignment_config.cpp)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_forced_alignment_config_tests
    SOURCES config/records/tests/forced_alignment_config_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
ujo_add_fuzzer(ravix_forced_alignment_config_fuzz SOURCES config/records/tests/forced_alignment_config_fuzz.cpp
  LIBS ravix CORPUS config/records/tests/fuzz/forced_alignment)
