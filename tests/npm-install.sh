#!/bin/sh
# Installs the page tests' npm packages from tests/page/package-lock.json,
# but only when they are missing or were installed from another lock file,
# so that a second test run needs no registry. A copy of the lock file kept
# in node_modules records what was installed.
#   tests/npm-install.sh        (from anywhere)
set -eu
cd "$(dirname "$0")/page"
installed=node_modules/.pellax-installed-lock.json
if [ -f "$installed" ] && cmp -s package-lock.json "$installed" &&
   npm ls --depth=0 >/dev/null 2>&1; then
    exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
cp package-lock.json "$installed"
