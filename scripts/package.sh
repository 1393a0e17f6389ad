#!/usr/bin/env bash
# Installs what is missing, builds, and makes the Debian package
# build/pelloro-zorvia_<version>_<arch>.deb (CPack: the program, its desktop entry, icons,
# metainfo, manual page, copyright and changelog; dependencies from dpkg-shlibdeps plus ffmpeg
# and the fonts). Then checks it with lintian, which must report no error.
# Install it with: sudo apt-get install ./build/pelloro-zorvia_<version>_<arch>.deb
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build"

bash "$ROOT/scripts/deps.sh" --packaging
bash "$ROOT/scripts/build.sh"

# CPack stages a fresh install of the build under build/_CPack_Packages and packs it; the
# folders it makes there (and so the package's) follow the umask.
umask 022
cpack --config "$BUILD/CPackConfig.cmake" -B "$BUILD"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$BUILD/CPackConfig.cmake")
deb="$BUILD/pelloro-zorvia_${version}_$(dpkg --print-architecture).deb"
[[ -f "$deb" ]] || { echo "package.sh: cpack did not make $deb" >&2; exit 1; }

# lintian exits non-zero on errors (and prints warnings, which do not fail the package).
lintian --fail-on error "$deb"
echo "package.sh: made $deb"
