#!/bin/sh
# The package's maintainer as DEBFULLNAME and DEBEMAIL give it, in the control
# fields and in the changelog's trailer, which parses in every case.
set -e
source_folder=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# DEBFULLNAME, DEBEMAIL, the maintainer expected, whether the overrides are installed
check() {
    build=$scratch/build
    rm -rf "$build"
    env -u DEBFULLNAME -u DEBEMAIL ${1:+DEBFULLNAME="$1"} ${2:+DEBEMAIL="$2"} \
        cmake -S "$source_folder" -B "$build" -DTIDEWARDEN_TESTS=OFF >/dev/null
    contact=$(sed -n 's/^set(CPACK_PACKAGE_CONTACT "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
    [ "$contact" = "$3" ] || fail "DEBFULLNAME='$1' DEBEMAIL='$2': the maintainer is '$contact', not '$3'"
    trailer=$(dpkg-parsechangelog -l "$build/doc/changelog" -S Maintainer 2>&1) ||
        fail "DEBFULLNAME='$1' DEBEMAIL='$2': the changelog does not parse: $trailer"
    case $4 in
        overrides) [ "$trailer" = "$3 <>" ] || fail "the trailer without an address is '$trailer'"
                   grep -q 'lintian/overrides' "$build/cmake_install.cmake" || fail "no overrides for '$3'" ;;
        *) [ "$trailer" = "$3" ] || fail "the trailer names '$trailer', the control fields '$3'"
           ! grep -q 'lintian/overrides' "$build/cmake_install.cmake" || fail "overrides installed for '$3'" ;;
    esac
}

check "" "" "The Tidewarden developers" overrides
check "Ada Sysop" "ada@example.org" "Ada Sysop <ada@example.org>"
check "" "Bo Ops <bo@example.org>" "Bo Ops <bo@example.org>"
check "Ada Sysop" "Bo Ops <bo@example.org>" "Ada Sysop <bo@example.org>"
check "Ada Sysop" "" "The Tidewarden developers" overrides
check "Ada Sysop" "not an address" "The Tidewarden developers" overrides
echo "package maintainer: as DEBFULLNAME and DEBEMAIL name it"
