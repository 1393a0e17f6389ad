# Start/stop helpers for the real servers the test suite talks to. Sourced by scripts/test.sh.
# Every server listens on loopback only, runs as a child of the calling script, lives under the
# per-run folder $ZV_T, and is stopped by its own pid. Passwords never appear on a command line
# or in any output of these functions.
#
# Needs: ZV_T (per-run folder), ZV_HARNESS (this folder), ZV_FIXTURES (fixture library folder).

ZV_SMB_USER=zvtest
ZV_SMB_DOMAIN=ZVTEST
ZV_SMB_SHARE=Books
ZV_DAV_USER=davtest
# Second accounts whose passwords begin and end with blanks (read-only use): a password must
# reach the servers exactly as typed.
ZV_SMB_SPACED_USER=zvtestsp
ZV_DAV_SPACED_USER=davtestsp
ZV_DAV_REALM=zorvia
ZV_READY_SECONDS=${ZV_READY_SECONDS:-10}
ZV_CLEAN_PATH=/usr/sbin:/usr/bin:/sbin:/bin

zv_python() {
    if [[ -x /usr/bin/python3 ]]; then /usr/bin/python3 "$@"; else python3 "$@"; fi
}

# Prints 16 random letters and digits.
zv_password() {
    local p="" chunk
    while ((${#p} < 16)); do
        chunk=$(head -c 48 /dev/urandom | base64 -w0)
        p+=${chunk//[^A-Za-z0-9]/}
    done
    printf '%s' "${p:0:16}"
}

# Prints a random password with two blanks before it and one after it.
zv_spaced_password() {
    printf '  %s ' "$(zv_password)"
}

zv_now() { printf '%s' "${EPOCHREALTIME/,/.}"; }
zv_elapsed() { awk -v a="$1" -v b="$(zv_now)" 'BEGIN { printf "%.2f", b - a }'; }

# True when something accepts TCP connections on 127.0.0.1:$1.
zv_port_open() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# zv_wait_port PID PORT: waits (bounded) until PORT accepts; fails early if PID dies.
zv_wait_port() {
    local pid=$1 port=$2 i
    for ((i = 0; i < ZV_READY_SECONDS * 20; i++)); do
        kill -0 "$pid" 2>/dev/null || return 1
        zv_port_open "$port" && return 0
        sleep 0.05
    done
    return 1
}

# A TCP port on 127.0.0.1 that nothing listens on right now.
zv_free_port() {
    zv_python -c 'import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# zv_stop_pid PID: SIGCONT (a test may have frozen it), SIGTERM, bounded wait (5 s), SIGKILL.
# Safe under `set -e`: never fails.
zv_stop_pid() {
    local pid=${1-} i stat
    [[ -n "$pid" ]] || return 0
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    kill -CONT "$pid" 2>/dev/null || true
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < 100; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        # An exited child stays a zombie until it is waited for.
        stat=$(ps -o stat= -p "$pid" 2>/dev/null || true)
        [[ "$stat" == Z* ]] && break
        sleep 0.05
    done
    stat=$(ps -o stat= -p "$pid" 2>/dev/null || true)
    if [[ -n "$stat" && "$stat" != Z* ]]; then
        kill -KILL "$pid" 2>/dev/null || true
    fi
    # Reaps it when it is our child (its status is that of a signalled process: ignore it).
    wait "$pid" 2>/dev/null || true
    return 0
}

zv_fill() {  # zv_fill TEMPLATE OUT KEY=VALUE...
    local tpl=$1 out=$2 expr=() kv
    shift 2
    for kv in "$@"; do expr+=(-e "s|@${kv%%=*}@|${kv#*=}|g"); done
    sed "${expr[@]}" "$tpl" >"$out"
}

# ---------------------------------------------------------------- Samba
# zv_smb_start: sets ZV_SMB_PID, ZV_SMB_PASSWORD, ZV_SMB_DIR; on failure returns 1 with
# ZV_SMB_ERROR set.
zv_smb_start() {
    local d="$ZV_T/smb" t0
    ZV_SMB_ERROR=""
    t0=$(zv_now)
    if zv_port_open 445; then
        ZV_SMB_ERROR="port 445 on 127.0.0.1 is already in use (another smbd?)"
        return 1
    fi
    local u
    for u in "$ZV_SMB_USER" "$ZV_SMB_SPACED_USER"; do
        if ! id -u "$u" >/dev/null 2>&1; then
            useradd -M -s /usr/sbin/nologin "$u" || { ZV_SMB_ERROR="useradd $u failed"; return 1; }
        fi
    done
    if ! { mkdir -p "$d"/{private,lock,state,cache,pid,ncalrpc,log,share} &&
           chmod 0711 "$d" && chmod 0700 "$d/private" &&
           cp -R "$ZV_FIXTURES/." "$d/share/" &&
           chown -R "$ZV_SMB_USER:" "$d/share" && chmod 0755 "$d/share" &&
           zv_fill "$ZV_HARNESS/smb.conf.in" "$d/smb.conf" DIR="$d" SHARE="$d/share" &&
           printf '%s = %s@%s\n' "$ZV_SMB_USER" "$ZV_SMB_USER" "$ZV_SMB_DOMAIN" >"$d/users.map"; }; then
        ZV_SMB_ERROR="could not prepare $d"
        return 1
    fi

    ZV_SMB_PASSWORD=$(zv_password)
    if ! printf '%s\n%s\n' "$ZV_SMB_PASSWORD" "$ZV_SMB_PASSWORD" |
        smbpasswd -c "$d/smb.conf" -s -a "$ZV_SMB_USER" >"$d/log/smbpasswd.out" 2>&1; then
        ZV_SMB_ERROR="smbpasswd failed (see $d/log/smbpasswd.out)"
        return 1
    fi
    # smbpasswd -s takes each line whole, blanks included.
    ZV_SMB_SPACED_PASSWORD=$(zv_spaced_password)
    if ! printf '%s\n%s\n' "$ZV_SMB_SPACED_PASSWORD" "$ZV_SMB_SPACED_PASSWORD" |
        smbpasswd -c "$d/smb.conf" -s -a "$ZV_SMB_SPACED_USER" >>"$d/log/smbpasswd.out" 2>&1; then
        ZV_SMB_ERROR="smbpasswd failed for $ZV_SMB_SPACED_USER (see $d/log/smbpasswd.out)"
        return 1
    fi

    # Never --no-process-group: smbd signals its whole process group on shutdown.
    env -i PATH="$ZV_CLEAN_PATH" LANG=C.UTF-8 \
        smbd --foreground --configfile="$d/smb.conf" --log-basename="$d/log" \
        </dev/null >"$d/log/out" 2>&1 9>&- &
    ZV_SMB_PID=$!
    ZV_SMB_DIR="$d/share"
    if ! zv_wait_port "$ZV_SMB_PID" 445; then
        ZV_SMB_ERROR="smbd did not accept on 127.0.0.1:445 within ${ZV_READY_SECONDS} s; last log lines:"$'\n'"$(tail -n 15 "$d/log/out" "$d"/log/log.smbd 2>/dev/null)"
        zv_smb_stop
        return 1
    fi
    ZV_SMB_STARTUP=$(zv_elapsed "$t0")
    return 0
}

zv_smb_stop() {
    local d="$ZV_T/smb" pidfile pid
    zv_stop_pid "${ZV_SMB_PID-}"
    ZV_SMB_PID=""
    # Listing shares starts a detached samba-dcerpcd (own process group, with rpcd_* children
    # that end with it): stop it by its pid file, but only when its command line names our
    # config, so a reused pid is never hit.
    for pidfile in "$d"/pid/samba-dcerpcd.pid; do
        [[ -f "$pidfile" ]] || continue
        pid=$(awk 'NR == 1 { print $1 }' "$pidfile" 2>/dev/null || true)
        [[ "$pid" =~ ^[0-9]+$ ]] || continue
        if tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -qF -- "--configfile=$d/smb.conf"; then
            zv_stop_pid "$pid"
        fi
    done
    return 0
}

# ---------------------------------------------------------------- WebDAV (Apache 2.4)
# zv_dav_start: sets ZV_DAV_PID, ZV_DAV_PORT, ZV_DAV_PASSWORD, ZV_DAV_DIR; on failure returns 1
# with ZV_DAV_ERROR set.
zv_dav_start() {
    local d="$ZV_T/dav" t0 ha1 attempt
    ZV_DAV_ERROR=""
    t0=$(zv_now)
    if ! { mkdir -p "$d"/{root,lock,run,logs,conf,empty} && chmod 0711 "$d" &&
           cp -R "$ZV_FIXTURES/." "$d/root/" &&
           chown -R www-data:www-data "$d/root" "$d/lock" && chmod 0755 "$d/root"; }; then
        ZV_DAV_ERROR="could not prepare $d"
        return 1
    fi

    ZV_DAV_PASSWORD=$(zv_password)
    # htpasswd -i reads the password from stdin (never from the command line).
    if ! printf '%s\n' "$ZV_DAV_PASSWORD" | htpasswd -ciB "$d/conf/htpasswd" "$ZV_DAV_USER" >"$d/logs/htpasswd.out" 2>&1; then
        ZV_DAV_ERROR="htpasswd failed (see $d/logs/htpasswd.out)"
        return 1
    fi
    ha1=$(printf '%s' "$ZV_DAV_USER:$ZV_DAV_REALM:$ZV_DAV_PASSWORD" | md5sum | cut -d' ' -f1)
    printf '%s:%s:%s\n' "$ZV_DAV_USER" "$ZV_DAV_REALM" "$ha1" >"$d/conf/htdigest"
    ZV_DAV_HA1=$ha1
    # htpasswd -i keeps the line's blanks; the Digest hash is made here from the exact text.
    ZV_DAV_SPACED_PASSWORD=$(zv_spaced_password)
    if ! printf '%s\n' "$ZV_DAV_SPACED_PASSWORD" | htpasswd -iB "$d/conf/htpasswd" "$ZV_DAV_SPACED_USER" >>"$d/logs/htpasswd.out" 2>&1; then
        ZV_DAV_ERROR="htpasswd failed for $ZV_DAV_SPACED_USER (see $d/logs/htpasswd.out)"
        return 1
    fi
    ha1=$(printf '%s' "$ZV_DAV_SPACED_USER:$ZV_DAV_REALM:$ZV_DAV_SPACED_PASSWORD" | md5sum | cut -d' ' -f1)
    printf '%s:%s:%s\n' "$ZV_DAV_SPACED_USER" "$ZV_DAV_REALM" "$ha1" >>"$d/conf/htdigest"
    ZV_DAV_SPACED_HA1=$ha1
    chgrp -R www-data "$d/conf"
    chmod 0750 "$d/conf"
    chmod 0640 "$d/conf/htpasswd" "$d/conf/htdigest"

    # The free port may be taken between looking and binding: try a few.
    for attempt in 1 2 3; do
        ZV_DAV_PORT=$(zv_free_port) || { ZV_DAV_ERROR="no free port (python3 missing?)"; return 1; }
        zv_fill "$ZV_HARNESS/httpd.conf.in" "$d/httpd.conf" DIR="$d" ROOT="$d/root" PORT="$ZV_DAV_PORT"
        env -i PATH="$ZV_CLEAN_PATH" LANG=C.UTF-8 \
            apache2 -f "$d/httpd.conf" -DFOREGROUND </dev/null >"$d/logs/out" 2>&1 9>&- &
        ZV_DAV_PID=$!
        if zv_wait_port "$ZV_DAV_PID" "$ZV_DAV_PORT"; then
            ZV_DAV_DIR="$d/root"
            ZV_DAV_STARTUP=$(zv_elapsed "$t0")
            return 0
        fi
        zv_dav_stop
        grep -q 'Address already in use' "$d/logs/out" "$d/logs/error.log" 2>/dev/null || break
    done
    ZV_DAV_ERROR="apache2 did not accept on 127.0.0.1:${ZV_DAV_PORT} within ${ZV_READY_SECONDS} s; last log lines:"$'\n'"$(tail -n 15 "$d/logs/out" "$d/logs/error.log" 2>/dev/null)"
    return 1
}

zv_dav_stop() {
    zv_stop_pid "${ZV_DAV_PID-}"
    ZV_DAV_PID=""
    return 0
}
