# The lattice augmenter of the result chain and the provider of the
# word-to-word FST it composes lattices with; part of libravix.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/decoder/g2g_fst_provider.cpp
  ${RAVIX_DIR}/decoder/lattice_augmenter.cpp)

if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_lattice_augmenter_tests
    SOURCES
      decoder/tests/g2g_fst_provider_test.cpp
      decoder/tests/lattice_augmenter_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
