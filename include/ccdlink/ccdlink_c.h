/*
 * ccdlink_c.h: the C interface of CcdLink, for every language that calls a C library: C, LabVIEW
 * (Call Library Function Node), MATLAB (loadlibrary), .NET (P/Invoke), Python (ctypes), and
 * C++ programs of any compiler. Plain C99, also valid C++. Nothing of C++ crosses it.
 *
 * Library: libccdlink_c.so.1 on Linux, ccdlink_c.dll on Windows (32 and 64 bit), which needs
 * only system DLLs. It exports the ccdlink_ functions of this header and of the header it
 * includes at the end, ccdlink_c_methods.h (one function per camera method, made from
 * the library's command list when the library is built), and nothing else.
 *
 * Handle. ccdlink_create makes a link, ccdlink_destroy frees it; it is opaque (ccdlink_t*). A
 * link is one end of a camera link: in the client role (the default) each camera method is a
 * remote call to a server; in the server role (ccdlink_set_Client(link, 0), then
 * ccdlink_Serve) it runs the camera through its driver library and serves one client at a time.
 *
 * Results. Every function but ccdlink_version returns an int32_t: 0 when it did what it was
 * asked, else the number of the error:
 *   - 0x80040000 + code (0x8004xxxx, negative as an int32_t) for a code of the camera or of
 *     the link: 0x80044E62 is code 20066, "Invalid exposure time." after ccdlink_SetExposureTime;
 *     the codes are listed in ccdlink_c_methods.h (CCDLINK_CODE_...);
 *   - the standard numbers below (CCDLINK_ERR_...), such as 9 or 380;
 *   - a number of the operating system for a failure of its sockets (on Linux an errno value,
 *     on Windows a WinSock error such as 10061).
 * ccdlink_last_error gives the text of the last error of a link, exactly as the C++ class
 * describes it (the command's own text for a parameter code); ccdlink_error_text the text of a
 * number (for a parameter code, its general text). A function that fails writes none of its
 * outputs, except what ccdlink_GetAcquiredData had already written and text outputs (cut).
 *
 * Values. Inputs go by value, outputs through pointers. int32_t is a 32-bit signed integer
 * (LabVIEW I32, MATLAB int32, .NET int), float a 32-bit real (SGL, single, float), uint8_t a
 * byte (U8, uint8, byte). A yes/no value is an int32_t: 0 no, any other value yes; 1 when read.
 * An output pointer may be NULL when that output is not wanted. An array goes as a pointer to
 * its first element and its length in elements; a length of 0 is an array without elements,
 * which a camera method refuses with 9 before it sends anything. Texts are NUL-terminated, in
 * the system's narrow encoding (UTF-8 on Linux, the ANSI code page on Windows); a text output
 * is a buffer of the caller's and its size in bytes: the text is written NUL-terminated and, if
 * it does not fit, cut to what fits, and the function returns 9. A buffer of
 * CCDLINK_TEXT_SIZE bytes holds every text but one that names a long path.
 *
 * Threads. A link may be called from any thread, one call at a time: a call made while
 * another thread's call on the same link is under way waits for it to end. While
 * ccdlink_Serve runs, the link belongs to the serving thread until ccdlink_Serve returns: from
 * any other thread only ccdlink_StopServing, ccdlink_get_ListeningPort and ccdlink_last_error
 * may be called, and any other call returns 5 at once. Callbacks run on the thread of the
 * call that raises them (ccdlink_Serve, ccdlink_GetAcquiredData), inside that call; from a
 * callback only the calls that wait for nothing may be made on the same link (the properties,
 * the callback setters, ccdlink_Disconnect, ccdlink_IsDotAddress, ccdlink_StopServing,
 * ccdlink_last_error): any other returns 5. A callback must return normally (no longjmp, no
 * exception). ccdlink_version, ccdlink_error_text and ccdlink_create may be called from any
 * thread at any time. Separate links are independent of each other.
 *
 * Waiting. A camera method waits for its reply at most ResponseTimeout seconds (default 5),
 * ccdlink_Connect at most its time limit; ccdlink_Serve serves until ccdlink_StopServing. No
 * call waits longer; while one waits, the link's sockets are served, and nothing else.
 *
 * Calling convention: CCDLINK_CALL, which is __stdcall (WINAPI) on 32-bit Windows, as the
 * camera's own driver and the Windows API use, and the platform's one C convention on 64-bit
 * Windows and on Linux. The callbacks use it too. LabVIEW: "stdcall (WINAPI)"; .NET:
 * CallingConvention.Winapi (the default); Python: ctypes.WinDLL and WINFUNCTYPE on Windows,
 * ctypes.CDLL and CFUNCTYPE elsewhere.
 *
 * A header importer that does not know __declspec may define CCDLINK_API as nothing.
 */
#ifndef CCDLINK_CCDLINK_C_H
#define CCDLINK_CCDLINK_C_H

#include <stdint.h>

#ifndef CCDLINK_CALL
#if defined(_WIN32) && !defined(_WIN64)
#define CCDLINK_CALL __stdcall
#else
#define CCDLINK_CALL
#endif
#endif

#ifndef CCDLINK_API
#if defined(_WIN32)
#if defined(CCDLINK_C_BUILD)
#define CCDLINK_API
#else
#define CCDLINK_API __declspec(dllimport)
#endif
#elif defined(CCDLINK_C_BUILD)
#define CCDLINK_API __attribute__((visibility("default")))
#else
#define CCDLINK_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** A link: made by ccdlink_create, freed by ccdlink_destroy. */
typedef struct ccdlink_link ccdlink_t;

/** A callback of an event without a text (Connected, Disconnected, Idle, Busy). */
typedef void(CCDLINK_CALL* ccdlink_event_fn)(void* user);
/** A callback of an event with a text (Log, Notice): the text lasts until the callback returns. */
typedef void(CCDLINK_CALL* ccdlink_message_fn)(void* user, const char* message);
/** The progress of ccdlink_GetAcquiredData: values downloaded so far, of total. */
typedef void(CCDLINK_CALL* ccdlink_progress_fn)(void* user, int32_t done, int32_t total);

/* Error numbers besides the coded ones (0x8004xxxx) and the system's. */
#define CCDLINK_OK 0
/** A coded error's number is its code plus this (0x80040000). */
#define CCDLINK_CODED_ERROR_BASE (-2147221504)
/** "Invalid procedure call or argument": a NULL handle or pointer, a negative length, a value
 *  out of range, or a call that the link cannot take now (see Threads). */
#define CCDLINK_ERR_INVALID_CALL 5
/** "Overflow": a code that has no number (below -262144). */
#define CCDLINK_ERR_OVERFLOW 6
/** "Out of memory". */
#define CCDLINK_ERR_OUT_OF_MEMORY 7
/** "Subscript out of range": an array too short or without elements, a text that was cut. */
#define CCDLINK_ERR_SUBSCRIPT_OUT_OF_RANGE 9
/** "Error in loading DLL": the driver library cannot be loaded (server role). */
#define CCDLINK_ERR_DLL_LOAD 48
/** "Internal error": a failure inside the library that has no number of its own. */
#define CCDLINK_ERR_INTERNAL 51
/** "Object variable or With block variable not set". */
#define CCDLINK_ERR_OBJECT_NOT_SET 91
/** "Invalid property value": a property set to a value it does not take (PipelineDepth). */
#define CCDLINK_ERR_INVALID_PROPERTY_VALUE 380
/** "Can't find DLL entry point NAME in LIBRARY": the driver library lacks a function. */
#define CCDLINK_ERR_DLL_ENTRY_POINT 453

/** Bytes of a text buffer that holds every text but one that names a long path. */
#define CCDLINK_TEXT_SIZE 1024

/* ---- The library ------------------------------------------------------------------------- */

/** The library's version, as "0.1.0". Never NULL; the text lives as long as the library. */
CCDLINK_API const char* CCDLINK_CALL ccdlink_version(void);

/** The text of an error number: a code's text (a parameter code's general one), a standard
 *  number's, or the system's message for a number of the system; "Unknown Error Number" for a
 *  coded number without a text of its own. 5 for a NULL buffer or a size below 1; 9 when cut. */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_error_text(int32_t number, char* buffer, int32_t size);

/* ---- A link ------------------------------------------------------------------------------- */

/** Makes a link in the client role, not connected, with the defaults of the class: Client 1,
 *  ResponseTimeout 5, Directory "C:\Camera\", DriverLibrary "atmcd32d.dll" (loaded only when a
 *  server first calls it). *link receives it, or NULL when it cannot be made (the error's
 *  number is returned; the system's sockets may be missing). */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_create(ccdlink_t** link);

/** Closes the link's connection and frees it. NULL does nothing. Refused with 5 (and the link
 *  kept) from one of its own callbacks, or while it serves on another thread. */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_destroy(ccdlink_t* link);

/** The text of the last error that a call on this link returned (empty when none has): the
 *  text that the C++ class gives, as "ccdlink call" prints it. A call that succeeds leaves it.
 *  5 for a NULL link or buffer or a size below 1; 9 when cut. */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_last_error(ccdlink_t* link, char* buffer, int32_t size);

/* ---- Link methods ------------------------------------------------------------------------- */

/** Connects to a server at an address (dotted numeric, IPv6, or a host name) and TCP port
 *  (1 to 65535), in the client role; whatever was open is closed first. Waits at most
 *  lngTimeout seconds: 0x80044EE9 (20201) "Attempt to connect to Raman analyzer timed out."
 *  when no connection is made within them; a refused connection ends the wait at once with the
 *  system's number and text (a name without an address, where the system has no number for
 *  it, with 5 and the resolver's text). lngTimeout 0 or less: opens and returns at once; the connection
 *  completes while later calls wait (ccdlink_DoEvents, ccdlink_get_Connected). */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_Connect(ccdlink_t* link, const char* strAddress, int32_t intPort,
                                                 int32_t lngTimeout);

/** Closes the data connection and stops listening. Never fails on a link. */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_Disconnect(ccdlink_t* link);

/** *result: 1 when szAddress is an IPv4 address in dotted numeric form, else 0. */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_IsDotAddress(ccdlink_t* link, const char* szAddress, int32_t* result);

/** Serves the camera on a TCP port (0 to 65535; 0: the system chooses, see ListeningPort),
 *  in the server role (set Client to 0 first, else 5): initialises the camera through the
 *  driver library (DriverLibrary, given Directory), sets -40 C and turns the cooler on, listens
 *  (on ListenAddress) and serves one client at a time, raising the events (ccdlink_on_...).
 *  Returns 0 after ccdlink_StopServing, or the number of an error before listening began:
 *  0x80044EEC (20204) "A data connection is currently open.", a port in use, 48 or 453 for a
 *  driver library that cannot be loaded or lacks a function. */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_Serve(ccdlink_t* link, int32_t intPort);

/** Ends the ccdlink_Serve under way (from any thread, or from its callbacks): it closes both
 *  connections and returns 0. Asked while the link does not serve, also before ccdlink_Serve
 *  has begun on its thread, it does nothing: a thread that starts a server waits until
 *  ccdlink_get_ListeningPort gives its port before it may stop it. */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_StopServing(ccdlink_t* link);

/** Lets the link's pending socket events run once, waiting in the system a few milliseconds at
 *  most when none is pending: for a host that connects without waiting (lngTimeout 0). */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_DoEvents(ccdlink_t* link);

/* ---- Properties: a get and a set of each -------------------------------------------------- */

/** 1: the client role (the default); 0: the server role. ccdlink_Connect sets 1. */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_get_Client(ccdlink_t* link, int32_t* value);
CCDLINK_API int32_t CCDLINK_CALL ccdlink_set_Client(ccdlink_t* link, int32_t value);

/** 1 while the data connection is open (read only). */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_get_Connected(ccdlink_t* link, int32_t* value);

/** The directory of the driver's files that a server gives its Initialize (default
 *  "C:\Camera\"); leading and trailing spaces are removed on setting. */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_get_Directory(ccdlink_t* link, char* buffer, int32_t size);
CCDLINK_API int32_t CCDLINK_CALL ccdlink_set_Directory(ccdlink_t* link, const char* value);

/** Seconds a client waits for each reply (default 5). */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_get_ResponseTimeout(ccdlink_t* link, int32_t* value);
CCDLINK_API int32_t CCDLINK_CALL ccdlink_set_ResponseTimeout(ccdlink_t* link, int32_t value);

/** Piece requests of ccdlink_GetAcquiredData kept in flight, 1 (the default, for every server)
 *  to 256 (for a server of this library's version): else 380. */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_get_PipelineDepth(ccdlink_t* link, int32_t* value);
CCDLINK_API int32_t CCDLINK_CALL ccdlink_set_PipelineDepth(ccdlink_t* link, int32_t value);

/** 1: ccdlink_GetAcquiredData takes the image in one request, in frames of up to 4 MiB, from a
 *  server of this library's version, and in pieces from any other (told once through the
 *  notice callback); 0 (the default): in pieces, the same bytes on the wire as ever. */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_get_BulkDownload(ccdlink_t* link, int32_t* value);
CCDLINK_API int32_t CCDLINK_CALL ccdlink_set_BulkDownload(ccdlink_t* link, int32_t value);

/** Server role: seconds within which a request that has begun must be complete, else its
 *  client is cut off (default 0: no limit). */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_get_FrameTimeout(ccdlink_t* link, int32_t* value);
CCDLINK_API int32_t CCDLINK_CALL ccdlink_set_FrameTimeout(ccdlink_t* link, int32_t value);

/** Server role: seconds without a request after which the client is cut off (default 0: no
 *  limit). */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_get_IdleTimeout(ccdlink_t* link, int32_t* value);
CCDLINK_API int32_t CCDLINK_CALL ccdlink_set_IdleTimeout(ccdlink_t* link, int32_t value);

/** Server role: the largest image in values that a client may ask to be stored (1 or more;
 *  default 2147483647, no limit but memory); a larger request is answered with 20010 at once,
 *  and the image stored before is dropped. A server on an open network sets one. */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_get_MaxImageValues(ccdlink_t* link, int32_t* value);
CCDLINK_API int32_t CCDLINK_CALL ccdlink_set_MaxImageValues(ccdlink_t* link, int32_t value);

/** Server role: the camera driver library, by name (found where the system looks for
 *  libraries) or by path (default "atmcd32d.dll"); loaded when the server first calls it. */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_get_DriverLibrary(ccdlink_t* link, char* buffer, int32_t size);
CCDLINK_API int32_t CCDLINK_CALL ccdlink_set_DriverLibrary(ccdlink_t* link, const char* value);

/** Server role: the local address to listen on, as "127.0.0.1" (default empty: every
 *  interface). Set before ccdlink_Serve. */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_get_ListenAddress(ccdlink_t* link, char* buffer, int32_t size);
CCDLINK_API int32_t CCDLINK_CALL ccdlink_set_ListenAddress(ccdlink_t* link, const char* value);

/** Server role: the port that ccdlink_Serve listens on, from when it listens until it returns
 *  (useful with port 0); 0 otherwise (read only, from any thread). */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_get_ListeningPort(ccdlink_t* link, int32_t* value);

/* ---- Callbacks: each with a user pointer that it is given back; NULL removes it ----------- */

/** Event 1, server role: the server's start message ("Server mode started: " with the date and
 *  time), then the name of each command executed. */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_on_Log(ccdlink_t* link, ccdlink_message_fn callback, void* user);
/** Event 2, server role: a client's connection has been accepted. */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_on_Connected(ccdlink_t* link, ccdlink_event_fn callback, void* user);
/** Event 3, server role: the server begins to wait for a client (once listening has begun, and
 *  after each client). */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_on_Disconnected(ccdlink_t* link, ccdlink_event_fn callback, void* user);
/** Event 4, server role: the server begins to wait for a request. */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_on_Idle(ccdlink_t* link, ccdlink_event_fn callback, void* user);
/** Event 5, server role: a complete request is about to be executed. */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_on_Busy(ccdlink_t* link, ccdlink_event_fn callback, void* user);
/** Server role: what the five events do not tell, as a line for a log (a client cut off by a
 *  time limit, a reply dropped because its client had gone). */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_on_Notice(ccdlink_t* link, ccdlink_message_fn callback, void* user);
/** Client role: called after each piece of ccdlink_GetAcquiredData with the values downloaded
 *  and their total. It may call ccdlink_Disconnect to end the download (with an error). */
CCDLINK_API int32_t CCDLINK_CALL ccdlink_on_AcquiredDataProgress(ccdlink_t* link, ccdlink_progress_fn callback,
                                                                 void* user);

#ifdef __cplusplus
}
#endif

/* The camera methods, one function each, and the names of the return codes. */
#include "ccdlink/ccdlink_c_methods.h"

#endif /* CCDLINK_CCDLINK_C_H */
