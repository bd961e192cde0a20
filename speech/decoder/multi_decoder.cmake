# The multi-decoders: the fan-out and threaded frame stages they are built
# from, the joiner and result combiner of their subunits' results, the
# multi-decoder and its factory. Part of libravix.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/feproc_framework/simple_threading_processor.cpp)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_threading_stage_tests
    SOURCES feproc_framework/tests/simple_threading_processor_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
