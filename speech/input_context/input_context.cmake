# The FSTs built from the input context of a recognition request (context
# literals and contextual attributes), part of libravix.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/input_context/context_fst_topology_config.cpp
  ${RAVIX_DIR}/input_context/context_literals_to_fst.cpp
  ${RAVIX_DIR}/input_context/context_literals_interpreter.cpp
  ${RAVIX_DIR}/input_context/context_attributes_interpreter.cpp
  ${RAVIX_DIR}/input_context/input_context_interpreter.cpp)
target_include_directories(ravix PUBLIC ${RAVIX_DIR}/input_context/include)

if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_input_context_tests
    SOURCES
      input_context/tests/context_fst_topology_config_test.cpp
      input_context/tests/context_literals_to_fst_test.cpp
      input_context/tests/context_literals_interpreter_test.cpp
      input_context/tests/input_context_interpreter_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
ujo_add_fuzzer(ravix_context_interpreter_fuzz SOURCES input_context/tests/context_interpreter_fuzz.cpp LIBS ravix
  CORPUS input_context/tests/fuzz/interpreter)
ujo_add_fuzzer(ravix_context_selectors_fuzz SOURCES input_context/tests/context_selectors_fuzz.cpp LIBS ravix
  CORPUS input_context/tests/fuzz/selectors)
