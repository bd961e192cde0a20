// The configuration keys the front end reads, with their kinds, defaults,
// legal values and documentation; the other subsystems' keys join the same
// routine with their readers.
#include <memory>

#include "ravix/config/config_set.h"

namespace ravix {

// Declares configuration keys for the front end, the scorers, decoder selection, adaptation,
// enrolment and related features, one declareParam call per key. The parameter class fixes the
// value's kind, and its arguments give the default, any bounds or choices, and the description.
// File keys are also handed mConfigDir, so the folder should be known before this runs, and values
// are set by name afterwards. The key strings are what configurations refer to, so renaming one
// breaks them. Keys are declared independently: a rule that links two of them lives in their
// descriptions and is not expressed by the calls.
void ConfigSet::registerSchema() {
  // RangeParam takes the default, then the lowest and the highest value. With 50, a frame of 160
  // samples needs a run of 80 zeros to count as silent. The lower bound is 0 because that value
  // switches the check off.
  declareParam(std::make_shared<RangeParam<unsigned int>>("recognizer.min_digital_silence_frame_percent", 50u, 0u, 100u, "Percentage [1,100] of frame which must contain contiguous 0-value samples in order to be considered a digital silence frame. Value of 0 disables the check for digital silence.", false));
  declareParam(std::make_shared<FilePathParam>("recognizer.acoustic_event_detection.config_filepath", "", "", mConfigDir, false));
  declareParam(std::make_shared<Param<std::string>>("recognizer.mute_state.client_property_name", "", "Device parameter name to check to see if device is muted", false));
  // This counts frames, so its length in time follows fe.audio_analysis.frame_shift_milli: 5
  // frames at the default 10 ms are 50 ms.
  declareParam(std::make_shared<Param<unsigned int>>("recognizer.mute_state.digital_silence_buffer_num_frames", 5u, "Number of frames to processand check for a mute status before counting a frame as digital silence", false));
  // One of ten spellings. The keys of the individual feature families below are declared whichever
  // type is chosen, so their defaults exist even when they are not used.
  declareParam(makeStringChoiceParam("fe.type", "SPLP", {"SPLP", "MFCC", "LFBE", "FBE", "AUDIO", "MLP", "STFT", "LFBEVAD", "STFTVAD", "DCT"}, "Type of feature generation."));
  declareParam(std::make_shared<FilePathParam>("fe.lfbe_range.lfbe_range_file_path", "", "a json file containing an array of floats that arethe expected normal range values for the lfbe features", mConfigDir, false));
  // Units differ between keys and are given in the key names: minutes here, milliseconds for the
  // frame shift and length, seconds for fe.uttdet.max_speech_seconds.
  declareParam(std::make_shared<Param<float>>("fe.lfbe_range.lfbe_out_of_bounds_timeout_mins", 0.0f, "Time out for emitting out of bounds lfbe near miss events"));
  // The rate turns the millisecond settings into samples. At 16000 Hz the default 10 ms shift is
  // 160 samples and the 25 ms window is 400. A rate of 48000 lies outside the bounds.
  declareParam(std::make_shared<RangeParam<unsigned int>>("fe.audio_analysis.samplerate", 16000u, 4000u, 44100u, "Input sample rate", false));
  // Switch defaults are written as 0u or 1u, not as false or true. The filter for upsampling is
  // named by the next key, whose default is an empty path.
  declareParam(std::make_shared<BoolParam>("fe.audio_analysis.enable_upsampling", 0u, "Enable upsampling of audio with compatible lower sample rate. Must be 0 or 1", false));
  declareParam(std::make_shared<FilePathParam>("fe.audio_analysis.upsampling_filter_coeffs_filepath", "", "a data file containing the filter coefficients to perform audio upsampling to required sample rate", mConfigDir, false));
  declareParam(std::make_shared<Param<unsigned int>>("fe.audio_analysis.numchannels", 1u, "", false));
  declareParam(std::make_shared<FilePathParam>("fe.audio_analysis.channel_arrangements", "", "Json file describing the audio channel arrangements the model will accept. Not all channels in an arrangement are guaranteed to be used by all DNNs.", mConfigDir, false));
  // This is the step between frames, so a smaller value gives more frames: 10 ms makes 100 per
  // second. With the default 25 ms window, neighbouring frames share 15 ms of audio. Settings
  // counted in frames change their duration when this one changes.
  declareParam(std::make_shared<RangeParam<float>>("fe.audio_analysis.frame_shift_milli", 10.0f, 1.0f, 1000.0f, "Frame rate in millisec"));
  declareParam(std::make_shared<RangeParam<float>>("fe.audio_analysis.frame_length_milli", 25.0f, 1.0f, 1000.0f, "Analysis window length in millisec"));
  declareParam(std::make_shared<RangeParam<float>>("fe.audio_analysis.dither", 0.0f, 0.0f, 1.0f, "Dithering coefficient. Feature has been disabled in the system, must be set to 0.0."));
  // 0.96875 is 31/32 and therefore exact in binary floating point, which a decimal such as 0.97 is
  // not.
  declareParam(std::make_shared<RangeParam<float>>("fe.audio_analysis.preemphasis_coeff", 0.96875f, 0.0f, 1.0f, "Preemphasis coefficient"));
  declareParam(std::make_shared<BoolParam>("fe.audio_analysis.remove_dc_offset", 1u, "Remove DC offset. Must be 0 or 1", false));
  declareParam(std::make_shared<BoolParam>("fe.audio_analysis.round_to_power_of_two", 1u, "XXX", false));
  declareParam(makeStringChoiceParam("fe.audio_analysis.window_type", "povey", {"povey", "hamming", "hanning", "rectangular"}, "Window type."));
  declareParam(std::make_shared<FilePathParam>("fe.mlp.filepath", "", "", mConfigDir, false));
  // Zero stands for "up to Nyquist", not for a cutoff at 0 Hz. At the default rate of 16000 Hz
  // that is 8000 Hz, so the default filters cover 20 to 8000 Hz.
  declareParam(std::make_shared<Param<unsigned int>>("fe.mel_fbank.high_freq", 0u, "High cutoff frequency for Mel bins. If set to 0, defaults to Nyquist.", false));
  declareParam(std::make_shared<Param<unsigned int>>("fe.mel_fbank.low_freq", 20u, "Low cutoff frequency for Mel bins", false));
  declareParam(std::make_shared<Param<unsigned int>>("fe.mel_fbank.num_bins", 25u, "Number of triangular mel-frequency bins", false));
  // A warp of 1.0 is neutral and leaves the frequency axis as it is.
  declareParam(std::make_shared<Param<float>>("fe.mel_fbank.vtln_warp", 1.0f, "Warping factor used for VTLN."));
  declareParam(std::make_shared<Param<unsigned int>>("fe.cep.cepstral_lifter", 22u, "Constant that controls scaling of PLPs", false));
  declareParam(std::make_shared<Param<float>>("fe.cep.energy_floor", 0.0f, "Floor on energy (absolute, not relative) in PLP computation"));
  // The count includes C0, so 13 means C0 and twelve higher coefficients. While fe.cep.use_energy
  // is on, energy is used in place of C0.
  declareParam(std::make_shared<Param<unsigned int>>("fe.cep.num_cepstrum", 13u, "Number of cepstra in PLP computation (including C0)", false));
  declareParam(std::make_shared<BoolParam>("fe.cep.raw_energy", 1u, "If true, compute energy (if using energy) before Hamming window and preemphasis", false));
  declareParam(std::make_shared<BoolParam>("fe.cep.use_energy", 1u, "Use energy (not C0) in PLP computation", false));
  declareParam(std::make_shared<Param<float>>("fe.plp.cepstral_scale", 1.0f, ""));
  // 0.3330078125 is 341/1024, an exact binary value close to the cube root exponent of one third
  // that is customary in PLP analysis.
  declareParam(std::make_shared<Param<float>>("fe.plp.compress_factor", 0.3330078125f, ""));
  declareParam(std::make_shared<Param<unsigned int>>("fe.plp.lpc_order", 12u, "", false));
  // The DC and Nyquist switches change the layout of the feature vector, so whatever consumes it
  // must agree with them. In a vector of ten entries the real Nyquist value sits at position 9, or
  // at 8 with its imaginary part at 9.
  declareParam(std::make_shared<BoolParam>("fe.stft.use_dc_bin", 0u, "Use the DC component in feature vector. The real component will be written to position 0 in the feature vector. The imaginary component (if enabled) will be written to position 1, then the rest of the bins will start alternating between Re / Im.", false));
  declareParam(std::make_shared<BoolParam>("fe.stft.use_nyquist_bin", 0u, "Use the Nyquist component in feature vector. The real component will be written to position N - 1 in the feature vector unless the imaginarycomponent is enabled. In this case, the real component will be written to position N - 2 and the imaginary component will be written to position N - 1.", false));
  // Unlike fe.type, this is a plain string with no list of choices attached. The declaration
  // cannot tell a misspelt value from a valid one, so that falls to the code that reads the key.
  // The two-part types produce two numbers per bin where the others produce one.
  declareParam(std::make_shared<Param<std::string>>("fe.stft.feature_type", "POWER", "Transformation on FFT output used as features. Valid strings are:\nPOWER (DEFAULT): (real * real + imaginary * imaginary, ... )\nLOG_POWER: (log(real * real + imaginary * imaginary), ... )\nMAGNITUDE: (sqrt(real * real + imaginary * imaginary), ... )\nMAGNITUDE_AND_PHASE: (sqrt(real * real + imaginary * imaginary), atan2(imaginary, real), ...)REAL_AND_IMAGINARY: (real, imaginary, ... )", false));
  // The floor keeps an empty bin from becoming minus infinity. With 0.01 the smallest natural
  // logarithm is about -4.6.
  declareParam(std::make_shared<Param<float>>("fe.stft.log_power_floor", 0.01f, "The output of the power spectrum will be floored to this value before taking the logarithm."));
  declareParam(std::make_shared<BoolParam>("fe.stft.add_imaginary_dc", 0u, "Add the imaginary DC output (always zero) to position 1 in the feather vector.", false));
  declareParam(std::make_shared<BoolParam>("fe.stft.add_imaginary_nyquist", 0u, "Add the imaginary Nyquist output (always zero) to position N - 1 in feature vector.", false));
  // At the default 10 ms shift, 200 ms amounts to 20 frames sent ahead of the wake word. The type
  // is unsigned, so the offset can only reach back in time.
  declareParam(std::make_shared<Param<unsigned int>>("fe.wakeword_start_index_offset_msec", 200u, "The gatekeeper will send frames fe.wakeword_start_index_offset_msec prior to the ww-start index time", false));
  declareParam(std::make_shared<BoolParam>("fe.use_max_abs_amplitude", 0u, "Use max absolute amplitude of a frame in payload", false));
  // Both this switch and the amplitude switch it depends on are off by default, so turning on this
  // one alone does not meet its condition.
  declareParam(std::make_shared<BoolParam>("fe.use_energy_feature", 0u, "Calculate energy as a feature in LSTM, which need fe.use_max_abs_amplitude set as true.", false));
  // Zero is the lower bound and also a special value: it means no limit, not an utterance of no
  // length.
  declareParam(std::make_shared<RangeParam<float>>("fe.uttdet.max_speech_seconds", 0.0f, 0.0f, 1000.0f, "Maximum length in seconds of a speech utterance. Setting it to 0 sets maximum length to infinity."));
  declareParam(std::make_shared<FilePathParam>("fe.feat.mean_and_var_stats_file_path", "", "a kaldi matrix file containing initial mean/variance normalization statistics", mConfigDir, false));
  declareParam(std::make_shared<FilePathParam>("fe.feat.mean_and_var_range_file_path", "", "a json file containing an array of floats that are the expected normal ranges for cms stats", mConfigDir, false));
  declareParam(std::make_shared<Param<float>>("fe.feat.cms_out_of_bounds_timeout_mins", 0.0f, "Time out for emitting out of bounds cms near miss events"));
  declareParam(std::make_shared<BoolParam>("fe.feat.do_mean_norm", 1u, "If true, channel mean normalization is performed", false));
  declareParam(std::make_shared<BoolParam>("fe.feat.do_variance_norm", 1u, "If true, channel variance normalization is performed", false));
  declareParam(std::make_shared<BoolParam>("fe.feat.dynamic_cmvn_reset.enable", 0u, "If true, dynamic CMVN reset is enabled", false));
  declareParam(std::make_shared<BoolParam>("fe.feat.adapt_norm_stats", 1u, "If true, dynamically update channel mean/variance normalization parameters", false));
  // The minimum keeps the scaling from blowing up on nearly constant features. With the defaults,
  // a measured variance of 0.2 counts as 1 and one of 50 counts as 32. A negative maximum removes
  // the upper limit.
  declareParam(std::make_shared<Param<float>>("fe.feat.mean_and_var_min_variance", 1.0f, "Minimum variance allowed when fe.feat.do_variance_norm enabled."));
  declareParam(std::make_shared<Param<float>>("fe.feat.mean_and_var_max_variance", 32.0f, "Maximum variance allowed when fe.feat.do_variance_norm enabled. Values less than 0 will be interpreted as FLT_MAX."));
  declareParam(std::make_shared<BoolParam>("fe.feat.dump_transformed_features", 0u, "", false));
  declareParam(std::make_shared<FilePathParam>("fe.feat.transformed_features_save_directory", "", "", mConfigDir, false));
  // A second pair of limits with the same defaults, for the global normalisation that follows the
  // adapting one. Changing the pair above does not change these.
  declareParam(std::make_shared<Param<float>>("fe.feat.global_mean_var_min_variance", 1.0f, "Minimum variance allowed when fe.global_mean_var_norm_filepath enabled."));
  declareParam(std::make_shared<Param<float>>("fe.feat.global_mean_var_max_variance", 32.0f, "Maximum variance allowed when fe.global_mean_var_norm_filepath enabled. Values less than 0 will be interpreted as FLT_MAX. "));
  // The type is signed because -1 is a mode of its own. The default is the largest 32-bit signed
  // integer and means all previous frames. A finite window such as 300 covers 3 seconds at a 10 ms
  // shift, and it requires fe.feat.current_frame_decay_weight to stay at or below 0.
  declareParam(std::make_shared<Param<int>>("fe.feat.norm_window_size", 2147483647, "The number of recent frames used to estimate mean/variance parameters. Use -1 for batch processing of current utterance,Use 2147483647 for using all previous frames"));
  declareParam(std::make_shared<Param<unsigned int>>("fe.feat.min_frames_norm", 2u, "", false));
  // This decides what happens to very short utterances. With a minimum of 2 frames, an utterance
  // of one frame stays without normalisation while this is 1 and is normalised when it is 0.
  declareParam(std::make_shared<BoolParam>("fe.feat.require_min_frames_to_norm", 1u, "If false, normalization will still happen for all frames if fewer than fe.feat.min_frames_norm are accumulated at the end of an utterance", false));
  // The accumulated statistics are shrunk, not dropped, so a lower count gives the next utterance
  // more influence. With 100, statistics gathered over 500 frames are scaled by 0.2. The negative
  // default turns this off.
  declareParam(std::make_shared<Param<float>>("fe.feat.stats_trim_frames", -1.0f, "The number of frames to scale the channel normalization statistics down to at the end of every utterance, or <0 to disable statistics scaling"));
  declareParam(std::make_shared<BoolParam>("fe.feat.continuous_norm_estimation", 1u, "if true mean/variance estimates are updated for every frame instead of only at the end of utterances", false));
  // At the default every frame weighs the same, so after 50 frames each one contributes a
  // fiftieth.
  declareParam(std::make_shared<Param<float>>("fe.feat.current_frame_decay_weight", -1.0f, "The percent influence of the current frame on the accumulated CMVN statistics or <=0 to weight all frames equally.  This value is not used (must be <=0) if norm_window_size!=WindowedChannelNormProcessor::INFINITE_WINDOW.  Note that the first min_frames frames accumulated are always weighted equally"));
  // The negative default falls back to fe.feat.min_frames_norm, so when decay is used it starts
  // after 2 frames unless that key is changed.
  declareParam(std::make_shared<Param<float>>("fe.feat.current_frame_decay_min_frames", -1.0f, "The number of frames that will be accumulated with equal weights before the accumulation begins using decay, or <0 to start decaying after fe.feat.min_frames_norm frames."));
  // The two trackers move at very different speeds, and their signs must stay opposite. Over 100
  // frames the minimum can creep up by 3.125 dB, while the maximum can fall by 50 dB.
  declareParam(std::make_shared<Param<float>>("fe.energy_vad.min_hunt", 0.03125f, "Amount, in dB, to increase the estimate of the minimum dB energy tracker on each frame that is above the current minimum.  Must be greater than 0."));
  declareParam(std::make_shared<Param<float>>("fe.energy_vad.max_hunt", -0.5f, "Amount, in dB,  to reduce the estimate of the maximum dB energy tracker on each frame that is below the current maximum.  Must be less than 0."));
  declareParam(std::make_shared<Param<unsigned int>>("fe.energy_vad.min_hysteresis", 2u, "", false));
  declareParam(std::make_shared<Param<unsigned int>>("fe.energy_vad.max_hysteresis", 3u, "", false));
  declareParam(std::make_shared<Param<float>>("fe.energy_vad.min_range", 17.0f, "Minimum dB energy range used for thresholding.  Roughly, should approximate a lower bound of the signal-to-noise ratio.  Must be greater than 0."));
  // The two factors are thousandths, not percentages: 400 and 700 mean 0.4 and 0.7. On a range of
  // 17 dB they correspond to 6.8 and 11.9 dB. The gap between them keeps an energy that hovers
  // around one level from starting and ending utterances in turn.
  declareParam(std::make_shared<Param<float>>("fe.energy_vad.low_per_mil", 400.0f, "Normalized utterance-ending (low) threshold factor, in thousandths.  Must be less than or equal to high_per_mil."));
  declareParam(std::make_shared<Param<float>>("fe.energy_vad.high_per_mil", 700.0f, "Normalized utterance-starting (high) threshold factor, in thousandths.  Must be greater than or equal to low_per_mil."));
  // A start needs 10 loud frames among the last 25, and an end needs 35 quiet ones among the last
  // 60. At a 10 ms shift these windows are 250 and 600 ms. Each count must stay below its window,
  // so change a pair together: lowering start_window to 10 alone would break the rule.
  declareParam(std::make_shared<Param<unsigned int>>("fe.energy_vad.start_window", 25u, "Number of prior frames to examine to determine if ongoing background has ended and an utterance should be started.  Must be greater than start_count.", false));
  declareParam(std::make_shared<Param<unsigned int>>("fe.energy_vad.start_count", 10u, "Number of frames (out of the prior start_window frames) which must be above the high_per_mil threshold to start a new utterance.  Must be less than start_window. ", false));
  declareParam(std::make_shared<Param<unsigned int>>("fe.energy_vad.stop_window", 60u, "Number of prior frames to examine to determine if an ongoing utterance should be ended.  Must be greater than stop_count.", false));
  declareParam(std::make_shared<Param<unsigned int>>("fe.energy_vad.stop_count", 35u, "Number of frames (out of the prior stop_window frames) which must be below the low_per_mil threshold to end an utterance.  Must be less than stop_window.", false));
  // The next four keys are the only ones here declared with true as the last argument, and all
  // four are described as defunct.
  declareParam(std::make_shared<BoolParam>("fe.feat.cmvn_use_inutt_flag", 0u, "Defunct", true));
  declareParam(std::make_shared<BoolParam>("fe.feat.cmvn_use_foreground_flag", 0u, "Defunct", true));
  declareParam(std::make_shared<BoolParam>("fe.feat.cmvn_use_isspeech_flag", 0u, "Defunct", true));
  declareParam(std::make_shared<BoolParam>("fe.feat.cmvn_use_vad_flag", 0u, "Defunct", true));
  // Left and right frames are added to the current one, so 4 and 4 give 9 frames. Spliced features
  // of 13 values then have 117 dimensions, and a transform loaded for them has to expect that
  // size.
  declareParam(std::make_shared<Param<unsigned int>>("fe.feat.stack_left", 4u, "Number of frames on the left to splice", false));
  declareParam(std::make_shared<Param<unsigned int>>("fe.feat.stack_right", 4u, "Number of frames on the right to splice", false));
  declareParam(std::make_shared<FilePathParam>("fe.feat.transform_filepath", "", "The file path of a transformation matrix (typically LDA), or an empty string transform data file", mConfigDir, false));
  declareParam(std::make_shared<FilePathParam>("fe.feat.affine_transform_filepath", "", "The file path of an affine transformation matrix (ex: fmllr), or an empty string for no transform data file", mConfigDir, false));
  declareParam(std::make_shared<BoolParam>("fe.emit_feature_vector", 0u, "Debugging flag. When set to true, on every frame, the feature vector output from the frontend is sent back to the client as a Decode Event.", false));
  declareParam(std::make_shared<FilePathParam>("fe.global_mean_var_norm_filepath", "", "The file path of a global Mean/Var normalization matrix which is applied directly after the general, adapting CMVN. The prototypical use case is to normalize the input for the DNN. An empty string is for no transform data file.", mConfigDir, false));
  declareParam(std::make_shared<Param<unsigned int>>("fe.feat.dimensions", 0u, "Dimensionality of features the model is expecting. Only required for feature-based decoders.", false));
  declareParam(std::make_shared<FilePathParam>("fe.multiple_fe_filepath", "", "constructed as a json manifest file,it points to several config filesfor the setup of multiple frontend.", mConfigDir, false));
  // Signed, unlike the frame and batch counts around it, because the default is -1.
  declareParam(std::make_shared<Param<int>>("scorer.batch_scorer_reset_interval_msec", -1, "The internal state of DNN will be reset at the end of this window"));
  // With 3, frames 1, 4 and 7 are scored, so at a 10 ms shift there is one scored frame every 30
  // ms. The default of 1 scores them all.
  declareParam(std::make_shared<Param<unsigned int>>("scorer.lfr_frame_count", 1u, "The number of frames that should be downsampled to a single frame. If the value is n, then only every nth frame is scored, starting with the 1st frame.", false));
  declareParam(std::make_shared<Param<std::string>>("scorer.model_filetype", "kaldi-gmm", "Kind of acoustic scorer (kgmm, gmm, hgmm, qgmm, kaldi-mlp, dnnrt, dnnrt-ivector, tvm, tensilrt-base); a -map suffix maps the model file instead of reading it.", false));
  declareParam(std::make_shared<FilePathParam>("scorer.model_filepath", "", "The acoustic model file of the scorer.", mConfigDir, false));
  // As a multiplier, 1.0 leaves the scores unchanged.
  declareParam(std::make_shared<Param<float>>("scorer.acoustic_scale", 1.0f, "Scale applied to every acoustic score.", false));
  declareParam(std::make_shared<Param<unsigned int>>("scorer.batch_size", 1u, "Frames scored together: the window of the mixture scorers, the rows of a network run.", false));
  // The approximation never exceeds the full sum. For two equal components it is lower by log 2,
  // about 0.69, and the difference vanishes when one component dominates.
  declareParam(std::make_shared<BoolParam>("scorer.max_approx", 0u, "Score a mixture by its best Gaussian instead of the log-sum of all. Must be 0 or 1", false));
  declareParam(std::make_shared<BoolParam>("scorer.enable_dynamic_batching", 0u, "Let the network scorer size its batches from the audio backlog. Must be 0 or 1", false));
  declareParam(std::make_shared<Param<float>>("scorer.quantization_scale", 1.0f, "Scale of the fixed-point features and parameters of the quantised mixture scorer.", false));
  declareParam(std::make_shared<Param<unsigned int>>("scorer.shortlist_size", 1u, "Clusters the hierarchical mixture scorer selects per frame.", false));
  declareParam(std::make_shared<FilePathParam>("scorer.pdfcounts_filepath", "", "names a pdf counts data file, used by DNN scoring", mConfigDir, false));
  declareParam(std::make_shared<FilePathParam>("scorer.globalMeanVar_filepath", "", "names a global MeansVar file, used by DNN scoring", mConfigDir, false));
  declareParam(std::make_shared<BoolParam>("scorer.score_upsampling.enable", 0u, "When set to true, scorer will skip some frames when scoring. Skipped frame count is based on scorer.score_upsampling.* parameters. Implemented in 'kaldi-mlp' scorer only.", false));
  // The count is of frames left out, not the step between scored ones: 1 scores every second frame
  // and 2 every third.
  declareParam(std::make_shared<Param<unsigned int>>("scorer.score_upsampling.default_skip_frame_count", 1u, "Skip count to use in the normal case, unless decoder has fallen behind.", false));
  declareParam(std::make_shared<Param<unsigned int>>("scorer.score_upsampling.fallback_skip_frame_count", 2u, "Skip count to use if audio backlog exceeds threshold.", false));
  // The default is the largest 32-bit unsigned value, about 49.7 days in milliseconds. A backlog
  // held in the same type cannot exceed it, so the fallback count stays out of use until this is
  // lowered.
  declareParam(std::make_shared<Param<unsigned int>>("scorer.score_upsampling.fallback_backlog_threshold_msec", 4294967295u, "If the audio backlog exceeds the given value, the scorer will use the 'fallback' skip count, otherwise the 'default' skip count will be used.", false));
  declareParam(std::make_shared<BoolParam>("recognizer.dump_scorer_features", 0u, "Debugging flag: dump the features the network scorers read. Must be 0 or 1", false));
  // The dump directories are plain strings and do not receive mConfigDir, unlike
  // fe.feat.transformed_features_save_directory, which is declared as a file path.
  declareParam(std::make_shared<Param<std::string>>("recognizer.scorer_features_save_directory", "", "Directory of the scorer feature dumps.", false));
  declareParam(std::make_shared<BoolParam>("recognizer.dump_scorer_output", 0u, "Debugging flag: dump the outputs of the network scorers. Must be 0 or 1", false));
  declareParam(std::make_shared<Param<std::string>>("recognizer.scorer_output_save_directory", "", "Directory of the scorer output dumps.", false));
  declareParam(std::make_shared<BoolParam>("recognizer.dump_scorer_output_in_binary", 1u, "Write the scorer dumps as binary archives (text when 0). Must be 0 or 1", false));
  // The choices are the 17 names in RuntimeDecoderTypes::all() plus the four older spellings that
  // fromConfigured maps, 21 in all. They are repeated here as literals, so a new decoder kind has
  // to be added in both places.
  declareParam(makeStringChoiceParam("search.decoder_type", "kaldi-faster", {"kaldi-faster", "kaldi-lattice", "multi-lattice", "rnnt", "ravix-enrollment", "ravix-whisper", "ravix-language-id", "ravix-feature-extraction", "kaldi-key-phrase", "watermark", "acoustic-event-detector", "automatic-content-recognition", "big-lm", "ravix-e2e-speakerid", "tarvek", "natural-turn-taking", "none", "kaldi-fast", "kaldi-dynamic-fst", "kaldi-lattice-fast", "kaldi-lattice-dynamic-fst"}, "Type of decoder to use."));
  declareParam(std::make_shared<FilePathParam>("speaker_id.common_config", "", "", mConfigDir, false));
  declareParam(std::make_shared<FilePathParam>("ravix_speakerid.e2e_config", "", "", mConfigDir, false));
  // Declared as a number rather than a BoolParam, so the type itself does not confine it to 0 and
  // 1.
  declareParam(std::make_shared<Param<unsigned int>>("adaptation.perform_adaptation", 0u, "if true (1), perform adaptation", false));
  declareParam(std::make_shared<FilePathParam>("adaptation.config_filepath", "", "", mConfigDir, false));
  declareParam(makeStringChoiceParam("adaptation.type", "none", {"fmllr", "ivector"}, "Type of adaptation to use."));
  declareParam(makeStringChoiceParam("enrollment.op_mode", "enrollment_off", {"enrollment_off", "build_profile", "use_profile"}, "off to turn enrollment off, build_profile to build enrollment profiles and use_profile to use them"));
  declareParam(makeStringChoiceParam("enrollment.strategy", "NONE", {"NONE", "IVECTOR"}, "Enrollment strategy to use."));
  declareParam(std::make_shared<FilePathParam>("enrollment.build_time_configuration_file", "", "", mConfigDir, false));
  declareParam(std::make_shared<FilePathParam>("enrollment.runtime_configuration_file", "", "", mConfigDir, false));
  // Off by default, as are language_id.enabled and arbitration.enabled below. Each of these
  // switches has a separate file key with an empty default.
  declareParam(std::make_shared<BoolParam>("whisper.enabled", 0u, "When set to true, Whisper detection will be performed. The engine expects Whisper input when creating the whisper engine, and then engine will output Whisper results.", false));
  declareParam(std::make_shared<FilePathParam>("whisper.runtime_config", "", "", mConfigDir, false));
  declareParam(std::make_shared<BoolParam>("language_id.enabled", 0u, "When set to true, Language Id detection will be performed. The engine expects Language Id input when creating the Language Id engine, and then engine will output Language Id results.", false));
  declareParam(std::make_shared<FilePathParam>("language_id.runtime_config", "", "", mConfigDir, false));
  // This group has a path and no switch of its own here.
  declareParam(std::make_shared<FilePathParam>("feature_extraction.runtime_config", "", "", mConfigDir, false));
  declareParam(std::make_shared<BoolParam>("arbitration.enabled", 0u, "When set to true, device arbitration will be performed. This calculates the signal to noise ratio using the algorithm and its parameters as set in the arbitration configuration settings.", false));
  declareParam(std::make_shared<FilePathParam>("arbitration.filepath", "", "", mConfigDir, false));
}

}  // namespace ravix
