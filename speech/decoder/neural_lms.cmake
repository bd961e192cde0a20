# The neural rescoring language models: word and sub-word recurrent models,
# their output layers, the full-utterance, composition and special-token
# models, part of libravix; and their tests over torch-made networks.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/util/tensor_provider_queries.cpp
  ${RAVIX_DIR}/decoder/nlm_output_layers.cpp
  ${RAVIX_DIR}/decoder/neural_lm_impl.cpp
  ${RAVIX_DIR}/decoder/full_utterance_lm.cpp
  ${RAVIX_DIR}/decoder/composition_lm.cpp
  ${RAVIX_DIR}/decoder/special_tokens_handling_lm.cpp)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_neural_lm_tests
    SOURCES
      decoder/tests/tensil_rt_model_test.cpp
      util/tests/tensor_provider_queries_test.cpp
      decoder/tests/neural_word_lm_test.cpp
      decoder/tests/full_utterance_lm_test.cpp
      decoder/tests/composition_lm_test.cpp
      decoder/tests/special_tokens_handling_lm_test.cpp
    LIBS ravix ravix_testing port_testing)
  target_compile_definitions(ravix_neural_lm_tests PRIVATE
    NEURAL_LM_TEST_DIR="${RAVIX_DIR}/decoder/tests"
    NEURAL_LM_TEST_KALDI_HELPERS="${RAVIX_DIR}/kaldi/tests"
    NEURAL_LM_TEST_PYTHON="/usr/bin/python3"
    NEURAL_LM_REF_CACHE="${CMAKE_CURRENT_BINARY_DIR}")
endif()
