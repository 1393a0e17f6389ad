#!/usr/bin/env bash
# Installs what is missing, builds, and starts Pelloro Zorvia (build/pelloro-zorvia).
# Arguments are passed to the app. Without $DISPLAY and $WAYLAND_DISPLAY the app runs on a
# virtual X display (Xvfb :99, or the next free one, with openbox) that stops with the app.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
APP="$ROOT/build/pelloro-zorvia"

headless=0
[[ -n "${DISPLAY-}" || -n "${WAYLAND_DISPLAY-}" ]] || headless=1

if ((headless)); then
    bash "$ROOT/scripts/deps.sh" --headless
else
    bash "$ROOT/scripts/deps.sh"
fi
bash "$ROOT/scripts/build.sh"
[[ -x "$APP" ]] || { echo "run.sh: $APP was not built" >&2; exit 1; }

if [[ -z "${XDG_RUNTIME_DIR-}" ]]; then
    XDG_RUNTIME_DIR=$(mktemp -d /tmp/zv-run.XXXXXXXX)
    chmod 0700 "$XDG_RUNTIME_DIR"
    export XDG_RUNTIME_DIR
    RUNTIME_DIR_MADE=1
fi

XVFB_PID=""
WM_PID=""
cleanup() {
    set +e
    [[ -n "$WM_PID" ]] && kill -TERM "$WM_PID" 2>/dev/null && wait "$WM_PID" 2>/dev/null
    [[ -n "$XVFB_PID" ]] && kill -TERM "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
    [[ -n "${RUNTIME_DIR_MADE-}" ]] && rm -rf "$XDG_RUNTIME_DIR"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if ((headless)); then
    display=99
    while [[ -e "/tmp/.X${display}-lock" || -e "/tmp/.X11-unix/X${display}" ]]; do
        ((display++))
        ((display < 200)) || { echo "run.sh: no free X display number" >&2; exit 1; }
    done
    echo "run.sh: no \$DISPLAY or \$WAYLAND_DISPLAY: starting the app on a virtual X display :$display (Xvfb + openbox)"
    echo "run.sh: look at it with: DISPLAY=:$display import -window root shot.png"
    Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    for ((i = 0; i < 200; i++)); do
        [[ -e "/tmp/.X11-unix/X${display}" ]] && break
        kill -0 "$XVFB_PID" 2>/dev/null || { echo "run.sh: Xvfb failed to start" >&2; exit 1; }
        sleep 0.05
    done
    export DISPLAY=":$display"
    unset WAYLAND_DISPLAY
    # A window manager makes showMaximized() and keyboard focus work.
    openbox >/dev/null 2>&1 &
    WM_PID=$!
fi

# Without a session bus, run inside a private one (no X11 autolaunch; the keychain then reports
# that no keyring is available instead of hanging).
launcher=()
if [[ -z "${DBUS_SESSION_BUS_ADDRESS-}" ]] && command -v dbus-run-session >/dev/null; then
    launcher=(dbus-run-session --)
fi

set +e
"${launcher[@]}" "$APP" "$@"
rc=$?
exit "$rc"
