#!/usr/bin/env bash
# The disk core builds for the browser as it builds here: every source of it compiles with em++,
# warnings-clean. Usage: core_em.sh EM++ GENERATED_DIR SOURCE... (the generated ones find the
# core's headers beside the first source)
set -euo pipefail
emxx=$1
generated=$2
shift 2
core=$(dirname "$1")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
for source in "$@"; do
  if ! "$emxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror -DCPMDISK_VERSION='"0"' -I"$core" -I"$generated" \
       -c "$source" -o "$out/$(basename "$source").o"; then
    status=1
  fi
done
[ $status -eq 0 ] && echo "the core compiles with em++"
exit $status
