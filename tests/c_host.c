/* A host written in C: the public header compiles as C, and the module
 * loaded with dlopen gives the known sequence from a fresh load. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "quarvel.h"

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : QUARVEL_MODULE_PATH;
  void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (h == NULL) {
    fprintf(stderr, "dlopen %s: %s\n", path, dlerror());
    return 1;
  }
  double (*get_random)(const int32_t *) = NULL;
  char *(*random_str_e)(const int32_t *, const int32_t *, char *) = NULL;
  *(void **)&get_random = dlsym(h, "GetRandom");
  *(void **)&random_str_e = dlsym(h, "RandomStrE");
  if (get_random == NULL || random_str_e == NULL) {
    fprintf(stderr, "missing export\n");
    return 1;
  }
  static const double want[5] = {0, 3, 86, 20, 27};
  const int32_t range = 100;
  for (int i = 0; i < 5; ++i) {
    const double got = get_random(&range);
    if (got != want[i]) {
      fprintf(stderr, "draw %d: got %.17g, want %.17g\n", i, got, want[i]);
      return 1;
    }
  }
  dlclose(h);
  h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  *(void **)&random_str_e = dlsym(h, "RandomStrE");
  char buf[10];
  const int32_t min = 5, max = 10;
  if (random_str_e(&min, &max, buf) != buf || strcmp(buf, "BrLPg") != 0) {
    fprintf(stderr, "RandomStrE after reload: got \"%s\", want \"BrLPg\"\n", buf);
    return 1;
  }
  dlclose(h);
  puts("c host: ok");
  return 0;
}
