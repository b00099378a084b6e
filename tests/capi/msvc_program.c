/* A program as MSVC builds one against ccdlink_c.lib: compiled for the MSVC target without any
 * runtime library, so that it needs ccdlink_c.dll alone. Its entry point returns 0 when the
 * functions it calls, by their decorated names through the import library, answer as they
 * should; else the number of the first check that failed. */
#include "ccdlink/ccdlink_c.h"

static int same(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

int start(void) {
  char text[CCDLINK_TEXT_SIZE];
  ccdlink_t* link = 0;
  int32_t timeout = 0, depth = 0, i;
  if (!same(ccdlink_version(), EXPECTED_VERSION)) return 1;
  if (ccdlink_error_text(CCDLINK_CODED_ERROR_BASE + CCDLINK_CODE_COOLER_OFF, text, sizeof text) != 0) return 2;
  if (!same(text, "The cooler is turned off.")) return 3;
  if (ccdlink_create(&link) != 0 || link == 0) return 4;
  /* Many calls with arguments: a caller and callee of different conventions would not survive. */
  for (i = 0; i < 10000; ++i) {
    if (ccdlink_set_PipelineDepth(link, 1 + i % 256) != 0) return 5;
    if (ccdlink_get_PipelineDepth(link, &depth) != 0 || depth != 1 + i % 256) return 6;
  }
  if (ccdlink_get_ResponseTimeout(link, &timeout) != 0 || timeout != 5) return 7;
  if (ccdlink_GetAcquiredData(link, &timeout, 1, 2) != CCDLINK_ERR_SUBSCRIPT_OUT_OF_RANGE) return 8;
  if (ccdlink_last_error(link, text, sizeof text) != 0) return 9;
  if (!same(text, "Subscript out of range: lngArray holds 1 values, fewer than lngSize (2)")) return 10;
  if (ccdlink_destroy(link) != 0) return 11;
  return 0;
}
