#!/bin/sh
# install-deps in a root of the test's own, with an apt-get and a dpkg-query of
# the test's: an install killed part-way, then run again, and one stopped by
# Ctrl-C. Each ends with the machine's boot links as before but for the
# servers the tests start, which stay disabled; no policy file of its own
# stays; and what it added is noted for the clean-up.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "install-deps installs as root only: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# The fakes: every package missing until apt-get has installed; the install
# enables Samba's servers and a boot step of another package's, asks the
# policy file about two services, and is then interrupted as FAKE_INTERRUPT says.
mkdir -p "$work/bin"
cat > "$work/bin/dpkg-query" <<'FAKE'
#!/bin/sh
root=$TIDEWARDEN_DEPS_ROOT
case "$*" in
    *Status*) [ -e "$root/installed" ] && echo "install ok installed" || echo "unknown ok not-installed" ;;
    *) cat "$root/packages" ;;
esac
FAKE
cat > "$work/bin/apt-get" <<'FAKE'
#!/bin/sh
root=$TIDEWARDEN_DEPS_ROOT
[ "$1" = install ] || exit 0
ln -s /lib/systemd/system/smbd.service "$root/etc/systemd/system/multi-user.target.wants/smbd.service"
ln -s /lib/systemd/system/samba-ad-dc.service "$root/etc/systemd/system/multi-user.target.wants/samba-ad-dc.service"
ln -s ../init.d/nmbd "$root/etc/rc2.d/S01nmbd"
ln -s ../init.d/procps "$root/etc/rcS.d/S01procps"
printf 'base-files\nlibfoo\nsamba\nsmbclient\n' > "$root/packages"
touch "$root/installed"
"$root/usr/sbin/policy-rc.d" smbd start; echo "smbd $?" > "$root/policy-answers"
"$root/usr/sbin/policy-rc.d" ssh restart; echo "ssh $?" >> "$root/policy-answers"
case "$FAKE_INTERRUPT" in
    kill) kill -KILL "$PPID"; sleep 1 ;;
    int) kill -INT "$PPID"; exit 130 ;;
esac
FAKE
chmod 755 "$work/bin/dpkg-query" "$work/bin/apt-get"

new_root() {
    root=$work/root-$1
    mkdir -p "$root/usr/sbin" "$root/etc/systemd/system/multi-user.target.wants" "$root/etc/rc2.d" "$root/etc/rcS.d"
    ln -s /lib/systemd/system/ssh.service "$root/etc/systemd/system/multi-user.target.wants/ssh.service"
    printf 'base-files\n' > "$root/packages"
}
install_deps() { TIDEWARDEN_DEPS_ROOT=$root PATH="$work/bin:$PATH" sh "$here/install-deps" programs >/dev/null 2>&1; }
as_before_but_the_servers() {
    [ "$(cat "$root/policy-answers")" = "$(printf 'smbd 101\nssh 0')" ] ||
        fail "$1: the policy file kept other services from starting, or let smbd: $(cat "$root/policy-answers")"
    [ ! -e "$root/usr/sbin/policy-rc.d" ] || fail "$1: the policy file stayed"
    links=$("$here/boot-services" list "$root/")
    [ "$links" = "$(printf '/etc/rcS.d/S01procps\n/etc/systemd/system/multi-user.target.wants/ssh.service')" ] ||
        fail "$1: the boot links are $links"
    [ -L "$root/etc/rc2.d/K01nmbd" ] || fail "$1: nmbd's start link did not become a stop link"
    [ ! -e "$root/var/lib/tidewarden-deps/boot-links-before" ] && [ ! -e "$root/var/lib/tidewarden-deps/packages-before" ] ||
        fail "$1: a record of the install stayed"
    [ "$(cat "$root/var/lib/tidewarden-deps/added-packages")" = "$(printf 'libfoo\nsamba\nsmbclient')" ] ||
        fail "$1: the added packages noted are $(cat "$root/var/lib/tidewarden-deps/added-packages")"
}

new_root killed
FAKE_INTERRUPT=kill install_deps && fail "the killed install went on"
[ -e "$root/usr/sbin/policy-rc.d" ] || fail "the kill came before the policy file: no test"
FAKE_INTERRUPT="" install_deps || fail "the run after the killed one failed"
as_before_but_the_servers "killed, then run again"

new_root stopped
FAKE_INTERRUPT=int install_deps && fail "the stopped install went on"
as_before_but_the_servers "stopped by Ctrl-C"
echo "install-deps: interrupted and run again, the machine as before but for the tests' servers"
