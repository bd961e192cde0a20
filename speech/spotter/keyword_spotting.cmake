# The keyword decoder and the spotting machinery it hosts: the spotter
# interface, the orchestra, the state machine, the monitors beside the
# spotters and the keyword payload, part of libravix.
target_include_directories(ravix PUBLIC ${RAVIX_DIR}/spotter/include)
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/spotter/keyword_spotter.cpp
  ${RAVIX_DIR}/spotter/keyword_spotter_orchestra.cpp
  ${RAVIX_DIR}/spotter/keyword_spotter_machine.cpp
  ${RAVIX_DIR}/spotter/keyword_monitors.cpp
  ${RAVIX_DIR}/spotter/keyword_payload.cpp
  ${RAVIX_DIR}/spotter/external_keyword_classifier.cpp
  ${RAVIX_DIR}/decoder/ravix_keyword.cpp)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_keyword_spotting_tests
    SOURCES
      spotter/tests/keyword_spotter_machine_test.cpp
      spotter/tests/keyword_monitors_test.cpp
      decoder/tests/ravix_keyword_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
ujo_add_fuzzer(ravix_keyword_machine_fuzz SOURCES spotter/tests/keyword_machine_fuzz.cpp LIBS ravix
  CORPUS spotter/tests/fuzz/machine)
