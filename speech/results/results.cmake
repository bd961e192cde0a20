# The large-vocabulary result payload, the result side's meta-data elements
# and their column serializer, and the n-best list events; part of libravix.
target_include_directories(ravix PUBLIC ${RAVIX_DIR}/results/include ${RAVIX_DIR}/feproc_framework/include)
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/core/id2token_map.cpp
  ${RAVIX_DIR}/results/result_tokens.cpp
  ${RAVIX_DIR}/results/large_vocab_result_payload.cpp
  ${RAVIX_DIR}/results/meta_data_events.cpp
  ${RAVIX_DIR}/results/meta_data_rectangular_serializer.cpp
  ${RAVIX_DIR}/results/nbest_list_event.cpp
  ${RAVIX_DIR}/results/directedness_meta_data_serializer.cpp
  ${RAVIX_DIR}/confidence/directedness_metadata_event.cpp
  ${RAVIX_DIR}/results/result_token_splitter.cpp
  ${RAVIX_DIR}/results/sensitive_words_filter.cpp
  ${RAVIX_DIR}/results/lattice_dump.cpp
  ${RAVIX_DIR}/results/lattice_to_confusion_network.cpp
  ${RAVIX_DIR}/results/confusion_network_nbest.cpp
  ${RAVIX_DIR}/results/lattice_nbest.cpp
  ${RAVIX_DIR}/results/token_muting_processor.cpp
  ${RAVIX_DIR}/feproc_framework/stage_metrics.cpp)

if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_results_tests
    SOURCES
      results/tests/large_vocab_result_payload_test.cpp
      results/tests/meta_data_rectangular_serializer_test.cpp
      results/tests/directedness_meta_data_serializer_test.cpp
      results/tests/nbest_list_event_test.cpp
      results/tests/result_token_splitter_test.cpp
      results/tests/sensitive_words_filter_test.cpp
      results/tests/lattice_dump_test.cpp
      results/tests/lattice_to_confusion_network_test.cpp
      results/tests/confusion_network_nbest_test.cpp
      results/tests/lattice_nbest_test.cpp
      results/tests/token_muting_processor_test.cpp
      feproc_framework/tests/forwarding_processor_test.cpp
    LIBS ravix ravix_testing port_testing)
  target_compile_definitions(ravix_results_tests PRIVATE
    RESULTS_TEST_DIR="${RAVIX_DIR}/results/tests"
    RESULTS_REF_CACHE="${CMAKE_CURRENT_BINARY_DIR}")
endif()
ujo_add_fuzzer(ravix_token_mapping_fuzz SOURCES results/tests/token_mapping_fuzz.cpp LIBS ravix
  CORPUS results/tests/fuzz/token_mapping)
include(${RAVIX_DIR}/results/result_chain.cmake)
include(${RAVIX_DIR}/results/time_aligned_scores.cmake)
include(${RAVIX_DIR}/results/nbest_filtering.cmake)
include(${RAVIX_DIR}/confidence/featex.cmake)
