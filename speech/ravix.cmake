# The speech engine library libravix: one target gathering the sources of
# the engine's folders (utilities, primitives, processing framework, system
# helpers, metrics, metadata formats). Later subsystems add their folders here.
find_package(Boost REQUIRED COMPONENTS thread chrono filesystem iostreams regex serialization)
find_package(ZLIB REQUIRED)
find_package(LibArchive REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)

set(RAVIX_DIR ${CMAKE_CURRENT_SOURCE_DIR})

add_library(ravix SHARED
  ravixutil/logging.cpp
  ravixutil/located_error.cpp
  ravixutil/clocks.cpp
  ravixutil/small_utils.cpp
  ravixutil/frame_extractor_config.cpp
  ravixutil/ravix_frame_model.cpp
  util/json.cpp
  ravixprimitives/feature_type.cpp
  ravixprimitives/range.cpp
  ravixprimitives/audio_buffer_info.cpp
  ravixprimitives/audio_payload.cpp
  ravixprimitives/frame_payload.cpp
  processing/processor.cpp
  core/pipeline.cpp
  metrics/metrics_event.cpp
  metrics/metrics_event_kinds.cpp
  metrics/metrics_timeline.cpp
  fstext/supplemental_fst.cpp
  core/recognizer_callback.cpp
  util/decode_event.cpp
  util/api_event_manager.cpp
  util/recognition_context.cpp
  util/metrics_timeline_scope.cpp
  util/meta_data.cpp
  util/task_gofer.cpp
  ravixutil/scoped_time_logger.cpp
  system/system_utils.cpp
  system/files.cpp
  system/blob_streams.cpp
  system/binary_io.cpp
  system/json_files.cpp
  system/kaldi_files.cpp
  util/json_object_type.cpp
  ravixlookaheadmetadata/fingerprint.cpp
  ravixlookaheadmetadata/lookahead_metadata.cpp
  ravixutil/hash_calculator.cpp
  util/splitbench.cpp
  util/engine_utils.cpp
  util/resetter.cpp
  util/regex_cache.cpp
  util/splitbench_cache.cpp
  util/audio_buffer_info_util.cpp
  util/histogram.cpp
  util/predicted_index_calculator.cpp
  scorer/score_shelf.cpp
  scorer/feature_scorer_processor.cpp
  scorer/kaldi_gmm_scorer.cpp
  scorer/fixed_point_quantizer.cpp
  scorer/flat_gmm_models.cpp
  scorer/sliding_feature_window.cpp
  scorer/on_demand_gmm_scorers.cpp
  scorer/downsampler_processor.cpp
  scorer/acoustic_model_provider.cpp
  scorer/persistent_scores.cpp
  scorer/processor_builders.cpp
  scorer/dnn_evaluator.cpp
  scorer/batch_scorer.cpp
  scorer/feature_batch_scorer_processor.cpp
  scorer/feature_stream.cpp
  scorer/ivector_update_processor.cpp
  scorer/gmm_scorer_builders.cpp
  scorer/kaldi_mlp_scorer.cpp
  scorer/keyword_classifier.cpp
  scorer/network_config_reader.cpp
  scorer/tensilrt_feature_scorer.cpp
  scorer/tensilrt_feature_scorer_processor.cpp
  scorer/feature_scorer_processor_factory.cpp
  scorer/pronunciation_generation_processor.cpp
  scorer/preview_lattice_processors.cpp
  scorer/e2e_result_helpers.cpp
  scorer/tvm_scorer_cache.cpp
  scorer/tvm_scorer_config.cpp
  scorer/tvm_scorer.cpp
  scorer/tvm_crnn_scorer.cpp
  scorer/tvm_feature_scorer_processor.cpp
  scorer/dnnrt_emulator_evaluator.cpp
  scorer/dnnrt_feature_scorer_builder.cpp
  nnet-simd/simd-levels.cpp
  nnet-simd/affine-transformer.cpp
  nnet-simd/quantized-components.cpp
  util/zqms_emitters.cpp
  ravixlitemetadata/metadata.cpp
  ravixlitemetadata/metadata_blob.cpp
  config/constants/metadata_tables.cpp
  models/feature_linear_transformer.cpp
  models/model_element_caches.cpp
  models/fst_symbol_caches.cpp
  models/confidence_bins.cpp
  confidence/token_static_data.cpp
  util/onnx_operator_table.cpp
  serialization/our-kaldi-compressed-matrix.cpp
  serialization/model_object_serialization.cpp
  adaptation/ivector_stats_accumulator.cpp
  adaptation/ivector_adaptation_manager.cpp
  adaptation/ivector_elements_cache.cpp
  adaptation/fmllr_adaptation_manager.cpp
  speaker_id/ubm_online_stats.cpp
  speaker_id/mutable_model.cpp
  edge_graph/fixed_point.cpp
  edge_graph/fixed_point_layers.cpp
  edge_graph/layer_network.cpp
  edge_graph/layer_network_conv.cpp
  edge_graph/layer_network_lstm.cpp
  edge_graph/layer_engine.cpp
  edge_graph/zebu_model.cpp
  edge_graph/operators.cpp
  util/tensor_artifact.cpp
  util/tensor_readers.cpp
  util/log_sum_exp.cpp
  util/utf8_symbols.cpp
  util/tensor_data_store.cpp
  util/dynamic_fst_map_resolver.cpp
  models/model.cpp
  models/model_set.cpp
  models/model_set_manager.cpp
  metrics/rectangular_table.cpp
  metrics/metrics_timeline_serializer.cpp
  metrics/latency_event_stores.cpp
  metrics/metric_calculators.cpp
  metrics/compute_latency_alignment.cpp
  models/metadata_redactor.cpp
  sm_store/stored_key_file_name.cpp
  fstext/dynamic_fst_map.cpp
  fstext/prons.cpp
  fstext/supplemental_record.cpp
  fstext/bit_packer.cpp
  fstext/compact_g_fst.cpp
  fstext/compact_hclg_fst.cpp
  fstext/shortest_first_expand.cpp
  fstext/hash_ngram_quant_lm.cpp
  fstext/ngram_fst.cpp
  fstext/fst_header_bounds.cpp
  fstext/exponential_matcher.cpp
  fstext/ravix_const_fst.cpp
  fstext/fst_loading.cpp
  fstext/interpolated_fst.cpp
  fstext/compact_slot_fst.cpp
  fstext/bloom_filter_fst.cpp
  fstext/masked_symbol_table.cpp
  fstext/label_providers.cpp
  fstext/nonterminal_keys.cpp
  fstext/unicode_normalization.cpp
  fstext/token_normalizer.cpp
  fstext/symbol_sources.cpp
  fstext/dynamic_lexicon_info.cpp
  fstext/prons_fst_creator.cpp
  fstext/precompute_lookahead_matchers.cpp
  fstext/final_reach_memo.cpp
  fstext/compose_state_tables.cpp
  oov_handling/pron_providers.cpp
  grxmlparser/compiler_errors.cpp
  grxmlparser/smc_services.cpp
  grxmlparser/smc_api.cpp
  grxmlparser/model_queries.cpp
  grxmlparser/oov_grxml_parser.cpp
  grxmlparser/generic_compile.cpp
  grxmlparser/compile_runner.cpp
  grxmlparser/smc_compile.cpp
  grxmlparser/sm_compile_manager.cpp
  grxmlparser/grammar_fst_reconciler.cpp
  grxmlparser/static_model_compile.cpp
  grxmlparser/supplemental_model_compiler.cpp
  grxmlparser/fst_transforms.cpp
  smc_model/slm_sets.cpp
  smc_model/model_sets.cpp
  smc_model/model_set_loading.cpp
  oov_handling/token_to_fst.cpp
  oov_handling/prons_reader.cpp
  g2p/phonetisaurus.cpp
  g2p/phonetisaurus_decoder.cpp
  config/records/token_normalization_config.cpp
  config/records/decoder_config.cpp
  lm_readers/ravix_dash_hash_lm_reader.cpp
  models/pdc_archive.cpp
  models/versioned_model.cpp
  models/reconciliation_model.cpp
  models/dnn_rt_element.cpp
  dnn_runtime/dnn_rt_source.cpp
  models/configured_model.cpp
  models/model_config_set.cpp
  models/speaker_id_elements.cpp
  models/keyword_spotter_recognizer.cpp
  models/ivector_converter.cpp
  models/tokenizer_factory.cpp
  models/model_loading.cpp
  models/ivector_matrix_buildtime.cpp
  models/ivector_enrollment_buildtime.cpp
  models/enrollment_buildtime_factory.cpp
  models/enrollment_buildtime_processor.cpp
  fingerprinter/fingerprint_sink.cpp
  utterance_detection/vad_detectors.cpp
  utterance_detection/stage1_result_sender.cpp
  utterance_detection/vad_annotation.cpp
  utterance_detection/dnn_vad_calculator.cpp
  utterance_detection/vad_processor.cpp
  utterance_detection/vad_processor_builder.cpp
  utterance_detection/uttdet_vad_feature_extractor.cpp
  utterance_detection/vad_voting_queue.cpp
  utterance_detection/uttdet_endpoint_features_calculator.cpp
  utterance_detection/endpoint_features_collector.cpp
  utterance_detection/endpoint_decisions.cpp
  utterance_detection/dnn_endpoint_decision.cpp
  utterance_detection/simple_detection_logic.cpp
  utterance_detection/speculative_detection_logic.cpp
  utterance_detection/adaptive_detection_logic.cpp
  utterance_detection/end_of_utterance_detection_logic.cpp
  utterance_detection/utterance_detectors.cpp
  utterance_detection/utterance_detection_controller_processor.cpp
  utterance_detection/external_utterance_detection_processor.cpp
  utterance_detection/ep_backporch_estimator.cpp
  utterance_detection/eos_vad_voting_queue.cpp
  fingerprinter/acr_processors.cpp
  fingerprinter/fingerprint_feature_generator.cpp
  fingerprinter/fingerprint_generator_processor.cpp
  fingerprinter/fingerprint_database.cpp
  fingerprinter/fingerprint_matcher.cpp
  util/tensor_provider.cpp
  util/multi_model_manager.cpp
  metrics/minimal_upl_metrics_processor.cpp
  sm_store/supplemental_model.cpp
  sm_store/sm_loader.cpp
  sm_store/compact_g_fst.cpp
  sm_store/memory_sm_partition.cpp
  sm_store/disk_sm_partition.cpp
  sm_store/partition_factory.cpp
  sm_store/sm_store.cpp
  sm_store/supplemental_fst_hooks.cpp
  pipelines/node/porta_castable.cpp
  pipelines/node/node_exceptions.cpp
  pipelines/node/event_handler.cpp
  pipelines/node/emitters.cpp
  pipelines/node/node.cpp
  pipelines/node/node_builder.cpp
  pipelines/node/channel_norm_events.cpp
  pipelines/node/payload_instances.cpp
  pipelines/node/downsampler.cpp
  pipelines/node/audio_framer.cpp
  pipelines/node/audio_framer_schema.cpp
  pipelines/node/mel_banks_ravix.cpp
  pipelines/node/feature_makers.cpp
  pipelines/node/feature_extractor.cpp
  pipelines/node/channel_norm.cpp
  pipelines/node/channel_norm_schema.cpp
  config/set/param.cpp
  config/set/config_set.cpp
  config/set/config_schema.cpp
  config/set/json_config_parser.cpp
  config/set/search_config.cpp
  config/set/fe_config_provider.cpp
  config/set/fe_use_case_configs.cpp
  config/set/fe_config_operations.cpp
  config/set/scorer_config_operations.cpp
  config/set/model_component_mapping.cpp
  signalprocessing/frontend_processor.cpp
  signalprocessing/feature_norm.cpp
  signalprocessing/frame_stacker_processor.cpp
  signalprocessing/channel_norm_processor.cpp
  signalprocessing/channel_norm_processor_builder.cpp
  signalprocessing/frame_extractor.cpp
  signalprocessing/node_feature_extractor_wrapper.cpp
  signalprocessing/mfcc0.cpp
  signalprocessing/energy_aggregation_strategies.cpp
  signalprocessing/gatekeeper.cpp
  signalprocessing/frame_history_stages.cpp
  signalprocessing/range_tracker.cpp
  signalprocessing/femaker_audio.cpp
  signalprocessing/audio_upsampler.cpp
  signalprocessing/fft.cpp
  signalprocessing/dct_feature_generator_processor.cpp
  signalprocessing/feature_slice_processor.cpp
  signalprocessing/audio_metadata_decoder.cpp
  signalprocessing/supplemental_symbol_tables.cpp
  signalprocessing/erle_processor.cpp
  signalprocessing/watermark_processor.cpp
  signalprocessing/keyword_pipeline_helpers.cpp
  signalprocessing/lstm_histogram_metrics_calculator.cpp
  signalprocessing/femaker_plp.cpp
  signalprocessing/adaptation_feature_generators.cpp
  signalprocessing/device_arbitration_processor.cpp
  inference/inference.cpp
  inference/state_rows.cpp
  inference/tensor_bridge.cpp
  signalprocessing/femaker_mlp.cpp
  signalprocessing/transform_processor_builders.cpp
  signalprocessing/fe_factory.cpp
)
target_include_directories(ravix PUBLIC
  ${RAVIX_DIR}/ravixutil/include
  ${RAVIX_DIR}/util/include
  ${RAVIX_DIR}/ravixprimitives/include
  ${RAVIX_DIR}/processing/include
  ${RAVIX_DIR}/core/include
  ${RAVIX_DIR}/metrics/include
  ${RAVIX_DIR}/fstext/include
  ${RAVIX_DIR}/oov_handling/include
  ${RAVIX_DIR}/grxmlparser/include
  ${RAVIX_DIR}/smc_model/include
  ${RAVIX_DIR}/g2p/include
  ${RAVIX_DIR}/system/include
  ${RAVIX_DIR}/ravixlookaheadmetadata/include
  ${RAVIX_DIR}/ravixlitemetadata/include
  ${RAVIX_DIR}/scorer/include
  ${RAVIX_DIR}/e2e_decoder/include
  ${RAVIX_DIR}/nnet-simd/include
  ${RAVIX_DIR}/dnn_runtime/include
  ${RAVIX_DIR}/config/constants/include
  ${RAVIX_DIR}/config/records/include
  ${RAVIX_DIR}/confidence/include
  ${RAVIX_DIR}/models/include
  ${RAVIX_DIR}/serialization/include
  ${RAVIX_DIR}/adaptation/include
  ${RAVIX_DIR}/speaker_id/include
  ${RAVIX_DIR}/edge_graph/include
  ${RAVIX_DIR}/sm_store/include
  ${RAVIX_DIR}/lm_readers/include
  ${RAVIX_DIR}/fingerprinter/include
  ${RAVIX_DIR}/utterance_detection/include
  ${RAVIX_DIR}/pipelines/node/include
  ${RAVIX_DIR}/config/set/include
  ${RAVIX_DIR}/signalprocessing/include
  ${RAVIX_DIR}/inference/include
)
target_link_libraries(ravix PUBLIC grammarparse ravixconf sigmark kaldi cmpx TensilRt tvm_runtime tensilrt-cnpy Boost::boost Boost::thread Boost::chrono Boost::filesystem Boost::iostreams Boost::regex Boost::serialization Threads::Threads
  PRIVATE ZLIB::ZLIB LibArchive::LibArchive OpenSSL::Crypto OpenBLAS::openblas PkgConfig::MURMURHASH ICU::uc ${CMAKE_DL_LIBS})
ujo_export_header(ravix RAVIX_API)
ujo_precompile_common_headers(ravix <boost/make_shared.hpp> <boost/optional.hpp> <boost/shared_ptr.hpp>
  <boost/thread/mutex.hpp> <boost/thread/shared_mutex.hpp> <boost/variant.hpp> <boost/filesystem.hpp>
  <fst/vector-fst.h> <fst/symbol-table.h> <rapidjson/document.h>
  <kaldi/matrix/kaldi-matrix.h> <ravix/processing/processor.h> <ravix/util/clocks.h> <ravix/util/json.h>
  <ravix/util/located_error.h> <ravix/util/recognition_context.h>)
include(${RAVIX_DIR}/test_headers.cmake)
# Located errors name the raising source by its path under speech/.
target_compile_options(ravix PRIVATE -fmacro-prefix-map=${RAVIX_DIR}/=)
# Boost's own assertion failures become engine errors.
target_compile_definitions(ravix PRIVATE BOOST_ENABLE_ASSERT_HANDLER)

# A client of the grammar compiler's interface, run from the command line.
add_executable(smc_compile grxmlparser/tools/smc_compile/main.cpp)
target_link_libraries(smc_compile PRIVATE ravix)

if(UJO_BUILD_TESTS)
  # The engine's test-support headers (a recording log sink).
  add_library(ravix_testing INTERFACE)
  target_include_directories(ravix_testing INTERFACE ${RAVIX_DIR}/ravixutil/testing/include)
  target_link_libraries(ravix_testing INTERFACE ravix)
  ujo_add_gtest(ravix_util_tests
    SOURCES
      ravixutil/tests/logging_test.cpp
      ravixutil/tests/clocks_test.cpp
      ravixutil/tests/small_utils_test.cpp
      ravixutil/tests/hash_calculator_test.cpp
    LIBS ravix ravix_testing)
  ujo_add_gtest(ravix_json_tests SOURCES util/tests/json_test.cpp LIBS ravix)
  ujo_add_gtest(ravix_context_tests
    SOURCES
      util/tests/recognition_context_test.cpp
      util/tests/api_event_manager_test.cpp
      util/tests/task_gofer_test.cpp
      util/tests/splitbench_test.cpp
      util/tests/engine_utils_test.cpp
      util/tests/resetter_test.cpp
      util/tests/regex_cache_test.cpp
      util/tests/splitbench_cache_test.cpp
      util/tests/audio_buffer_info_util_test.cpp
      util/tests/histogram_test.cpp
      util/tests/predicted_index_calculator_test.cpp
      util/tests/zqms_emitters_test.cpp
      util/tests/utf8_symbols_test.cpp
      util/tests/metrics_timeline_scope_test.cpp
    LIBS ravix)
  ujo_add_gtest(ravix_primitives_tests
    SOURCES
      ravixprimitives/tests/feature_type_test.cpp
      ravixprimitives/tests/audio_buffer_test.cpp
      ravixprimitives/tests/frame_payload_test.cpp
      ravixprimitives/tests/reused_payloads_test.cpp
    LIBS ravix)
  ujo_add_gtest(ravix_processing_tests SOURCES processing/tests/processor_test.cpp LIBS ravix)
  ujo_add_gtest(ravix_system_tests
    SOURCES
      system/tests/system_utils_test.cpp
      system/tests/files_test.cpp
      system/tests/blob_streams_test.cpp
      system/tests/binary_io_test.cpp
      system/tests/json_files_test.cpp
    LIBS ravix)
  ujo_add_gtest(ravix_metrics_tests SOURCES metrics/tests/metrics_test.cpp metrics/tests/metrics_event_kinds_test.cpp
    LIBS ravix)
  ujo_add_gtest(ravix_metrics_calculator_tests SOURCES metrics/tests/metrics_timeline_serializer_test.cpp
    metrics/tests/latency_event_stores_test.cpp metrics/tests/metric_calculators_test.cpp
    metrics/tests/compute_latency_alignment_test.cpp metrics/tests/minimal_upl_metrics_processor_test.cpp LIBS ravix ravix_testing)
  ujo_add_gtest(ravix_models_tests
    SOURCES
      models/tests/model_element_caches_test.cpp
      models/tests/confidence_bins_test.cpp
      models/tests/model_set_manager_test.cpp
      models/tests/metadata_redactor_test.cpp
      models/tests/versioned_model_test.cpp
      models/tests/reconciliation_model_test.cpp
      models/tests/speaker_id_elements_test.cpp
      models/tests/keyword_spotter_recognizer_test.cpp
      models/tests/ivector_converter_test.cpp
      models/tests/tokenizer_factory_test.cpp
      models/tests/model_loading_test.cpp
      models/tests/configured_model_test.cpp
      confidence/tests/token_static_data_test.cpp
      models/tests/ivector_matrix_buildtime_test.cpp
      models/tests/ivector_enrollment_buildtime_test.cpp
      sm_store/tests/stored_key_file_name_test.cpp
      sm_store/tests/partition_containers_test.cpp
      util/tests/onnx_operator_table_test.cpp
      util/tests/one_dim_array_test.cpp
      util/tests/dynamic_fst_map_resolver_test.cpp
    LIBS ravix ravix_testing)
  ujo_add_gtest(ravix_sm_store_tests
    SOURCES
      sm_store/tests/sm_loader_test.cpp
      sm_store/tests/sm_partition_test.cpp
      sm_store/tests/sm_store_test.cpp
      sm_store/tests/supplemental_fst_hooks_test.cpp
      sm_store/tests/supplemental_model_test.cpp
    LIBS ravix ravix_testing)
  ujo_add_gtest(ravix_utterance_detection_tests SOURCES utterance_detection/tests/vad_detectors_test.cpp
    utterance_detection/tests/vad_annotation_test.cpp utterance_detection/tests/dnn_vad_test.cpp
    utterance_detection/tests/vad_voting_queue_test.cpp utterance_detection/tests/endpoint_features_test.cpp
    utterance_detection/tests/endpoint_decisions_test.cpp utterance_detection/tests/end_of_utterance_logic_test.cpp
    utterance_detection/tests/utterance_detection_test.cpp utterance_detection/tests/ep_backporch_test.cpp
    utterance_detection/tests/end_of_speech_test.cpp utterance_detection/tests/stage1_result_sender_test.cpp
    LIBS ravix ravix_testing
    LABELS uttdet)
  target_compile_definitions(ravix_utterance_detection_tests PRIVATE
    UTTDET_TEST_DIR="${RAVIX_DIR}/utterance_detection/tests"
    UTTDET_TEST_KALDI_HELPERS="${RAVIX_DIR}/kaldi/tests"
    UTTDET_TEST_PYTHON="/usr/bin/python3"
    UTTDET_REF_CACHE="${CMAKE_CURRENT_BINARY_DIR}")
  ujo_add_gtest(ravix_fingerprinter_tests SOURCES fingerprinter/tests/acr_processors_test.cpp
    fingerprinter/tests/fingerprint_generator_test.cpp fingerprinter/tests/fingerprint_database_test.cpp
    fingerprinter/tests/fingerprint_matcher_test.cpp
    LIBS ravix ravix_testing)
  target_compile_definitions(ravix_fingerprinter_tests PRIVATE
    FPDB_TEST_DIR="${RAVIX_DIR}/fingerprinter/tests"
    FPDB_TEST_PYTHON="/usr/bin/python3"
    FPDB_REF_CACHE="${CMAKE_CURRENT_BINARY_DIR}")
  ujo_add_gtest(ravix_tensor_tests SOURCES util/tests/tensor_readers_test.cpp util/tests/tensor_data_store_test.cpp
    util/tests/tensor_provider_test.cpp util/tests/multi_model_manager_test.cpp
    LIBS ravix ravix_testing)
  ujo_add_gtest(ravix_adaptation_tests
    SOURCES adaptation/tests/ivector_stats_accumulator_test.cpp adaptation/tests/ivector_adaptation_manager_test.cpp
      adaptation/tests/fmllr_adaptation_manager_test.cpp
      speaker_id/tests/ubm_online_stats_test.cpp speaker_id/tests/mutable_model_test.cpp
    LIBS ravix ravix_testing)
  target_compile_definitions(ravix_adaptation_tests PRIVATE
    ADAPTATION_TEST_DIR="${RAVIX_DIR}/adaptation/tests"
    ADAPTATION_TEST_KALDI_HELPERS="${RAVIX_DIR}/kaldi/tests"
    ADAPTATION_TEST_PYTHON="/usr/bin/python3"
    ADAPTATION_REF_CACHE="${CMAKE_CURRENT_BINARY_DIR}")
  ujo_add_gtest(ravix_edge_graph_tests SOURCES edge_graph/tests/fixed_point_test.cpp
    edge_graph/tests/fixed_point_layers_test.cpp edge_graph/tests/zebu_model_test.cpp
    edge_graph/tests/operators_test.cpp edge_graph/tests/layer_network_test.cpp
    edge_graph/tests/layer_network_conv_test.cpp edge_graph/tests/layer_network_lstm_test.cpp
    edge_graph/tests/layer_engine_test.cpp LIBS ravix)
  target_compile_definitions(ravix_edge_graph_tests PRIVATE
    EDGE_GRAPH_TEST_DIR="${RAVIX_DIR}/edge_graph/tests"
    EDGE_GRAPH_TEST_PYTHON="/usr/bin/python3"
    EDGE_GRAPH_REF_CACHE="${CMAKE_CURRENT_BINARY_DIR}")
  ujo_add_gtest(ravix_serialization_tests SOURCES serialization/tests/model_object_serialization_test.cpp
    LIBS ravix)
  ujo_add_gtest(ravix_config_set_tests SOURCES config/set/tests/config_set_test.cpp config/set/tests/fe_config_test.cpp
    config/set/tests/model_component_mapping_test.cpp
    LIBS ravix ravix_testing)
  ujo_add_gtest(ravix_node_core_tests
    SOURCES pipelines/node/tests/node_core_test.cpp pipelines/node/tests/emitters_test.cpp
    LIBS ravix ravix_testing)
  ujo_add_gtest(ravix_node_tests
    SOURCES
      pipelines/node/tests/audio_framer_test.cpp
      pipelines/node/tests/feature_extractor_test.cpp
      pipelines/node/tests/channel_norm_test.cpp
      pipelines/node/tests/downsampler_test.cpp
    LIBS ravix ravix_testing)
  foreach(target ravix_node_core_tests ravix_node_tests)
    target_compile_definitions(${target} PRIVATE
      NODE_TEST_DIR="${RAVIX_DIR}/pipelines/node/tests"
      NODE_TEST_KALDI_HELPERS="${RAVIX_DIR}/kaldi/tests"
      NODE_TEST_PYTHON="/usr/bin/python3"
      NODE_REF_CACHE="${CMAKE_CURRENT_BINARY_DIR}")
  endforeach()
  ujo_add_gtest(ravix_frontend_tests
    SOURCES
      signalprocessing/tests/transforms_test.cpp
      signalprocessing/tests/channel_norm_processor_test.cpp
      signalprocessing/tests/main_road_test.cpp
      signalprocessing/tests/features_test.cpp
      signalprocessing/tests/monitors_test.cpp
      signalprocessing/tests/factory_test.cpp
      signalprocessing/tests/transform_builders_test.cpp
      signalprocessing/tests/feature_slice_test.cpp
      signalprocessing/tests/watermark_band_test.cpp
      signalprocessing/tests/watermark_processor_test.cpp
      signalprocessing/tests/keyword_pipeline_helpers_test.cpp
      signalprocessing/tests/lstm_histogram_test.cpp
      signalprocessing/tests/audio_metadata_decoder_test.cpp
      signalprocessing/tests/supplemental_symbol_tables_test.cpp
      signalprocessing/tests/erle_processor_test.cpp
    LIBS ravix ravix_testing port_testing sigmark
    PRECOMPILE <boost/make_shared.hpp> <kaldi/matrix/kaldi-matrix.h> <ravix/signalprocessing/frontend_processor.h>
      <ravix/util/ravix_frame_model.h> <ravix/util/recognition_context.h>)
  target_compile_definitions(ravix_frontend_tests PRIVATE
    FRONTEND_TEST_DIR="${RAVIX_DIR}/signalprocessing/tests"
    FRONTEND_TEST_KALDI_HELPERS="${RAVIX_DIR}/kaldi/tests"
    FRONTEND_TEST_PYTHON="/usr/bin/python3"
    FRONTEND_REF_CACHE="${CMAKE_CURRENT_BINARY_DIR}")
  ujo_add_gtest(ravix_scorer_tests
    SOURCES
      scorer/tests/kaldi_gmm_scorer_test.cpp
      scorer/tests/quantizer_test.cpp
      scorer/tests/gmm_models_test.cpp
      scorer/tests/on_demand_scorers_test.cpp
      scorer/tests/sliding_window_test.cpp
      scorer/tests/downsampler_processor_test.cpp
      scorer/tests/ivector_update_processor_test.cpp
      scorer/tests/acoustic_model_provider_test.cpp
      scorer/tests/persistent_scores_test.cpp
      scorer/tests/dnn_evaluator_test.cpp
      scorer/tests/preview_lattice_test.cpp
      scorer/tests/e2e_result_helpers_test.cpp
      scorer/tests/batch_scorer_test.cpp
      scorer/tests/feature_stream_test.cpp
      scorer/tests/feature_scorer_processor_factory_test.cpp
      scorer/tests/pronunciation_generation_test.cpp
      scorer/tests/kaldi_mlp_scorer_test.cpp
      scorer/tests/keyword_classifier_test.cpp
      scorer/tests/tensilrt_scorer_test.cpp
      scorer/tests/tensilrt_processor_test.cpp
      scorer/tests/tvm_rt_env_test.cpp
      scorer/tests/tvm_scorer_test.cpp
      scorer/tests/emulator_evaluator_test.cpp
      scorer/tests/dnnrt_scorer_builders_test.cpp
    LIBS ravix ravix_testing
    PROGRAMS TVM_TEST_OPS=tvm_test_ops
    PRECOMPILE <boost/make_shared.hpp> <kaldi/matrix/kaldi-matrix.h> <ravix/primitives/frame_payload.h>
      <ravix/processing/processor.h> <ravix/scorer/feature_scorer_processor.h> <ravix/util/recognition_context.h>)
  target_compile_definitions(ravix_scorer_tests PRIVATE
    SCORER_TEST_DIR="${RAVIX_DIR}/scorer/tests"
    SCORER_TEST_KALDI_HELPERS="${RAVIX_DIR}/kaldi/tests"
    SCORER_TEST_PYTHON="/usr/bin/python3"
    SCORER_REF_CACHE="${CMAKE_CURRENT_BINARY_DIR}")
  ujo_add_gtest(ravix_nnet_simd_tests SOURCES nnet-simd/tests/quantized_components_test.cpp LIBS ravix ravix_testing)
  target_compile_definitions(ravix_nnet_simd_tests PRIVATE
    NNET_SIMD_TEST_DIR="${RAVIX_DIR}/nnet-simd/tests"
    NNET_SIMD_TEST_KALDI_HELPERS="${RAVIX_DIR}/kaldi/tests"
    NNET_SIMD_TEST_PYTHON="/usr/bin/python3"
    NNET_SIMD_REF_CACHE="${CMAKE_CURRENT_BINARY_DIR}")
  ujo_add_gtest(ravix_dnn_runtime_tests SOURCES dnn_runtime/tests/dnn_rt_source_test.cpp LIBS ravix ravix_testing)
  target_compile_definitions(ravix_dnn_runtime_tests PRIVATE
    DNN_RUNTIME_TEST_DIR="${RAVIX_DIR}/dnn_runtime/tests"
    DNN_RUNTIME_TEST_KALDI_HELPERS="${RAVIX_DIR}/kaldi/tests"
    DNN_RUNTIME_TEST_PYTHON="/usr/bin/python3"
    DNN_RUNTIME_REF_CACHE="${CMAKE_CURRENT_BINARY_DIR}")
  ujo_add_gtest(ravix_inference_tests SOURCES inference/tests/inference_context_test.cpp
    inference/tests/shaped_input_test.cpp inference/tests/tensor_bridge_test.cpp LIBS ravix ravix_testing)
  target_compile_definitions(ravix_inference_tests PRIVATE
    INFERENCE_TEST_DIR="${RAVIX_DIR}/inference/tests"
    INFERENCE_TEST_KALDI_HELPERS="${RAVIX_DIR}/kaldi/tests"
    INFERENCE_TEST_PYTHON="/usr/bin/python3"
    INFERENCE_REF_CACHE="${CMAKE_CURRENT_BINARY_DIR}")
  ujo_add_gtest(ravix_metadata_tests
    SOURCES
      ravixlookaheadmetadata/tests/fingerprint_test.cpp
      ravixlookaheadmetadata/tests/lookahead_metadata_test.cpp
      ravixlitemetadata/tests/metadata_test.cpp
      ravixlitemetadata/tests/metadata_blob_test.cpp
    LIBS ravix)
endif()

# Fuzz targets replay their seeds in the test build and run under libFuzzer
# in the fuzz build, which has no tests.
ujo_add_fuzzer(ravix_json_fuzz SOURCES util/tests/json_fuzz.cpp LIBS ravix CORPUS util/tests/fuzz/json)
ujo_add_fuzzer(ravix_utf8_symbols_fuzz SOURCES util/tests/utf8_symbols_fuzz.cpp LIBS ravix
  CORPUS util/tests/fuzz/utf8_symbols)
ujo_add_fuzzer(ravix_component_mapping_fuzz SOURCES config/set/tests/component_mapping_fuzz.cpp LIBS ravix
  CORPUS config/set/tests/fuzz/component_mapping)
ujo_add_fuzzer(ravix_binary_framing_fuzz SOURCES system/tests/binary_framing_fuzz.cpp LIBS ravix
  CORPUS system/tests/fuzz/binary)
ujo_add_fuzzer(ravix_lookahead_fuzz SOURCES ravixlookaheadmetadata/tests/lookahead_fuzz.cpp LIBS ravix
  CORPUS ravixlookaheadmetadata/tests/fuzz/lookahead)
ujo_add_fuzzer(ravix_lsb_metadata_fuzz SOURCES signalprocessing/tests/lsb_fuzz.cpp LIBS ravix
  CORPUS signalprocessing/tests/fuzz/lsb)
ujo_add_fuzzer(ravix_fpdb_fuzz SOURCES fingerprinter/tests/fpdb_fuzz.cpp LIBS ravix
  CORPUS fingerprinter/tests/fuzz/fpdb)
ujo_add_fuzzer(ravix_kwfp_fuzz SOURCES ravixlookaheadmetadata/tests/kwfp_fuzz.cpp LIBS ravix
  CORPUS ravixlookaheadmetadata/tests/fuzz/kwfp)
ujo_add_fuzzer(ravix_splitbench_fuzz SOURCES util/tests/splitbench_fuzz.cpp LIBS ravix
  CORPUS util/tests/fuzz/splitbench)
ujo_add_fuzzer(ravix_text_tables_fuzz SOURCES util/tests/text_tables_fuzz.cpp LIBS ravix
  CORPUS util/tests/fuzz/tables SLOW 21)
ujo_add_fuzzer(ravix_regex_list_fuzz SOURCES util/tests/regex_list_fuzz.cpp LIBS ravix
  CORPUS util/tests/fuzz/regex)
ujo_add_fuzzer(ravix_rxl_metadata_fuzz SOURCES ravixlitemetadata/tests/rxl_fuzz.cpp LIBS ravix
  CORPUS ravixlitemetadata/tests/fuzz/rxl)
ujo_add_fuzzer(ravix_metadata_blob_fuzz SOURCES ravixlitemetadata/tests/metadata_blob_fuzz.cpp LIBS ravix
  CORPUS ravixlitemetadata/tests/fuzz/blob)
ujo_add_fuzzer(ravix_archive_fuzz SOURCES system/tests/archive_fuzz.cpp LIBS ravix CORPUS system/tests/fuzz/archive)
ujo_add_fuzzer(ravix_token_static_data_fuzz SOURCES confidence/tests/token_static_data_fuzz.cpp LIBS ravix
  CORPUS confidence/tests/fuzz/static_data)
ujo_add_fuzzer(ravix_stats_blob_fuzz SOURCES serialization/tests/stats_blob_fuzz.cpp LIBS ravix
  CORPUS serialization/tests/fuzz/stats_blob)
ujo_add_fuzzer(ravix_state_blob_fuzz SOURCES serialization/tests/state_blob_fuzz.cpp LIBS ravix
  CORPUS serialization/tests/fuzz/state_blob)
ujo_add_fuzzer(ravix_mutable_model_fuzz SOURCES speaker_id/tests/mutable_model_fuzz.cpp LIBS ravix
  CORPUS speaker_id/tests/fuzz/models)
ujo_add_fuzzer(ravix_zebu_model_fuzz SOURCES edge_graph/tests/zebu_model_fuzz.cpp LIBS ravix
  CORPUS edge_graph/tests/fuzz/zebu)
ujo_add_fuzzer(ravix_tensor_readers_fuzz SOURCES util/tests/tensor_readers_fuzz.cpp LIBS ravix
  CORPUS util/tests/fuzz/tensors)
ujo_add_fuzzer(ravix_one_dim_array_fuzz SOURCES util/tests/one_dim_array_fuzz.cpp LIBS ravix
  CORPUS util/tests/fuzz/one_dim_array)
ujo_add_fuzzer(ravix_sm_blob_fuzz SOURCES sm_store/tests/sm_blob_fuzz.cpp LIBS ravix
  CORPUS sm_store/tests/fuzz/sm_blob)
ujo_add_fuzzer(ravix_node_config_fuzz SOURCES pipelines/node/tests/node_config_fuzz.cpp LIBS ravix
  CORPUS pipelines/node/tests/fuzz/config)
ujo_add_fuzzer(ravix_model_config_fuzz SOURCES models/tests/model_config_fuzz.cpp LIBS ravix
  CORPUS models/tests/fuzz/model_config)
ujo_add_fuzzer(ravix_flat_gmm_fuzz SOURCES scorer/tests/flat_gmm_fuzz.cpp LIBS ravix
  CORPUS scorer/tests/fuzz/flat)
ujo_add_fuzzer(ravix_hierarchical_gmm_fuzz SOURCES scorer/tests/hierarchical_gmm_fuzz.cpp LIBS ravix
  CORPUS scorer/tests/fuzz/hierarchical)
ujo_add_fuzzer(ravix_network_config_fuzz SOURCES scorer/tests/network_config_fuzz.cpp LIBS ravix
  CORPUS scorer/tests/fuzz/network_config)
ujo_add_fuzzer(ravix_tvm_scorer_config_fuzz SOURCES scorer/tests/tvm_scorer_config_fuzz.cpp LIBS ravix
  CORPUS scorer/tests/fuzz/tvm_scorer_config)
ujo_add_fuzzer(ravix_fe_config_fuzz SOURCES config/set/tests/fe_config_fuzz.cpp LIBS ravix
  CORPUS config/set/tests/fuzz/fe_config)
ujo_add_fuzzer(ravix_nnet_tokens_fuzz SOURCES nnet-simd/tests/nnet_tokens_fuzz.cpp LIBS ravix
  CORPUS nnet-simd/tests/fuzz/tokens)
# The engine's own FST types; the extension object lets OpenFST's tools
# open our files by their type name.
if(UJO_BUILD_TESTS)
  add_library(compact_g_fst-fst MODULE fstext/tools/compact_g_fst_register.cpp)
  target_link_libraries(compact_g_fst-fst PRIVATE ravix)
  # The library's registers are template statics: ours must be its own.
  target_compile_options(compact_g_fst-fst PRIVATE -fvisibility=default -fno-visibility-inlines-hidden)
  set_target_properties(compact_g_fst-fst PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fst_extensions)
  add_library(compact_hclg_fst-fst MODULE fstext/tools/compact_hclg_fst_register.cpp)
  target_link_libraries(compact_hclg_fst-fst PRIVATE ravix)
  target_compile_options(compact_hclg_fst-fst PRIVATE -fvisibility=default -fno-visibility-inlines-hidden)
  set_target_properties(compact_hclg_fst-fst PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fst_extensions)
  add_library(ravix_const_ngram_fst-fst MODULE fstext/tools/ngram_fst_register.cpp)
  target_link_libraries(ravix_const_ngram_fst-fst PRIVATE ravix)
  target_compile_options(ravix_const_ngram_fst-fst PRIVATE -fvisibility=default -fno-visibility-inlines-hidden)
  set_target_properties(ravix_const_ngram_fst-fst PROPERTIES PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fst_extensions)
  add_library(compact_slot-fst MODULE fstext/tools/compact_slot_fst_register.cpp)
  target_link_libraries(compact_slot-fst PRIVATE ravix)
  target_compile_options(compact_slot-fst PRIVATE -fvisibility=default -fno-visibility-inlines-hidden)
  set_target_properties(compact_slot-fst PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fst_extensions)
  add_library(bloom_filter-fst MODULE fstext/tools/bloom_filter_fst_register.cpp)
  target_link_libraries(bloom_filter-fst PRIVATE ravix)
  target_compile_options(bloom_filter-fst PRIVATE -fvisibility=default -fno-visibility-inlines-hidden)
  set_target_properties(bloom_filter-fst PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fst_extensions)
  add_library(olabel_lookahead-fst MODULE fstext/tools/olabel_lookahead_register.cpp)
  target_link_libraries(olabel_lookahead-fst PRIVATE -Wl,--no-as-needed fstlookahead fst)
  set_target_properties(olabel_lookahead-fst PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fst_extensions)
  ujo_add_gtest(ravix_g2p_tests SOURCES g2p/tests/phonetisaurus_test.cpp LIBS ravix ravix_testing port_testing)
  ujo_add_gtest(ravix_grxmlparser_tests SOURCES grxmlparser/tests/smc_api_test.cpp smc_model/tests/slm_sets_test.cpp
    grxmlparser/tests/model_queries_test.cpp smc_model/tests/model_sets_test.cpp grxmlparser/tests/oov_grxml_parser_test.cpp
    grxmlparser/tests/generic_compile_test.cpp grxmlparser/tests/compile_runner_test.cpp
    grxmlparser/tests/fst_transforms_test.cpp grxmlparser/tests/supplemental_model_compiler_test.cpp
    grxmlparser/tests/smc_compile_test.cpp grxmlparser/tests/smc_compile_program_test.cpp
    grxmlparser/tests/sm_compile_manager_test.cpp grxmlparser/tests/static_model_compile_test.cpp
    grxmlparser/tests/grammar_fst_reconciler_test.cpp
    LIBS ravix ravix_testing port_testing PROGRAMS SMC_COMPILE=smc_compile)
  target_include_directories(ravix_grxmlparser_tests PRIVATE ${RAVIX_DIR}/grxmlparser)
  ujo_add_gtest(ravix_oov_handling_tests SOURCES oov_handling/tests/oov_handling_test.cpp
    fstext/tests/prons_fst_creator_test.cpp
    LIBS ravix ravix_testing port_testing)
  ujo_add_gtest(ravix_fstext_tests
    SOURCES fstext/tests/bit_packer_test.cpp fstext/tests/compact_g_fst_test.cpp fstext/tests/exponential_matcher_test.cpp
      fstext/tests/ravix_const_fst_test.cpp fstext/tests/fst_loading_test.cpp fstext/tests/compact_hclg_fst_test.cpp
      fstext/tests/shortest_first_expand_test.cpp fstext/tests/hash_ngram_quant_lm_test.cpp
      fstext/tests/ngram_fst_test.cpp fstext/tests/dynamic_fst_map_test.cpp
      fstext/tests/interpolated_fst_test.cpp fstext/tests/compact_slot_fst_test.cpp
      fstext/tests/bloom_filter_fst_test.cpp fstext/tests/overlay_symbol_table_test.cpp
      fstext/tests/masked_symbol_table_test.cpp fstext/tests/label_providers_test.cpp
      fstext/tests/nonterminal_keys_test.cpp lm_readers/tests/ravix_dash_hash_lm_reader_test.cpp
      fstext/tests/unicode_normalization_test.cpp fstext/tests/token_normalizer_test.cpp
      fstext/tests/symbol_sources_test.cpp fstext/tests/runtime_symbol_table_test.cpp
      models/tests/fst_symbol_caches_test.cpp fstext/tests/prons_test.cpp
      config/records/tests/token_normalization_config_test.cpp
    LIBS ravix ravix_testing port_testing)
  target_compile_definitions(ravix_fstext_tests PRIVATE FSTEXT_TEST_DIR="${RAVIX_DIR}/fstext/tests"
    FST_EXTENSIONS_DIR="${CMAKE_CURRENT_BINARY_DIR}/fst_extensions")
  add_dependencies(ravix_fstext_tests compact_g_fst-fst compact_hclg_fst-fst ravix_const_ngram_fst-fst compact_slot-fst bloom_filter-fst)
  # The installed tools are not instrumented: the sanitizer runtime comes
  # first when they load our instrumented objects.
  set(fst_tool_preload "")
  if(UJO_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
      OUTPUT_VARIABLE fst_tool_preload OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  target_compile_definitions(ravix_fstext_tests PRIVATE FST_TOOL_PRELOAD="${fst_tool_preload}")
  ujo_add_gtest(ravix_lookahead_compose_tests SOURCES fstext/tests/lookahead_compose_test.cpp
    fstext/tests/compose_state_tables_test.cpp
    LIBS ravix ravix_testing port_testing)
  target_compile_definitions(ravix_lookahead_compose_tests PRIVATE FST_EXTENSIONS_DIR="${CMAKE_CURRENT_BINARY_DIR}/fst_extensions"
    FST_TOOL_PRELOAD="${fst_tool_preload}"
    HCLG_CACHE_TOOL="${RAVIX_DIR}/precompute_lookahead_utils/tests/hclg_cache_tool.py")
  add_dependencies(ravix_lookahead_compose_tests olabel_lookahead-fst)
endif()
ujo_add_fuzzer(ravix_compact_g_fst_fuzz SOURCES fstext/tests/compact_g_fst_fuzz.cpp LIBS ravix
  CORPUS fstext/tests/fuzz/compact_g)
ujo_add_fuzzer(ravix_compact_hclg_fst_fuzz SOURCES fstext/tests/compact_hclg_fst_fuzz.cpp LIBS ravix
  CORPUS fstext/tests/fuzz/compact_hclg)
ujo_add_fuzzer(ravix_hash_ngram_quant_lm_fuzz SOURCES fstext/tests/hash_ngram_quant_lm_fuzz.cpp LIBS ravix
  CORPUS fstext/tests/fuzz/hash_lm)
ujo_add_fuzzer(ravix_generic_compile_fuzz SOURCES grxmlparser/tests/generic_compile_fuzz.cpp LIBS ravix
  CORPUS grxmlparser/tests/fuzz/generic)
ujo_add_fuzzer(ravix_ngram_fst_fuzz SOURCES fstext/tests/ngram_fst_fuzz.cpp LIBS ravix
  CORPUS fstext/tests/fuzz/ngram)
ujo_add_fuzzer(ravix_const_fst_fuzz SOURCES fstext/tests/ravix_const_fst_fuzz.cpp LIBS ravix
  CORPUS fstext/tests/fuzz/ravix_const)
ujo_add_fuzzer(ravix_dynamic_fst_map_fuzz SOURCES fstext/tests/dynamic_fst_map_fuzz.cpp LIBS ravix
  CORPUS fstext/tests/fuzz/dfm)
ujo_add_fuzzer(ravix_interpolated_fst_fuzz SOURCES fstext/tests/interpolated_fst_fuzz.cpp LIBS ravix
  CORPUS fstext/tests/fuzz/interpolated)
ujo_add_fuzzer(ravix_compact_slot_fst_fuzz SOURCES fstext/tests/compact_slot_fst_fuzz.cpp LIBS ravix
  CORPUS fstext/tests/fuzz/compact_slot)
ujo_add_fuzzer(ravix_bloom_filter_fst_fuzz SOURCES fstext/tests/bloom_filter_fst_fuzz.cpp LIBS ravix
  CORPUS fstext/tests/fuzz/bloom)
ujo_add_fuzzer(ravix_read_fst_fuzz SOURCES fstext/tests/read_fst_fuzz.cpp LIBS ravix
  CORPUS fstext/tests/fuzz/read_fst)
ujo_add_fuzzer(ravix_compose_state_table_fuzz SOURCES fstext/tests/compose_state_table_fuzz.cpp LIBS ravix
  CORPUS fstext/tests/fuzz/compose_states)
ujo_add_fuzzer(ravix_token_normalizer_fuzz SOURCES fstext/tests/token_normalizer_fuzz.cpp LIBS ravix
  CORPUS fstext/tests/fuzz/token_normalizer)
ujo_add_fuzzer(ravix_symbol_text_fuzz SOURCES fstext/tests/symbol_text_fuzz.cpp LIBS ravix
  CORPUS fstext/tests/fuzz/symbol_text)
ujo_add_fuzzer(ravix_oov_walk_fuzz SOURCES oov_handling/tests/oov_walk_fuzz.cpp LIBS ravix
  CORPUS oov_handling/tests/fuzz/oov_walk)
ujo_add_fuzzer(ravix_prons_dict_fuzz SOURCES fstext/tests/prons_dict_fuzz.cpp LIBS ravix
  CORPUS fstext/tests/fuzz/prons_dict)

# Precomputed lookahead maps: the recorded and runtime maps, their JSON text,
# writer and readers.
target_sources(ravix PRIVATE
  precompute_lookahead_utils/precompute_runtime_map.cpp
  precompute_lookahead_utils/precompute_serialization_map.cpp
  precompute_lookahead_utils/precompute_serialization.cpp
  precompute_lookahead_utils/precompute_map_json_reader_version_2.cpp
  precompute_lookahead_utils/precompute_sax_json_parser.cpp)
target_include_directories(ravix PUBLIC ${RAVIX_DIR}/precompute_lookahead_utils/include)
# Loading a map is a JSON reader's character loop and a hash table's inserts
# per entry: at -O1 under the sanitizers, as the libraries that are all
# arithmetic (the million-entry load spent 83% of its time in them, in
# calls -O0 leaves uninlined).
if(UJO_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "Debug")
  set_source_files_properties(
    ${RAVIX_DIR}/precompute_lookahead_utils/precompute_runtime_map.cpp
    ${RAVIX_DIR}/precompute_lookahead_utils/precompute_serialization_map.cpp
    ${RAVIX_DIR}/precompute_lookahead_utils/precompute_serialization.cpp
    ${RAVIX_DIR}/precompute_lookahead_utils/precompute_map_json_reader_version_2.cpp
    ${RAVIX_DIR}/precompute_lookahead_utils/precompute_sax_json_parser.cpp
    PROPERTIES COMPILE_OPTIONS -O1 SKIP_PRECOMPILE_HEADERS ON)
endif()
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_precompute_tests
    SOURCES precompute_lookahead_utils/tests/precompute_maps_test.cpp
      precompute_lookahead_utils/tests/precompute_serialization_test.cpp
    LIBS ravix ravix_testing port_testing)
endif()
ujo_add_fuzzer(ravix_precompute_json_fuzz SOURCES precompute_lookahead_utils/tests/precompute_json_fuzz.cpp LIBS ravix
  CORPUS precompute_lookahead_utils/tests/fuzz/precompute_json)

# The text tokenizer's language-model FST loading.
target_sources(ravix PRIVATE tokenizer/lm_fst_loader.cpp tokenizer/flat_symbol_table.cpp tokenizer/tokenizer_config.cpp
  tokenizer/printer_builder.cpp tokenizer/non_mecab_tokenizer_factory.cpp tokenizer/tokenizer_impl.cpp)
target_link_libraries(ravix PRIVATE OpenFst::far PkgConfig::JSONCPP)
target_include_directories(ravix PUBLIC ${RAVIX_DIR}/tokenizer/include)
if(UJO_BUILD_TESTS)
  ujo_add_gtest(ravix_tokenizer_tests SOURCES tokenizer/tests/lm_fst_loader_test.cpp tokenizer/tests/flat_symbol_table_test.cpp
    tokenizer/tests/tokenizer_config_test.cpp tokenizer/tests/tokenizer_test.cpp
    LIBS ravix ravix_testing port_testing)
  target_compile_definitions(ravix_tokenizer_tests PRIVATE FSTEXT_TEST_DIR="${RAVIX_DIR}/fstext/tests"
    TOKENIZER_TEST_DIR="${RAVIX_DIR}/tokenizer/tests")
endif()
ujo_add_fuzzer(ravix_flat_symbol_table_fuzz SOURCES tokenizer/tests/flat_symbol_table_fuzz.cpp LIBS ravix
  CORPUS tokenizer/tests/fuzz/flat_symbol_table)
ujo_add_fuzzer(ravix_tokenizer_config_fuzz SOURCES tokenizer/tests/tokenizer_config_fuzz.cpp LIBS ravix
  CORPUS tokenizer/tests/fuzz/tokenizer_config)
include(${RAVIX_DIR}/input_context/input_context.cmake)
include(${RAVIX_DIR}/fstext/decoding_graph.cmake)
include(${RAVIX_DIR}/precompute_lookahead_utils/hclg_cache.cmake)
include(${RAVIX_DIR}/dynamic_pruning/dynamic_pruning.cmake)
include(${RAVIX_DIR}/decoder/decoder.cmake)
include(${RAVIX_DIR}/spotter/keyword_spotting.cmake)
include(${RAVIX_DIR}/decoder/decoder_services.cmake)
include(${RAVIX_DIR}/results/results.cmake)
include(${RAVIX_DIR}/decoder/beam_adjusters.cmake)
include(${RAVIX_DIR}/config/records/rescorer_lm_config.cmake)
include(${RAVIX_DIR}/config/records/forced_alignment_config.cmake)
include(${RAVIX_DIR}/decoder_factory/decoder_factory.cmake)
include(${RAVIX_DIR}/onnx/onnx.cmake)
include(${RAVIX_DIR}/sm_store/supplemental_loading.cmake)
include(${RAVIX_DIR}/decoder/multi_decoder.cmake)
include(${RAVIX_DIR}/confidence/confidence_estimators.cmake)
include(${RAVIX_DIR}/confidence/static_data_validation.cmake)
include(${RAVIX_DIR}/results/confidence_annotation.cmake)
include(${RAVIX_DIR}/confidence/directedness_verifier.cmake)
include(${RAVIX_DIR}/decoder/lattice_attender.cmake)
include(${RAVIX_DIR}/decoder/domain_classifier.cmake)
include(${RAVIX_DIR}/decoder_factory/supplemental_sources.cmake)
include(${RAVIX_DIR}/decoder/lattice_augmenter.cmake)
