# Looks for test secrets in files without ever printing them. Sourced by scripts/test.sh.
#
# zv_scan_patterns OUT USER:PASSWORD...   writes the fixed-string patterns of each credential:
#     the password, "user:password", and the Base64 of "user:password" (also with
#     DOMAIN\user and user@DOMAIN forms for SMB) without "=" padding, so a prefix match also
#     catches padded and unpadded forms.
# zv_scan_files PATTERNS LABEL FILE...     prints "LABEL: FILE lines N, M" for each offending
#     file (line numbers only) and returns 1 if any secret or URL user information appears.

# URL user information of the test users: "//zvtest@", "//zvtest:...@", "//ZVTEST;zvtest@",
# "//davtest@"... (scheme-relative, so smb://, http:// and friends are all covered).
ZV_USERINFO_RE='//[^/@[:space:]]*(zvtest|davtest)[^/@[:space:]]*@'

zv_b64() { printf '%s' "$1" | base64 -w0 | tr -d '='; }

# Prints its argument without leading and trailing blanks.
zv_trim() {
    local s=$1
    s=${s#"${s%%[![:space:]]*}"}
    printf '%s' "${s%"${s##*[![:space:]]}"}"
}

zv_scan_patterns() {
    local out=$1 cred user pw
    shift
    : >"$out"
    chmod 0600 "$out"
    for cred in "$@"; do
        user=${cred%%:*}
        pw=${cred#*:}
        [[ -n "$pw" ]] || continue
        {
            printf '%s\n' "$pw" "$user:$pw"
            zv_b64 "$user:$pw"; echo
            if [[ "$user" == zvtest ]]; then
                zv_b64 "zvtest@ZVTEST:$pw"; echo
                zv_b64 "ZVTEST\\zvtest:$pw"; echo
                zv_b64 "ZVTEST;zvtest:$pw"; echo
            fi
        } >>"$out"
    done
}

# Line numbers (comma separated) of FILE that match PATTERNS (fixed) or the user-info regex.
zv_scan_one() {
    local patterns=$1 file=$2
    { grep -naF -f "$patterns" -- "$file"; grep -naiE -- "$ZV_USERINFO_RE" "$file"; } 2>/dev/null |
        cut -d: -f1 | sort -nu | paste -sd, - | sed 's/,/, /g'
}

zv_scan_files() {
    local patterns=$1 label=$2 file lines bad=0
    shift 2
    for file in "$@"; do
        [[ -f "$file" ]] || continue
        lines=$(zv_scan_one "$patterns" "$file")
        if [[ -n "$lines" ]]; then
            printf '%s: %s lines %s\n' "$label" "$file" "$lines"
            bad=1
        fi
    done
    return "$bad"
}

# Proves the scanner works before trusting a clean verdict: every pattern and a user-info URL
# planted in a canary file must be found.
zv_scan_selftest() {
    local patterns=$1 dir=$2 canary n want got
    canary="$dir/scan-canary.txt"
    ( umask 077
      { echo "clean line"; sed 's/^/x /' "$patterns"
        echo "url smb://ZVTEST;zvtest@127.0.0.1/Books"; echo "url http://davtest@127.0.0.1:1/basic/"
        echo "clean smb://127.0.0.1/Books as zvtest@ZVTEST"; } >"$canary" )
    n=$(grep -c . "$patterns")
    want=$((n + 2))
    got=$(zv_scan_one "$patterns" "$canary" | tr ',' '\n' | grep -c '[0-9]')
    rm -f "$canary"
    [[ "$n" -gt 0 && "$got" -eq "$want" ]]
}
