# What the graph-search decoder factory wires into its decoders besides the
# search (travelogues, the endpoint logic's answers), part of libravix.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/config/records/endpoint_uttdet_logic_config_provider.cpp
  ${RAVIX_DIR}/decoder_factory/search_graph_travelogues.cpp)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_kaldi_decoder_factory_wiring_tests
    SOURCES decoder_factory/tests/kaldi_decoder_factory_wiring_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
