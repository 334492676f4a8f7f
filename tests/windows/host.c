/* A Windows host for quarvel.dll: loads the module by its name, as a server
 * does, from the folder of this program, and checks what a server relies on:
 * every export found by name and by ordinal at one address, the C calling
 * convention (on x86 the caller removes the arguments and the double comes
 * back on the x87 stack), the known sequences, strings that touch nothing
 * outside len + 1 bytes, state 0 after every load, clock seeding and many
 * threads drawing at once.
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

/* The generator's step, written out independently of the module. */
static uint32_t Step(uint32_t s) { return s * 134775813u + 1u; }

/* The binary64 pattern of d, for comparisons exact to the bit. */
static uint64_t Bits(double d) {
  uint64_t u;
  memcpy(&u, &d, sizeof u);
  return u;
}

/* Draws GetRandom(0) and turns it back into the state it came from: the
 * fraction is state * 2^-32 exactly. Takes one step. */
static uint32_t DrawnState(const struct Module *m) {
  const int32_t zero = 0;
  return (uint32_t)(m->get_random(&zero) * 4294967296.0);
}

/* SetRandSeed, which must return the seed it was given. */
static void SetSeed(const struct Module *m, int32_t seed) {
  Check(m->set_rand_seed(&seed) == seed, "SetRandSeed(%ld) result", (long)seed);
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

/* Five draws below 100 give the sequence of state 0. */
static void CheckFirstFive(const struct Module *m, const char *when) {
  static const double want[5] = {0, 3, 86, 20, 27};
  const int32_t range = 100;
  for (int i = 0; i < 5; ++i) {
    const double got = m->get_random(&range);
    Check(got == want[i], "%s: draw %d of GetRandom(100) = %.17g, want %.17g", when, i,
          got, want[i]);
  }
}

/* GetRandom's known answers from given seeds, exact to the bit; range 1
 * and SetRandSeed take the steps they should. */
static void CheckNumbers(const struct Module *m) {
  static const struct {
    int32_t seed;
    int32_t range;
    double want; /* compared bit for bit */
    const char *what;
  } cases[] = {
      {0, 0, 2.3283064365386963e-10, "first fraction 2^-32"},
      {-1, 0, 0.9686200609430671, "fraction from 0xFFFFFFFF"},
      {INT32_MIN, -1, -2147483648.0, "range -1 from 0x80000000"},
      {0, 1, 0.0, "range 1 gives 0"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SetSeed(m, cases[i].seed);
    const double got = m->get_random(&cases[i].range);
    Check(Bits(got) == Bits(cases[i].want), "%s: got %.17g (bits %016llx)", cases[i].what,
          got, (unsigned long long)Bits(got));
  }
  /* Range 1 still steps: the next draw is the second of the sequence. */
  const int32_t hundred = 100;
  Check(m->get_random(&hundred) == 3.0, "range 1 took no step");
  /* SetRandSeed takes no step. */
  SetSeed(m, 0);
  CheckFirstFive(m, "after SetRandSeed(0)");
}

enum { kMaxString = 2000 };

/* What a string call from state s writes, drawn one step at a time: the
 * length, then each character, RandomStrE discarding the six signs between
 * Z and a. For 0 <= min <= max only. Returns len; *state gets the state
 * after the call. */
static uint32_t ReferenceString(int letters, uint32_t s, int32_t min, int32_t max,
                                unsigned char *out, uint32_t *state) {
  s = Step(s);
  const uint32_t len =
      (uint32_t)(((uint64_t)(uint32_t)(max - min) * s) >> 32) + (uint32_t)min;
  for (uint32_t i = 0; i < len; ++i) {
    uint32_t c;
    do {
      s = Step(s);
      c = letters ? (uint32_t)((58ull * s) >> 32) + 0x41u : (uint32_t)((63ull * s) >> 32) + 0xC0u;
    } while (letters && c >= 0x5Bu && c <= 0x60u);
    out[i] = (unsigned char)c;
  }
  out[len] = 0;
  *state = s;
  return len;
}

/* String calls into guarded buffers at varying alignments: the known
 * answers, long strings against the one-step-at-a-time reference, the
 * returned address, the state after the call, and every byte outside
 * out[0..len] left untouched. */
static void CheckStrings(const struct Module *m) {
  static const struct {
    int letters; /* RandomStrE rather than RandomStr */
    int32_t seed, min, max;
    const char *want; /* the known answer, where there is one */
  } cases[] = {
      {1, 0, 5, 10, "BrLPg"},
      {0, 0, 5, 10, "\xC1\xF6\xCC\xD1\xEA"},
      {1, 3, 1, 1, "t"},
      {1, 12345, 3, 3, "QEa"},
      {1, 0, 0, 0, ""},
      {0, 0, 0, 0, ""},
      {0, 7, 300, 301, NULL},
      {1, 99, 1000, 1001, NULL},
      {1, -5, 10, 1500, NULL},
      {0, 424242, 33, 97, NULL},
  };
  enum { kGuard = 16, kGuardByte = 0xA5 };
  static unsigned char buf[kGuard + kMaxString + 8 + kGuard];
  static unsigned char want[kMaxString + 1];
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char *out = (char *)buf + kGuard + i % 8;
    uint32_t state;
    const uint32_t len = ReferenceString(cases[i].letters, (uint32_t)cases[i].seed,
                                         cases[i].min, cases[i].max, want, &state);
    memset(buf, kGuardByte, sizeof buf);
    SetSeed(m, cases[i].seed);
    RandomStrFn fn = cases[i].letters ? m->random_str_e : m->random_str;
    char *ret = fn(&cases[i].min, &cases[i].max, out);
    Check(ret == out, "case %u: returned %p, buffer %p", (unsigned)i, (void *)ret,
          (void *)out);
    Check(memcmp(out, want, len + 1) == 0, "case %u: string differs from the reference",
          (unsigned)i);
    if (cases[i].want != NULL) {
      Check(strlen(cases[i].want) == len && strcmp(out, cases[i].want) == 0,
            "case %u: wrong known answer", (unsigned)i);
    }
    int touched = 0;
    for (size_t b = 0; b < sizeof buf; ++b) {
      const unsigned char *at = buf + b;
      touched += (at < (unsigned char *)out || at > (unsigned char *)out + len) &&
                 *at != kGuardByte;
    }
    Check(touched == 0, "case %u: %d bytes outside the string written", (unsigned)i,
          touched);
    Check(DrawnState(m) == Step(state), "case %u: state after the call", (unsigned)i);
  }
}

/* Milliseconds since UTC midnight, as InitRandom computes them. */
static uint32_t DayMilliseconds(void) {
  SYSTEMTIME t;
  GetSystemTime(&t);
  return ((t.wHour * 60u + t.wMinute) * 60u + t.wSecond) * 1000u + t.wMilliseconds;
}

/* InitRandom returns 0 and leaves a state between the clock readings taken
 * just before and just after it (across midnight the window wraps). */
static void CheckInitRandom(const struct Module *m) {
  const uint32_t before = DayMilliseconds();
  const int32_t result = m->init_random();
  const uint32_t after = DayMilliseconds();
  const uint32_t drawn = DrawnState(m);
  const uint32_t width = (after + 86400000u - before) % 86400000u;
  int found = 0;
  Check(result == 0, "InitRandom returned %ld", (long)result);
  for (uint32_t k = 0; k <= width && !found; ++k) {
    found = Step((before + k) % 86400000u) == drawn;
  }
  Check(found, "InitRandom state outside [%lu, %lu] ms", (unsigned long)before,
        (unsigned long)after);
}

enum { kThreads = 8, kDrawsPerThread = 20000 };

struct Drawer {
  const struct Module *module;
  HANDLE start;
  uint32_t states[kDrawsPerThread];
};

/* Thread body: waits for the common start, then records its draws. */
static DWORD WINAPI DrawMany(LPVOID arg) {
  struct Drawer *d = (struct Drawer *)arg;
  WaitForSingleObject(d->start, INFINITE);
  for (int i = 0; i < kDrawsPerThread; ++i) {
    d->states[i] = DrawnState(d->module);
  }
  return 0;
}

/* qsort order for uint32_t. */
static int CompareU32(const void *a, const void *b) {
  const uint32_t x = *(const uint32_t *)a, y = *(const uint32_t *)b;
  return (x > y) - (x < y);
}

/* Threads released together draw from state 0: between them they receive
 * exactly the first kThreads * kDrawsPerThread states, none lost, none twice. */
static void CheckThreads(const struct Module *m) {
  static struct Drawer drawers[kThreads];
  static uint32_t got[kThreads * kDrawsPerThread], want[kThreads * kDrawsPerThread];
  HANDLE threads[kThreads];
  HANDLE start = CreateEventA(NULL, TRUE, FALSE, NULL);
  SetSeed(m, 0);
  for (int t = 0; t < kThreads; ++t) {
    drawers[t].module = m;
    drawers[t].start = start;
    threads[t] = CreateThread(NULL, 0, DrawMany, &drawers[t], 0, NULL);
    if (!Check(threads[t] != NULL, "CreateThread")) {
      exit(failures);
    }
  }
  SetEvent(start);
  WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
  for (int t = 0; t < kThreads; ++t) {
    CloseHandle(threads[t]);
    memcpy(got + t * kDrawsPerThread, drawers[t].states, sizeof drawers[t].states);
  }
  CloseHandle(start);
  uint32_t s = 0;
  for (size_t i = 0; i < kThreads * kDrawsPerThread; ++i) {
    want[i] = s = Step(s);
  }
  qsort(got, kThreads * kDrawsPerThread, sizeof got[0], CompareU32);
  qsort(want, kThreads * kDrawsPerThread, sizeof want[0], CompareU32);
  Check(memcmp(got, want, sizeof got) == 0,
        "%d threads did not receive exactly the first %d steps", kThreads,
        kThreads * kDrawsPerThread);
  Check(DrawnState(m) == Step(s), "state after the threads is not the next step");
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
  static const int32_t seed = 12345, range = 0, min = 3, max = 3;
  char buf[8];
  struct Probe p;
  uint32_t args[3] = {(uint32_t)(uintptr_t)&seed, 0, 0};

  ProbeCdecl((void (*)(void))m->set_rand_seed, args, &p);
  Check(p.esp_shift == 0 && p.eax == 12345u && X87Depth(p.fpu_after) == 0,
        "SetRandSeed: esp shift %ld, eax %lu", (long)p.esp_shift, (unsigned long)p.eax);

  args[0] = (uint32_t)(uintptr_t)&range;
  ProbeCdecl((void (*)(void))m->get_random, args, &p);
  Check(p.esp_shift == 0, "GetRandom removed %ld bytes of arguments", (long)p.esp_shift);
  if (Check(X87Depth(p.fpu_before) == 0 && X87Depth(p.fpu_after) == 1,
            "GetRandom left %u values on the x87 stack", X87Depth(p.fpu_after))) {
    Check(p.st0 == Step(12345u) * 0x1p-32, "GetRandom st(0) = %.17g", p.st0);
  }

  args[0] = (uint32_t)(uintptr_t)&seed;
  ProbeCdecl((void (*)(void))m->set_rand_seed, args, &p);
  args[0] = (uint32_t)(uintptr_t)&min;
  args[1] = (uint32_t)(uintptr_t)&max;
  args[2] = (uint32_t)(uintptr_t)buf;
  ProbeCdecl((void (*)(void))m->random_str_e, args, &p);
  Check(p.esp_shift == 0 && p.eax == args[2] && strcmp(buf, "QEa") == 0,
        "RandomStrE: esp shift %ld, eax %08lx, \"%s\"", (long)p.esp_shift,
        (unsigned long)p.eax, buf);

  ProbeCdecl((void (*)(void))m->init_random, args, &p);
  Check(p.esp_shift == 0 && p.eax == 0, "InitRandom: esp shift %ld, eax %lu",
        (long)p.esp_shift, (unsigned long)p.eax);
  return failures == failures_before;
}
#endif

int main(void) {
  struct Module m, again;
  setvbuf(stdout, NULL, _IONBF, 0);
  printf("quarvel host, %d-bit\n", (int)(8 * sizeof(void *)));
  if (!Load(&m)) {
    return failures;
  }
#if defined(__i386__) && defined(__GNUC__)
  /* First, through a call site that survives a wrong convention: calls
   * through the typed pointers below would crash if the convention were
   * wrong. A fresh load follows for the rest. */
  const int convention_ok = CheckCallingConvention(&m);
  Unload(&m);
  if (!convention_ok) {
    printf("FAILED: calling convention, %d failed checks\n", failures);
    return failures;
  }
  if (!Load(&m)) {
    return failures;
  }
#endif
  CheckFirstFive(&m, "fresh load");

  /* A second load while loaded shares the instance and its state. */
  if (Load(&again)) {
    Check(again.handle == m.handle, "second LoadLibrary gave another instance");
    const int32_t range = 100;
    Check(again.get_random(&range) == 67.0, "second load reset the state");
    Unload(&again);
  }

  CheckNumbers(&m);
  CheckStrings(&m);
  CheckInitRandom(&m);
  CheckThreads(&m);

  /* Unloading discards the state; the next load starts again at 0. */
  Unload(&m);
  Check(GetModuleHandleA("quarvel") == NULL, "module still mapped after FreeLibrary");
  if (Load(&m)) {
    CheckFirstFive(&m, "after reload");
    Unload(&m);
  }

  printf("%s: %d failed checks\n", failures == 0 ? "ok" : "FAILED", failures);
  return failures;
}
