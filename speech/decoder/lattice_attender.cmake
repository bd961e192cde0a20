# The lattice attender: a result lattice's word graph as a token sequence
# run through an attention network, its embedding kept for the utterance;
# part of libravix.
target_sources(ravix PRIVATE ${RAVIX_DIR}/decoder/lattice_attender.cpp)

if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_lattice_attender_tests
    SOURCES decoder/tests/lattice_attender_test.cpp
    LIBS ravix ravix_testing port_testing)
  # The attention network and its expected embeddings come from torch.
  target_compile_definitions(ravix_lattice_attender_tests PRIVATE
    ATTENDER_TEST_DIR="${RAVIX_DIR}/decoder/tests"
    ATTENDER_TEST_PYTHON="/usr/bin/python3"
    ATTENDER_REF_CACHE="${CMAKE_CURRENT_BINARY_DIR}")
endif()
