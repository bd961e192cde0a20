# The ONNX operator importer: converter tables turning single ONNX nodes
# into typed operation records; part of libravix.
target_include_directories(ravix PUBLIC ${RAVIX_DIR}/onnx/include)
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/onnx/node_checks.cpp
  ${RAVIX_DIR}/onnx/node_attributes.cpp
  ${RAVIX_DIR}/onnx/elementwise_converters.cpp
  ${RAVIX_DIR}/onnx/shape_converters.cpp
  ${RAVIX_DIR}/onnx/structured_converters.cpp
  ${RAVIX_DIR}/onnx/recurrent_converters.cpp
  ${RAVIX_DIR}/onnx/registry.cpp)
target_link_libraries(ravix PUBLIC onnx_proto)

if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_onnx_tests
    SOURCES
      ${RAVIX_DIR}/onnx/tests/converters_test.cpp
      ${RAVIX_DIR}/onnx/tests/testdata_nodes_test.cpp
      ${RAVIX_DIR}/onnx/tests/record_text.cpp
    LIBS ravix port_testing
    DEFINITIONS
      ONNX_TEST_DIR="${RAVIX_DIR}/onnx/tests"
      ONNX_REF_CACHE="${CMAKE_CURRENT_BINARY_DIR}"
      ONNX_NODE_TESTS="/usr/share/libonnx-testdata/data/node")
endif()
ujo_add_fuzzer(onnx_node_fuzz SOURCES ${RAVIX_DIR}/onnx/tests/node_fuzz.cpp LIBS ravix
  CORPUS ${RAVIX_DIR}/onnx/tests/fuzz/nodes)
ujo_add_export_test(OnnxImporter.OnlyTheTablesAreExported LIBRARY ravix
  EXPORTED "ravix::onnx_ops::OnnxOpRegistry[abi:cxx11]" "ravix::onnx_ops::VersionedOnnxOpRegistry[abi:cxx11]"
  HIDDEN ravix::onnx_ops::checkArity ravix::onnx_ops::collectAttributes ravix::onnx_ops::readIntsAttribute
         ravix::onnx_ops::addRecurrentConverters)
