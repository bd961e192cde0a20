# The n-best filter and sorter of the result chain, part of libravix, and
# their test.
target_sources(ravix PRIVATE ${RAVIX_DIR}/results/nbest_filter.cpp)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_nbest_filter_tests
    SOURCES results/tests/nbest_filter_processors_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
