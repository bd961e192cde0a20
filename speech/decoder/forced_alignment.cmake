# Forced alignment of the large-vocabulary results: per hypothesis a
# second search through a graph of its own words; part of libravix.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/decoder/forced_alignment_graph.cpp
  ${RAVIX_DIR}/decoder/forced_alignment_tokens.cpp
  ${RAVIX_DIR}/decoder/forced_alignment_processor.cpp)

if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_forced_alignment_tests
    SOURCES
      decoder/tests/forced_alignment_graph_test.cpp
      decoder/tests/forced_alignment_tokens_test.cpp
      decoder/tests/forced_alignment_processor_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
