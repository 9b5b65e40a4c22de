#!/usr/bin/env bash
# Renders a manual page the ways a reader's system does and fails on any
# warning, so that a broken macro or escape never reaches an installed page.
#
#   docs/check_man.sh docs/zorbel.1
#
# groff is required (installed here when missing and we may); man(1) is used
# too where it exists, since it renders for the terminal with its own setup.
set -u

if [ "$#" -ne 1 ]; then
  echo "usage: $0 PAGE" >&2
  exit 2
fi
page=$1
if [ ! -r "$page" ] || [ -d "$page" ]; then
  echo "$0: cannot read the page $page" >&2
  exit 2
fi

install_groff() {
  if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null 2>&1; then
    return 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # A fresh machine may not have the package lists yet.
  apt-get install -y -q groff-base >/dev/null 2>&1 ||
    { apt-get update -q >/dev/null 2>&1 && apt-get install -y -q groff-base >/dev/null 2>&1; }
}

if ! command -v groff >/dev/null 2>&1; then
  if ! install_groff || ! command -v groff >/dev/null 2>&1; then
    echo "$0: groff is needed (Debian package groff-base)" >&2
    exit 2
  fi
fi

# A locale that the system lacks would itself print warnings.
if locale -a 2>/dev/null | grep -qix 'c\.utf-\?8'; then
  export LC_ALL=C.UTF-8
else
  export LC_ALL=C
fi

failed=0

# Runs one renderer; anything it prints, or a failure, counts against the page.
check() {
  local what=$1
  shift
  local output status
  output=$("$@" 2>&1)
  status=$?
  if [ "$status" -ne 0 ] || [ -n "$output" ]; then
    echo "FAIL: $what (status $status)"
    [ -n "$output" ] && printf '%s\n' "$output" | sed 's/^/  /'
    failed=1
  else
    echo "ok: $what"
  fi
}

# The typesetter's device and the terminal's differ in glyphs and line length, so
# either can warn where the other does not.
check "groff -man -ww -z" groff -man -ww -z "$page"
check "groff -man -ww -z -Tutf8" groff -man -ww -z -Tutf8 "$page"

if command -v man >/dev/null 2>&1; then
  # man prints the page itself on standard output: only its warnings matter.
  # shellcheck disable=SC2016 # the page name is expanded by the inner shell
  check "man --warnings -l" env MANWIDTH=80 MANPAGER=cat PAGER=cat MAN_DISABLE_SECCOMP=1 \
    sh -c 'man --warnings=w -l "$1" >/dev/null' sh "$page"
else
  echo "skipped: man (not installed)"
fi

exit "$failed"
