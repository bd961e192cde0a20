#!/usr/bin/env bash
# Checks a shared library's dynamic symbol table: every name after
# --exported is there, no name after --hidden is (internal helpers stay
# inside the library). Names are matched as whole demangled names, or as the
# start of one followed by "(" for C++ functions.
#   check_exports.sh LIBRARY --exported NAME... --hidden NAME...
set -u
library=$1
shift
symbols=$(nm -DC --defined-only "$library" | awk '{ $1 = ""; $2 = ""; sub(/^ +/, ""); print }') || exit 2
mode= failures=0
has() { grep -qxF -- "$1" <<<"$symbols" || grep -qF -- "$1(" <<<"$symbols"; }
for word in "$@"; do
  case "$word" in
    --exported | --hidden) mode=$word; continue ;;
  esac
  if [ "$mode" = --exported ] && ! has "$word"; then
    echo "not exported: $word"; failures=$((failures + 1))
  elif [ "$mode" = --hidden ] && has "$word"; then
    echo "exported but internal: $word"; failures=$((failures + 1))
  fi
done
echo "$(wc -l <<<"$symbols") exported symbols in $(basename "$library"), $failures problem(s)"
[ "$failures" = 0 ]
