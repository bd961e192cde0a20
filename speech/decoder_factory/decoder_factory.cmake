# The decoder factories a loaded model keeps: the factory function over the
# run-time decoder types and the acoustic-event detector's factory, part of
# libravix.
target_include_directories(ravix PUBLIC ${RAVIX_DIR}/decoder_factory/include)
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/config/records/runtime_decoder_types.cpp
  ${RAVIX_DIR}/decoder_factory/decoder_factory.cpp
  ${RAVIX_DIR}/decoder_factory/binary_detector_decoder_factory.cpp
  ${RAVIX_DIR}/decoder_factory/rescorer_config_provider.cpp
  ${RAVIX_DIR}/decoder_factory/kaldi_decoder_factory.cpp)
include(${RAVIX_DIR}/decoder_factory/kaldi_decoder_factory.cmake)
include(${RAVIX_DIR}/decoder_factory/rnnt_decoder_factory.cmake)
include(${RAVIX_DIR}/decoder_factory/kaldi_decoder_factory_wiring.cmake)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_decoder_factory_tests
    SOURCES decoder_factory/tests/decoder_factory_test.cpp decoder_factory/tests/rescorer_config_provider_test.cpp
      decoder_factory/tests/kaldi_decoder_factory_test.cpp
    LIBS ravix ravix_testing)
endif()
