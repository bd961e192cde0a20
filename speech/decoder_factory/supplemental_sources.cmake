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

# The graph-search decoder factory's stored supplemental models, end to end
# over a composed decoding graph.
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_stored_supplemental_tests
    SOURCES decoder_factory/tests/kaldi_decoder_factory_supplemental_test.cpp
    LIBS ravix ravix_testing port_testing kaldi)
  target_compile_definitions(ravix_stored_supplemental_tests PRIVATE
    FST_EXTENSIONS_DIR="${CMAKE_CURRENT_BINARY_DIR}/fst_extensions"
    FST_TOOL_PRELOAD="${fst_tool_preload}")
  add_dependencies(ravix_stored_supplemental_tests olabel_lookahead-fst)
endif()
