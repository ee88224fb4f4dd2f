#!/usr/bin/env bash
# Package round trip as a user makes it, without touching the user's own
# packages: build the tarball, then in a fresh HOME with a throw-away package
# prefix and package lists run pkg_roundtrip.m (install, load, help, calls,
# agreement with kalvex-cli, pkg test, uninstall).
#
#   pkg_roundtrip.sh OCTAVE_CLI OCTAVE_PKG_SCRIPT KALVEX_CLI CASEFILE WORKDIR
set -euo pipefail
octave=$1
make_pkg=$2
cli=$3
casefile=$4
work=$5
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

rm -rf "$work"
mkdir -p "$work/home" "$work/dist" "$work/run" "$work/lists"
tarball=$("$make_pkg" "$work/dist" | tail -n 1)

cd "$work/run"
HOME=$work/home "$octave" --no-gui --norc --no-history --silent \
  --eval "addpath ('$here'); pkg_roundtrip ('$tarball', '$work/prefix', '$work/lists', '$cli', '$casefile', '$work/agreement')"
