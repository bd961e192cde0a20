# The lattice transformers of the result chain: their configuration
# records, the reweighter, the factory and the processor that runs a
# result class's transformers, and the relabelling of lattices onto a
# symbol table of their own words; part of libravix.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/config/records/lattice_transformer_config.cpp
  ${RAVIX_DIR}/fstext/relabel_lattice.cpp
  ${RAVIX_DIR}/decoder/lattice_reweighter.cpp
  ${RAVIX_DIR}/decoder/lattice_transformer_factory.cpp
  ${RAVIX_DIR}/decoder/lattice_transformer_processor.cpp)

if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_lattice_transformer_tests
    SOURCES
      decoder/tests/lattice_transformer_factory_test.cpp
      decoder/tests/lattice_transformer_processor_test.cpp
      fstext/tests/relabel_lattice_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
