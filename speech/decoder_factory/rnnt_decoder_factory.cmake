# The transducer decoder factory, its subword symbol table, travelogue
# factory and the end-to-end parts it assembles decoders from, part of
# libravix.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/decoder/subword_symbol_table.cpp
  ${RAVIX_DIR}/decoder/rnnt_travelogue_factory.cpp
  ${RAVIX_DIR}/e2e_decoder/rnnt_decoder_parts.cpp
  ${RAVIX_DIR}/e2e_decoder/decoder_and_lattice_constructor.cpp
  ${RAVIX_DIR}/e2e_decoder/ep_promoter.cpp
  ${RAVIX_DIR}/decoder_factory/rnnt_decoder_factory.cpp)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_rnnt_decoder_factory_tests
    SOURCES decoder_factory/tests/rnnt_decoder_factory_test.cpp
    LIBS ravix ravix_testing)
endif()
