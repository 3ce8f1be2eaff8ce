/*
 * The colour conversion of libjpeg's decoder as the side picture uses it, built in place of
 * libjpeg's jdcolor.c (cmake/libjpeg.cmake copies it over the module in the build's copy of
 * the source). It converts YCbCr and grayscale JPEGs to JCS_EXT_BGRA, the byte order of a
 * 32-bit DIB, with libjpeg's own fixed-point arithmetic, so the pixels are the ones its
 * module gives. Any other conversion fails with JERR_CONVERSION_NOTIMPL. libjpeg's module
 * holds converters to eleven RGB layouts, to RGB565 with and without dithering, to CMYK and
 * to grayscale, about 7 KB of the setup program, of which the picture uses one.
 */

#define JPEG_INTERNALS
#include "jinclude.h"
#include "jpeglib.h"

#define SCALEBITS 16
#define ONE_HALF ((JLONG)1 << (SCALEBITS - 1))
#define FIX(x) ((JLONG)((x) * (1L << SCALEBITS) + 0.5))

METHODDEF(void)
start_pass_dcolor(j_decompress_ptr cinfo)
{
  (void)cinfo;
}

/* R = Y + 1.40200 Cr, G = Y - 0.34414 Cb - 0.71414 Cr, B = Y + 1.77200 Cb (CCIR 601-1),
 * rounded as libjpeg's tables round them. */
METHODDEF(void)
ycc_bgra_convert(j_decompress_ptr cinfo, JSAMPIMAGE input_buf,
                 JDIMENSION input_row, JSAMPARRAY output_buf, int num_rows)
{
  JSAMPLE *range_limit = cinfo->sample_range_limit;
  SHIFT_TEMPS

  while (--num_rows >= 0) {
    JSAMPROW luma = input_buf[0][input_row];
    JSAMPROW blue_difference = input_buf[1][input_row];
    JSAMPROW red_difference = input_buf[2][input_row];
    JSAMPROW out = *output_buf++;
    JDIMENSION col;

    input_row++;
    for (col = 0; col < cinfo->output_width; col++) {
      int y = luma[col];
      JLONG cb = (JLONG)blue_difference[col] - CENTERJSAMPLE;
      JLONG cr = (JLONG)red_difference[col] - CENTERJSAMPLE;

      out[0] = range_limit[y + (int)RIGHT_SHIFT(FIX(1.77200) * cb + ONE_HALF, SCALEBITS)];
      out[1] = range_limit[y + (int)RIGHT_SHIFT(-FIX(0.34414) * cb - FIX(0.71414) * cr + ONE_HALF,
                                                SCALEBITS)];
      out[2] = range_limit[y + (int)RIGHT_SHIFT(FIX(1.40200) * cr + ONE_HALF, SCALEBITS)];
      out[3] = MAXJSAMPLE;  /* opaque */
      out += 4;
    }
  }
}

METHODDEF(void)
gray_bgra_convert(j_decompress_ptr cinfo, JSAMPIMAGE input_buf,
                  JDIMENSION input_row, JSAMPARRAY output_buf, int num_rows)
{
  while (--num_rows >= 0) {
    JSAMPROW in = input_buf[0][input_row++];
    JSAMPROW out = *output_buf++;
    JDIMENSION col;

    for (col = 0; col < cinfo->output_width; col++) {
      out[0] = out[1] = out[2] = in[col];
      out[3] = MAXJSAMPLE;
      out += 4;
    }
  }
}

GLOBAL(void)
jinit_color_deconverter(j_decompress_ptr cinfo)
{
  struct jpeg_color_deconverter *cconvert = (struct jpeg_color_deconverter *)
    (*cinfo->mem->alloc_small) ((j_common_ptr)cinfo, JPOOL_IMAGE,
                                sizeof(struct jpeg_color_deconverter));

  cinfo->cconvert = cconvert;
  cconvert->start_pass = start_pass_dcolor;
  if (cinfo->out_color_space != JCS_EXT_BGRA)
    ERREXIT(cinfo, JERR_CONVERSION_NOTIMPL);
  if (cinfo->jpeg_color_space == JCS_YCbCr && cinfo->num_components == 3)
    cconvert->color_convert = ycc_bgra_convert;
  else if (cinfo->jpeg_color_space == JCS_GRAYSCALE && cinfo->num_components == 1)
    cconvert->color_convert = gray_bgra_convert;
  else
    ERREXIT(cinfo, JERR_CONVERSION_NOTIMPL);
  cinfo->out_color_components = 4;
  cinfo->output_components = cinfo->quantize_colors ? 1 : 4;
}
