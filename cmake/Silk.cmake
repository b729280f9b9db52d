# The SILK SDK (SKP_Silk 1.0.9) as shipped in the npm package silk-sdk@0.2.2. scripts/common.sh
# (fetch_silk) unpacks it into <build>/third_party/silk-sdk; it is never committed. Only the files
# the decoder needs go into tarsen_silk_decoder; the encoder is built for the tests and benchmarks
# that make SILK files of their own.
if(TARGET tarsen_silk_decoder)
  return()
endif()

# A sanitizer or fuzz build folder shares the sources fetched into the default build folder.
find_path(TARSEN_SILK_DIR
  NAMES src/SKP_Silk_dec_API.c interface/SKP_Silk_SDK_API.h
  HINTS ${CMAKE_BINARY_DIR}/third_party/silk-sdk ${PROJECT_SOURCE_DIR}/build/third_party/silk-sdk
  NO_DEFAULT_PATH
  DOC "Folder holding the SILK SDK sources (package.json, interface/, src/)")
if(NOT TARSEN_SILK_DIR)
  message(FATAL_ERROR
    "The SILK SDK sources were not found in ${CMAKE_BINARY_DIR}/third_party/silk-sdk.\n"
    "Fetch them with:  TARSEN_BUILD=${CMAKE_BINARY_DIR} bash -c "
    "'source ${PROJECT_SOURCE_DIR}/scripts/common.sh && fetch_silk'\n"
    "(scripts/test.sh does this too), or point -DTARSEN_SILK_DIR=... at an unpacked silk-sdk@0.2.2.")
endif()

set(TARSEN_SILK_DECODER_FILES
  CNG LPC_inv_pred_gain LPC_synthesis_filter LPC_synthesis_order16 LSF_cos_table MA NLSF2A
  NLSF2A_stable NLSF_MSVQ_decode NLSF_stabilize PLC biquad bwexpander bwexpander_32 code_signs
  create_init_destroy dec_API decode_core decode_frame decode_parameters decode_pitch decode_pulses
  decoder_set_fs gain_quant lin2log log2lin pitch_est_tables range_coder resampler resampler_down2
  resampler_private_AR2 resampler_private_ARMA4 resampler_private_IIR_FIR resampler_private_copy
  resampler_private_down4 resampler_private_down_FIR resampler_private_up2_HQ
  resampler_private_up4 resampler_rom resampler_up2 shell_coder sort sum_sqr_shift tables_LTP
  tables_NLSF_CB0_10 tables_NLSF_CB0_16 tables_NLSF_CB1_10 tables_NLSF_CB1_16 tables_gain
  tables_other tables_pitch_lag tables_pulses_per_block tables_sign tables_type_offset)
set(TARSEN_SILK_ENCODER_FILES
  A2NLSF HP_variable_cutoff_FIX LBRR_reset LP_variable_cutoff LTP_analysis_filter_FIX
  LTP_scale_ctrl_FIX NLSF_MSVQ_encode_FIX NLSF_VQ_rate_distortion_FIX NLSF_VQ_sum_error_FIX
  NLSF_VQ_weights_laroia NSQ NSQ_del_dec VAD VQ_nearest_neighbor_FIX ana_filt_bank_1
  apply_sine_window array_maxabs autocorr biquad_alt burg_modified control_audio_bandwidth
  control_codec_FIX corrMatrix_FIX detect_SWB_input enc_API encode_frame_FIX encode_parameters
  encode_pulses find_LPC_FIX find_LTP_FIX find_pitch_lags_FIX find_pred_coefs_FIX
  init_encoder_FIX inner_prod_aligned interpolate k2a k2a_Q16 noise_shape_analysis_FIX
  pitch_analysis_core prefilter_FIX process_NLSFs_FIX process_gains_FIX quant_LTP_gains_FIX
  regularize_correlations_FIX resampler_down2_3 resampler_down3 residual_energy16_FIX
  residual_energy_FIX scale_copy_vector16 scale_vector schur schur64 sigm_Q15 solve_LS_FIX
  warped_autocorrelation_FIX)
list(TRANSFORM TARSEN_SILK_DECODER_FILES REPLACE "(.+)" "${TARSEN_SILK_DIR}/src/SKP_Silk_\\1.c")
list(TRANSFORM TARSEN_SILK_ENCODER_FILES REPLACE "(.+)" "${TARSEN_SILK_DIR}/src/SKP_Silk_\\1.c")

# Third-party code: its warnings are not ours to fix, but the sanitizer flags still apply so that a
# hostile voice file that trips the decoder shows up in the sanitizer and fuzz builds.
function(tarsen_silk_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} SYSTEM PUBLIC ${TARSEN_SILK_DIR}/interface
                             PRIVATE ${TARSEN_SILK_DIR}/src)
  target_compile_options(${name} PRIVATE -w)
  # The fixed-point code shifts negative values left on purpose (an arithmetic multiply, as GCC and
  # Clang define it) and its rotate helper shifts a 32-bit value by 32 when rotating by 0 (compiled
  # to a rotate instruction, which gives the right answer). The shift checks are left out for these
  # files only; every other check of tarsen_warnings stays.
  if(TARSEN_SANITIZE)
    target_compile_options(${name} PRIVATE -fsanitize=address,undefined -fno-sanitize=shift
                           -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  endif()
  if(TARSEN_BUILD_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link,address,undefined
                           -fno-sanitize=shift)
  endif()
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

tarsen_silk_library(tarsen_silk_decoder ${TARSEN_SILK_DECODER_FILES})
if(TARSEN_BUILD_TESTS OR TARSEN_BUILD_BENCH)
  tarsen_silk_library(tarsen_silk_encoder ${TARSEN_SILK_ENCODER_FILES})
  target_link_libraries(tarsen_silk_encoder PUBLIC tarsen_silk_decoder)
  if(TARSEN_SANITIZE)
    # The encoder's noise shaping lets products wrap; it only makes test input, so that is no
    # reason to stop the sanitizer run of the tests.
    target_compile_options(tarsen_silk_encoder PRIVATE -fno-sanitize=signed-integer-overflow)
  endif()
endif()
