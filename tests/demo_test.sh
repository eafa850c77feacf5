#!/bin/sh
# make demo's script, driven as the README's example answers it: it works on a
# copy of the demo BBS and lists each node's event lines before and after.
set -e
bin=$1
repo=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tidewarden-demo-test-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
before=$(cd "$repo/demo/bbs" && cat */pcboard.dat | cksum)

printf 'C\rPCB\r4\rA\r Y\r04:00\rY\r5\rY\r10\rN\r' |
    TMPDIR=$scratch "$repo/scripts/run-demo" "$bin" >"$scratch/out" 2>&1 || {
    cat "$scratch/out"
    echo "demo_test: the demo failed" >&2
    exit 1
}
for row in \
    '  PCB    -1 23:30 15 -1 0 20        -1 04:00 5 -1 0 10' \
    '  PCB2   -1 01:45 2 0 -1 3          -1 04:00 5 -1 0 10' \
    '  PCB3   0 12:00 0 0 0 0            -1 04:00 5 -1 0 10' \
    '  PCB4   -1 06:15 30 -1 -1 45       -1 04:00 5 -1 0 10'; do
    grep -qxF "$row" "$scratch/out" || {
        cat "$scratch/out"
        echo "demo_test: no row '$row'" >&2
        exit 1
    }
done
[ "$(cd "$repo/demo/bbs" && cat */pcboard.dat | cksum)" = "$before" ] || {
    echo "demo_test: the repository's demo BBS changed" >&2
    exit 1
}
echo "demo_test: the demo changed every node and listed it"
