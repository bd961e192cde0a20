# The vocabulary check of static confidence data, part of libravix, and its
# test.
target_sources(ravix PRIVATE ${RAVIX_DIR}/confidence/token_id_validation.cpp)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_token_id_validation_tests
    SOURCES confidence/tests/token_id_validation_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
