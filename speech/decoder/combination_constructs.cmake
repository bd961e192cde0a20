# The union and concatenation decode-FST constructs, the union FST and the
# stateless replace state table; part of libravix.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/decoder/combination_constructs.cpp
  ${RAVIX_DIR}/decoder/stateless_replace_state_table.cpp)

if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_combination_construct_tests
    SOURCES decoder/tests/combination_constructs_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
