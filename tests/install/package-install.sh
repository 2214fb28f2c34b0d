#!/usr/bin/env bash
# Unpacks the package into a scratch root, runs its maintainer scripts there as dpkg would
# (DPKG_ROOT), and checks the files, the dependencies, the capability of both programs, that
# the service is left disabled, and that a purge removes what the service left.
# Usage: package-install.sh OUT_DIR FILE_LIST
set -uo pipefail
out=$1 expected=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: giving a file capability needs root"
  exit 77
fi
for tool in setcap getcap dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (Debian packages libcap2-bin, dpkg)"; exit 77; }
done
deb=$(ls "$out"/quorlan_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { echo "FAIL: no package in $out"; exit 1; }
work=$(mktemp -d /tmp/quorlan-deb.XXXXXX)
trap 'rm -rf "$work"' EXIT
root=$work/root control=$work/control
fail() { echo "FAIL: $*"; exit 1; }

dpkg-deb -x "$deb" "$root" && dpkg-deb -e "$deb" "$control" || fail "cannot unpack $deb"
(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\./usr/||' | LC_ALL=C sort) >"$work/found"
LC_ALL=C sort "$expected" >"$work/expected"
diff -u "$work/expected" "$work/found" || fail "the package does not hold the expected files under /usr"
grep -qxF 'ExecStart="/usr/bin/quorlan-monitor" --config /etc/quorlan/trov.ini --history %S/quorlan/history.sqlite' \
  "$root/usr/lib/systemd/system/quorlan-monitor.service" || fail "the unit does not start /usr/bin/quorlan-monitor"

# dpkg-shlibdeps' names beside the two typed by hand.
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libcap2-bin qt6-qpa-plugins libc6 libqt6widgets6 libsqlite3-0 zlib1g; do
  grep -qE "(^|, )$needed[0-9.]*( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

maint() {  # runs a maintainer script against the scratch root
  DPKG_ROOT=$root DPKG_MAINTSCRIPT_PACKAGE=quorlan DPKG_MAINTSCRIPT_NAME=$1 sh "$control/$1" "${@:2}"
}
maint postinst configure >"$work/postinst.out" 2>&1 || { cat "$work/postinst.out"; fail "postinst configure failed"; }
cat "$work/postinst.out"
for program in quorlan quorlan-monitor; do
  caps=$(getcap "$root/usr/bin/$program")
  [ "$caps" = "$root/usr/bin/$program cap_net_raw=ep" ] || fail "$program carries '$caps', not cap_net_raw=ep"
  grep -qF "gave /usr/bin/$program the capability cap_net_raw+ep" "$work/postinst.out" ||
    fail "postinst did not say that it gave $program the capability"
done
[ ! -e "$root/etc/systemd/system/multi-user.target.wants/quorlan-monitor.service" ] ||
  fail "postinst enabled the service"

# A file system that refuses the capability: the install goes on and says what to do.
mkdir -p "$work/failing" && printf '#!/bin/sh\necho "Operation not supported" >&2\nexit 1\n' >"$work/failing/setcap"
chmod +x "$work/failing/setcap"
PATH=$work/failing:$PATH maint postinst configure >"$work/refused.out" 2>&1 ||
  { cat "$work/refused.out"; fail "postinst failed where setcap was refused"; }
grep -qF "setcap cap_net_raw+ep /usr/bin/quorlan-monitor failed" "$work/refused.out" ||
  { cat "$work/refused.out"; fail "postinst did not say that setcap failed"; }

# What a user's enable and the service's runs leave, then a remove and a purge.
mkdir -p "$root/etc/systemd/system/multi-user.target.wants" "$root/var/lib/private/quorlan" "$root/etc/quorlan"
ln -s /usr/lib/systemd/system/quorlan-monitor.service "$root/etc/systemd/system/multi-user.target.wants/"
ln -s private/quorlan "$root/var/lib/quorlan"
touch "$root/var/lib/private/quorlan/history.sqlite" "$root/etc/quorlan/trov.ini"
maint prerm remove || fail "prerm remove failed"
maint postrm remove || fail "postrm remove failed"
[ -e "$root/var/lib/private/quorlan/history.sqlite" ] || fail "a remove (not a purge) dropped the service's history"
maint postrm purge >"$work/postrm.out" 2>&1 || { cat "$work/postrm.out"; fail "postrm purge failed"; }
cat "$work/postrm.out"
for gone in etc/systemd/system/multi-user.target.wants/quorlan-monitor.service var/lib/quorlan var/lib/private/quorlan; do
  [ ! -e "$root/$gone" ] && [ ! -L "$root/$gone" ] || fail "the purge left /$gone"
done
[ -f "$root/etc/quorlan/trov.ini" ] || fail "the purge removed the user's /etc/quorlan"
echo "unpacked $(wc -l <"$work/found") files; both programs carry cap_net_raw=ep; the purge cleaned up"
