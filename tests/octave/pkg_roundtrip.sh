#!/usr/bin/env bash
# Package round trip as a user makes it, without touching the user's own
# packages: build the tarball, then in a fresh HOME with a throw-away package
# prefix and package lists run pkg_roundtrip.m (install, describe, load, help,
# news, citation, calls, agreement with kalvex-cli and the CMake build, pkg
# test, demos drawn to PNG files, uninstall).
#
#   pkg_roundtrip.sh OCTAVE_CLI OCTAVE_PKG_SCRIPT KALVEX_CLI CASEFILE WORKDIR REFDIR DEMODIR
#
# REFDIR holds the CMake build of the modules; DEMODIR demo_figures.m.
set -euo pipefail
octave=$1
make_pkg=$2
cli=$3
casefile=$4
work=$5
refdir=$6
demodir=$7
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
version=$(sed -n 's/^#define KALVEX_VERSION "\([0-9]*\.[0-9]*\.[0-9]*\)".*/\1/p' "$root/engine/version.h")

rm -rf "$work"
mkdir -p "$work/home" "$work/dist" "$work/run" "$work/lists"
tarball=$("$make_pkg" "$work/dist" | tail -n 1)

cd "$work/run"
HOME=$work/home "$octave" --no-gui --norc --no-history --silent \
  --eval "addpath ('$here', '$demodir'); pkg_roundtrip ('$tarball', '$version', '$work/prefix', '$work/lists', '$cli', '$casefile', '$work/agreement', '$refdir', '$work/figures')"
