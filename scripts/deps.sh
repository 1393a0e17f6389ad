#!/usr/bin/env bash
# Installs the Debian packages Pelloro Zorvia needs, and only those that are missing.
#   scripts/deps.sh            build + runtime set
#   scripts/deps.sh --test     also the set the test suite needs (servers, keyring, X tools)
#   scripts/deps.sh --headless also what scripts/run.sh needs without a display (Xvfb, openbox)
# A machine that already has everything is left alone (dpkg-query only, no apt-get).
set -euo pipefail

BUILD_PKGS=(cmake g++ pkg-config ninja-build qt6-base-dev libqt6sql6-sqlite qt6-pdf-dev
            qcoro-qt6-dev libmpv-dev libsmbclient-dev qtkeychain-qt6-dev nlohmann-json3-dev
            ffmpeg fonts-wqy-microhei fonts-roboto)
# Never add dbus-x11: with it a Qt app autolaunches a dbus-daemon that outlives it.
TEST_PKGS=(gnome-keyring dbus xvfb openbox xdotool imagemagick espeak-ng samba smbclient
           apache2 apache2-utils poppler-utils mupdf-tools netcat-openbsd curl python3)
HEADLESS_PKGS=(xvfb openbox)

want=("${BUILD_PKGS[@]}")
for arg in "$@"; do
    case "$arg" in
        --test) want+=("${TEST_PKGS[@]}") ;;
        --headless) want+=("${HEADLESS_PKGS[@]}") ;;
        -h|--help) sed -n '2,6p' "$0"; exit 0 ;;
        *) echo "deps.sh: unknown argument: $arg" >&2; exit 2 ;;
    esac
done

# Prints the wanted packages that are not installed (one dpkg-query call for all of them).
not_installed() {
    local installed
    installed=" $(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "$@" 2>/dev/null |
                  awk '$1 == "installed" { print $2 }' | tr '\n' ' ') "
    local pkg seen=" "
    for pkg in "$@"; do
        [[ "$installed" == *" $pkg "* || "$seen" == *" $pkg "* ]] && continue
        seen+="$pkg "
        printf '%s\n' "$pkg"
    done
}

mapfile -t missing < <(not_installed "${want[@]}")

if ((${#missing[@]} == 0)); then
    exit 0
fi

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "deps.sh: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    SUDO=(sudo)
fi

echo "deps.sh: installing ${missing[*]}"
APT_OPTS=(-y -q --no-install-recommends -o DPkg::Lock::Timeout=600)
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=600 update
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install "${APT_OPTS[@]}" "${missing[@]}"

# Fail loudly if something still is not there (e.g. a name that does not exist any more).
mapfile -t still < <(not_installed "${missing[@]}")
if ((${#still[@]})); then
    echo "deps.sh: still missing after apt-get: ${still[*]}" >&2
    exit 1
fi
