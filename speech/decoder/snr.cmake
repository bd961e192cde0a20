# The utterance's signal-to-noise ratio and the lattice's per-frame
# posteriors: the calculator, the VAD-based and lattice-based result
# stages, and the collectors of VAD events and energies they read; part of
# libravix.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/decoder/signal_noise_ratio_calculator.cpp
  ${RAVIX_DIR}/decoder/vad_based_snr.cpp
  ${RAVIX_DIR}/decoder/lattice_based_posterior_processor.cpp
  ${RAVIX_DIR}/feproc_framework/dnn_vad_event_collector.cpp
  ${RAVIX_DIR}/results/energy_collector.cpp)

if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_snr_tests
    SOURCES
      decoder/tests/signal_noise_ratio_test.cpp
      decoder/tests/lattice_based_posterior_test.cpp
    LIBS ravix ravix_testing port_testing kaldi)
  target_compile_definitions(ravix_snr_tests PRIVATE SNR_REFERENCE="${RAVIX_DIR}/decoder/tests/snr_reference.py")
endif()
