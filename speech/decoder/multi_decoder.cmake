# The multi-decoders: the fan-out and threaded frame stages they are built
# from, the joiner and result combiner of their subunits' results, the
# multi-decoder and its factory. Part of libravix.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/feproc_framework/simple_threading_processor.cpp
  ${RAVIX_DIR}/decoder/partial_decoder_features.cpp
  ${RAVIX_DIR}/decoder/large_vocab_result_combiner.cpp
  ${RAVIX_DIR}/decoder/oov_handling_processor.cpp
  ${RAVIX_DIR}/decoder/multi_decoder.cpp)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_threading_stage_tests
    SOURCES feproc_framework/tests/simple_threading_processor_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_result_joining_tests
    SOURCES decoder/tests/result_joining_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_multi_decoder_tests
    SOURCES decoder/tests/multi_decoder_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
# The factory of "multi-lattice" decoders.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/decoder_factory/multi_decoder_factory.cpp)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_multi_decoder_factory_tests
    SOURCES decoder_factory/tests/multi_decoder_factory_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
