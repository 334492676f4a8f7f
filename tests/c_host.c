// SPDX-License-Identifier: MIT
/* A host written in C: the public header compiles as C, and the module
 * loaded with dlopen starts from state 0 at every load. In the build tree
 * (QUARVEL_HAVE_KNOWN_ANSWERS) every line of the known-answer table runs
 * from a fresh load, each string into a buffer of exactly the size the
 * header asks for (so that a sanitizer build catches a byte written past
 * it); built against an installed package, where the table is not at hand,
 * the draws after a load are held to the reference stepper. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quarvel.h"
#include "reference.h"
#if defined(QUARVEL_HAVE_KNOWN_ANSWERS)
#include "known_answers.h"
#endif

struct api {
  void *handle;
  double (*get_random)(const int32_t *);
  int32_t (*set_rand_seed)(const int32_t *);
  char *(*random_str)(const int32_t *, const int32_t *, char *);
  char *(*random_str_e)(const int32_t *, const int32_t *, char *);
};

static int load(const char *path, struct api *m) {
  m->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (m->handle == NULL) {
    fprintf(stderr, "dlopen %s: %s\n", path, dlerror());
    return 0;
  }
  *(void **)&m->get_random = dlsym(m->handle, "GetRandom");
  *(void **)&m->set_rand_seed = dlsym(m->handle, "SetRandSeed");
  *(void **)&m->random_str = dlsym(m->handle, "RandomStr");
  *(void **)&m->random_str_e = dlsym(m->handle, "RandomStrE");
  if (m->get_random == NULL || m->set_rand_seed == NULL || m->random_str == NULL ||
      m->random_str_e == NULL) {
    fprintf(stderr, "missing export\n");
    return 0;
  }
  return 1;
}

/* The next state, read off a fraction draw (one step). */
static uint32_t next_state(const struct api *m) {
  const int32_t zero = 0;
  return (uint32_t)(m->get_random(&zero) * 4294967296.0);
}

/* From a fresh load: draws below 100, then the state after them, as the
 * reference from state 0 gives them; after a reload, RandomStrE(5, 10). */
static int check_fresh_loads(const char *path) {
  struct api m;
  struct qref ref = {0};
  const int32_t range = 100, min = 5, max = 10;
  unsigned char want[16];
  char got[16];
  int i;
  if (!load(path, &m)) return 0;
  for (i = 0; i < 5; ++i) {
    const double d = m.get_random(&range);
    const double w = qref_get_random(&ref, range);
    if (d != w) {
      fprintf(stderr, "draw %d after load: got %.17g, want %.17g\n", i, d, w);
      return 0;
    }
  }
  dlclose(m.handle);
  if (!load(path, &m)) return 0;
  ref.state = 0;
  qref_string(&ref, 1, min, max, want);
  if (m.random_str_e(&min, &max, got) != got || strcmp(got, (const char *)want) != 0) {
    fprintf(stderr, "RandomStrE after reload: got \"%s\", want \"%s\"\n", got, (const char *)want);
    return 0;
  }
  dlclose(m.handle);
  return 1;
}

#if defined(QUARVEL_HAVE_KNOWN_ANSWERS)
/* One line of the table from a fresh load: results and the state after. */
static int check_row(const char *path, const struct quarvel_ka_row *row) {
  struct api m;
  struct qref after;
  int i, ok = 1;
  if (!load(path, &m)) return 0;
  if (row->seeded && m.set_rand_seed(&row->seed) != row->seed) {
    fprintf(stderr, "%s: SetRandSeed result\n", row->name);
    ok = 0;
  }
  for (i = 0; i < row->calls; ++i) {
    const struct quarvel_ka_call *c = &row->call[i];
    if (c->function == QUARVEL_KA_GET_RANDOM) {
      const double d = m.get_random(&c->a);
      if (d != c->number) {
        fprintf(stderr, "%s, call %d: got %.17g, want %.17g\n", row->name, i, d, c->number);
        ok = 0;
      }
    } else {
      char *(*fn)(const int32_t *, const int32_t *, char *) =
          c->function == QUARVEL_KA_RANDOM_STR ? m.random_str : m.random_str_e;
      const uint32_t size = qref_buffer_size(c->a, c->b);
      char *buf = (char *)malloc(size);
      if (buf == NULL) {
        fprintf(stderr, "%s, call %d: no memory for %lu bytes\n", row->name, i,
                (unsigned long)size);
        ok = 0;
        continue;
      }
      if (fn(&c->a, &c->b, buf) != buf || memchr(buf, 0, size) == NULL ||
          strlen(buf) != c->length || memcmp(buf, c->bytes, c->length) != 0) {
        fprintf(stderr, "%s, call %d: wrong string\n", row->name, i);
        ok = 0;
      }
      free(buf);
    }
  }
  after.state = row->state_after;
  if (next_state(&m) != qref_next(&after)) {
    fprintf(stderr, "%s: wrong state after the calls\n", row->name);
    ok = 0;
  }
  dlclose(m.handle);
  return ok;
}
#endif

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : QUARVEL_MODULE_PATH;
  int ok = check_fresh_loads(path);
#if defined(QUARVEL_HAVE_KNOWN_ANSWERS)
  size_t r;
  for (r = 0; r < QUARVEL_KA_ROWS; ++r) ok = check_row(path, &quarvel_known_answers[r]) && ok;
  if (ok) printf("c host: %u known-answer lines from fresh loads\n", (unsigned)QUARVEL_KA_ROWS);
#endif
  if (!ok) return 1;
  puts("c host: ok");
  return 0;
}
