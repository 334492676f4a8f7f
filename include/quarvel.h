// SPDX-License-Identifier: MIT
/*
 * quarvel: random numbers and strings for a database server's external
 * function interface.
 *
 * The host loads the module "quarvel" and calls these five functions on its
 * own threads. Every integer argument is the address of a signed 32-bit cell
 * that the host owns; the library reads it and never writes it. The string
 * functions write a zero-terminated byte string into the host's buffer and
 * return that buffer's address. All five share one process-wide generator
 * whose state is 0 after every load; a seed reproduces the same sequence on
 * every platform.
 *
 * Usable from C and C++. On 32-bit Windows the functions use __cdecl (the
 * caller removes the arguments), as the host's external-function facility
 * expects.
 */
#ifndef QUARVEL_H
#define QUARVEL_H

#include <stdint.h>

#if defined(_WIN32)
#define QUARVEL_CALL __cdecl
#else
#define QUARVEL_CALL
#endif

#if defined(QUARVEL_BUILDING_MODULE)
#if defined(_WIN32)
/* The .def file lists the exports and their ordinals. */
#define QUARVEL_API
#else
#define QUARVEL_API __attribute__((visibility("default")))
#endif
#else
#define QUARVEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Draws once. *range == 0: a fraction in [0, 1), a multiple of 2^-32.
 * Otherwise: an integer below *range (0 .. *range - 1 for a positive range),
 * returned exactly as a double. */
QUARVEL_API double QUARVEL_CALL GetRandom(const int32_t *range);

/* Sets the generator's state to the 32-bit pattern of *seed and returns
 * *seed. Takes no step. */
QUARVEL_API int32_t QUARVEL_CALL SetRandSeed(const int32_t *seed);

/* Sets the generator's state to the milliseconds since UTC midnight.
 * Always returns 0. Takes no step. */
QUARVEL_API int32_t QUARVEL_CALL InitRandom(void);

/* Writes a string of len bytes from 0xC0..0xFE and a zero byte into out.
 * When max > min, len is drawn from min .. max - 1 (so len == min when
 * max == min + 1); when max == min, len == min; when max < min, len is 0.
 * A drawn len below 0 (only possible when min < 0) also gives len 0. Every
 * call takes the length's step, whatever len is. The buffer must hold the
 * longest len the call can draw plus the zero byte: max bytes when
 * max > min and max > 0, min + 1 bytes when max == min >= 0, and 1 byte
 * otherwise. Returns out. */
QUARVEL_API char *QUARVEL_CALL RandomStr(const int32_t *min_length,
                                         const int32_t *max_length, char *out);

/* As RandomStr, with the letters A-Z and a-z. */
QUARVEL_API char *QUARVEL_CALL RandomStrE(const int32_t *min_length,
                                          const int32_t *max_length, char *out);

#ifdef __cplusplus
}
#endif

#endif /* QUARVEL_H */
