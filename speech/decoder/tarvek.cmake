# The one-pass tarvek decoder and its flat-token search; part of libravix.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/decoder/search_space_impl.cpp
  ${RAVIX_DIR}/decoder/tarvek.cpp)

if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_tarvek_tests
    SOURCES decoder/tests/tarvek_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
