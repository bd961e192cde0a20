# Travelogues' reports and their events: what fills a travelogue as a best
# path is traced, and what it publishes; part of libravix.
target_sources(ravix PRIVATE ${RAVIX_DIR}/decoder/travelogue_reports.cpp)

if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_travelogue_tests
    SOURCES decoder/tests/travelogue_reports_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
