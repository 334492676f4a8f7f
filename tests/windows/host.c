// SPDX-License-Identifier: MIT
/* A Windows host for quarvel.dll, for what only Windows has; the shared
 * suites (tests/module_test.cpp and the rest, under Wine in a MinGW build)
 * cover the functions themselves. It loads the module by its name, as a
 * server does, from the folder of this program, and checks: every export
 * found by name and by ordinal at one address and no ordinal beyond the
 * five; on 32-bit x86 the C calling convention through a raw call site (the
 * caller removes the arguments, the double comes back on the x87 stack);
 * InitRandom's clock read with GetSystemTime, in UTC, whatever the local
 * time zone (the test runs with one far from UTC); unloading unmaps the
 * module.
 *
 * Prints one line per failed check and a summary; the exit status is the
 * number of failures (0 when all pass). */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "clock_window.h"
#include "known_answers.h"
#include "reference.h"

/* The function types exactly as a host declares them: every integer by
 * address, the C convention spelled out. */
typedef double(__cdecl *GetRandomFn)(const int32_t *range);
typedef int32_t(__cdecl *SetRandSeedFn)(const int32_t *seed);
typedef int32_t(__cdecl *InitRandomFn)(void);
typedef char *(__cdecl *RandomStrFn)(const int32_t *min, const int32_t *max, char *out);

enum { kExports = 5 };

static const struct {
  const char *name;
  WORD ordinal;
} kExportTable[kExports] = {
    {"GetRandom", 5}, {"SetRandSeed", 4}, {"InitRandom", 3},
    {"RandomStr", 2}, {"RandomStrE", 1},
};

/* The loaded module and its five entry points. */
struct Module {
  HMODULE handle;
  GetRandomFn get_random;
  SetRandSeedFn set_rand_seed;
  InitRandomFn init_random;
  RandomStrFn random_str;
  RandomStrFn random_str_e;
};

static int failures;

/* Records a failed check with its message; returns cond so that callers can
 * stop a check whose later steps depend on this one. */
static int Check(int cond, const char *what, ...) {
  if (!cond) {
    va_list args;
    va_start(args, what);
    fputs("FAIL: ", stdout);
    vprintf(what, args);
    fputc('\n', stdout);
    va_end(args);
    ++failures;
  }
  return cond;
}

/* Draws GetRandom(0) and turns it back into the state it came from: the
 * fraction is state * 2^-32 exactly. Takes one step. */
static uint32_t DrawnState(const struct Module *m) {
  const int32_t zero = 0;
  return (uint32_t)(m->get_random(&zero) * 4294967296.0);
}

/* Loads quarvel by name and resolves every export by name and by ordinal.
 * The module must come from this program's own folder, not from anywhere
 * else on the search path. Returns 0 when the module or an export is
 * missing. */
static int Load(struct Module *m) {
  FARPROC procs[kExports];
  char exe[MAX_PATH], dll[MAX_PATH];
  memset(m, 0, sizeof *m);
  m->handle = LoadLibraryA("quarvel");
  if (!Check(m->handle != NULL, "LoadLibrary(\"quarvel\") failed: error %lu",
             (unsigned long)GetLastError())) {
    return 0;
  }
  if (Check(GetModuleFileNameA(NULL, exe, MAX_PATH) > 0 &&
                GetModuleFileNameA(m->handle, dll, MAX_PATH) > 0,
            "GetModuleFileName")) {
    char *exe_slash = strrchr(exe, '\\');
    char *dll_slash = strrchr(dll, '\\');
    if (exe_slash != NULL && dll_slash != NULL) {
      exe_slash[1] = dll_slash[1] = '\0';
    }
    Check(_stricmp(exe, dll) == 0, "module loaded from %s, not from %s", dll, exe);
  }
  for (int i = 0; i < kExports; ++i) {
    FARPROC by_name = GetProcAddress(m->handle, kExportTable[i].name);
    FARPROC by_ordinal = GetProcAddress(m->handle, MAKEINTRESOURCEA(kExportTable[i].ordinal));
    procs[i] = by_name;
    if (!Check(by_name != NULL, "export %s missing", kExportTable[i].name)) {
      return 0;
    }
    Check(by_ordinal == by_name, "%s: ordinal %u resolves to another address",
          kExportTable[i].name, kExportTable[i].ordinal);
  }
  /* Ordinals 1..5 and nothing beyond. */
  Check(GetProcAddress(m->handle, MAKEINTRESOURCEA(kExports + 1)) == NULL,
        "ordinal %d exists", kExports + 1);
  /* FARPROC to the typed pointers by way of void (*)(void), the generic
   * function pointer type that compilers accept in such casts. */
  m->get_random = (GetRandomFn)(void (*)(void))procs[0];
  m->set_rand_seed = (SetRandSeedFn)(void (*)(void))procs[1];
  m->init_random = (InitRandomFn)(void (*)(void))procs[2];
  m->random_str = (RandomStrFn)(void (*)(void))procs[3];
  m->random_str_e = (RandomStrFn)(void (*)(void))procs[4];
  return 1;
}

/* FreeLibrary for one Load. */
static void Unload(struct Module *m) {
  Check(FreeLibrary(m->handle) != 0, "FreeLibrary");
  m->handle = NULL;
}

/* InitRandom returns 0 and leaves a state between the clock readings taken
 * just before and just after it, with GetSystemTime (across midnight the
 * window wraps). */
static void CheckInitRandom(const struct Module *m) {
  const uint32_t before = qref_day_ms_now();
  const int32_t result = m->init_random();
  const uint32_t after = qref_day_ms_now();
  const uint32_t seed = qref_unstep(DrawnState(m));
  Check(result == 0, "InitRandom returned %ld", (long)result);
  Check(qref_in_clock_window(before, after, seed), "InitRandom state %lu outside [%lu, %lu] ms",
        (unsigned long)seed, (unsigned long)before, (unsigned long)after);
}

#if defined(__i386__) && defined(__GNUC__)
/* What one call through a raw cdecl call site leaves behind. */
struct Probe {
  uint32_t eax;          /* integer result register */
  int32_t esp_shift;     /* bytes the callee removed from the stack: 0 */
  uint16_t fpu_before;   /* x87 status word before and after the call */
  uint16_t fpu_after;
  uint32_t pad;
  double st0;            /* the value popped from the x87 stack, if any */
};
_Static_assert(offsetof(struct Probe, esp_shift) == 4, "layout");
_Static_assert(offsetof(struct Probe, fpu_before) == 8, "layout");
_Static_assert(offsetof(struct Probe, fpu_after) == 10, "layout");
_Static_assert(offsetof(struct Probe, st0) == 16, "layout");

/* Calls fn with three 32-bit arguments pushed right to left, as a cdecl
 * caller does, removes them itself, and records the registers and the stack
 * pointer the callee left. Callees taking fewer arguments ignore the rest. */
void ProbeCdecl(void (*fn)(void), const uint32_t args[3], struct Probe *out) __asm__("quarvel_probe_cdecl");
__asm__(
    ".text\n"
    ".globl quarvel_probe_cdecl\n"
    "quarvel_probe_cdecl:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 16(%ebp), %ebx\n"  /* out */
    "  movl 12(%ebp), %esi\n"  /* args */
    "  fnstsw 8(%ebx)\n"
    "  pushl 8(%esi)\n"
    "  pushl 4(%esi)\n"
    "  pushl (%esi)\n"
    "  movl %esp, %edi\n"
    "  call *8(%ebp)\n"
    "  movl %eax, (%ebx)\n"
    "  movl %esp, %eax\n"
    "  subl %edi, %eax\n"
    "  movl %eax, 4(%ebx)\n"
    "  movl %edi, %esp\n"
    "  addl $12, %esp\n"
    "  fnstsw 10(%ebx)\n"
    "  fnstsw %ax\n"
    "  testw $0x3800, %ax\n"   /* x87 stack top not 0: a value was left */
    "  jz 1f\n"
    "  fstpl 16(%ebx)\n"
    "1:\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");

/* The x87 stack depth encoded in a status word: TOP counts down from 0. */
static unsigned X87Depth(uint16_t status) { return (8u - ((status >> 11) & 7u)) & 7u; }

/* Each export through a raw call site: the callee leaves the stack pointer
 * where the caller put it, the double comes back as the one value on the
 * x87 stack, integers and addresses come back in EAX. Returns whether all
 * of this holds. */
static int CheckCallingConvention(const struct Module *m) {
  const int failures_before = failures;
  /* A known-answer line of one RandomStrE call after a seed. */
  const struct quarvel_ka_row *known = QUARVEL_KA_seed_12345_letters_3;
  const int32_t seed = known->seed, range = 0, min = known->call[0].a, max = known->call[0].b;
  char buf[64];
  struct Probe p;
  uint32_t args[3] = {(uint32_t)(uintptr_t)&seed, 0, 0};

  ProbeCdecl((void (*)(void))m->set_rand_seed, args, &p);
  Check(p.esp_shift == 0 && p.eax == (uint32_t)seed && X87Depth(p.fpu_after) == 0,
        "SetRandSeed: esp shift %ld, eax %lu", (long)p.esp_shift, (unsigned long)p.eax);

  args[0] = (uint32_t)(uintptr_t)&range;
  ProbeCdecl((void (*)(void))m->get_random, args, &p);
  Check(p.esp_shift == 0, "GetRandom removed %ld bytes of arguments", (long)p.esp_shift);
  if (Check(X87Depth(p.fpu_before) == 0 && X87Depth(p.fpu_after) == 1,
            "GetRandom left %u values on the x87 stack", X87Depth(p.fpu_after))) {
    Check(p.st0 == qref_step((uint32_t)seed) * 0x1p-32, "GetRandom st(0) = %.17g", p.st0);
  }

  args[0] = (uint32_t)(uintptr_t)&seed;
  ProbeCdecl((void (*)(void))m->set_rand_seed, args, &p);
  args[0] = (uint32_t)(uintptr_t)&min;
  args[1] = (uint32_t)(uintptr_t)&max;
  args[2] = (uint32_t)(uintptr_t)buf;
  ProbeCdecl((void (*)(void))m->random_str_e, args, &p);
  Check(p.esp_shift == 0 && p.eax == args[2] && strlen(buf) == known->call[0].length &&
            memcmp(buf, known->call[0].bytes, known->call[0].length) == 0,
        "RandomStrE: esp shift %ld, eax %08lx, \"%s\"", (long)p.esp_shift,
        (unsigned long)p.eax, buf);

  ProbeCdecl((void (*)(void))m->init_random, args, &p);
  Check(p.esp_shift == 0 && p.eax == 0, "InitRandom: esp shift %ld, eax %lu",
        (long)p.esp_shift, (unsigned long)p.eax);
  return failures == failures_before;
}
#endif

int main(void) {
  struct Module m;
  setvbuf(stdout, NULL, _IONBF, 0);
  printf("quarvel host, %d-bit\n", (int)(8 * sizeof(void *)));
  if (!Load(&m)) {
    return failures;
  }
#if defined(__i386__) && defined(__GNUC__)
  /* Through a call site that survives a wrong convention: calls through
   * the typed pointers below would crash if the convention were wrong. */
  if (!CheckCallingConvention(&m)) {
    printf("FAILED: calling convention, %d failed checks\n", failures);
    return failures;
  }
#endif
  CheckInitRandom(&m);

  /* Unloading unmaps the module. */
  Unload(&m);
  Check(GetModuleHandleA("quarvel") == NULL, "module still mapped after FreeLibrary");

  printf("%s: %d failed checks\n", failures == 0 ? "ok" : "FAILED", failures);
  return failures;
}
