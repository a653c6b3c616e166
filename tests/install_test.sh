#!/usr/bin/env bash
# cmake --install puts every program in bin/ and its manual page in share/man/man1/, and the
# pages format without a warning. The README counts the programs installed, and names among
# those that pick disk N of a set (-d) each one, and among those that change disk N only each
# one that also writes an image.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
for program in imgforge imgstow imgdir imgfetch imgerase imgcheck imgraw imgnew imgattr imgren imgconv; do
  [ -x "$prefix/bin/$program" ] || { echo "missing bin/$program"; status=1; }
  page="$prefix/share/man/man1/$program.1"
  [ -f "$page" ] || { echo "missing share/man/man1/$program.1"; status=1; continue; }
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || { echo "$program.1: $warnings"; status=1; }
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "^SYNOPSIS" || { echo "$program.1 does not format"; status=1; }
done
readme=$(tr '\n' ' ' <"$(dirname "$0")/../README.md" | tr -s ' ')
numbers=(none one two three four five six seven eight nine ten eleven twelve)
installed=$(find "$prefix/bin" -type f | wc -l)
[[ $readme == *"puts the ${numbers[$installed]} programs in"* ]] || { echo "README: not the ${numbers[$installed]} programs installed"; status=1; }
picking=$(grep -o '`-d N`, N counted from 1, picks disk N in [^(]*' <<<"$readme" || true)
changing=$(grep -o -- '- [a-z, ]* change disk N only' <<<"$readme" || true)
for program in $(ls "$prefix/bin"); do
  help=$("$prefix/bin/$program" --help)
  [[ $help == *"  -d N  "* ]] || continue
  [[ $picking == *" $program"[,\ ]* ]] || { echo "README: $program picks disk N too"; status=1; }
  [[ $(head -1 <<<"$help") == *" output.d88" ]] || continue
  [[ $changing == *" $program"[,\ ]* ]] || { echo "README: $program changes disk N only too"; status=1; }
done
usage=$("$prefix/bin/imgstow" || true)
[[ $usage == "usage: imgstow "* ]] || { echo "installed imgstow does not run"; status=1; }
exit $status
