# The decoding graph's per-recognition units: reconciliation of supplemental
# FSTs with the static model and their sources, part of libravix.
target_include_directories(ravix PUBLIC ${RAVIX_DIR}/decoder/include)
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/decoder/reconcile_token_to_fst.cpp
  ${RAVIX_DIR}/decoder/fst_finder.cpp
  ${RAVIX_DIR}/decoder/callback_stored_sm_source.cpp
  ${RAVIX_DIR}/decoder/dynamic_ruleref_visitor.cpp
  ${RAVIX_DIR}/decoder/supplemental_fst_unpacking.cpp
  ${RAVIX_DIR}/decoder/datetime_tensor.cpp
  ${RAVIX_DIR}/decoder/context_literal_fsts.cpp
  ${RAVIX_DIR}/decoder/supplemental_fst_reconciler.cpp
  ${RAVIX_DIR}/decoder/universal_fst_source.cpp)

# The decode-FST constructs the decoders search: the builder over a
# decoder's model configuration tree, the static models and the
# per-recognition composition of HCL with G.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/decoder/listed_fsts_static_model.cpp
  ${RAVIX_DIR}/decoder/decode_fst_construct.cpp
  ${RAVIX_DIR}/decoder/dynamic_fst_decoder_construct.cpp
  ${RAVIX_DIR}/decoder/hclg_cache_expanded_state_table.cpp
  ${RAVIX_DIR}/decoder/dynamic_fst_composer.cpp)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_decode_fst_construct_tests
    SOURCES
      decoder/tests/static_models_test.cpp
      decoder/tests/compose_construct_test.cpp
      decoder/tests/decode_fst_builder_test.cpp
    LIBS ravix ravix_testing port_testing kaldi)
  target_compile_definitions(ravix_decode_fst_construct_tests PRIVATE
    FST_EXTENSIONS_DIR="${CMAKE_CURRENT_BINARY_DIR}/fst_extensions"
    FST_TOOL_PRELOAD="${fst_tool_preload}"
    HCLG_CACHE_TOOL="${RAVIX_DIR}/precompute_lookahead_utils/tests/hclg_cache_tool.py")
  add_dependencies(ravix_decode_fst_construct_tests olabel_lookahead-fst)
endif()

if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_reconciliation_tests
    SOURCES
      decoder/tests/reconcile_token_to_fst_test.cpp
      decoder/tests/prons_reader_test.cpp
      decoder/tests/fst_finder_test.cpp
      decoder/tests/dynamic_ruleref_visitor_test.cpp
      decoder/tests/supplemental_fst_unpacking_test.cpp
      decoder/tests/collect_entries_test.cpp
      decoder/tests/datetime_tensor_test.cpp
      decoder/tests/context_literal_fsts_test.cpp
      decoder/tests/supplemental_fst_reconciler_test.cpp
    LIBS ravix ravix_testing port_testing
    # The reconciler's test models are the grammar compiler's.
    PROGRAMS SMC_COMPILE=smc_compile)
endif()
ujo_add_fuzzer(ravix_unpack_fuzz SOURCES decoder/tests/unpack_fuzz.cpp LIBS ravix CORPUS decoder/tests/fuzz/unpack)

# The reconcile FST is an FST-library extension, beside the others in
# fstext/, built with the units that use it.
target_sources(ravix PRIVATE ${RAVIX_DIR}/fstext/reconcile_fst.cpp)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_reconcile_fst_tests SOURCES fstext/tests/reconcile_fst_test.cpp LIBS ravix)
endif()

# Lattice determinisation of the decoders' token trellis: the trellis, the
# label-string repository and the online determiniser.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/decoder/trellis.cpp
  ${RAVIX_DIR}/decoder/string_repository.cpp
  ${RAVIX_DIR}/decoder/online_determinizer.cpp)
# Their time goes to hash tables and heaps over every token of the trellis:
# at -O1 under the sanitizers, as the libraries that are all arithmetic.
if(UJO_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "Debug")
  set_source_files_properties(
    ${RAVIX_DIR}/decoder/trellis.cpp
    ${RAVIX_DIR}/decoder/string_repository.cpp
    ${RAVIX_DIR}/decoder/online_determinizer.cpp
    PROPERTIES COMPILE_OPTIONS -O1 SKIP_PRECOMPILE_HEADERS ON)
endif()
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_determinizer_tests
    SOURCES
      decoder/tests/trellis_test.cpp
      decoder/tests/string_repository_test.cpp
      decoder/tests/online_determinizer_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()

# The search decoders: the decoder interface and the decoder processor.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/decoder/decoder_interface.cpp
  ${RAVIX_DIR}/decoder/language_model.cpp
  ${RAVIX_DIR}/decoder/decoder_events.cpp
  ${RAVIX_DIR}/decoder/kaldi_decoder.cpp
  ${RAVIX_DIR}/decoder/lattice_faster_decoder_base.cpp
  ${RAVIX_DIR}/decoder/lattice_faster_decoder_ext_inl.cpp
  ${RAVIX_DIR}/decoder/ravix_fast.cpp)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_search_decoder_tests
    SOURCES
      decoder/tests/decoder_interface_test.cpp
      decoder/tests/language_model_test.cpp
      decoder/tests/kaldi_decoder_test.cpp
      decoder/tests/frame_scores_test.cpp
      decoder/tests/lattice_faster_decoder_base_test.cpp
      decoder/tests/lattice_search_reference_test.cpp
      decoder/tests/lattice_search_test.cpp
      decoder/tests/ravix_fast_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
include(${RAVIX_DIR}/decoder/lm_models.cmake)
include(${RAVIX_DIR}/decoder/neural_lms.cmake)
include(${RAVIX_DIR}/decoder/tarvek.cmake)
include(${RAVIX_DIR}/decoder/combination_constructs.cmake)
include(${RAVIX_DIR}/decoder/enrollment.cmake)
include(${RAVIX_DIR}/decoder/lattice_decoder.cmake)
include(${RAVIX_DIR}/decoder/forced_alignment.cmake)
