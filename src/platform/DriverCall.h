#pragma once
/// The calling convention of the camera driver's exported functions.

/// The driver library exports its functions with the standard Windows calling convention on
/// 32-bit Windows; everywhere else the platform's C convention applies.
#if defined(_WIN32) && !defined(_WIN64)
#define CCDLINK_DRIVER_CALL __stdcall
#else
#define CCDLINK_DRIVER_CALL
#endif
