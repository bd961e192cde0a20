# Dynamic pruning strategies of the search decoders, part of libravix.
target_include_directories(ravix PUBLIC ${RAVIX_DIR}/dynamic_pruning/include)
target_sources(ravix PRIVATE ${RAVIX_DIR}/dynamic_pruning/dynamic_pruning_entropy_strategy.cpp)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_dynamic_pruning_tests
    SOURCES dynamic_pruning/tests/dynamic_pruning_test.cpp
    LIBS ravix ravix_testing)
endif()
