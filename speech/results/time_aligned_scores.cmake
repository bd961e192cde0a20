# The collector of the scorer's time-aligned scores that forced alignment
# reads; part of libravix.
target_sources(ravix PRIVATE ${RAVIX_DIR}/results/time_aligned_scores_collector.cpp)

if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_time_aligned_scores_tests
    SOURCES results/tests/time_aligned_scores_collector_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
