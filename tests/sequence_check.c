// SPDX-License-Identifier: MIT
/* Checks draws that a database client fetched against the reference
 * stepper (tests/reference.h), not against the library:
 *
 *   sequence_check COUNT FILE...
 *       Draws which several clients fetched together are exactly the first
 *       COUNT states of the generator from seed 0, none twice, and each
 *       client received its own draws in the order of the sequence.
 *   sequence_check states COUNT
 *       Prints the first COUNT states from seed 0, one per line: the
 *       sequence against which a test places the draws it saw.
 *   sequence_check now
 *       Prints the milliseconds since UTC midnight, read as the module
 *       reads them: the readings for "clock".
 *   sequence_check clock BEFORE AFTER STATE
 *       STATE (the fraction after InitRandom, scaled by 2^32) is one step
 *       from a millisecond of the UTC day between BEFORE and AFTER (the
 *       milliseconds of the day read around the call with "now"; the
 *       window may wrap past midnight).
 *
 * Each FILE holds one client's draws, one per line: the fraction scaled by
 * 2^32, which is the generator's new state. The expected states come from
 * the reference stepper (tests/reference.h), not from the library. Prints
 * the first problems and a summary; exits 1 if there is any problem. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "clock_window.h"
#include "reference.h"

struct entry {
  uint32_t state;
  uint32_t index;
};

static int by_state(const void *a, const void *b) {
  const uint32_t x = ((const struct entry *)a)->state, y = ((const struct entry *)b)->state;
  return (x > y) - (x < y);
}

/* The position of state in the sorted table, or -1. */
static long find(const struct entry *table, uint32_t count, uint32_t state) {
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (table[mid].state < state) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < count && table[lo].state == state ? (long)table[lo].index : -1;
}

static int check_clock(char **argv) {
  const uint32_t before = (uint32_t)strtoul(argv[2], NULL, 10);
  const uint32_t after = (uint32_t)strtoul(argv[3], NULL, 10);
  const uint32_t seed = qref_unstep((uint32_t)strtoul(argv[4], NULL, 10));
  if (qref_in_clock_window(before, after, seed)) {
    printf("seeded from %lu ms, within [%lu, %lu]\n", (unsigned long)seed,
           (unsigned long)before, (unsigned long)after);
    return 0;
  }
  printf("state %s is one step from %lu, not from a millisecond in [%lu, %lu]\n", argv[4],
         (unsigned long)seed, (unsigned long)before, (unsigned long)after);
  return 1;
}

int main(int argc, char **argv) {
  struct qref ref = {0};
  struct entry *table;
  unsigned char *seen;
  uint32_t count, i, distinct = 0;
  unsigned long problems = 0;
  int f;
  if (argc == 2 && strcmp(argv[1], "now") == 0) {
    printf("%lu\n", (unsigned long)qref_day_ms_now());
    return 0;
  }
  if (argc == 5 && strcmp(argv[1], "clock") == 0) return check_clock(argv);
  if (argc == 3 && strcmp(argv[1], "states") == 0) {
    for (i = (uint32_t)strtoul(argv[2], NULL, 10); i > 0; --i) {
      printf("%lu\n", (unsigned long)qref_next(&ref));
    }
    return 0;
  }
  if (argc < 3) {
    fprintf(stderr, "usage: sequence_check COUNT FILE... | states COUNT | now | clock BEFORE AFTER STATE\n");
    return 2;
  }
  count = (uint32_t)strtoul(argv[1], NULL, 10);
  table = (struct entry *)malloc(sizeof *table * (count ? count : 1));
  seen = (unsigned char *)calloc(count ? count : 1, 1);
  if (table == NULL || seen == NULL) return 2;
  for (i = 0; i < count; ++i) {
    table[i].state = qref_next(&ref);
    table[i].index = i;
  }
  qsort(table, count, sizeof *table, by_state);
  for (f = 2; f < argc; ++f) {
    FILE *in = fopen(argv[f], "r");
    unsigned long long value;
    long last = -1, draw = 0;
    if (in == NULL) {
      printf("%s: cannot open\n", argv[f]);
      ++problems;
      continue;
    }
    while (fscanf(in, "%llu", &value) == 1) {
      const long index = value <= 0xFFFFFFFFull ? find(table, count, (uint32_t)value) : -1;
      ++draw;
      if (index < 0) {
        if (problems++ < 20) printf("%s: %llu is not among the first %u states\n", argv[f], value, count);
      } else if (seen[index]) {
        if (problems++ < 20) printf("%s: %llu (draw %ld) came twice\n", argv[f], value, index + 1);
      } else {
        seen[index] = 1;
        ++distinct;
        if (index < last) {
          if (problems++ < 20) printf("%s: draw %ld came after draw %ld\n", argv[f], index + 1, last + 1);
        } else {
          last = index;
        }
      }
    }
    if (!feof(in)) {
      if (problems++ < 20) printf("%s: a line after draw %ld is not a number\n", argv[f], draw);
    }
    fclose(in);
  }
  if (distinct != count) {
    ++problems;
    printf("%u distinct draws, expected %u\n", distinct, count);
  }
  printf("%u distinct draws from %d clients, %lu problems\n", distinct, argc - 2, problems);
  free(table);
  free(seen);
  return problems != 0;
}
