#!/bin/sh
# A root of the test's own: what was enabled before an install stays enabled,
# what the install enabled (systemd and SysV links alike) goes.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

wants=$root/etc/systemd/system/multi-user.target.wants
mkdir -p "$wants" "$root/etc/rc2.d" "$root/etc/rc3.d"
ln -s /lib/systemd/system/ssh.service "$wants/ssh.service"
ln -s ../init.d/ssh "$root/etc/rc2.d/S01ssh"
"$here/boot-services" list "$root" > "$root/before"

# The install: Samba's package enables smbd and nmbd both ways.
ln -s /lib/systemd/system/smbd.service "$wants/smbd.service"
ln -s /lib/systemd/system/nmbd.service "$wants/nmbd.service"
ln -s ../init.d/smbd "$root/etc/rc2.d/S01smbd"
ln -s ../init.d/smbd "$root/etc/rc3.d/S01smbd"
"$here/boot-services" disable-new "$root" "$root/before" 2>/dev/null

[ -L "$wants/ssh.service" ] || fail "ssh, enabled before, was disabled"
[ -L "$root/etc/rc2.d/S01ssh" ] || fail "ssh's SysV link, there before, went"
[ ! -e "$wants/smbd.service" ] && [ ! -L "$wants/smbd.service" ] || fail "smbd stays enabled"
[ ! -L "$wants/nmbd.service" ] || fail "nmbd stays enabled"
[ ! -L "$root/etc/rc2.d/S01smbd" ] && [ -L "$root/etc/rc2.d/K01smbd" ] || fail "smbd starts in runlevel 2"
[ ! -L "$root/etc/rc3.d/S01smbd" ] || fail "smbd starts in runlevel 3"
[ "$("$here/boot-services" list "$root")" = "$(cat "$root/before")" ] || fail "the boot links differ from before"
echo "boot services: as before the install"
