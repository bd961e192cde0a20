# The lattice decoder: the decoder processor around the lattice search,
# with its garbage-collection prunes on the recognition's task gofer.
target_sources(ravix PRIVATE ${RAVIX_DIR}/decoder/ravix_lattice_fast.cpp)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_lattice_decoder_tests
    SOURCES
      decoder/tests/ravix_lattice_fast_test.cpp
      decoder/tests/lattice_constructor_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()

# The lattice constructor that follows a lattice decoder.
# Its tests are the decoder's, which make its results.
target_sources(ravix PRIVATE ${RAVIX_DIR}/decoder/lattice_constructor.cpp)
