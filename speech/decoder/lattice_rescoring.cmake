# Second-pass lattice rescoring: the rescorers, their model selectors, the
# factory that builds them from the rescorer configurations and the result
# chain's rescoring stage, part of libravix.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/decoder/compact_lattice_lm_rescorer.cpp
  ${RAVIX_DIR}/decoder/push_forward_compact_lattice_lm_rescorer.cpp
  ${RAVIX_DIR}/decoder/nbest_compact_lattice_lm_rescorer.cpp
  ${RAVIX_DIR}/decoder/rescoring_model_selectors.cpp
  ${RAVIX_DIR}/decoder/compact_lattice_lm_rescorer_factory.cpp
  ${RAVIX_DIR}/decoder/compact_lattice_lm_rescorer_processor.cpp)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_lattice_rescoring_tests
    SOURCES
      decoder/tests/push_forward_rescorer_test.cpp
      decoder/tests/nbest_rescorer_test.cpp
      decoder/tests/rescorer_factory_test.cpp
      decoder/tests/rescorer_processor_test.cpp
      decoder/tests/ngram_rescoring_test.cpp
    LIBS ravix ravix_testing port_testing kaldi)
  target_compile_definitions(ravix_lattice_rescoring_tests PRIVATE DECODER_TEST_DIR="${RAVIX_DIR}/decoder/tests")
endif()

# The n-gram language models' adapters, the cost-subtraction model and the
# language-model factory's n-gram kinds.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/decoder/ravix_const_ngram_big_lm.cpp
  ${RAVIX_DIR}/decoder/lm_rescorer_factory_ngram.cpp)
