#!/usr/bin/env bash
# The layering check against two fixture trees: one that only points down
# passes silently; one with a planted upward include and upward links fails
# and names each offence.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
check="$here/../check_layering.py"
fixtures="$here/fixtures/layering"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

out=$(python3 "$check" "$fixtures/clean" 2>&1); rc=$?
[ "$rc" = 0 ] || fail "clean tree exits $rc: $out"
[ -z "$out" ] || fail "clean tree prints: $out"

out=$(python3 "$check" "$fixtures/violation" 2>&1); rc=$?
[ "$rc" = 1 ] || fail "violating tree exits $rc"
for expected in \
  "port/base/src/base.cpp:3: includes wire/wire.h (ipc/wire/include/wire/wire.h)" \
  "port/base/CMakeLists.txt: base links wire (ipc/wire)" \
  "port/base/CMakeLists.txt: base_tests links app (framework/app)" \
  "layering: 3 upward include(s) or link(s)"; do
  grep -qF -- "$expected" <<<"$out" || fail "missing \"$expected\" in: $out"
done
# Nothing else is reported: the framework's downward includes and links pass.
! grep -q '^framework/' <<<"$out" || fail "framework reported: $out"

[ "$failures" = 0 ] && echo "layering check: fixtures pass"
exit $((failures > 0))
