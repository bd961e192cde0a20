# The beam adjusters: per decoder, the beam scaling of a subunit that lags
# the best one; per result, the barrier over the subunits' results that
# narrows the lagging subunits' lattice beams. Part of libravix.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/decoder/beam_adjuster.cpp
  ${RAVIX_DIR}/decoder/multi_trellis_beam_adjuster.cpp
  ${RAVIX_DIR}/feproc_framework/multi_threaded_observer.cpp)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_beam_adjuster_tests
    SOURCES
      decoder/tests/beam_adjuster_test.cpp
      decoder/tests/multi_trellis_beam_adjuster_test.cpp
      feproc_framework/tests/multi_threaded_observer_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
