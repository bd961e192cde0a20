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
  ${RAVIX_DIR}/feproc_framework/stage_metrics.cpp)

if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_results_tests
    SOURCES
      results/tests/large_vocab_result_payload_test.cpp
      results/tests/meta_data_rectangular_serializer_test.cpp
      results/tests/nbest_list_event_test.cpp
      feproc_framework/tests/forwarding_processor_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
