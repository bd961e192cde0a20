# The records of the rescoring language models, part of libravix.
target_sources(ravix PRIVATE ${RAVIX_DIR}/config/records/rescorer_lm_config.cpp)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_rescorer_lm_config_tests
    SOURCES config/records/tests/rescorer_lm_config_test.cpp
    LIBS ravix)
endif()
