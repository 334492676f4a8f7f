// SPDX-License-Identifier: MIT
/* Turns the known-answer table into what each test layer reads:
 *
 *   known_answers_gen TABLE INTERFACE_CASES OUT
 *
 * TABLE is tests/known_answers.txt and INTERFACE_CASES
 * tests/interface_cases.txt (their own comments give their formats). Writes
 * into the folder OUT, which must exist:
 *
 *   known_answers.h          the table as C data (C99 and C++), for the tests
 *                            and hosts that call the functions directly
 *   known_answers.sh         each line's results and state after as shell
 *                            variables (ka_NAME_results, ka_NAME_state)
 *   known_answers.json       the table for programs in other languages: each
 *                            line by name with its seed, calls, results, the
 *                            state after and the state one step on
 *   known-answers.cases      every line as SQL in tools/firebird/lib.sh's
 *                            fb_run_cases format, for the legacy declarations
 *   known-answers-udr.cases  the lines whose string arguments the UDR
 *                            declarations (VARCHAR(255)) accept
 *   legacy-only.cases, udr-only.cases, installed.cases
 *                            known-answers-udr.cases (installed only) and the
 *                            sections of INTERFACE_CASES, with their
 *                            @NAME.FIELD@ references filled in from the table
 *
 * Every line of the table is run again through tests/reference.h: a result
 * the reference does not give, a state after that the calls do not reach,
 * or a malformed line stops the program with FILE:LINE and a message on
 * standard error, exit status 1, and nothing written. A file whose text is
 * unchanged is left as it is. */
#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "reference.h"

/* The legacy declarations' string result holds this many characters; a
 * line that could draw a longer string has no SQL case. */
#define SQL_LONGEST 255u

/* The select around a call, and the one that shows the state after a line:
 * a fraction is the state it came from, GetRandom(0) * 2^32. */
#define FROM " from rdb$database;\n"
// The select is itself a draw, so it moves the generator one step and shows the state it lands on,
// not the one before. A fraction of 0.5 shows as 2147483648; scaling by a power of two loses no
// digits in a double.
#define SELECT_STATE "select cast(GetRandom(0) * 4294967296e0 as bigint)" FROM

/* --- failing ----------------------------------------------------------------- */

static const char *g_file = "";
// Counts from 1 while a file is read, because next_line raises it before handing a line out. At 0
// it tells fail that the problem concerns the whole file, so the message carries no line number.
static long g_line = 0;

/* Reports a problem at the current file and line and stops. */
static void fail(const char *format, ...) {
  // Ends the process and does not return. Callers rely on that: they go on without an else branch
  // as if the tested condition held, and leave memory and open files to the exit.
  va_list args;
  if (g_line > 0) {
    fprintf(stderr, "%s:%ld: ", g_file, g_line);
  } else {
    fprintf(stderr, "%s: ", g_file);
  }
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
  exit(1);
}

// Resizes p, or allocates when p is NULL, and exits when memory runs out, so callers use the
// result unchecked. A size of 0 is raised to 1 because realloc with 0 may return NULL, which would
// look like a failure here. The block may move, so older pointers into it are no longer valid.
static void *grow(void *p, size_t n) {
  void *q = realloc(p, n ? n : 1);
  if (q == NULL) {
    fputs("known_answers_gen: out of memory\n", stderr);
    exit(1);
  }
  return q;
}

// Takes n bytes that need not end in a zero, such as a token in the middle of a line, and returns
// a terminated block that the caller owns.
static char *copy(const char *s, size_t n) {
  char *c = (char *)grow(NULL, n + 1);
  memcpy(c, s, n);
  c[n] = '\0';
  return c;
}

/* --- text that grows ---------------------------------------------------------- */

struct text {
  // NULL until the first append; read it through text_of where nothing may have been added.
  char *p;
  // n leaves out the closing zero and cap counts it, so n + 1 <= cap holds after an append. {NULL,
  // 0, 0} is a valid empty text and the state each one must start from.
  size_t n, cap;
};

// Appends n bytes, which may include zeros, and keeps the text terminated. Capacity doubles what
// is needed, so many small appends cost few reallocations: 5 bytes into an empty text allocate (0
// + 5 + 1) * 2 = 12. s must not point into t itself, since growing can move the buffer before the
// copy.
static void add_bytes(struct text *t, const char *s, size_t n) {
  if (t->n + n + 1 > t->cap) {
    t->cap = (t->n + n + 1) * 2;
    t->p = (char *)grow(t->p, t->cap);
  }
  // Runs for n = 0 too, so adding an empty string still gives the text a buffer holding just the
  // zero byte.
  memcpy(t->p + t->n, s, n);
  t->n += n;
  t->p[t->n] = '\0';
}

static void add(struct text *t, const char *s) { add_bytes(t, s, strlen(s)); }

// Formats through a fixed buffer, so one piece may hold at most 511 characters. A longer one stops
// the program instead of being cut, which would put wrong expectations into the output. Text
// without a bound goes through add or add_bytes.
static void addf(struct text *t, const char *format, ...) {
  char buf[512];
  int n;
  va_list args;
  va_start(args, format);
  n = vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text would have had, so a value of 512 or more means it
  // did not fit.
  if (n < 0 || (size_t)n >= sizeof buf) {
    fputs("known_answers_gen: a formatted piece is too long\n", stderr);
    exit(1);
  }
  add_bytes(t, buf, (size_t)n);
}

static const char *text_of(const struct text *t) { return t->p != NULL ? t->p : ""; }

/* --- reading ------------------------------------------------------------------- */

/* The whole file, with a zero byte after it. */
static char *read_file(const char *path) {
  // Binary mode keeps the bytes as they are on each platform; next_line deals with \r\n, and
  // write_if_changed needs an exact comparison.
  FILE *f = fopen(path, "rb");
  struct text t = {NULL, 0, 0};
  char buf[4096];
  size_t n;
  if (f == NULL) {
    g_file = path;
    g_line = 0;
    fail("cannot open: %s", strerror(errno));
  }
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) add_bytes(&t, buf, n);
  fclose(f);
  // Gives an empty file a buffer too, so callers get a terminated string and not NULL.
  add(&t, "");
  return t.p;
}

/* The next line of *cursor (without its line end, which may be \r\n), or
 * NULL at the end. Advances *cursor and counts g_line. */
static char *next_line(char **cursor) {
  char *line = *cursor, *end;
  // The end is the zero byte, so a newline at the end of the file does not produce one more empty
  // line. A blank line in the middle comes back as "", not as NULL.
  if (*line == '\0') return NULL;
  // The line end is overwritten in the buffer itself: the returned line points into the file's
  // text and lasts only as long as that does.
  end = strchr(line, '\n');
  if (end != NULL) {
    *cursor = end + 1;
    *end = '\0';
  } else {
    *cursor = line + strlen(line);
  }
  end = line + strlen(line);
  // Removes one \r, looked for after the newline is gone. A last line without a newline is treated
  // the same way.
  if (end > line && end[-1] == '\r') end[-1] = '\0';
  ++g_line;
  return line;
}

// These tests cover plain ASCII and do not depend on the locale. Unlike the ctype functions they
// also accept a negative char, which a byte above 127 may be.
static int is_space(char c) { return c == ' ' || c == '\t'; }
static int is_digit(char c) { return c >= '0' && c <= '9'; }
static int is_ident(char c) {
  return c == '_' || is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
static int is_hex(char c) { return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

/* s without the blanks at either end, in place. */
static char *trim(char *s) {
  // Returns a pointer into s, which must therefore be writable, and which is what has to be freed
  // if it was allocated. Leading blanks go first, so for a string of blanks alone both ends meet
  // and the result is "".
  char *end;
  while (is_space(*s)) ++s;
  end = s + strlen(s);
  while (end > s && is_space(end[-1])) --end;
  *end = '\0';
  return s;
}

/* A decimal number of 32 bits, signed: -?[0-9]+ within range. Returns 0 if
 * s is not one. */
static int parse_int32(const char *s, int32_t *out) {
  const char *p = s;
  char *end;
  long long v;
  if (*p == '-') ++p;
  if (!is_digit(*p)) return 0;
  while (is_digit(*p)) ++p;
  // Twelve characters at most keep strtoll far from its own overflow, so the comparison below sees
  // the true value. 2147483648 passes here and fails there; -2147483648 passes both. *out is left
  // untouched on failure.
  if (*p != '\0' || p - s > 12) return 0;
  v = strtoll(s, &end, 10);
  if (v < INT32_MIN || v > INT32_MAX) return 0;
  *out = (int32_t)v;
  return 1;
}

/* An unsigned decimal number below 2^32. */
static int parse_uint32(const char *s, uint32_t *out) {
  const char *p;
  unsigned long long v;
  // Ten digits are enough for 4294967295. 9999999999 also passes this test and is refused by the
  // range check after the conversion.
  if (*s == '\0' || strlen(s) > 10) return 0;
  for (p = s; *p != '\0'; ++p) {
    if (!is_digit(*p)) return 0;
  }
  v = strtoull(s, NULL, 10);
  if (v > 0xFFFFFFFFull) return 0;
  *out = (uint32_t)v;
  return 1;
}

/* --- the table ----------------------------------------------------------------- */

enum function { GET_RANDOM, RANDOM_STR, RANDOM_STR_E };

// Indexed by enum function, and parse_calls turns an index found here back into the enum, so both
// must keep the same order.
static const char *const function_names[] = {"GetRandom", "RandomStr", "RandomStrE"};

/* One call of a line and its result. */
struct call {
  enum function function;
  int32_t a, b;         /* GetRandom's range; a string function's min and max */
  // Kept as text so that the header and the SQL cases repeat the table's own spelling. It is the
  // token parse_results allocated, handed over by parse_answer, and NULL for a string function.
  const char *number;   /* GetRandom's result as the table writes it */
  unsigned char *bytes; /* a string function's result */
  // The bytes of a RandomStr result may include zeros, so this is the length to use, not strlen.
  uint32_t length;
};

/* One line of [answers]. */
struct row {
  char *name;
  long line;
  int seeded;
  int32_t seed;
  // One entry per call after repetition: 3*GetRandom(100) fills three of them.
  struct call *calls;
  int ncalls;
  uint32_t state; /* after the calls */
  uint32_t next;  /* one step on: what the fraction after the line shows */
};

/* One line of [clock]. */
struct clock_row {
  uint32_t hour, minute, second, millisecond, seed;
};

// Both arrays are reallocated as lines are read, so a pointer to a row, such as find_row returns,
// holds only once read_table has finished.
struct table {
  struct row *rows;
  int nrows;
  struct clock_row *clock;
  int nclock;
};

/* Splits line at '|' into exactly n trimmed fields, or fails with usage. */
static void split_fields(char *line, char **fields, int n, const char *usage) {
  // The fields point into line, whose bars become zero bytes. Bars are not treated specially
  // inside quotes, and two bars in a row give an empty field.
  int count = 0;
  char *p = line;
  for (;;) {
    char *bar = strchr(p, '|');
    if (bar != NULL) *bar = '\0';
    // Surplus fields are counted but not stored: the array keeps its n entries and the message can
    // still give the real number.
    if (count < n) fields[count] = trim(p);
    ++count;
    if (bar == NULL) break;
    p = bar + 1;
  }
  if (count != n) fail("%d fields where there are %d: %s", count, n, usage);
}

/* Parses the calls field: GetRandom(r), RandomStr(a, b), RandomStrE(a, b),
 * each optionally N*call, separated by blanks. */
static void parse_calls(const char *field, struct row *row) {
  // Walks the field once, and each round reads an optional repetition, a name and a bracketed
  // argument list. "2*GetRandom(10) RandomStr(1, 5)" appends three entries to row->calls, the
  // first two alike. The results field must later supply one result for each of them.
  const char *p = field;
  while (is_space(*p)) ++p;
  if (*p == '\0') fail("calls '%s' are not GetRandom(r), RandomStr(a, b), RandomStrE(a, b)", field);
  while (*p != '\0') {
    long times = 1;
    const char *start = p, *name;
    size_t name_len;
    int function = -1, nargs = 0, i;
    int32_t args[2] = {0, 0};
    // No function name starts with a digit, so a digit can only open a repetition. Without a '*'
    // after it p stays on the digit, the name comes out empty and the call is refused.
    if (is_digit(*p)) {
      const char *q = p;
      while (is_digit(*q)) ++q;
      while (is_space(*q)) ++q;
      if (*q == '*') {
        times = strtol(p, NULL, 10);
        // strtol clamps a number that is too large to LONG_MAX, which this range check refuses as
        // well.
        if (times < 1 || times > 100000) fail("a call is repeated %ld times", times);
        p = q + 1;
        while (is_space(*p)) ++p;
      }
    }
    name = p;
    while (is_ident(*p)) ++p;
    name_len = (size_t)(p - name);
    for (i = 0; i < 3; ++i) {
      // The length is compared first because RandomStr is a prefix of RandomStrE: a comparison of
      // the leading characters alone would confuse the two.
      if (strlen(function_names[i]) == name_len && strncmp(name, function_names[i], name_len) == 0) {
        function = i;
      }
    }
    while (is_space(*p)) ++p;
    if (function < 0 || *p != '(') {
      fail("calls '%s' are not GetRandom(r), RandomStr(a, b), RandomStrE(a, b)", field);
    }
    ++p;
    // Reads arguments until one is not followed by a comma. nargs becomes -1 for a malformed or a
    // third argument, a value that matches no function's count, so the single test after the loop
    // reports every such case.
    for (;;) {
      char number[16];
      size_t n = 0;
      while (is_space(*p)) ++p;
      while ((*p == '-' || is_digit(*p)) && n + 1 < sizeof number) number[n++] = *p++;
      number[n] = '\0';
      while (is_space(*p)) ++p;
      // The count is tested first, so a third argument is refused before args[2] could be written.
      // An empty argument, as in GetRandom(), fails in parse_int32.
      if (nargs == 2 || !parse_int32(number, &args[nargs])) {
        nargs = -1;
        break;
      }
      ++nargs;
      if (*p != ',') break;
      ++p;
    }
    // Moves on to the closing bracket, if there is one, so that the message quotes the whole call.
    if (*p != ')' || nargs != (function == GET_RANDOM ? 1 : 2)) {
      while (*p != '\0' && *p != ')') ++p;
      fail("call '%.*s' has the wrong arguments", (int)(p - start + (*p == ')')), start);
    }
    ++p;
    for (i = 0; i < times; ++i) {
      struct call *c;
      // The array may move with each append, so c is taken from it again after every grow.
      row->calls = (struct call *)grow(row->calls, sizeof *row->calls * (size_t)(row->ncalls + 1));
      c = &row->calls[row->ncalls++];
      // Clears number, bytes and length; parse_answer fills in the ones that suit the function.
      memset(c, 0, sizeof *c);
      c->function = (enum function)function;
      c->a = args[0];
      c->b = args[1];
    }
    while (is_space(*p)) ++p;
  }
}

/* Splits the results field into tokens: x"HEX", "TEXT" or a bare word. */
static char **parse_results(const char *field, int *count) {
  char **tokens = NULL;
  const char *p = field;
  *count = 0;
  for (;;) {
    const char *start;
    while (is_space(*p)) ++p;
    if (*p == '\0') break;
    start = p;
    if (*p == '"' || (p[0] == 'x' && p[1] == '"')) {
      // Starts the search behind the opening quote, two characters on for x" and one for ". There
      // is no escape, so the next quote closes the token.
      p = strchr(p + (*p == 'x' ? 2 : 1), '"');
      if (p == NULL) fail("a result in quotes has no closing quote: %s", start);
      ++p;
      // Two quoted results without a blank between them are refused instead of being split by
      // guesswork.
      if (*p != '\0' && !is_space(*p)) fail("a result in quotes runs into the next: %s", start);
    } else {
      while (*p != '\0' && !is_space(*p) && *p != '"') ++p;
    }
    tokens = (char **)grow(tokens, sizeof *tokens * (size_t)(*count + 1));
    // The copy keeps its quotes and its x, by which parse_string_result tells the two notations
    // apart. The caller owns the array and each token.
    tokens[(*count)++] = copy(start, (size_t)(p - start));
  }
  return tokens;
}

/* Whether s is a decimal number as C, SQL and the shell all read it:
 * -?[0-9]+(.[0-9]+)?([eE]-?[0-9]+)? */
static int is_decimal(const char *s) {
  // Narrower than strtod, which would also take a plus sign, .5, hexadecimal, inf or nan. What
  // passes can be pasted into the generated C and SQL unchanged.
  if (*s == '-') ++s;
  if (!is_digit(*s)) return 0;
  while (is_digit(*s)) ++s;
  if (*s == '.') {
    if (!is_digit(*++s)) return 0;
    while (is_digit(*s)) ++s;
  }
  if (*s == 'e' || *s == 'E') {
    if (*++s == '-') ++s;
    if (!is_digit(*s)) return 0;
    while (is_digit(*s)) ++s;
  }
  return *s == '\0';
}

/* The bytes shown as hexadecimal digits (upper case) or, for letters, as
 * they are. */
static void show_bytes(struct text *t, const struct call *c) {
  // The function field alone chooses the notation. The bytes 0x41 0x62 appear as Ab for RandomStrE
  // and as 4162 for RandomStr; write_json uses this to get hexadecimal for either function.
  uint32_t i;
  for (i = 0; i < c->length; ++i) {
    if (c->function == RANDOM_STR_E) {
      add_bytes(t, (const char *)&c->bytes[i], 1);
    } else {
      addf(t, "%02X", c->bytes[i]);
    }
  }
}

/* Reads a string result token into c->bytes and c->length. */
static void parse_string_result(const char *token, struct call *c, int index) {
  const char *fn = function_names[c->function];
  if (token[0] == 'x') {
    const char *hex = token + 2;
    // Leaves out the closing quote, which the token still has: x"0A1F" gives 4 digits, a length of
    // 2 and the bytes 0x0A and 0x1F.
    size_t digits = strlen(hex) - 1, i;
    if (c->function == RANDOM_STR_E) fail("call %d: RandomStrE's result is written as letters", index);
    if (digits % 2 != 0) fail("call %d: %s has an odd number of digits", index, token);
    c->length = (uint32_t)(digits / 2);
    c->bytes = (unsigned char *)grow(NULL, c->length + 1u);
    // All digits are checked before any is converted, since strtoul would quietly stop at a wrong
    // character and store a smaller value.
    for (i = 0; i < digits; ++i) {
      if (!is_hex(hex[i])) fail("call %d: %s is not hexadecimal", index, token);
    }
    for (i = 0; i < c->length; ++i) {
      char pair[3] = {hex[2 * i], hex[2 * i + 1], '\0'};
      c->bytes[i] = (unsigned char)strtoul(pair, NULL, 16);
    }
  } else if (token[0] == '"') {
    // Without the two quotes; "" gives 0, the form an empty result of either string function may
    // take.
    size_t i, n = strlen(token) - 2;
    for (i = 0; i < n; ++i) {
      const char ch = token[1 + i];
      if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'))) {
        fail("call %d: a string result is \"LETTERS\" or x\"HEX\", not %s", index, token);
      }
    }
    // Only the empty string passes for RandomStr. Its bytes need not be letters, so a non-empty
    // result has to be in hexadecimal.
    if (c->function == RANDOM_STR && n != 0) {
      fail("call %d: RandomStr's result is written as x\"HEX\" (or \"\" when empty)", index);
    }
    c->length = (uint32_t)n;
    c->bytes = (unsigned char *)copy(token + 1, n);
  } else {
    fail("call %d: %s's result is \"LETTERS\" or x\"HEX\", not %s", index, fn, token);
  }
}

/* Runs the row's calls through the reference and fails at the first result
 * or state it does not give. */
static void check_row(struct row *row) {
  struct qref ref;
  int i;
  // An unseeded line starts from state 0, and a negative seed counts as its bit pattern: -1
  // becomes 0xFFFFFFFF. One ref runs through all the calls, so each result also depends on the
  // calls before it.
  ref.state = row->seeded ? (uint32_t)row->seed : 0u;
  for (i = 0; i < row->ncalls; ++i) {
    struct call *c = &row->calls[i];
    const int index = i + 1;
    if (c->function == GET_RANDOM) {
      if (c->a == 0) {
        const double want = qref_fraction(&ref);
        // Compares exactly, without a tolerance: the decimal text in the table needs enough digits
        // to read back as the very same double.
        if (strtod(c->number, NULL) != want) {
          fail("call %d, GetRandom(0): the reference gives %.17g, not %s", index, want, c->number);
        }
      } else {
        const int32_t want = qref_int(&ref, c->a);
        int32_t got = 0;
        // The return value can be ignored because parse_answer has already accepted this text as a
        // 32-bit number.
        parse_int32(c->number, &got);
        if (got != want) {
          fail("call %d, GetRandom(%ld): the reference gives %ld, not %s", index, (long)c->a,
               (long)want, c->number);
        }
      }
    } else {
      const int letters = c->function == RANDOM_STR_E;
      // Learns the length from a copy, so that ref itself does not move: qref_string below starts
      // from ref's untouched state and draws the length again.
      struct qref probe = ref;
      const uint32_t len = qref_length(&probe, c->a, c->b);
      struct call want = *c;
      struct text shown = {NULL, 0, 0};
      // Must come before the bytes are compared. Once the lengths agree, memcmp stays inside both
      // buffers.
      if (len != c->length) {
        fail("call %d, %s(%ld, %ld): the reference gives %lu characters, not %lu", index,
             function_names[c->function], (long)c->a, (long)c->b, (unsigned long)len,
             (unsigned long)c->length);
      }
      want.bytes = (unsigned char *)grow(NULL, len + 1u);
      qref_string(&ref, letters, c->a, c->b, want.bytes);
      if (memcmp(want.bytes, c->bytes, len) != 0) {
        show_bytes(&shown, &want);
        add(&shown, letters ? "\", not \"" : "\", not x\"");
        show_bytes(&shown, c);
        fail("call %d, %s(%ld, %ld): the reference gives %s%s\"", index,
             function_names[c->function], (long)c->a, (long)c->b, letters ? "\"" : "x\"",
             text_of(&shown));
      }
      free(want.bytes);
    }
  }
  if (ref.state != row->state) {
    fail("state after 0x%08lX is not where the calls leave the generator: the reference "
         "reaches 0x%08lX",
         (unsigned long)row->state, (unsigned long)ref.state);
  }
  // Taken from a state that has just been confirmed. write_case expects it where the fraction it
  // appends takes one more step.
  row->next = qref_step(row->state);
}

// Checks one line and appends it to the table. The calls are parsed before the results, because a
// call's function and argument decide how its result must be written, and check_row comes last,
// when the row is complete. The row is stored by value, so its name, calls and results pass to the
// table.
static void parse_answer(char *line, struct table *t) {
  char *f[5], **results;
  struct row row;
  int i, nresults;
  split_fields(line, f, 5, "name | seed | calls | results | state after");
  memset(&row, 0, sizeof row);
  row.line = g_line;
  for (i = 0; f[0][i] != '\0'; ++i) {
    if (!is_ident(f[0][i])) break;
  }
  // The name is pasted unescaped into a C macro, a shell variable, a JSON key and a case heading,
  // so it must be a plain identifier. The loop stops at the first foreign character, and f[0][i]
  // is the closing zero only if there was none.
  if (f[0][0] == '\0' || is_digit(f[0][0]) || f[0][i] != '\0') {
    fail("name '%s' is not an identifier", f[0]);
  }
  for (i = 0; i < t->nrows; ++i) {
    // A second line of the same name would define its macro and shell variables twice, and
    // find_row would return just the first.
    if (strcmp(t->rows[i].name, f[0]) == 0) fail("name '%s' comes twice", f[0]);
  }
  row.name = copy(f[0], strlen(f[0]));
  if (strcmp(f[1], "-") != 0) {
    if (!parse_int32(f[1], &row.seed)) fail("seed '%s' is neither - nor a 32-bit decimal number", f[1]);
    row.seeded = 1;
  }
  parse_calls(f[2], &row);
  {
    const char *h = f[4];
    size_t digits;
    if (h[0] != '0' || h[1] != 'x' || h[2] == '\0') fail("state after '%s' is not hexadecimal (0x...)", h);
    for (digits = 0; h[2 + digits] != '\0'; ++digits) {
      if (!is_hex(h[2 + digits])) fail("state after '%s' is not hexadecimal (0x...)", h);
    }
    // Extra zeros in front are dropped, so 0x00000000FF counts as eight digits and is accepted.
    // More than eight digits after that cannot fit 32 bits.
    while (digits > 8 && h[2] == '0') {
      ++h;
      --digits;
    }
    if (digits > 8) fail("state after '%s' has more than 32 bits", f[4]);
    row.state = (uint32_t)strtoul(h + 2, NULL, 16);
  }
  results = parse_results(f[3], &nresults);
  // Repetitions are already expanded, so 3*GetRandom(10) needs three results. The loop below
  // depends on this count to index results.
  if (nresults != row.ncalls) fail("%d calls but %d results", row.ncalls, nresults);
  for (i = 0; i < row.ncalls; ++i) {
    struct call *c = &row.calls[i];
    if (c->function == GET_RANDOM) {
      // write_case expects the line's final state for a GetRandom(0), and that is the state behind
      // the fraction only when no call follows it.
      if (c->a == 0 && i != row.ncalls - 1) fail("GetRandom(0) must be the last call of its line");
      // The compound literal just receives a value nobody reads; here parse_int32 serves as a test
      // of the spelling.
      if (c->a == 0 ? !is_decimal(results[i]) : !parse_int32(results[i], &(int32_t){0})) {
        fail("call %d: GetRandom(%ld)'s result '%s' is not a %s", i + 1, (long)c->a, results[i],
             c->a == 0 ? "number" : "whole number");
      }
      // The token now belongs to the call, so unlike a string's token it is not freed, and the
      // free after the loop releases the array alone.
      c->number = results[i];
    } else {
      parse_string_result(results[i], c, i + 1);
      free(results[i]);
    }
  }
  free(results);
  check_row(&row);
  t->rows = (struct row *)grow(t->rows, sizeof *t->rows * (size_t)(t->nrows + 1));
  t->rows[t->nrows++] = row;
}

static void parse_clock(char *line, struct table *t) {
  char *f[5];
  uint32_t v[5];
  int i;
  struct clock_row c;
  split_fields(line, f, 5, "hour | minute | second | millisecond | seed");
  for (i = 0; i < 5; ++i) {
    if (!parse_uint32(f[i], &v[i])) fail("clock field '%s' is not a number", f[i]);
  }
  c.hour = v[0];
  c.minute = v[1];
  c.second = v[2];
  c.millisecond = v[3];
  c.seed = v[4];
  // Comes before the arithmetic, because with larger fields the products could wrap in 32 bits and
  // match a seed by chance. Within these limits the largest sum is 23:59:59.999, which gives
  // 86399999.
  if (c.hour > 23 || c.minute > 59 || c.second > 59 || c.millisecond > 999) {
    fail("%lu:%lu:%lu.%lu is not a time of day", (unsigned long)c.hour, (unsigned long)c.minute,
         (unsigned long)c.second, (unsigned long)c.millisecond);
  }
  if (((c.hour * 60u + c.minute) * 60u + c.second) * 1000u + c.millisecond != c.seed) {
    fail("seed %lu is not the milliseconds since midnight, %lu", (unsigned long)c.seed,
         (unsigned long)(((c.hour * 60u + c.minute) * 60u + c.second) * 1000u + c.millisecond));
  }
  t->clock = (struct clock_row *)grow(t->clock, sizeof *t->clock * (size_t)(t->nclock + 1));
  t->clock[t->nclock++] = c;
}

// Feeds each line to the parser of the section it stands in. A section may be left and opened
// again, since its lines are simply appended, and a # starts a comment only as the first non-blank
// character of a line.
static void read_table(const char *path, struct table *t) {
  char *data = read_file(path), *cursor = data, *raw;
  enum { NONE, ANSWERS, CLOCK } section = NONE;
  g_file = path;
  g_line = 0;
  memset(t, 0, sizeof *t);
  while ((raw = next_line(&cursor)) != NULL) {
    char *line = trim(raw);
    if (line[0] == '\0' || line[0] == '#') continue;
    if (strcmp(line, "[answers]") == 0) {
      section = ANSWERS;
    } else if (strcmp(line, "[clock]") == 0) {
      section = CLOCK;
    } else if (line[0] == '[') {
      fail("unknown section %s (there are [answers] and [clock])", line);
    } else if (section == ANSWERS) {
      parse_answer(line, t);
    } else if (section == CLOCK) {
      parse_clock(line, t);
    } else {
      fail("a line outside [answers] and [clock]");
    }
  }
  // Back to 0, so that the message about an empty table names the file and not its last line.
  g_line = 0;
  if (t->nrows == 0) fail("no [answers] lines");
}

// name points into a line of the interface cases and is not terminated, hence the length.
// Comparing the lengths as well keeps a name from matching a longer one that begins with it.
// Returns NULL when there is none.
static const struct row *find_row(const struct table *t, const char *name, size_t n) {
  int i;
  for (i = 0; i < t->nrows; ++i) {
    if (strlen(t->rows[i].name) == n && strncmp(t->rows[i].name, name, n) == 0) return &t->rows[i];
  }
  return NULL;
}

/* --- what the layers read ------------------------------------------------------ */

/* A 32-bit signed value as a C expression (INT32_MIN has no literal). */
static void add_c_int(struct text *t, int32_t v) {
  if (v == INT32_MIN) {
    add(t, "(-2147483647 - 1)");
  } else {
    addf(t, "%ld", (long)v);
  }
}

/* One result as the SQL cases and scripts show it: GetRandom's value as
 * the table writes it, a string's letters, or its bytes in hexadecimal. */
static void add_shown(struct text *t, const struct call *c) {
  if (c->function == GET_RANDOM) {
    add(t, c->number);
  } else {
    show_bytes(t, c);
  }
}

/* All of a line's results, blank-separated; an empty string shows as
 * nothing. */
static void add_results(struct text *t, const struct row *r) {
  // first cannot be replaced by i > 0, because empty strings are skipped: the results "", 5 and 7
  // must give "5 7" without a blank in front.
  int i, first = 1;
  for (i = 0; i < r->ncalls; ++i) {
    const struct call *c = &r->calls[i];
    if (c->function != GET_RANDOM && c->length == 0) continue;
    if (!first) add(t, " ");
    add_shown(t, c);
    first = 0;
  }
}

static void write_header(struct text *h, const struct table *t) {
  // The calls of all rows go into one flat C array, and first is the index where the current row's
  // calls begin. Rows with 3 and 2 calls therefore refer to quarvel_ka_calls + 0 and + 3. Both
  // loops must visit the rows in the same order.
  int r, i, first = 0;
  add(h,
      "/* Generated from tests/known_answers.txt by tests/known_answers_gen.\n"
      " * Edit the table, not this file. */\n"
      "#ifndef QUARVEL_KNOWN_ANSWERS_H\n"
      "#define QUARVEL_KNOWN_ANSWERS_H\n"
      "\n"
      "#include <stddef.h>\n"
      "#include <stdint.h>\n"
      "\n"
      "enum quarvel_ka_function {\n"
      "  QUARVEL_KA_GET_RANDOM,\n"
      "  QUARVEL_KA_RANDOM_STR,\n"
      "  QUARVEL_KA_RANDOM_STR_E\n"
      "};\n"
      "\n"
      "/* One call and its result. */\n"
      "struct quarvel_ka_call {\n"
      "  int function;      /* enum quarvel_ka_function */\n"
      "  int32_t a, b;      /* GetRandom's range; a string function's min and max */\n"
      "  double number;     /* GetRandom's result, exact */\n"
      "  const char *bytes; /* a string function's result (NULL for GetRandom) */\n"
      "  uint32_t length;   /* its length in bytes */\n"
      "};\n"
      "\n"
      "/* A line of the table: an optional seed, calls, and the state after them. */\n"
      "struct quarvel_ka_row {\n"
      "  const char *name;\n"
      "  int seeded;        /* 0: the calls start from a fresh load (state 0) */\n"
      "  int32_t seed;      /* SetRandSeed's argument when seeded */\n"
      "  int calls;\n"
      "  const struct quarvel_ka_call *call;\n"
      "  uint32_t state_after;\n"
      "};\n"
      "\n"
      "/* InitRandom's seed for a time of day (UTC). */\n"
      "struct quarvel_ka_clock {\n"
      "  uint32_t hour, minute, second, millisecond, seed;\n"
      "};\n"
      "\n"
      "static const struct quarvel_ka_call quarvel_ka_calls[] = {\n");
  for (r = 0; r < t->nrows; ++r) {
    for (i = 0; i < t->rows[r].ncalls; ++i) {
      const struct call *c = &t->rows[r].calls[i];
      uint32_t k;
      add(h, "    {");
      add(h, c->function == GET_RANDOM ? "QUARVEL_KA_GET_RANDOM"
             : c->function == RANDOM_STR ? "QUARVEL_KA_RANDOM_STR"
                                         : "QUARVEL_KA_RANDOM_STR_E");
      add(h, ", ");
      add_c_int(h, c->a);
      add(h, ", ");
      if (c->function == GET_RANDOM) {
        // A whole number gets .0 so that it is a double literal: 42 becomes 42.0, while 0.5 and
        // 1e-3 stay as written.
        addf(h, "0, %s%s, NULL, 0},\n", c->number, strpbrk(c->number, ".eE") ? "" : ".0");
        continue;
      }
      add_c_int(h, c->b);
      add(h, ", 0.0, \"");
      for (k = 0; k < c->length; ++k) {
        if (c->function == RANDOM_STR_E) {
          add_bytes(h, (const char *)&c->bytes[k], 1);
        } else {
          // Every byte is escaped, printable ones too. A C hexadecimal escape takes in all the
          // digits that follow it, so a plain A after \x01 would be read as part of it; here a
          // backslash or the closing quote comes next.
          addf(h, "\\x%02X", c->bytes[k]);
        }
      }
      // The length is written out because the literal may contain zero bytes, where strlen would
      // stop short.
      addf(h, "\", %lu},\n", (unsigned long)c->length);
    }
  }
  add(h, "};\n\nstatic const struct quarvel_ka_row quarvel_known_answers[] = {\n");
  for (r = 0; r < t->nrows; ++r) {
    const struct row *row = &t->rows[r];
    addf(h, "    {\"%s\", %d, ", row->name, row->seeded);
    add_c_int(h, row->seeded ? row->seed : 0);
    addf(h, ", %d, quarvel_ka_calls + %d, 0x%08lXu},\n", row->ncalls, first,
         (unsigned long)row->state);
    first += row->ncalls;
  }
  add(h,
      "};\n"
      "\n"
      "#define QUARVEL_KA_ROWS (sizeof quarvel_known_answers / sizeof quarvel_known_answers[0])\n"
      "\n"
      "static const struct quarvel_ka_clock quarvel_known_clock[] = {\n");
  for (i = 0; i < t->nclock; ++i) {
    const struct clock_row *c = &t->clock[i];
    addf(h, "    {%luu, %luu, %luu, %luu, %luu},\n", (unsigned long)c->hour,
         (unsigned long)c->minute, (unsigned long)c->second, (unsigned long)c->millisecond,
         (unsigned long)c->seed);
  }
  add(h,
      "};\n"
      "\n"
      "#define QUARVEL_KA_CLOCK_ROWS (sizeof quarvel_known_clock / sizeof quarvel_known_clock[0])\n"
      "\n"
      "/* Each line by its name: QUARVEL_KA_fresh_five_of_100->call[0]. */\n");
  for (r = 0; r < t->nrows; ++r) {
    // r is the row's index in the array, so these lines rely on the rows having been written above
    // in table order.
    addf(h, "#define QUARVEL_KA_%s (&quarvel_known_answers[%d])\n", t->rows[r].name, r);
  }
  add(h, "\n#endif /* QUARVEL_KNOWN_ANSWERS_H */\n");
}

static void write_shell(struct text *s, const struct table *t) {
  // The results can stand in single quotes without escaping: they consist of digits, letters,
  // blanks, signs and points. add_results appends them piece by piece, so a long line is not bound
  // by addf's limit.
  int r;
  add(s, "# Generated from tests/known_answers.txt; source from sh or bash.\n");
  for (r = 0; r < t->nrows; ++r) {
    addf(s, "ka_%s_results='", t->rows[r].name);
    add_results(s, &t->rows[r]);
    addf(s, "'\nka_%s_state=%lu\n", t->rows[r].name, (unsigned long)t->rows[r].state);
  }
}

/* Bytes as a JSON string of hexadecimal digits. */
static void write_json(struct text *j, const struct table *t) {
  int r, i;
  add(j, "{\n  \"answers\": {");
  for (r = 0; r < t->nrows; ++r) {
    const struct row *row = &t->rows[r];
    // The comma goes in front of each entry except the first, because JSON does not allow one
    // after the last.
    addf(j, "%s\n    \"%s\": {\n      \"seed\": ", r ? "," : "", row->name);
    if (row->seeded) {
      addf(j, "%ld", (long)row->seed);
    } else {
      add(j, "null");
    }
    add(j, ",\n      \"calls\": [");
    for (i = 0; i < row->ncalls; ++i) {
      const struct call *c = &row->calls[i];
      addf(j, "%s\n        {\"function\": \"%s\", \"arguments\": [%ld", i ? "," : "",
           function_names[c->function], (long)c->a);
      if (c->function == GET_RANDOM) {
        // Seventeen significant digits bring back the same double when read. Printing the parsed
        // value also removes leading zeros, which the table accepts and JSON does not.
        addf(j, "], \"value\": %.17g}", strtod(c->number, NULL));
      } else {
        struct call hex = *c;
        // Makes show_bytes write hexadecimal for letters too, so "bytes" has one format for both
        // string functions. Only the struct is copied; its bytes still belong to the call.
        hex.function = RANDOM_STR;
        addf(j, ", %ld], \"bytes\": \"", (long)c->b);
        show_bytes(j, &hex);
        add(j, "\"");
        if (c->function == RANDOM_STR_E) {
          add(j, ", \"text\": \"");
          show_bytes(j, c);
          add(j, "\"");
        }
        add(j, "}");
      }
    }
    addf(j, "\n      ],\n      \"state_after\": %lu,\n      \"next_state\": %lu\n    }",
         (unsigned long)row->state, (unsigned long)row->next);
  }
  add(j, "\n  },\n  \"clock\": [");
  for (i = 0; i < t->nclock; ++i) {
    const struct clock_row *c = &t->clock[i];
    addf(j,
         "%s\n    {\"hour\": %lu, \"minute\": %lu, \"second\": %lu, \"millisecond\": %lu, "
         "\"seed\": %lu}",
         i ? "," : "", (unsigned long)c->hour, (unsigned long)c->minute,
         (unsigned long)c->second, (unsigned long)c->millisecond, (unsigned long)c->seed);
  }
  add(j, "\n  ]\n}\n");
}

static const char sql_head[] =
    "# Generated from tests/known_answers.txt by tests/known_answers_gen\n"
    "# (fb_run_cases format). Each case runs in a fresh engine process, so a\n"
    "# fresh load of the module (state 0); one call per statement, since the\n"
    "# engine evaluates the columns of a row from right to left. A fraction is\n"
    "# shown as the state it came from, GetRandom(0) * 2^32, and the state after\n"
    "# a case by the fraction that follows it.\n"
    "\n";

/* The SQL case of a line. Returns whether the UDR declarations accept its
 * calls (no negative or reversed range); *sql_ok says whether the legacy
 * declarations' strings are long enough for them. */
static int write_case(struct text *s, const struct row *row, int *sql_ok) {
  // Grows alongside the statements: each select adds one expected value with a blank before it, so
  // the two must stay in the same order and number.
  struct text expect = {NULL, 0, 0};
  int i, udr_ok = 1;
  *sql_ok = 1;
  addf(s, "[%s]\n", row->name);
  if (row->seeded) {
    addf(s, "select SetRandSeed(%ld)" FROM, (long)row->seed);
    addf(&expect, " %ld", (long)row->seed);
  }
  for (i = 0; i < row->ncalls; ++i) {
    const struct call *c = &row->calls[i];
    const char *fn = function_names[c->function];
    if (c->function == GET_RANDOM) {
      if (c->a == 0) {
        add(s, SELECT_STATE);
        // The fraction of the last call shows the state it came from, which is the line's final
        // state, so no further select is needed after it.
        addf(&expect, " %lu", (unsigned long)row->state);
      } else {
        // The cast makes a whole result appear as an integer, the way the table writes it.
        addf(s, "select cast(GetRandom(%ld) as integer)" FROM, (long)c->a);
        addf(&expect, " %s", c->number);
      }
      continue;
    }
    // Judged by the longest string the arguments allow, not by the one this line drew, because a
    // declared length applies to the arguments as a whole. One such call excludes the entire line,
    // as its calls share a state.
    if (qref_longest(c->a, c->b) > SQL_LONGEST) *sql_ok = 0;
    // RandomStr(-1, 4) and RandomStr(5, 3) each make the line a case for the legacy declarations
    // only.
    if (c->a < 0 || c->b < c->a) udr_ok = 0;
    // An empty string would leave nothing to see among the expected values, so its length is
    // selected and 0 expected.
    if (c->length == 0) {
      addf(s, "select octet_length(%s(%ld, %ld))" FROM, fn, (long)c->a, (long)c->b);
      add(&expect, " 0");
      continue;
    }
    if (c->function == RANDOM_STR_E) {
      addf(s, "select %s(%ld, %ld)" FROM, fn, (long)c->a, (long)c->b);
    } else {
      // The octets character set has the raw bytes shown in hexadecimal, which matches what
      // show_bytes adds to the expected values.
      addf(s, "select cast(%s(%ld, %ld) as varchar(255) character set octets)" FROM, fn,
           (long)c->a, (long)c->b);
    }
    add(&expect, " ");
    show_bytes(&expect, c);
  }
  // The test for zero calls comes first, so the index cannot be -1. Unless the line ends in
  // GetRandom(0), a fraction is drawn to reveal the state, and since that draw takes a step of its
  // own the expected value is next, not state.
  if (row->ncalls == 0 || row->calls[row->ncalls - 1].function != GET_RANDOM ||
      row->calls[row->ncalls - 1].a != 0) {
    add(s, SELECT_STATE);
    addf(&expect, " %lu", (unsigned long)row->next);
  }
  addf(s, "=>%s\n\n", text_of(&expect));
  free(expect.p);
  return udr_ok;
}

/* Replaces each @NAME.FIELD@ of line by the field of the table's line NAME
 * and appends the result to out. */
static void substitute(struct text *out, const char *line, const struct table *t,
                       const char *table_path) {
  const char *p = line;
  while (*p != '\0') {
    // name and field point into the line and are not terminated; end marks where each stops. field
    // is set before the '.' is confirmed but not read until it has been.
    const char *name = p + 1, *field, *end;
    const struct row *row;
    if (*p != '@') {
      // An @ that opens no complete reference is ordinary text. Just this one character is copied
      // and the scan resumes right behind it, so in "a@b @x.state@" the reference is still found.
      add_bytes(out, p++, 1);
      continue;
    }
    for (end = name; is_ident(*end); ++end) {
    }
    field = end + 1;
    if (end == name || *end != '.') {
      add_bytes(out, p++, 1);
      continue;
    }
    for (end = field; is_ident(*end); ++end) {
    }
    if (end == field || *end != '@') {
      add_bytes(out, p++, 1);
      continue;
    }
    // field - 1 is the '.', so the length covers the name alone. An unknown name gives NULL, which
    // falls through the branches to the failure at the end.
    row = find_row(t, name, (size_t)(field - 1 - name));
    // Has to precede the numbered form, which begins with the same six letters. The length check
    // makes each match exact.
    if (row != NULL && (size_t)(end - field) == 7 && strncmp(field, "results", 7) == 0) {
      add_results(out, row);
    } else if (row != NULL && (size_t)(end - field) == 5 && strncmp(field, "state", 5) == 0) {
      addf(out, "%lu", (unsigned long)row->state);
    } else if (row != NULL && (size_t)(end - field) == 4 && strncmp(field, "next", 4) == 0) {
      addf(out, "%lu", (unsigned long)row->next);
    } else if (row != NULL && (size_t)(end - field) == 4 && strncmp(field, "seed", 4) == 0) {
      if (row->seeded) {
        addf(out, "%ld", (long)row->seed);
      } else {
        add(out, "-");
      }
    } else {
      /* resultN: the N-th result, from 1. */
      long n = 0;
      // Starts at field, so that q differs from end, and the reference fails, unless the loop
      // below has read digits right up to the closing @.
      const char *q = field;
      if (row != NULL && (size_t)(end - field) > 6 && strncmp(field, "result", 6) == 0) {
        // Stops once n exceeds the number of calls, so a long run of digits cannot overflow it.
        // With 3 calls, result2 gives n = 2 and the second result, while result0 and result12 are
        // refused.
        for (q = field + 6; q < end && is_digit(*q) && n <= row->ncalls; ++q) {
          n = n * 10 + (*q - '0');
        }
      }
      if (row == NULL || q != end || n < 1 || n > row->ncalls) {
        fail("@%.*s@ names no line or field of %s", (int)(end - name), name, table_path);
      }
      add_shown(out, &row->calls[n - 1]);
    }
    p = end + 1;
  }
  // Restores the line end that next_line removed, so a \r\n in the input becomes \n.
  add(out, "\n");
}

/* The sections of the interface cases: legacy, udr, installed. */
static void read_interface_cases(const char *path, const char *table_path, const struct table *t,
                                 struct text sections[3]) {
  static const char *const names[3] = {"== legacy", "== udr", "== installed"};
  char *data = read_file(path), *cursor = data, *line;
  int current = -1, i;
  g_file = path;
  g_line = 0;
  while ((line = next_line(&cursor)) != NULL) {
    int header = -1;
    for (i = 0; i < 3; ++i) {
      // Compared untrimmed, so a heading with a blank before or after it is not recognised and
      // counts as text.
      if (strcmp(line, names[i]) == 0) header = i;
    }
    if (header >= 0) {
      // A repeated heading adds to the same section, because the texts are only appended to.
      current = header;
      continue;
    }
    if (current < 0) {
      const char *l = trim(line);
      // Comments and blank lines are dropped just before the first heading. Inside a section they
      // are copied like any other line.
      if (l[0] == '\0' || l[0] == '#') continue;
      fail("text before the first == section (== legacy, == udr, == installed)");
    }
    substitute(&sections[current], line, t, table_path);
  }
  // substitute has copied everything it needed, so no section points into this buffer.
  free(data);
}

/* --- writing --------------------------------------------------------------------- */

/* Writes text to OUT/name unless the file already holds exactly that. */
static void write_if_changed(const char *dir, const char *name, const struct text *text) {
  struct text path = {NULL, 0, 0};
  const char *body = text_of(text);
  FILE *f;
  addf(&path, "%s/%s", dir, name);
  // Tried first because read_file stops the program when it cannot open a file, while a file that
  // does not exist yet is normal here.
  f = fopen(path.p, "rb");
  if (f != NULL) {
    fclose(f);
    {
      char *old = read_file(path.p);
      const int same = strcmp(old, body) == 0;
      free(old);
      // Returning without a write keeps the file's modification time, so whatever is built from it
      // is not rebuilt needlessly.
      if (same) {
        free(path.p);
        return;
      }
    }
  }
  // Binary mode writes \n as it is on each platform; a translated line end would also make the
  // next run's comparison differ.
  f = fopen(path.p, "wb");
  // The close is checked as well, since buffered bytes may reach the disk only then and a full
  // disk would show up here.
  if (f == NULL || fwrite(body, 1, text->n, f) != text->n || fclose(f) != 0) {
    g_file = path.p;
    g_line = 0;
    fail("cannot write: %s", strerror(errno));
  }
  free(path.p);
}

// Reads and checks both inputs, builds the eight texts in memory and writes them last. A wrong
// command line exits with 2, as distinct from the 1 of a failure in the work itself.
int main(int argc, char **argv) {
  struct table t;
  struct text header = {NULL, 0, 0}, shell = {NULL, 0, 0}, json = {NULL, 0, 0};
  struct text all = {NULL, 0, 0}, udr = {NULL, 0, 0}, sections[3];
  struct text legacy_only = {NULL, 0, 0}, udr_only = {NULL, 0, 0}, installed = {NULL, 0, 0};
  static const char case_head[] =
      "# Generated from tests/interface_cases.txt by tests/known_answers_gen.\n\n";
  int r;
  if (argc != 4) {
    fputs("usage: known_answers_gen TABLE INTERFACE_CASES OUT\n", stderr);
    return 2;
  }
  // An array of texts needs the same zeroed start as the others, or add_bytes would grow from an
  // undefined pointer.
  memset(sections, 0, sizeof sections);
  // The table comes first: the references in the interface cases are filled in from its rows,
  // whose addresses no longer change after this.
  read_table(argv[1], &t);
  read_interface_cases(argv[2], argv[1], &t, sections);

  write_header(&header, &t);
  write_shell(&shell, &t);
  write_json(&json, &t);
  add(&all, sql_head);
  add(&udr, sql_head);
  for (r = 0; r < t.nrows; ++r) {
    struct text one = {NULL, 0, 0};
    int sql_ok;
    // write_case sets sql_ok as well, so it has to run before the test below. A line reaches the
    // UDR file only when both flags hold, which makes that file a subset of the legacy one.
    const int udr_ok = write_case(&one, &t.rows[r], &sql_ok);
    if (sql_ok) {
      add(&all, text_of(&one));
      if (udr_ok) add(&udr, text_of(&one));
    }
    free(one.p);
  }
  add(&legacy_only, case_head);
  add(&legacy_only, text_of(&sections[0]));
  add(&udr_only, case_head);
  add(&udr_only, text_of(&sections[1]));
  // Already begins with sql_head through udr, so case_head is not added; a copy of the UDR cases
  // comes first and the installed section after it.
  add(&installed, text_of(&udr));
  add(&installed, text_of(&sections[2]));

  // Everything that can reject the inputs lies above this point. A new check belongs there too, or
  // a bad table could leave some files new and others old.
  write_if_changed(argv[3], "known_answers.h", &header);
  write_if_changed(argv[3], "known_answers.sh", &shell);
  write_if_changed(argv[3], "known_answers.json", &json);
  write_if_changed(argv[3], "known-answers.cases", &all);
  write_if_changed(argv[3], "known-answers-udr.cases", &udr);
  write_if_changed(argv[3], "legacy-only.cases", &legacy_only);
  write_if_changed(argv[3], "udr-only.cases", &udr_only);
  write_if_changed(argv[3], "installed.cases", &installed);
  return 0;
}
