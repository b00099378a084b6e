/*
 * A client of the C interface, in C99: connects to a camera server, takes a spectrum (full
 * vertical binning: one value per column) and downloads it with a progress callback, then
 * shows how the camera reports an error.
 *
 *   acquire HOST PORT [VALUES_FILE]     VALUES_FILE: the spectrum's values, one a line
 *
 * Build: cc -std=c99 acquire.c $(pkg-config --cflags --libs ccdlink_c)
 */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 199309L /* nanosleep */
#endif

#include <stdio.h>
#include <stdlib.h>

#include "ccdlink/ccdlink_c.h"

#if defined(_WIN32)
#include <windows.h>
static void pause_ms(int ms) { Sleep((DWORD)ms); }
#else
#include <time.h>
static void pause_ms(int ms) {
  struct timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = (long)(ms % 1000) * 1000000L;
  nanosleep(&t, NULL);
}
#endif

/* Prints a failed call's error as "ccdlink call" does: a coded error by its return code (the
   number less 0x80040000) with the number in hexadecimal beside it, any other number in
   decimal, then the text. */
static void print_error(ccdlink_t* camera, const char* call, int32_t number) {
  char text[CCDLINK_TEXT_SIZE];
  ccdlink_last_error(camera, text, (int32_t)sizeof text);
  const uint32_t raised = (uint32_t)number;
  const uint32_t code = raised - 0x80040000u;
  if (number < 0 && code <= 0xFFFFu) {
    printf("%s: error %lu (0x%08lX): %s\n", call, (unsigned long)code, (unsigned long)raised, text);
  } else if (number < 0) {
    printf("%s: error 0x%08lX: %s\n", call, (unsigned long)raised, text);
  } else {
    printf("%s: error %ld: %s\n", call, (long)number, text);
  }
}

static void CCDLINK_CALL show_progress(void* user, int32_t done, int32_t total) {
  (void)user;
  printf("downloaded %ld of %ld values\n", (long)done, (long)total);
}

#define CHECK(call)                    \
  do {                                 \
    int32_t rc_ = (call);              \
    if (rc_ != 0) {                    \
      print_error(camera, #call, rc_); \
      goto done;                       \
    }                                  \
  } while (0)

int main(int argc, char** argv) {
  ccdlink_t* camera = NULL;
  int32_t* spectrum = NULL;
  int32_t width = 0, height = 0, status = 0, rc, i, low, high;
  double sum = 0;
  int tries, result = 1;
  FILE* out;

  if (argc < 3) {
    fprintf(stderr, "usage: %s HOST PORT [VALUES_FILE]\n", argv[0]);
    return 2;
  }
  printf("ccdlink_c %s\n", ccdlink_version());
  rc = ccdlink_create(&camera);
  if (rc != 0) {
    char text[CCDLINK_TEXT_SIZE];
    ccdlink_error_text(rc, text, (int32_t)sizeof text);
    fprintf(stderr, "ccdlink_create: error %ld: %s\n", (long)rc, text);
    return 1;
  }

  CHECK(ccdlink_Connect(camera, argv[1], atoi(argv[2]), 5)); /* wait up to 5 s */
  CHECK(ccdlink_GetDetector(camera, &width, &height));
  printf("detector %ld x %ld\n", (long)width, (long)height);

  CHECK(ccdlink_SetReadMode(camera, 0));        /* full vertical binning */
  CHECK(ccdlink_SetAcquisitionMode(camera, 1)); /* a single scan */
  CHECK(ccdlink_SetExposureTime(camera, 0.01f));
  CHECK(ccdlink_StartAcquisition(camera));
  for (tries = 0; tries < 1000; ++tries) { /* until the camera is idle again, 10 s at most */
    pause_ms(10);
    CHECK(ccdlink_GetStatus(camera, &status));
    if (status != CCDLINK_CODE_ACQUIRING) break;
  }

  spectrum = malloc((size_t)width * sizeof *spectrum);
  if (spectrum == NULL) goto done;
  CHECK(ccdlink_on_AcquiredDataProgress(camera, show_progress, NULL));
  CHECK(ccdlink_GetAcquiredData(camera, spectrum, width, width));
  low = high = spectrum[0];
  for (i = 0; i < width; ++i) {
    sum += spectrum[i];
    if (spectrum[i] < low) low = spectrum[i];
    if (spectrum[i] > high) high = spectrum[i];
  }
  printf("spectrum of %ld values: min %ld, max %ld, mean %.1f\n", (long)width, (long)low, (long)high, sum / width);
  if (argc > 3 && (out = fopen(argv[3], "w")) != NULL) {
    for (i = 0; i < width; ++i) fprintf(out, "%ld\n", (long)spectrum[i]);
    fclose(out);
  }

  /* The camera refuses a negative exposure time: the number, and the text for this command. */
  rc = ccdlink_SetExposureTime(camera, -1.0f);
  if (rc != 0) print_error(camera, "SetExposureTime(-1)", rc);
  result = 0;

done:
  free(spectrum);
  ccdlink_Disconnect(camera);
  ccdlink_destroy(camera);
  return result;
}
