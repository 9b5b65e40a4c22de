#!/usr/bin/env bash
# Makes the build's package in a scratch folder, unpacks it as a user would and
# converts with the tool found inside. The Debian package must also pass
# lintian without an error, a warning or a hardening tag.
#
#   tests/package_test.sh BUILD deb
#   tests/package_test.sh BUILD zip [COMMAND THAT RUNS zorbel.exe, e.g. wine]
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/.." && pwd)
kind=$2
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cd "$scratch"
cpack --config "$build/CPackConfig.cmake" -B "$scratch/made" >/dev/null

converts() {
  printf '1 -2 300 end\n' | "$@" .out.bin /s2 >/dev/null
  [[ $(od -An -t x1 -v out.bin | tr -d ' \n') == 0100feff2c01 ]]
}

case $kind in
deb)
  package=(made/zorbel_*_*.deb)
  [[ -f ${package[0]} ]]
  if ! command -v lintian >/dev/null; then
    echo "lintian is needed (Debian package lintian)" >&2
    exit 1
  fi
  # Informational and pedantic tags are shown but do not fail, except those
  # of hardening and of an override that no longer meets its tag; as root
  # lintian says that it would rather not be, which is no finding.
  status=0
  found=$(lintian -I --pedantic --fail-on error,warning "${package[0]}" 2>&1) || status=$?
  grep -v 'root privileges' <<<"$found" || true
  ((status == 0))
  if grep -E ': (hardening-|unused-override|mismatched-override)' <<<"$found" >/dev/null; then
    echo "lintian finds the binary unhardened" >&2
    exit 1
  fi
  dpkg-deb -x "${package[0]}" root
  # The override of the fortify tag holds only while the binary does call
  # checked functions (beside the stack protector's): those named *_chk, and
  # the checked open, __open_2.
  checked=$(readelf --dyn-syms --wide root/usr/bin/zorbel |
    grep -oE ' UND __[a-z0-9_]+(_chk(_fail)?|_2)\b' || true)
  if ! grep -q __stack_chk_fail <<<"$checked" || ! grep -qv __stack_chk_fail <<<"$checked"; then
    echo "the binary lacks the stack protector's or the fortified functions: $checked" >&2
    exit 1
  fi
  [[ -f root/usr/share/doc/zorbel/copyright && -f root/usr/share/doc/zorbel/changelog.gz ]]
  gzip -dc root/usr/share/man/man1/zorbel.1.gz | grep -q '^\.TH ZORBEL 1'
  bash "$source/tests/completion_test.sh" root/usr/share/bash-completion/completions/zorbel >/dev/null
  converts root/usr/bin/zorbel
  ;;
zip)
  package=(made/zorbel-*-windows-x86_64.zip)
  [[ -f ${package[0]} ]]
  python3 -m zipfile -e "${package[0]}" root
  folder=(root/zorbel-*-windows-x86_64)
  [[ -f ${folder[0]}/README.md && -f ${folder[0]}/LICENSE ]]
  converts "$@" "${folder[0]}/zorbel.exe"
  ;;
esac
echo "ok: $kind"
