# The decoder configuration's JSON reader (single and multi-decoders),
# part of libravix, with its tests and fuzz target.
target_sources(ravix PRIVATE ${RAVIX_DIR}/config/records/decoder_config_reader.cpp)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_decoder_config_reader_tests
    SOURCES config/records/tests/decoder_config_reader_test.cpp
    LIBS ravix ravix_testing)
endif()
ujo_add_fuzzer(ravix_decoder_config_reader_fuzz SOURCES config/records/tests/decoder_config_reader_fuzz.cpp LIBS ravix
  CORPUS config/records/tests/fuzz/decoder_config)

