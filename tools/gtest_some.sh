#!/usr/bin/env bash
# gtest_some.sh COMMAND...
# Runs a test program with a --gtest_filter and passes only when it exits 0
# and at least one test ran and passed: a filter that matches nothing after a
# rename would otherwise pass without testing anything.
set -u
out=$("$@" 2>&1)
rc=$?
printf '%s\n' "$out"
[ $rc -eq 0 ] || exit $rc
if ! printf '%s\n' "$out" | grep -qE '^\[  PASSED  \] [1-9][0-9]* test'; then
  echo "gtest_some.sh: no test ran"
  exit 1
fi
