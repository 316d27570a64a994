#!/bin/sh
# Builds the Debian package the Debian way, from a copy of the sources in a
# scratch directory (dpkg-buildpackage -us -uc -b, without the package's own
# run of the test suite), and checks it: lintian, the control fields, the
# dependencies against the libraries the programs need, the file list, an
# install into a scratch root, the installed programs and manual pages, and
# a purge that leaves nothing behind.
#
#   scripts/check-package.sh [BUILD_DIR]     (default: build)
#
# BUILD_DIR holds the dorvale whose version the package must carry.
# Needs dpkg-buildpackage, debhelper, lintian, readelf, man and groff
# (scripts/install-deps.sh installs them); exits 77 (a skipped test) when
# one is missing. Takes a minute or two, needs no network and no root.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)

for tool in dpkg-buildpackage dh lintian dpkg dpkg-deb dpkg-shlibdeps readelf man groff gzip; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/dorvale-package.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM HUP
failures=0

# Reports a failed check and goes on, so that one run shows every fault.
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Checks that the text in $2 holds the fixed string $1.
expect_in() {
  case "$2" in
    *"$1"*) ;;
    *) fail "${3:-text} lacks \"$1\"" ;;
  esac
}

# 1. Build the package from a copy of the sources; dpkg-buildpackage puts
# what it makes beside the copy, in the scratch directory.
sh "$top/scripts/copy-sources.sh" "$work/src"
if ! (cd "$work/src" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" \
      dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1; then
  tail -40 "$work/build.log"
  echo "FAIL: dpkg-buildpackage did not build the package"
  exit 1
fi
set -- "$work"/dorvale_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || { echo "FAIL: expected one dorvale_*.deb, found: $*"; exit 1; }
deb=$1
echo "built $(basename "$deb")"

# The build took the hardening flags: debhelper's own flags reached every
# compile and link.
grep -q -- '-D_FORTIFY_SOURCE=2' "$work/build.log" || fail "the build did not use dpkg-buildflags' CPPFLAGS"
grep -q -- '-Wl,-z,now' "$work/build.log" || fail "the build did not use dpkg-buildflags' LDFLAGS"

# lintian, as pedantic as it goes and overrides shown: no error and no
# warning; the rest is listed. With --fail-on none its status tells only
# whether it could run (a shown override would count for --fail-on).
set -- "$work"/dorvale_*.changes
status=0
lintian -I -E --pedantic --show-overrides --fail-on none "$1" >"$work/lintian.log" 2>&1 || status=$?
grep -v '^running with root privileges' "$work/lintian.log" | sed 's/^/lintian: /'
if [ $status -ne 0 ]; then
  fail "lintian could not check the package (status $status)"
elif grep -q '^[EW]: ' "$work/lintian.log"; then
  fail "lintian reports errors or warnings"
else
  echo "lintian: no errors or warnings"
fi

# 2. Control fields.
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = dorvale ] || fail "Package is '$(field Package)'"
[ "$(field Section)" = hamradio ] || fail "Section is '$(field Section)'"
[ "$(field Priority)" = optional ] || fail "Priority is '$(field Priority)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "Architecture is '$(field Architecture)'"
echo "$(field Maintainer)" | grep -Eq '^[^<>]+ <[^<> ]+@[^<> ]+>$' ||
  fail "Maintainer '$(field Maintainer)' is not 'Name <address>'"
expect_in "PK-232" "$(field Description)" "Description"
program_version=$("$build/dorvale" --version | sed -n '1s/^dorvale //p')
case "$(field Version)" in
  "$program_version"-*) ;;
  *) fail "package version '$(field Version)' is not that of 'dorvale --version' ($program_version)" ;;
esac
changelog_version=$(cd "$top" && dpkg-parsechangelog -S Version)
[ "$(field Version)" = "$changelog_version" ] ||
  fail "package version '$(field Version)' is not debian/changelog's ($changelog_version)"

# 3. Every library the programs link directly must come from a package
# the package depends on.
depends=$(field Depends)
dpkg-deb -x "$deb" "$work/unpacked"
for program in dorvale pk232sim; do
  binary=$work/unpacked/usr/bin/$program
  for soname in $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    owners=$(dpkg -S "*/$soname" 2>/dev/null | sed 's/: \/.*$//' | tr ',' '\n' |
             sed 's/^ *//; s/:.*//' | sort -u)
    [ -n "$owners" ] || { fail "no package holds $soname (needed by $program)"; continue; }
    found=no
    for owner in $owners; do
      case ", $depends," in *", $owner "* | *", $owner,"*) found=yes ;; esac
    done
    [ $found = yes ] || fail "Depends ($depends) lacks the package of $soname ($owners)"
  done
done
case "$depends" in *gtest* | *dorvale*) fail "Depends names a build-time package: $depends" ;; esac

# 4. The file list: the programs, their pages and the documents, nothing
# else, owned by root, with Debian's modes.
dpkg-deb --contents "$deb" >"$work/contents"
awk '$1 !~ /^d/ { print $6 }' "$work/contents" | sort >"$work/files"
cat >"$work/expected" <<'EOF'
./usr/bin/dorvale
./usr/bin/pk232sim
./usr/share/doc/dorvale/README.md
./usr/share/doc/dorvale/changelog.Debian.gz
./usr/share/doc/dorvale/copyright
./usr/share/doc/dorvale/examples/DORV6.DAT
./usr/share/lintian/overrides/dorvale
./usr/share/man/man1/dorvale.1.gz
./usr/share/man/man1/pk232sim.1.gz
EOF
if ! diff -u "$work/expected" "$work/files" >"$work/files.diff"; then
  fail "the package's files differ from the expected list:"
  cat "$work/files.diff"
fi
awk '$2 != "root/root" { print "FAIL: not owned by root: " $6 }
     $1 ~ /^d/ && $1 != "drwxr-xr-x" { print "FAIL: directory mode " $1 ": " $6 }
     $1 ~ /^-/ && $6 ~ /\/bin\// && $1 != "-rwxr-xr-x" { print "FAIL: program mode " $1 ": " $6 }
     $1 ~ /^-/ && $6 !~ /\/bin\// && $1 != "-rw-r--r--" { print "FAIL: file mode " $1 ": " $6 }' \
  "$work/contents" >"$work/modes"
if [ -s "$work/modes" ]; then
  cat "$work/modes"
  failures=$((failures + 1))
fi

# 5. Install into a scratch root with its own, empty package database.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg_root() {
  force=depends
  [ "$(id -u)" -eq 0 ] || force=$force,not-root
  dpkg --root="$root" --log="$work/dpkg.log" --force-"$force" "$@"
}
if ! dpkg_root -i "$deb" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: dpkg -i into a scratch root"
  exit 1
fi
dpkg_root -s dorvale 2>/dev/null | grep -qx 'Status: install ok installed' ||
  fail "dpkg does not list dorvale as installed"
while read -r path; do
  [ -f "$root/${path#./}" ] || fail "not installed: $path"
done <"$work/expected"

# 6. The installed programs run.
installed=$("$root/usr/bin/dorvale" --version) || fail "installed dorvale --version failed"
[ "$installed" = "$("$build/dorvale" --version)" ] ||
  fail "installed dorvale --version says '$installed'"
dorvale_help=$("$root/usr/bin/dorvale" --help) || fail "installed dorvale --help failed"
sim_help=$("$root/usr/bin/pk232sim" --help) || fail "installed pk232sim --help failed"
expect_in "usage: pk232sim" "$sim_help" "pk232sim --help"

# 7. The example data file is the demonstration file with a real port,
# and the README is one for users of the package.
example=$root/usr/share/doc/dorvale/examples/DORV6.DAT
sed 's|@PORT@|/dev/ttyUSB0|' "$top/demo/DORV6.DAT.in" | cmp -s - "$example" ||
  fail "DORV6.DAT is not demo/DORV6.DAT.in with the port /dev/ttyUSB0"
port=$(grep -v '^REM' "$example" | sed -n 4p)
[ "$port" = "/dev/ttyUSB0:9600,N,8,1,CS60000,RB15360" ] ||
  fail "DORV6.DAT's port line is '$port'"
readme=$root/usr/share/doc/dorvale/README.md
if grep -n 'run\.sh' "$readme"; then fail "the installed README tells package users to run a script of the source tree"; fi
expect_in "examples/DORV6.DAT" "$(cat "$readme")" "the installed README"
case "$dorvale_help" in
  *--check*)
    (cd "$work" && "$root/usr/bin/dorvale" --check "$example" >"$work/check.log" 2>&1) ||
      { cat "$work/check.log"; fail "dorvale --check does not read the example data file as intended"; } ;;
esac

# 8. The manual pages: clean for groff, shown by man, and each describes
# every option and variable its program's --help names.
for page in dorvale pk232sim; do
  file=$root/usr/share/man/man1/$page.1.gz
  gzip -t "$file" || { fail "$page.1.gz is not gzip"; continue; }
  warnings=$(gzip -dc "$file" | groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || fail "groff warns about $page.1: $warnings"
  if ! text=$(MANPAGER=cat MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$file" 2>"$work/man.err"); then
    fail "man -l $page.1.gz failed: $(cat "$work/man.err")"
    continue
  fi
  for heading in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" "SEE ALSO"; do
    printf '%s\n' "$text" | grep -qx "$heading" || fail "$page.1 has no $heading section"
  done
  printf '%s\n' "$text" | grep -Eq "^ *$page +- " || fail "$page.1's NAME line does not name $page"
  # Options are looked for in the page's source, where no line break or
  # hyphenation can split them.
  source=$(gzip -dc "$file" | sed 's/\\-/-/g; s/\\f[BIRP]//g')
  if [ $page = dorvale ]; then help=$dorvale_help; else help=$sim_help; fi
  for word in $(printf '%s\n' "$help" | grep -Eo -- '(^|[^a-z-])--?[a-z][a-z-]*|DORVALE_[A-Z_]+' |
                sed 's/^[^-D]*//' | sort -u); do
    printf '%s\n' "$source" | grep -Eq -- "$word([^A-Za-z_-]|\$)" || fail "$page.1 does not describe $word (in its --help)"
  done
done

# 9. A purge leaves no file behind.
dpkg_root -P dorvale >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg -P"; }
left=$(find "$root" -path "$root/var/lib/dpkg" -prune -o -type f -print)
[ -z "$left" ] || fail "files left after the purge: $left"

if [ $failures -ne 0 ]; then
  echo "$failures package check(s) failed"
  exit 1
fi
echo "package checks passed"
