#!/bin/sh
# Installs the Python package into a virtual environment under the build
# tree, offline, from Debian's packages alone:
#
#   python_install.sh PYTHON VENV SOURCE_ROOT STAGING
#
# The package folder is copied to STAGING first (LICENSE, a link to the
# repository's, as a file); the copy reads the module's sources from
# SOURCE_ROOT.
set -eu
python=$1 venv=$2 root=$3 staging=$4

if [ ! -x "$venv/bin/python" ]; then
  "$python" -m venv --system-site-packages "$venv"
fi
rm -rf "$staging"
mkdir -p "$staging"
(cd "$root/python" && tar chf - --exclude=./build --exclude='./*.egg-info' --exclude=__pycache__ .) |
  (cd "$staging" && tar xf -)
KALVEX_SOURCE_ROOT=$root KALVEX_BUILD_JOBS=${KALVEX_BUILD_JOBS:-4} \
  "$venv/bin/pip" install --no-build-isolation --no-index --no-deps --force-reinstall --quiet "$staging"
cd /
"$venv/bin/python" -c "import kalvex; print('kalvex', kalvex.__version__, 'installed in $venv')"
