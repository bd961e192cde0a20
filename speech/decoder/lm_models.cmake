# The rescoring language models and their factory: multi-models, the
# dash-hash n-gram model, the cache and custom-vocabulary wrappers, the
# vocabulary converter, part of libravix.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/decoder/lm_arc_types.cpp
  ${RAVIX_DIR}/decoder/multi_lm.cpp
  ${RAVIX_DIR}/decoder/ravix_dash_hash_lm.cpp
  ${RAVIX_DIR}/decoder/cache_lm.cpp
  ${RAVIX_DIR}/decoder/vocab_converter.cpp
  ${RAVIX_DIR}/decoder/custom_vocab_lm.cpp
  ${RAVIX_DIR}/decoder/lm_adaptors.cpp
  ${RAVIX_DIR}/decoder/lm_rescorer_factory.cpp)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_lm_models_tests
    SOURCES
      decoder/tests/multi_lm_test.cpp
      decoder/tests/ravix_dash_hash_lm_test.cpp
      decoder/tests/cache_lm_test.cpp
      decoder/tests/custom_vocab_lm_test.cpp
      decoder/tests/lm_rescorer_factory_test.cpp
    LIBS ravix ravix_testing port_testing cmpx kaldi)
  target_compile_definitions(ravix_lm_models_tests PRIVATE
    LM_MODELS_TEST_DIR="${RAVIX_DIR}/decoder/tests")
endif()
