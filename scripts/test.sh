#!/usr/bin/env bash
# Installs the test packages, builds, starts the real test servers (Samba on 127.0.0.1:445,
# Apache WebDAV on a free loopback port, a D-Bus session with an unlocked gnome-keyring) in a
# private per-run folder, runs ctest against them, stops them, and scans the test output for
# leaked test credentials. Extra arguments go to ctest (e.g. scripts/test.sh -R Smb).
# Exit code: ctest's; non-zero also when a server did not start or a secret leaked.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [[ $(id -u) -ne 0 ]]; then
    # smbd on port 445, useradd and the www-data owned folders need root.
    command -v sudo >/dev/null || { echo "test.sh: must run as root (or with sudo available)" >&2; exit 1; }
    exec sudo -E bash "$ROOT/scripts/test.sh" "$@"
fi
cd "$ROOT"
umask 022
# A root shell from a plain `su` lacks the sbin folders (useradd, and dpkg's own helpers).
case ":$PATH:" in *:/usr/sbin:*) ;; *) PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin" ;; esac
export PATH

# Started through sudo by a user: the build folder in that user's tree stays theirs, so their
# own scripts/build.sh or run.sh can write it afterwards.
AS_INVOKER=()
if [[ -n "${SUDO_USER-}" && "${SUDO_UID-0}" != 0 ]]; then
    AS_INVOKER=(runuser -u "$SUDO_USER" --)
fi
give_build_back() {
    if ((${#AS_INVOKER[@]})); then
        mkdir -p "$ROOT/build" && chown -R -h -P "$SUDO_UID:$SUDO_GID" "$ROOT/build"
    fi
    return 0
}

# --bench: the same servers, but the benchmarks in bench/ instead of ctest.
BENCH=0
if [[ "${1-}" == "--bench" ]]; then
    BENCH=1
    shift
fi

bash "$ROOT/scripts/deps.sh" --test

# Port 445 is machine-wide: runs from several work trees wait for each other here (from the
# build on, so a second run in the same tree never rebuilds under a running ctest).
# (fd 9 is closed for every server so no leftover process can keep the lock.)
exec 9>/tmp/pelloro-zorvia-test.lock
if ! flock -n 9; then
    echo "harness: another test run holds /tmp/pelloro-zorvia-test.lock; waiting for it"
    flock -w 3600 9 || { echo "harness: gave up waiting for the test lock" >&2; exit 1; }
fi

give_build_back
# ZV_SKIP_BUILD=1: a developer who has just built the tests they run (cmake --build build
# --target test_x) skips relinking every other test here.
if [[ "${ZV_SKIP_BUILD-}" != 1 ]]; then
    "${AS_INVOKER[@]}" bash "$ROOT/scripts/build.sh"
fi

export ZV_HARNESS="$ROOT/tests/harness"
export ZV_FIXTURES="$ROOT/tests/fixtures/library"
# shellcheck source=../tests/harness/servers.sh
source "$ZV_HARNESS/servers.sh"
# shellcheck source=../tests/harness/secret-scan.sh
source "$ZV_HARNESS/secret-scan.sh"

# /tmp (not $TMPDIR): smbd's zvtest and Apache's www-data must be able to traverse the path.
ZV_T=$(mktemp -d /tmp/zv-test.XXXXXXXX)
export ZV_T
chmod 0711 "$ZV_T"
mkdir -m 0700 "$ZV_T/home" "$ZV_T/run" "$ZV_T/secrets"

SESSION_PID=""
cleanup() {
    local rc=$?
    set +e
    trap - EXIT INT TERM
    if [[ -n "$SESSION_PID" ]] && kill -0 "$SESSION_PID" 2>/dev/null; then
        kill -TERM -- "-$SESSION_PID" 2>/dev/null
        wait "$SESSION_PID" 2>/dev/null
    fi
    zv_dav_stop
    zv_smb_stop
    give_build_back
    if [[ "$rc" -eq 0 && -z "${ZV_KEEP_TMP-}" ]]; then
        rm -rf "$ZV_T"
    else
        # Keep logs for a look; drop what holds password material.
        rm -rf "$ZV_T/secrets" "$ZV_T/smb/private" "$ZV_T/dav/conf" "$ZV_T/home/.local/share/keyrings" "$ZV_T/keyring.pw"
    fi
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

failures=()
echo "harness: per-run folder $ZV_T"

if zv_smb_start; then
    echo "harness: smbd up on 127.0.0.1:445 (pid $ZV_SMB_PID) in $ZV_SMB_STARTUP s"
    export ZV_TEST_SMB_HOST=127.0.0.1 ZV_TEST_SMB_SHARE="$ZV_SMB_SHARE" ZV_TEST_SMB_USER="$ZV_SMB_USER" \
        ZV_TEST_SMB_DOMAIN="$ZV_SMB_DOMAIN" ZV_TEST_SMB_PASSWORD="$ZV_SMB_PASSWORD" \
        ZV_TEST_SMB_DIR="$ZV_SMB_DIR" ZV_TEST_SMBD_PID="$ZV_SMB_PID" \
        ZV_TEST_SMB_SPACED_USER="$ZV_SMB_SPACED_USER" ZV_TEST_SMB_SPACED_PASSWORD="$ZV_SMB_SPACED_PASSWORD"
else
    echo "harness: ERROR: Samba server did not start: $ZV_SMB_ERROR" >&2
    failures+=("Samba server did not start")
fi

if zv_dav_start; then
    echo "harness: Apache WebDAV up on 127.0.0.1:$ZV_DAV_PORT (pid $ZV_DAV_PID) in $ZV_DAV_STARTUP s"
    export ZV_TEST_DAV_PORT="$ZV_DAV_PORT" \
        ZV_TEST_DAV_BASIC_URL="http://127.0.0.1:$ZV_DAV_PORT/basic/" \
        ZV_TEST_DAV_DIGEST_URL="http://127.0.0.1:$ZV_DAV_PORT/digest/" \
        ZV_TEST_DAV_USER="$ZV_DAV_USER" ZV_TEST_DAV_PASSWORD="$ZV_DAV_PASSWORD" \
        ZV_TEST_DAV_DIR="$ZV_DAV_DIR" ZV_TEST_DAV_PID="$ZV_DAV_PID" \
        ZV_TEST_DAV_SPACED_USER="$ZV_DAV_SPACED_USER" ZV_TEST_DAV_SPACED_PASSWORD="$ZV_DAV_SPACED_PASSWORD"
else
    echo "harness: ERROR: WebDAV server did not start: $ZV_DAV_ERROR" >&2
    failures+=("WebDAV server did not start")
fi
export ZV_TEST_TMP="$ZV_T"

KEYRING_PASSWORD=$(zv_password)
( umask 077; printf '%s' "$KEYRING_PASSWORD" >"$ZV_T/keyring.pw" )

# What must never show up in the test output.
PATTERNS="$ZV_T/secrets/patterns"
# The blank-edged passwords also without their blanks: a trimmed copy is just as much a leak.
zv_scan_patterns "$PATTERNS" "zvtest:${ZV_SMB_PASSWORD-}" "davtest:${ZV_DAV_PASSWORD-}" "keyring:$KEYRING_PASSWORD" \
    "$ZV_SMB_SPACED_USER:${ZV_SMB_SPACED_PASSWORD-}" "$ZV_SMB_SPACED_USER:$(zv_trim "${ZV_SMB_SPACED_PASSWORD-}")" \
    "$ZV_DAV_SPACED_USER:${ZV_DAV_SPACED_PASSWORD-}" "$ZV_DAV_SPACED_USER:$(zv_trim "${ZV_DAV_SPACED_PASSWORD-}")"
# Digest HA1 = password equivalent
for ha1 in "${ZV_DAV_HA1-}" "${ZV_DAV_SPACED_HA1-}"; do
    [[ -n "$ha1" ]] && printf '%s\n' "$ha1" >>"$PATTERNS"
done
unset KEYRING_PASSWORD

# Fresh full-output log of this run (ctest writes every test's output there, passed or not).
rm -f "$ROOT"/build/Testing/Temporary/LastTest*.log

if ((BENCH)); then
    RUN_CMD=(bash "$ROOT/bench/run-inside.sh" "$ROOT/build" "$ZV_T/ctest.log" "$@")
else
    RUN_CMD=(ctest --test-dir "$ROOT/build" --output-on-failure -j2 --output-log "$ZV_T/ctest.log"
             --no-tests=error --timeout 600 "$@")
fi

# ctest inside a private D-Bus session with an unlocked keyring, in its own process group so
# INT/TERM can stop all of it.
set +e
env HOME="$ZV_T/home" XDG_RUNTIME_DIR="$ZV_T/run" QT_QPA_PLATFORM=offscreen \
    setsid dbus-run-session --dbus-daemon="$ZV_HARNESS/dbus-daemon-logged" -- bash "$ZV_HARNESS/in-session.sh" \
    "${RUN_CMD[@]}" \
    </dev/null 9>&- &
SESSION_PID=$!
wait "$SESSION_PID"
ctest_rc=$?
SESSION_PID=""
set -e

if [[ "$(cat "$ZV_T/keyring.status" 2>/dev/null)" != ok ]]; then
    failures+=("keyring did not come up")
fi

# Stop the servers now (silently), so nothing but the verdict follows ctest's summary.
zv_dav_stop
zv_smb_stop

scan_files=("$ZV_T/ctest.log" "$ROOT"/build/Testing/Temporary/LastTest*.log)
# The private HOME catches passwords written in the clear to settings or databases.
mapfile -t home_files < <(grep -rlaF -f "$PATTERNS" "$ZV_T/home" "$ZV_T/run" 2>/dev/null || true)
leak=0
if ! zv_scan_selftest "$PATTERNS" "$ZV_T/secrets"; then
    echo "harness: ERROR: the secret scanner failed its self-test" >&2
    failures+=("secret scanner broken")
elif [[ ! -s "$ZV_T/ctest.log" ]]; then
    failures+=("no ctest log to scan")
else
    if ! zv_scan_files "$PATTERNS" "SECRET LEAK" "${scan_files[@]}" "${home_files[@]}" >&2; then
        leak=1
        failures+=("SECRET LEAK: a test password, credential or URL user info appears in the lines listed above (not shown)")
    fi
fi

rc=$ctest_rc
if ((${#failures[@]})); then
    ((rc != 0)) || rc=1
    verdict="harness: FAILED: $(IFS=';'; echo "${failures[*]}" | sed 's/;/; /g')"
    [[ "$leak" -eq 1 ]] || verdict+="; secret scan clean"
    verdict+=" (logs kept in $ZV_T)"
    echo "$verdict"
else
    ((rc == 0)) && echo "harness: secret scan clean; Samba, WebDAV and keyring were up" \
                || echo "harness: secret scan clean; Samba, WebDAV and keyring were up (logs kept in $ZV_T)"
fi
exit "$rc"
