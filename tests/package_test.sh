#!/usr/bin/env bash
# Makes the build's packages in a scratch folder, unpacks or installs them as a
# user would and converts with the tool found inside. The Debian package must
# also pass lintian, and the RPM rpmlint, without an error, a warning or a
# hardening tag; SHA256SUMS beside them must check them all.
#
#   tests/package_test.sh BUILD linux      # the .deb and the RPM
#   tests/package_test.sh BUILD tgz [EMULATOR, e.g. qemu-aarch64]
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

# Every package made is listed once in SHA256SUMS, and each sum holds; the
# packages are given as patterns of names in made/.
check_sums() {
  (cd made && sha256sum --check --strict --quiet SHA256SUMS)
  local listed made_here
  listed=$(awk '{print $2}' made/SHA256SUMS | sort)
  # shellcheck disable=SC2068 # the patterns are expanded in made/
  made_here=$(cd made && printf '%s\n' $@ | sort)
  if [[ $listed != "$made_here" ]]; then
    echo "SHA256SUMS lists [$listed], not the packages made: [$made_here]" >&2
    exit 1
  fi
}

# The three completions, each driven through its own shell.
check_completions() {
  local bash_file=$1 zsh_folder=$2 fish_folder=$3
  bash "$source/tests/completion_test.sh" "$bash_file" >/dev/null
  python3 "$source/tests/shell_completion_test.py" zsh "$zsh_folder" >/dev/null
  python3 "$source/tests/shell_completion_test.py" fish "$fish_folder" >/dev/null
}

# The files of a package, as paths from the root, folders left out.
deb_files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {sub(/^\./, "", $6); print $6}' | sort; }

case $kind in
linux)
  deb=(made/zorbel_*_*.deb)
  rpm=(made/zorbel-*.rpm)
  [[ -f ${deb[0]} && -f ${rpm[0]} ]]
  check_sums 'zorbel_*_*.deb' 'zorbel-*.rpm'
  for tool in lintian rpmlint rpm; do
    if ! command -v "$tool" >/dev/null; then
      echo "$tool is needed (Debian package $tool)" >&2
      exit 1
    fi
  done

  # Informational and pedantic tags are shown but do not fail, except those
  # of hardening and of an override that no longer meets its tag; as root
  # lintian says that it would rather not be, which is no finding.
  status=0
  found=$(lintian -I --pedantic --fail-on error,warning "${deb[0]}" 2>&1) || status=$?
  grep -v 'root privileges' <<<"$found" || true
  ((status == 0))
  if grep -E ': (hardening-|unused-override|mismatched-override)' <<<"$found" >/dev/null; then
    echo "lintian finds the binary unhardened" >&2
    exit 1
  fi
  # bash completes zorbel's words only with bash-completion, which bash
  # recommends: the package suggests it.
  [[ $(dpkg-deb -f "${deb[0]}" Suggests) == bash-completion ]]
  dpkg-deb -x "${deb[0]}" root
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
  check_completions root/usr/share/bash-completion/completions/zorbel \
    root/usr/share/zsh/vendor-completions root/usr/share/fish/vendor_completions.d
  converts root/usr/bin/zorbel

  # Each warning that stays has its reason beside its filter in the file.
  status=0
  found=$(rpmlint --config "$source/packaging/rpmlint.toml" --rpmlintrc "$source/packaging/rpmlintrc" \
    "${rpm[0]}" 2>&1) || status=$?
  if ((status != 0)) || ! grep -q ' 0 errors, 0 warnings' <<<"$found"; then
    printf '%s\n' "$found" >&2
    exit 1
  fi
  # The RPM holds the .deb's files, but for Debian's own: zsh's completion
  # where zsh's own installs keep completions, and no lintian override.
  wanted=$(deb_files "${deb[0]}" | grep -v '^/usr/share/lintian/' |
    sed 's|/zsh/vendor-completions/|/zsh/site-functions/|' | sort)
  # rpm -qlp's list, with each entry's mode to leave the folders out.
  got=$(rpm -qp --queryformat '[%{FILEMODES:perms} %{FILENAMES}\n]' "${rpm[0]}" |
    awk '$1 !~ /^d/ {print $2}' | sort)
  if [[ $got != "$wanted" ]]; then
    echo "the RPM holds other files than the .deb:" >&2
    diff <(printf '%s\n' "$wanted") <(printf '%s\n' "$got") >&2 || true
    exit 1
  fi
  # Installed into a root of its own, it runs, and its removal leaves no file.
  # rpm on Debian says first that apt is Debian's way: no finding.
  rpm --root "$scratch/rpmroot" --initdb
  rpm --root "$scratch/rpmroot" -i --nodeps "${rpm[0]}" 2>&1 | grep -v -e '^rpm: ' || true
  rpm --root "$scratch/rpmroot" -q zorbel >/dev/null
  rpm --root "$scratch/rpmroot" -V --nodeps zorbel
  converts "$scratch/rpmroot/usr/bin/zorbel"
  check_completions "$scratch/rpmroot/usr/share/bash-completion/completions/zorbel" \
    "$scratch/rpmroot/usr/share/zsh/site-functions" "$scratch/rpmroot/usr/share/fish/vendor_completions.d"
  rpm --root "$scratch/rpmroot" -e zorbel
  left=$(find "$scratch/rpmroot/usr" -type f)
  if [[ -n $left ]]; then
    echo "the RPM's removal leaves: $left" >&2
    exit 1
  fi
  ;;
tgz)
  package=(made/zorbel-*-linux.tar.gz)
  [[ -f ${package[0]} ]]
  check_sums 'zorbel-*-linux.tar.gz'
  mkdir root
  tar -xzf "${package[0]}" -C root
  folder=(root/zorbel-*-linux)
  [[ ${folder[0]} == "root/$(basename "${package[0]}" .tar.gz)" ]]
  cd "${folder[0]}"
  [[ -f README.md && -f LICENSE && -f share/doc/zorbel/changelog.gz ]]
  gzip -dc share/man/man1/zorbel.1.gz | grep -q '^\.TH ZORBEL 1'
  check_completions share/bash-completion/completions/zorbel share/zsh/site-functions \
    share/fish/vendor_completions.d
  description=$(file -b bin/zorbel)
  if [[ $description != *"statically linked"* ]]; then
    echo "the tool is not linked statically: $description" >&2
    exit 1
  fi
  printf '7 end 8\n' >in.txt
  if (($# > 0)); then
    # No sysroot: a library that the tool needed would not be found.
    env -u QEMU_LD_PREFIX "$@" bin/zorbel .file.bin ,in.txt /s2
    converts env -u QEMU_LD_PREFIX "$@" bin/zorbel
  else
    # A root that holds nothing but the tarball's files: no loader, no
    # library, no /dev.
    if (($(id -u) == 0)); then
      jail=(chroot .)
    else
      jail=(unshare --map-root-user chroot .)
    fi
    "${jail[@]}" /bin/zorbel ./file.bin ,/in.txt /s2
    converts "${jail[@]}" /bin/zorbel
  fi
  [[ $(od -An -t x1 -v file.bin | tr -d ' \n') == 070000000800 ]]
  ;;
zip)
  package=(made/zorbel-*-windows-x86_64.zip)
  [[ -f ${package[0]} ]]
  check_sums 'zorbel-*-windows-x86_64.zip'
  python3 -m zipfile -e "${package[0]}" root
  folder=(root/zorbel-*-windows-x86_64)
  [[ -f ${folder[0]}/README.txt && -f ${folder[0]}/LICENSE ]]
  # The manual as a web page, whole, and the README in Windows' line endings.
  grep -q '<h2>DIAGNOSTICS' "${folder[0]}/zorbel.html"
  grep -q 'Not enough memory to convert' "${folder[0]}/zorbel.html"
  [[ $(head -c 200 "${folder[0]}/README.txt") == *$'\r\n'* ]]
  converts "$@" "${folder[0]}/zorbel.exe"
  ;;
esac
echo "ok: $kind"
