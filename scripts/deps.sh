#!/usr/bin/env bash
# Installs the Debian packages Pelloro Zorvia needs, and only those that are missing.
#   scripts/deps.sh                 build + runtime set
#   scripts/deps.sh --test          also the set the test suite needs (servers, keyring, X tools)
#   scripts/deps.sh --headless      also what scripts/run.sh needs without a display (Xvfb, openbox)
#   scripts/deps.sh --packaging     also what scripts/package.sh needs to make and check the .deb
#                                   (--test includes it: the tests build the package)
#   scripts/deps.sh --list-missing  print the missing packages, one per line, and install nothing
#                                   (alias --dry-run)
#   scripts/deps.sh --packages P... check (and install) exactly these packages instead of the sets
# A machine that already has everything is left alone (dpkg-query only, no apt, no output).
# A package counts as present only when dpkg reports it fully installed ("install ok installed",
# or "hold ok installed"): never installed, unknown to dpkg, removed with its configuration
# left, unpacked or half-configured all count as missing.
# Runs as root, or as a user with sudo (only the install steps use it). Exit code: 0 when
# everything is there (or listed), 1 when something could not be installed, 2 on bad arguments.
set -euo pipefail

BUILD_PKGS=(cmake g++ pkg-config ninja-build qt6-base-dev libqt6sql6-sqlite qt6-pdf-dev
            qcoro-qt6-dev libmpv-dev libsmbclient-dev qtkeychain-qt6-dev nlohmann-json3-dev
            libpoppler-qt6-dev libpoppler-private-dev libjpeg-dev libxcb1-dev ffmpeg fonts-wqy-microhei
            fonts-roboto fonts-symbola
            librsvg2-bin ca-certificates)
# ca-certificates: only recommended by the TLS libraries, but without it no HTTPS WebDAV
# server's certificate can be checked.
# Never add dbus-x11: with it a Qt app autolaunches a dbus-daemon that outlives it.
TEST_PKGS=(gnome-keyring dbus xvfb openbox xdotool imagemagick espeak-ng samba smbclient
           apache2 apache2-utils poppler-utils mupdf-tools netcat-openbsd curl python3 qpdf sox
           desktop-file-utils clang-14 libfuzzer-14-dev)
# dbus: run.sh starts the app in a private session bus, as on a desktop.
HEADLESS_PKGS=(xvfb openbox dbus)
# dpkg-dev: dpkg-shlibdeps (the package's library dependencies); file: how CPack finds the
# programs among the files; appstream: the metainfo's validator; man-db: the manual page's check.
PACKAGE_PKGS=(dpkg-dev file lintian appstream man-db)

want=("${BUILD_PKGS[@]}")
list_only=0
explicit=0
while (($#)); do
    case "$1" in
        --test) want+=("${TEST_PKGS[@]}" "${PACKAGE_PKGS[@]}") ;;
        --headless) want+=("${HEADLESS_PKGS[@]}") ;;
        --packaging) want+=("${PACKAGE_PKGS[@]}") ;;
        --list-missing|--dry-run) list_only=1 ;;
        --packages)
            shift
            ((explicit)) || want=()
            explicit=1
            while (($#)) && [[ "$1" != --* ]]; do want+=("$1"); shift; done
            continue ;;
        -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "deps.sh: unknown argument: $1" >&2; exit 2 ;;
    esac
    shift
done
((${#want[@]})) || exit 0

# root's tools (dpkg needs ldconfig and start-stop-daemon) are missing from PATH after a plain
# `su`, and apt then fails half-way.
case ":$PATH:" in *:/usr/sbin:*) ;; *) PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin" ;; esac

# Prints the wanted packages that are not fully installed, in the order asked, each once.
# dpkg-query exits 1 when any name is unknown to it; that is an answer here, not a failure.
not_installed() {
    local status
    status=$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null || true)
    local -A ok=()
    local name rest
    while read -r name rest; do
        case "$rest" in
            "install ok installed"|"hold ok installed") ok["$name"]=1 ;;
        esac
    done <<<"$status"
    local pkg
    local -A seen=()
    for pkg in "$@"; do
        [[ -n "${ok[$pkg]-}" || -n "${seen[$pkg]-}" ]] && continue
        seen["$pkg"]=1
        printf '%s\n' "$pkg"
    done
    return 0
}

# Of the given names, those apt has nothing to install for (a typo, a package gone from the
# release, or package lists that were never downloaded). One apt-cache call for all names.
unknown_to_apt() {
    local -A installable=()
    local name
    while read -r name; do
        [[ -n "$name" ]] && installable["$name"]=1
    done < <(LC_ALL=C apt-cache policy "$@" 2>/dev/null |
             awk '/^[^ ].*:$/ { name = substr($0, 1, length($0) - 1) }
                  /^  Candidate: / && $2 != "(none)" { print name }')
    for name in "$@"; do
        [[ -n "${installable[$name]-}" ]] || printf '%s\n' "$name"
    done
    return 0
}

missing_list=$(not_installed "${want[@]}")
missing=()
[[ -z "$missing_list" ]] || mapfile -t missing <<<"$missing_list"

if ((list_only)); then
    ((${#missing[@]} == 0)) || printf '%s\n' "${missing[@]}"
    exit 0
fi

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
# A package left half-configured or unpacked by an interrupted install is finished first;
# apt-get install alone would call it "already the newest version" and leave it so.
if ! "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive dpkg --configure -a; then
    echo "deps.sh: dpkg --configure -a failed; trying apt-get anyway" >&2
fi
if ! "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=600 update; then
    echo "deps.sh: apt-get update failed; trying to install from the package lists already here" >&2
fi
if ! "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install "${APT_OPTS[@]}" "${missing[@]}"; then
    echo "deps.sh: apt-get could not install: ${missing[*]}" >&2
    unknown=$(unknown_to_apt "${missing[@]}")
    [[ -z "$unknown" ]] || echo "deps.sh: apt has no package to install for: ${unknown//$'\n'/ }" >&2
    exit 1
fi

# Fail loudly if something still is not there (e.g. a name that does not exist any more).
still_list=$(not_installed "${missing[@]}")
if [[ -n "$still_list" ]]; then
    echo "deps.sh: still missing after apt-get: ${still_list//$'\n'/ }" >&2
    exit 1
fi
echo "deps.sh: installed ${missing[*]}"
