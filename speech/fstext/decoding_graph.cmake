# The lazily composed decoding graph's extensions of the FST library, part
# of libravix.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/fstext/state_description_arc_types.cpp
  ${RAVIX_DIR}/fstext/root_name_providers.cpp
  ${RAVIX_DIR}/fstext/state_compression_cache.cpp
  ${RAVIX_DIR}/fstext/rect_replace_state_table.cpp
  ${RAVIX_DIR}/fstext/g_replace_fst.cpp)

if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_decoding_graph_tests
    SOURCES
      fstext/tests/root_name_providers_test.cpp
      fstext/tests/state_compression_cache_test.cpp
      fstext/tests/rect_replace_state_table_test.cpp
      fstext/tests/g_replace_fst_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
ujo_add_fuzzer(ravix_rect_replace_static_data_fuzz SOURCES fstext/tests/rect_replace_static_data_fuzz.cpp LIBS ravix
  CORPUS fstext/tests/fuzz/rect_replace_static)
