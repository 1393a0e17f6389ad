#!/usr/bin/env bash
# Runs inside `dbus-run-session` (started by scripts/test.sh): brings up a fresh, unlocked
# gnome-keyring (Secret Service) on this private session bus, then runs the command given
# (ctest) and exits with its code. The keyring dies with the session bus.
#
# Needs: ZV_T (per-run folder) with ZV_T/keyring.pw (read once, then deleted),
#        HOME and XDG_RUNTIME_DIR pointing at private folders.
set -uo pipefail

status="$ZV_T/keyring.status"
kpw=$(cat "$ZV_T/keyring.pw" 2>/dev/null)
rm -f "$ZV_T/keyring.pw"

secret_service_ready() {
    local out
    out=$(dbus-send --session --print-reply --dest=org.freedesktop.secrets \
        /org/freedesktop/secrets/collection/login org.freedesktop.DBus.Properties.Get \
        string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null) || return 1
    [[ "$out" == *"boolean false"* ]] || return 1
    # QtKeychain (libsecret) stores into the "default" alias: it must point at the login keyring.
    out=$(dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
        org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null) || return 1
    [[ "$out" == *"/collection/login"* ]]
}

t0=${EPOCHREALTIME/,/.}
if [[ -z "$kpw" ]]; then
    echo "no keyring password handed over" >"$status"
elif ! printf '%s' "$kpw" | gnome-keyring-daemon --unlock --components=secrets >"$ZV_T/keyring.out" 2>&1; then
    echo "gnome-keyring-daemon --unlock failed (see $ZV_T/keyring.out)" >"$status"
else
    ok=0
    for ((i = 0; i < 200; i++)); do
        if secret_service_ready; then ok=1; break; fi
        sleep 0.05
    done
    if ((ok)); then
        export ZV_TEST_KEYRING=1
        echo ok >"$status"
        printf 'harness: gnome-keyring (Secret Service) unlocked on a private session bus in %s s\n' \
            "$(awk -v a="$t0" -v b="${EPOCHREALTIME/,/.}" 'BEGIN { printf "%.2f", b - a }')"
    else
        echo "Secret Service did not come up with an unlocked login/default collection within 10 s" >"$status"
    fi
fi
unset kpw
if [[ "$(cat "$status")" != ok ]]; then
    echo "harness: ERROR: keyring not available: $(cat "$status")" >&2
    unset ZV_TEST_KEYRING
fi

"$@"
