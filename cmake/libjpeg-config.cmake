# cmake -DHEADER=.../jmorecfg.h -P libjpeg-config.cmake
# Turns off, in a copy of libjpeg's jmorecfg.h, the decoder features the side picture does
# not use. jmorecfg.h is the file libjpeg provides for this; the features are compiled in
# unconditionally otherwise, and together they are more than half of the decoder's code.
# What remains decodes baseline (sequential, single-scan) Huffman JPEGs with the accurate
# integer IDCT at full size; anything else fails with a libjpeg error.
set(features
  DCT_IFAST_SUPPORTED DCT_FLOAT_SUPPORTED   # other IDCTs than the accurate integer one
  D_MULTISCAN_FILES_SUPPORTED D_PROGRESSIVE_SUPPORTED BLOCK_SMOOTHING_SUPPORTED
  SAVE_MARKERS_SUPPORTED                    # keeping APPn and COM marker contents
  IDCT_SCALING_SUPPORTED                    # decoding at reduced or enlarged sizes
  UPSAMPLE_MERGING_SUPPORTED                # the fast, less exact chroma upsampler
  QUANT_1PASS_SUPPORTED QUANT_2PASS_SUPPORTED)  # colour-mapped output

file(READ ${HEADER} text)
foreach(feature IN LISTS features)
  string(REGEX MATCH "\n#define[ \t]+${feature}[ \t\n]" found "${text}")
  if(NOT found)
    message(FATAL_ERROR "${HEADER} does not define ${feature}: check the list against this libjpeg")
  endif()
  string(REGEX REPLACE "\n#define([ \t]+)${feature}([ \t\n])" "\n#undef\\1${feature}\\2" text "${text}")
endforeach()
file(WRITE ${HEADER} "${text}")
