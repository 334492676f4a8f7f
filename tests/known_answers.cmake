# Turns the known-answer table into what each test layer reads:
#
#   cmake -DTABLE=tests/known_answers.txt -DINTERFACE_CASES=tests/interface_cases.txt
#         -DOUT=BUILD/generated -P tests/known_answers.cmake
#
# writes into OUT:
#   known_answers.h          the table as C data (C99 and C++), for the tests
#                            and hosts that call the functions directly
#   known_answers.sh         the rows' results and states as shell variables
#                            (ka_NAME_results, ka_NAME_state), for scripts
#   known-answers.cases      every row as SQL in tests/firebird/fb.sh's
#                            fb_run_cases format, for the legacy declarations
#   known-answers-udr.cases  the rows whose string arguments the UDR
#                            declarations (VARCHAR(255)) accept, for both
#                            interfaces
#   legacy-only.cases, udr-only.cases, installed.cases
#                            known-answers-udr.cases (installed only) and
#                            the sections of INTERFACE_CASES, with their
#                            @NAME.FIELD@ references filled in from the table
#
# A malformed line stops the build with its line number.
cmake_minimum_required(VERSION 3.16)

foreach(var TABLE INTERFACE_CASES OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "known_answers.cmake: -D${var}=... is required")
  endif()
endforeach()

function(ka_fail line msg)
  message(FATAL_ERROR "${TABLE}:${line}: ${msg}")
endfunction()

# The SQL text of a call, with the select that shows its result.
set(ka_from "from rdb$database")

file(STRINGS "${TABLE}" table_lines ENCODING UTF-8)
set(section "")
set(line_no 0)
set(rows "")
set(clock_rows "")
foreach(raw IN LISTS table_lines)
  math(EXPR line_no "${line_no} + 1")
  string(STRIP "${raw}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  if(line MATCHES "^\\[([a-z]+)\\]$")
    set(section "${CMAKE_MATCH_1}")
    continue()
  endif()
  string(REPLACE "|" ";" fields "${line}")
  set(clean "")
  foreach(f IN LISTS fields)
    string(STRIP "${f}" f)
    list(APPEND clean "${f}")
  endforeach()
  list(LENGTH clean nfields)
  if(section STREQUAL "clock")
    if(NOT nfields EQUAL 5)
      ka_fail(${line_no} "a clock line has five fields: hour | minute | second | millisecond | seed")
    endif()
    foreach(f IN LISTS clean)
      if(NOT f MATCHES "^[0-9]+$")
        ka_fail(${line_no} "clock field '${f}' is not a number")
      endif()
    endforeach()
    list(JOIN clean "," joined)
    list(APPEND clock_rows "${joined}")
    continue()
  endif()
  if(NOT section STREQUAL "answers")
    ka_fail(${line_no} "a line outside [answers] and [clock]")
  endif()
  if(NOT nfields EQUAL 5)
    ka_fail(${line_no} "a line has five fields: name | seed | calls | results | state after")
  endif()
  list(GET clean 0 name)
  list(GET clean 1 seed)
  list(GET clean 2 calls)
  list(GET clean 3 results)
  list(GET clean 4 state)
  if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    ka_fail(${line_no} "name '${name}' is not an identifier")
  endif()
  if(name IN_LIST rows)
    ka_fail(${line_no} "name '${name}' comes twice")
  endif()
  if(NOT seed STREQUAL "-" AND NOT seed MATCHES "^-?[0-9]+$")
    ka_fail(${line_no} "seed '${seed}' is neither - nor a decimal number")
  endif()
  if(NOT state MATCHES "^0x[0-9A-Fa-f]+$")
    ka_fail(${line_no} "state after '${state}' is not hexadecimal (0x...)")
  endif()
  math(EXPR state_dec "${state}")
  if(state_dec GREATER 4294967295)
    ka_fail(${line_no} "state after '${state}' has more than 32 bits")
  endif()

  # The calls, expanded.
  string(REGEX MATCHALL "([0-9]+ *\\* *)?(GetRandom|RandomStrE|RandomStr) *\\([^)]*\\)" found "${calls}")
  string(REGEX REPLACE "([0-9]+ *\\* *)?(GetRandom|RandomStrE|RandomStr) *\\([^)]*\\)" "" rest "${calls}")
  string(STRIP "${rest}" rest)
  if(NOT rest STREQUAL "" OR found STREQUAL "")
    ka_fail(${line_no} "calls '${calls}' are not GetRandom(r), RandomStr(a, b), RandomStrE(a, b)")
  endif()
  set(call_list "")
  foreach(c IN LISTS found)
    set(times 1)
    if(c MATCHES "^([0-9]+) *\\* *(.*)$")
      set(times ${CMAKE_MATCH_1})
      set(c "${CMAKE_MATCH_2}")
    endif()
    if(c MATCHES "^GetRandom *\\( *(-?[0-9]+) *\\)$")
      set(one "G,${CMAKE_MATCH_1},0")
    elseif(c MATCHES "^(RandomStrE|RandomStr) *\\( *(-?[0-9]+) *, *(-?[0-9]+) *\\)$")
      if(CMAKE_MATCH_1 STREQUAL "RandomStrE")
        set(one "E,${CMAKE_MATCH_2},${CMAKE_MATCH_3}")
      else()
        set(one "S,${CMAKE_MATCH_2},${CMAKE_MATCH_3}")
      endif()
    else()
      ka_fail(${line_no} "call '${c}' has the wrong arguments")
    endif()
    foreach(i RANGE 1 ${times})
      list(APPEND call_list "${one}")
    endforeach()
  endforeach()

  # The results, one per call.
  string(REGEX MATCHALL "x\"[0-9A-Fa-f]*\"|\"[^\"]*\"|[^ \"]+" result_list "${results}")
  list(LENGTH call_list ncalls)
  list(LENGTH result_list nresults)
  if(NOT ncalls EQUAL nresults)
    ka_fail(${line_no} "${ncalls} calls but ${nresults} results")
  endif()

  set(ka_${name}_line ${line_no})
  set(ka_${name}_seed "${seed}")
  set(ka_${name}_calls "${call_list}")
  set(ka_${name}_results "${result_list}")
  set(ka_${name}_state ${state_dec})
  list(APPEND rows "${name}")
endforeach()

if(rows STREQUAL "")
  message(FATAL_ERROR "${TABLE}: no [answers] lines")
endif()

# 0xHHHHHHHH for a 32-bit value.
function(ka_hex value out)
  math(EXPR h "${value}" OUTPUT_FORMAT HEXADECIMAL)
  string(REGEX REPLACE "^0x" "" h "${h}")
  string(LENGTH "${h}" n)
  while(n LESS 8)
    set(h "0${h}")
    math(EXPR n "${n} + 1")
  endwhile()
  string(TOUPPER "${h}" h)
  set(${out} "0x${h}" PARENT_SCOPE)
endfunction()

# A 32-bit signed value as a C expression (INT32_MIN has no literal).
function(ka_c_int value out)
  if(value STREQUAL "-2147483648")
    set(${out} "(-2147483647 - 1)" PARENT_SCOPE)
  else()
    set(${out} "${value}" PARENT_SCOPE)
  endif()
endfunction()

# --- per row: checks, C data, SQL ------------------------------------------
set(h_calls "")
set(h_rows "")
set(h_index "")
set(sh_text "")
set(sql_all "")
set(sql_udr "")
set(call_index 0)
set(row_index 0)
foreach(name IN LISTS rows)
  set(line_no ${ka_${name}_line})
  set(seed "${ka_${name}_seed}")
  set(state ${ka_${name}_state})
  list(LENGTH ka_${name}_calls ncalls)
  math(EXPR last "${ncalls} - 1")
  # The state the fraction after the row shows: one step on. SQL reads the
  # state only through a draw, which takes that step.
  math(EXPR next "(${state} * 134775813 + 1) & 0xFFFFFFFF")

  set(sql "[${name}]\n")
  set(expect "")
  set(udr_ok TRUE)
  set(sql_ok TRUE)
  set(sql_results "")
  if(NOT seed STREQUAL "-")
    string(APPEND sql "select SetRandSeed(${seed}) ${ka_from};\n")
    list(APPEND expect "${seed}")
  endif()
  set(first_call ${call_index})
  set(ends_with_fraction FALSE)
  foreach(i RANGE ${last})
    list(GET ka_${name}_calls ${i} call)
    list(GET ka_${name}_results ${i} result)
    string(REPLACE "," ";" call "${call}")
    list(GET call 0 kind)
    list(GET call 1 a)
    list(GET call 2 b)
    ka_c_int(${a} ca)
    ka_c_int(${b} cb)
    if(kind STREQUAL "G")
      if(NOT result MATCHES "^-?[0-9]+(\\.[0-9]+)?([eE]-?[0-9]+)?$")
        ka_fail(${line_no} "GetRandom's result '${result}' is not a number")
      endif()
      if(a EQUAL 0)
        if(NOT i EQUAL last)
          ka_fail(${line_no} "GetRandom(0) must be the last call of its line")
        endif()
        set(ends_with_fraction TRUE)
        set(number "${result}")
        string(APPEND sql "select cast(GetRandom(0) * 4294967296e0 as bigint) ${ka_from};\n")
        list(APPEND expect "${state}")
      else()
        if(NOT result MATCHES "^-?[0-9]+$")
          ka_fail(${line_no} "GetRandom(${a})'s result '${result}' is not a whole number")
        endif()
        set(number "${result}.0")
        string(APPEND sql "select cast(GetRandom(${a}) as integer) ${ka_from};\n")
        list(APPEND expect "${result}")
      endif()
      list(APPEND sql_results "${result}")
      string(APPEND h_calls "    {QUARVEL_KA_GET_RANDOM, ${ca}, 0, ${number}, NULL, 0},\n")
    else()
      if(result MATCHES "^x\"([0-9A-Fa-f]*)\"$")
        string(TOUPPER "${CMAKE_MATCH_1}" hex)
        string(LENGTH "${hex}" hexlen)
        math(EXPR odd "${hexlen} % 2")
        if(odd)
          ka_fail(${line_no} "x\"${hex}\" has an odd number of digits")
        endif()
        math(EXPR len "${hexlen} / 2")
        string(REGEX REPLACE "([0-9A-F][0-9A-F])" "\\\\x\\1" c_bytes "${hex}")
        set(shown "${hex}")
      elseif(result MATCHES "^\"([A-Za-z]*)\"$")
        set(text "${CMAKE_MATCH_1}")
        string(LENGTH "${text}" len)
        set(c_bytes "${text}")
        set(shown "${text}")
      else()
        ka_fail(${line_no} "a string result is \"LETTERS\" or x\"HEX\", not ${result}")
      endif()
      if(kind STREQUAL "E")
        set(fn RandomStrE)
        set(c_fn QUARVEL_KA_RANDOM_STR_E)
        if(NOT result MATCHES "^\"")
          ka_fail(${line_no} "RandomStrE's result is written as letters")
        endif()
      else()
        set(fn RandomStr)
        set(c_fn QUARVEL_KA_RANDOM_STR)
        if(NOT result MATCHES "^x\"" AND NOT result STREQUAL "\"\"")
          ka_fail(${line_no} "RandomStr's result is written as x\"HEX\" (or \"\" when empty)")
        endif()
      endif()
      # The legacy declaration's buffer holds 255 characters; the UDR one
      # refuses any call that could give more, or a negative or reversed
      # range.
      if(a GREATER_EQUAL 0 AND b GREATER_EQUAL a)
        if(b GREATER a)
          math(EXPR longest "${b} - 1")
        else()
          set(longest ${a})
        endif()
        if(longest GREATER 255)
          set(sql_ok FALSE)
        endif()
      else()
        set(udr_ok FALSE)
      endif()
      if(len EQUAL 0)
        string(APPEND sql "select octet_length(${fn}(${a}, ${b})) ${ka_from};\n")
        list(APPEND expect 0)
      elseif(kind STREQUAL "E")
        string(APPEND sql "select ${fn}(${a}, ${b}) ${ka_from};\n")
        list(APPEND expect "${shown}")
      else()
        string(APPEND sql "select cast(${fn}(${a}, ${b}) as varchar(255) character set octets) ${ka_from};\n")
        list(APPEND expect "${shown}")
      endif()
      list(APPEND sql_results "${shown}")
      string(APPEND h_calls "    {${c_fn}, ${ca}, ${cb}, 0.0, \"${c_bytes}\", ${len}},\n")
    endif()
    math(EXPR call_index "${call_index} + 1")
  endforeach()
  if(NOT ends_with_fraction)
    string(APPEND sql "select cast(GetRandom(0) * 4294967296e0 as bigint) ${ka_from};\n")
    list(APPEND expect "${next}")
  endif()
  list(JOIN expect " " expect_text)
  string(APPEND sql "=> ${expect_text}\n\n")
  if(sql_ok)
    string(APPEND sql_all "${sql}")
    if(udr_ok)
      string(APPEND sql_udr "${sql}")
    endif()
  endif()

  # What the interface cases and scripts may refer to.
  list(JOIN sql_results " " results_text)
  set(ref_${name}_results "${results_text}")
  set(ref_${name}_state "${state}")
  set(ref_${name}_next "${next}")
  set(ref_${name}_seed "${seed}")
  set(n 0)
  foreach(r IN LISTS sql_results)
    math(EXPR n "${n} + 1")
    set(ref_${name}_result${n} "${r}")
  endforeach()
  string(APPEND sh_text "ka_${name}_results='${results_text}'\nka_${name}_state=${state}\n")

  if(seed STREQUAL "-")
    set(seeded 0)
    set(cseed 0)
  else()
    set(seeded 1)
    ka_c_int(${seed} cseed)
  endif()
  ka_hex(${state} hstate)
  string(APPEND h_rows "    {\"${name}\", ${seeded}, ${cseed}, ${ncalls}, quarvel_ka_calls + ${first_call}, ${hstate}u},\n")
  string(APPEND h_index "#define QUARVEL_KA_${name} (&quarvel_known_answers[${row_index}])\n")
  math(EXPR row_index "${row_index} + 1")
endforeach()

set(h_clock "")
foreach(c IN LISTS clock_rows)
  string(REPLACE "," "u, " c "${c}")
  string(APPEND h_clock "    {${c}u},\n")
endforeach()

# --- known_answers.h ----------------------------------------------------------
set(header "/* Generated from tests/known_answers.txt by tests/known_answers.cmake.
 * Edit the table, not this file. */
#ifndef QUARVEL_KNOWN_ANSWERS_H
#define QUARVEL_KNOWN_ANSWERS_H

#include <stddef.h>
#include <stdint.h>

enum quarvel_ka_function {
  QUARVEL_KA_GET_RANDOM,
  QUARVEL_KA_RANDOM_STR,
  QUARVEL_KA_RANDOM_STR_E
};

/* One call and its result. */
struct quarvel_ka_call {
  int function;      /* enum quarvel_ka_function */
  int32_t a, b;      /* GetRandom's range; a string function's min and max */
  double number;     /* GetRandom's result, exact */
  const char *bytes; /* a string function's result (NULL for GetRandom) */
  uint32_t length;   /* its length in bytes */
};

/* A line of the table: an optional seed, calls, and the state after them. */
struct quarvel_ka_row {
  const char *name;
  int seeded;        /* 0: the calls start from a fresh load (state 0) */
  int32_t seed;      /* SetRandSeed's argument when seeded */
  int calls;
  const struct quarvel_ka_call *call;
  uint32_t state_after;
};

/* InitRandom's seed for a time of day (UTC). */
struct quarvel_ka_clock {
  uint32_t hour, minute, second, millisecond, seed;
};

static const struct quarvel_ka_call quarvel_ka_calls[] = {
${h_calls}};

static const struct quarvel_ka_row quarvel_known_answers[] = {
${h_rows}};

#define QUARVEL_KA_ROWS (sizeof quarvel_known_answers / sizeof quarvel_known_answers[0])

static const struct quarvel_ka_clock quarvel_known_clock[] = {
${h_clock}};

#define QUARVEL_KA_CLOCK_ROWS (sizeof quarvel_known_clock / sizeof quarvel_known_clock[0])

/* Each line by its name: QUARVEL_KA_fresh_five_of_100->call[0]. */
${h_index}
#endif /* QUARVEL_KNOWN_ANSWERS_H */
")

set(sql_head "# Generated from tests/known_answers.txt by tests/known_answers.cmake
# (fb_run_cases format). Each case runs in a fresh engine process, so a
# fresh load of the module (state 0); one call per statement, since the
# engine evaluates the columns of a row from right to left. A fraction is
# shown as the state it came from, GetRandom(0) * 2^32, and the state after
# a case by the fraction that follows it.

")

# Writes FILE only when its text changed, so that a rerun rebuilds nothing.
function(ka_write file text)
  set(path "${OUT}/${file}")
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${text}")
endfunction()

file(MAKE_DIRECTORY "${OUT}")
ka_write(known_answers.h "${header}")
ka_write(known_answers.sh "# Generated from tests/known_answers.txt; source from sh or bash.\n${sh_text}")
ka_write(known-answers.cases "${sql_head}${sql_all}")
ka_write(known-answers-udr.cases "${sql_head}${sql_udr}")

# --- the interface cases --------------------------------------------------------
# Sections "== legacy", "== udr", "== installed"; every @NAME.FIELD@ is
# replaced by a field of the table's line NAME: results (all of them, as SQL
# shows them), resultN (the N-th), state and next (decimal: the state after
# the calls, and the one the fraction after them shows), seed.
file(STRINGS "${INTERFACE_CASES}" case_lines ENCODING UTF-8)
set(out_legacy "")
set(out_udr "")
set(out_installed "")
set(current "")
set(line_no 0)
foreach(line IN LISTS case_lines)
  math(EXPR line_no "${line_no} + 1")
  if(line MATCHES "^== (legacy|udr|installed)$")
    set(current out_${CMAKE_MATCH_1})
    continue()
  endif()
  if(current STREQUAL "")
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    message(FATAL_ERROR "${INTERFACE_CASES}:${line_no}: text before the first == section")
  endif()
  string(REGEX MATCHALL "@[A-Za-z0-9_]+\\.[a-z0-9]+@" refs "${line}")
  foreach(ref IN LISTS refs)
    string(REGEX REPLACE "^@([A-Za-z0-9_]+)\\.([a-z0-9]+)@$" "ref_\\1_\\2" var "${ref}")
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "${INTERFACE_CASES}:${line_no}: ${ref} names no line or field of ${TABLE}")
    endif()
    string(REPLACE "${ref}" "${${var}}" line "${line}")
  endforeach()
  string(APPEND ${current} "${line}\n")
endforeach()

set(case_head "# Generated from tests/interface_cases.txt by tests/known_answers.cmake.\n\n")
ka_write(legacy-only.cases "${case_head}${out_legacy}")
ka_write(udr-only.cases "${case_head}${out_udr}")
ka_write(installed.cases "${sql_head}${sql_udr}${out_installed}")
