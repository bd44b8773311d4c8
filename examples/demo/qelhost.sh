#!/bin/sh
# qelhost as the demonstration runs it: the command echoed first as
# "$ qelhost WORDS" (the root written as $ROOT, a word the shell would split
# or read otherwise in single quotes), then run with --check-left; the exit
# status is qelhost's. QELHOST names the program, DEMO_ROOT the root.
set -u

# One word as a shell reads it back.
shell_word() {
  w=$1
  root=
  case $w in
    "$DEMO_ROOT"*) root='$ROOT'; w=${w#"$DEMO_ROOT"} ;;
  esac
  case $w in
    *[!A-Za-z0-9_./:=,+@%-]*) w="'$(printf '%s' "$w" | sed "s/'/'\\\\''/g")'" ;;
    '') [ -n "$root" ] || w="''" ;;
  esac
  printf ' %s%s' "$root" "$w"
}

printf '$ qelhost'
for word in --check-left "$@"; do
  shell_word "$word"
done
printf '\n'
exec "$QELHOST" --check-left "$@"
