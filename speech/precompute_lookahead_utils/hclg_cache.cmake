# The HCLG cache file reader, part of libravix.
target_sources(ravix PRIVATE ${RAVIX_DIR}/precompute_lookahead_utils/hclg_cache_wrapper.cpp)

if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_hclg_cache_tests
    SOURCES precompute_lookahead_utils/tests/hclg_cache_wrapper_test.cpp
    LIBS ravix ravix_testing port_testing)
  target_compile_definitions(ravix_hclg_cache_tests PRIVATE
    PRECOMPUTE_TEST_DIR="${RAVIX_DIR}/precompute_lookahead_utils/tests")
endif()
ujo_add_fuzzer(ravix_hclg_cache_fuzz SOURCES precompute_lookahead_utils/tests/hclg_cache_fuzz.cpp LIBS ravix
  CORPUS precompute_lookahead_utils/tests/fuzz/hclg_cache)
