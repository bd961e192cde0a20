# The graph-search decoder factory's decoder creation, part of libravix.
target_sources(ravix PRIVATE ${RAVIX_DIR}/decoder_factory/kaldi_decoder_factory_create.cpp)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_kaldi_decoder_factory_tests
    SOURCES decoder_factory/tests/kaldi_decoder_factory_create_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
