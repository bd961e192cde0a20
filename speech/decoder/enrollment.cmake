# The enrollment decode-FST construct's composition with its transcript;
# part of libravix.
target_sources(ravix PRIVATE ${RAVIX_DIR}/decoder/enrollment_decode_fst_construct.cpp)

if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_enrollment_construct_tests
    SOURCES decoder/tests/enrollment_construct_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
