# What the whole-path benchmarks (flood.sh, bouncer.sh, hostile.sh) share:
# building, starting and stopping the clients and servers, reading process
# and tick-probe figures, and printing the table. Meant to be sourced after
# tools/setup.sh; the script sets WORK and the *_pid variables it uses.

BENCH_PEERS=(irssi hexchat tmux xvfb xauth)
SCREEN="-screen 0 1280x1024x24"
# The wrapper writes the client's own pid before exec'ing it.
EXEC_WITH_PID='echo $$ >"$0"; exec "$@"'

server_pid= client_pid= wrapper_pid= tmux_socket= ctl_fd=

ensure_bench_peers() {
    install_missing "${BENCH_PEERS[@]}" || log "could not install: $(echo $(missing_packages "${BENCH_PEERS[@]}"))"
}

# bench_build <bits> <target...>: builds those targets in build/<bits>,
# configuring the tree first when it is new.
bench_build() {
    local bits=$1; shift
    if [ -f "$BUILD/$bits/CMakeCache.txt" ]; then
        log "building $* in build/$bits"
        cmake -S "$ROOT" -B "$BUILD/$bits" >"$BUILD/cmake-$bits.log" 2>&1 || { cat "$BUILD/cmake-$bits.log"; exit 1; }
        cmake --build "$BUILD/$bits" --target "$@" -j2 >"$BUILD/build-$bits.log" 2>&1 \
            || { grep -E -B2 -A6 'error|Error' "$BUILD/build-$bits.log" | head -80; exit 1; }
    else
        mkdir -p "$BUILD"
        build_tree "$bits" "$@"
    fi
}

# bench_setup <server target>: installs what the client rows need and builds
# the 64-bit host, plug-in and that server; sets HV9HOST and PLUGIN.
bench_setup() {
    ensure_packages
    ensure_bench_peers
    bench_build 64 hv9host tellrin64 "$1"
    HV9HOST="$BUILD/64/host/hv9host"
    PLUGIN="$BUILD/64/plugin/tellrin64.so"
}

# bench_work <name>: a fresh work folder in WORK, removed at exit unless keep
# is set; every client and server started here is stopped then.
bench_work() {
    WORK=$(mktemp -d "/tmp/$1.XXXXXX")
    chmod 755 "$WORK"
    trap bench_cleanup EXIT
}
bench_cleanup() {
    stop_client || true
    stop_server || true
    if [ -n "${keep:-}" ]; then log "work folder kept: $WORK"; else rm -rf "$WORK"; fi
}

alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

# wait_for <seconds> <command...>: polls every 0.1 s; fails on time-out.
wait_for() {
    local deadline=$((SECONDS + $1)); shift
    until "$@"; do
        [ $SECONDS -ge $deadline ] && return 1
        sleep 0.1
    done
}

# Context switches, voluntary and not, of every thread of a process so far.
ctxt_switches() {
    cat /proc/"$1"/task/*/status 2>/dev/null \
        | awk '/^(voluntary|nonvoluntary)_ctxt_switches:/{n += $2} END {print n + 0}'
}

# free_port: a loopback TCP port nobody listens on.
free_port() {
    local port
    for port in $(shuf -i 20000-40000 -n 50); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return 0; }
    done
    return 1
}

# start_ngircd <dir>: a loopback-only ngircd in the foreground of a
# background job (its pid in server_pid), its port in server_port; fails
# when it does not listen within 10 s.
start_ngircd() {
    local dir=$1
    mkdir -p "$dir/ircd"
    server_port=$(free_port)
    "$ROOT/tools/ngircd-conf.sh" "$server_port" "$dir/ircd" >"$dir/ircd/ngircd.conf"
    /usr/sbin/ngircd -n -f "$dir/ircd/ngircd.conf" >"$dir/ircd/log" 2>&1 &
    server_pid=$!
    wait_for 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$server_port" 2>/dev/null
}

# Peak RSS (VmHWM) of a process in MiB, "-" once it has gone.
hwm_mib() { awk '/^VmHWM:/{printf "%.0f\n", $2 / 1024}' "/proc/$1/status" 2>/dev/null || echo -; }

# Resident memory (VmRSS) of a process in MiB, one decimal; "-" once it has gone.
rss_mib() { awk '/^VmRSS:/{printf "%.1f\n", $2 / 1024}' "/proc/$1/status" 2>/dev/null || echo -; }

# Process figures of the running client: "CPU_SECONDS RSS_MIB".
client_usage() {
    local stat tck hwm
    stat=$(<"/proc/$client_pid/stat")
    tck=$(getconf CLK_TCK)
    hwm=$(awk '/^VmHWM:/{print $2}' "/proc/$client_pid/status")
    # Fields after "pid (comm) ": utime and stime are the 12th and 13th.
    awk -v t="$tck" -v h="$hwm" '{printf "%.2f %.0f\n", ($12 + $13) / t, h / 1024}' <<<"${stat##*) }"
}

# Ends the client: politely first, then by signal, only the processes started here.
stop_client() {
    if [ -n "$ctl_fd" ]; then
        echo quit 1>&"$ctl_fd" 2>/dev/null || true
        exec {ctl_fd}>&-
        ctl_fd=
    elif alive "$client_pid"; then
        kill -TERM "$client_pid" 2>/dev/null || true
    fi
    if alive "$client_pid" && ! wait_for "$STOP_TIMEOUT" eval '! alive "$client_pid"'; then
        log "client $client_pid did not exit: killing it"
        kill -KILL "$client_pid" 2>/dev/null || true
    fi
    if [ -n "$wrapper_pid" ]; then
        wait "$wrapper_pid" 2>/dev/null || true
    fi
    if [ -n "$tmux_socket" ]; then
        tmux -L "$tmux_socket" kill-server 2>/dev/null || true
    fi
    client_pid= wrapper_pid= tmux_socket=
}

# The server leaves by itself once its client has gone, after its last words;
# this makes sure. stop_server [seconds to wait first, default 10]
stop_server() {
    if alive "$server_pid" && ! wait_for "${1:-10}" eval '! alive "$server_pid"'; then
        kill "$server_pid" 2>/dev/null || true
    fi
    if [ -n "$server_pid" ]; then wait "$server_pid" 2>/dev/null || true; fi
    server_pid=
}

# start_server <dir> <server args...>: starts the scripted server with its
# output in <dir>/server.log and sets server_port; fails when it does not say
# its port within 30 s.
start_server() {
    local dir=$1; shift
    "$@" >"$dir/server.log" 2>&1 &
    server_pid=$!
    if ! wait_for 30 grep -qs '^port ' "$dir/server.log"; then
        stop_server
        return 1
    fi
    server_port=$(awk '/^port /{print $2}' "$dir/server.log")
}

# plugin_ini <dir> <port|-> [commands after login] [misc lines...]: the
# plug-in's settings file of a throwaway profile under <dir>; "-" for no
# automatic connection.
plugin_ini() {
    local dir=$1 port=$2 commands=${3:-}
    shift 3 2>/dev/null || shift $#
    mkdir -p "$dir/config/HV9Client" "$dir/data" "$dir/run"
    {
        if [ -n "$commands" ]; then
            printf '[commands]\nvalue=%s\n\n' "$commands"
        fi
        echo "[connection]"
        if [ "$port" = - ]; then printf 'auto=false\nport=6667\n'; else printf 'auto=true\nport=%s\n' "$port"; fi
        printf 'server=127.0.0.1\n\n[misc]\nplaysounds=false\n'
        local line
        for line in "$@"; do echo "$line"; done
        printf '\n[personal]\nnickname=benchme\n'
    } >"$dir/config/HV9Client/irc_plugin.ini"
}

# start_hv9host <dir> xvfb|offscreen: hv9host with the plug-in on the
# profile plugin_ini wrote, commands from a FIFO (ctl_fd), output in
# <dir>/client.log, its pid in <dir>/pid. No session bus: the credential
# store fails at once instead of asking.
start_hv9host() {
    local dir=$1
    mkfifo "$dir/control"
    exec {ctl_fd}<>"$dir/control"
    # BENCH_HOST_WRAP: a command line put before hv9host (a profiler, say).
    # BENCH_NO_TICK_PROBE=1: without the tick probe (its 10 ms timer wakes the host).
    local host=(${BENCH_HOST_WRAP:-} "$HV9HOST" --plugin "$PLUGIN" --control)
    [ -n "${BENCH_NO_TICK_PROBE:-}" ] || host+=(--tick-probe "$dir/ticks")
    local env=(env -u DBUS_SESSION_BUS_ADDRESS)
    [ "$2" = xvfb ] && env+=(-u WAYLAND_DISPLAY)
    env+=(XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data")
    if [ "$2" = xvfb ]; then
        (cd "$dir/run" && exec "${env[@]}" \
            xvfb-run -a -s "$SCREEN" bash -c "$EXEC_WITH_PID" "$dir/pid" "${host[@]}") \
            <&"$ctl_fd" >"$dir/client.log" 2>&1 &
    else
        (cd "$dir/run" && exec "${env[@]}" QT_QPA_PLATFORM=offscreen bash -c "$EXEC_WITH_PID" "$dir/pid" "${host[@]}") \
            <&"$ctl_fd" >"$dir/client.log" 2>&1 &
    fi
    wrapper_pid=$!
}

# start_irssi <dir> <port|-> <real name> [command after login]: irssi in a
# detached tmux session with a throwaway home; "-" for a config the caller
# wrote in <dir>/irssi.
start_irssi() {
    local dir=$1 port=$2 name=$3 autosend=
    [ -n "${4:-}" ] && autosend=" autosendcmd = \"$4\";"
    mkdir -p "$dir/irssi"
    [ "$port" = - ] || cat >"$dir/irssi/config" <<CONF
servers = (
  { address = "127.0.0.1"; chatnet = "Bench"; port = "$port"; use_tls = "no"; autoconnect = "yes"; }
);
chatnets = { Bench = { type = "IRC";$autosend }; };
settings = {
  core = { real_name = "$name"; user_name = "benchme"; nick = "benchme"; };
};
CONF
    tmux_socket="bench-$$"
    tmux -L "$tmux_socket" -f /dev/null new-session -d -x 160 -y 48 \
        bash -c "$EXEC_WITH_PID" "$dir/pid" irssi --home="$dir/irssi" 2>"$dir/client.log"
}

# start_hexchat <dir> <port|-> <real name> [channel]: HexChat under Xvfb with a
# throwaway profile, connecting at once; "-" for the networks of a server list
# the caller wrote in <dir>/hexchat that connect at start.
start_hexchat() {
    local dir=$1 port=$2 name=$3 channel=${4:-}
    mkdir -p "$dir/hexchat"
    # No server list or join dialog; net_throttle off, or the answers to the
    # PINGs wait in HexChat's send queue for up to a second.
    cat >"$dir/hexchat/hexchat.conf" <<CONF
version = $(hexchat -v 2>/dev/null | awk '{print $2}')
gui_slist_skip = 1
gui_join_dialog = 0
gui_quit_dialog = 0
gui_tray = 0
irc_nick1 = benchme
irc_nick2 = benchme_
irc_nick3 = benchme__
irc_user_name = benchme
irc_real_name = $name
irc_join_delay = 0
net_throttle = 0
gui_win_width = 900
gui_win_height = 600
CONF
    # HexChat run by root stops at a modal warning, so root runs it as nobody.
    local as_user=()
    if [ "$(id -u)" -eq 0 ]; then
        as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
        chown -R nobody "$dir"
    fi
    local url=()
    [ "$port" = - ] || url=("irc://127.0.0.1:$port/$channel")
    (cd "$dir" && exec "${as_user[@]}" env -u WAYLAND_DISPLAY HOME="$dir" xvfb-run -a -s "$SCREEN" \
        bash -c "$EXEC_WITH_PID" "$dir/pid" hexchat -d "$dir/hexchat" -n "${url[@]}") \
        </dev/null >"$dir/client.log" 2>&1 &
    wrapper_pid=$!
}

# start_client <client> <dir> <port|-> <real name> [channel]: one of xvfb,
# offscreen (the plug-in; its profile written before), irssi, hexchat; sets
# client_pid, or fails when the client does not start within 30 s.
start_client() {
    local client=$1 dir=$2 port=$3 name=$4 channel=${5:-}
    case "$client" in
        xvfb*|offscreen*) start_hv9host "$dir" "${client%%-*}" ;;
        irssi) start_irssi "$dir" "$port" "$name" "${channel:+/join $channel}" ;;
        hexchat) start_hexchat "$dir" "$port" "$name" "$channel" ;;
    esac
    wait_for 30 test -s "$dir/pid" || return 1
    client_pid=$(<"$dir/pid")
}

# wait_result <dir>: waits for the server's "result" or "error" line or for
# either side to go; prints the result line, or fails and prints why not.
wait_result() {
    local dir=$1
    wait_for "$SERVER_TIMEOUT" eval 'grep -q "^result \|^error" "$dir/server.log" \
        || ! alive "$server_pid" || ! alive "$client_pid"' || true
    local result why
    result=$(grep '^result ' "$dir/server.log" || true)
    if [ -n "$result" ] && alive "$client_pid"; then
        echo "$result"
        return 0
    fi
    why=$(grep '^error' "$dir/server.log" || echo "no result")
    alive "$client_pid" || why="the client exited (see $dir/client.log)"
    echo "${why#error: }"
    return 1
}

# views_drained <dir>: asks hv9host until its views hold no queued line;
# prints the moment (ms since the epoch), nothing when they never drained.
views_drained() {
    local dir=$1 asked deadline=$((SECONDS + 120))
    while [ $SECONDS -lt $deadline ]; do
        asked=$(grep -c '^host: pending ' "$dir/client.log" || true)
        echo pending >&"$ctl_fd"
        wait_for 30 eval '[ "$(grep -c "^host: pending " "$dir/client.log")" -gt "$asked" ]' || break
        if [ "$(grep '^host: pending ' "$dir/client.log" | tail -n 1)" = "host: pending 0" ]; then
            date +%s%3N
            return
        fi
        sleep 0.05
    done
}

# last_lines_shown <dir> <networks> <channels> <history>: asks hv9host
# whether every channel tab (#bnc0 ...) of every network holds the last line
# of its replayed history (scenario "bouncer"); prints "OK/ALL".
last_lines_shown() {
    local dir=$1 networks=$2 channels=$3 history=$4 n c
    for ((n = 0; n < networks; ++n)); do
        echo "net $n" >&"$ctl_fd"
        for ((c = 0; c < channels; ++c)); do
            echo "expect \"#bnc$c\" \"history $((history - 1)) of #bnc$c last line\" 5" >&"$ctl_fd"
        done
    done
    echo "echo expects done" >&"$ctl_fd"
    wait_for $((networks * channels * 5 + 30)) grep -q '^host: echo expects done' "$dir/client.log" || true
    echo "$(grep -c '^host: ok' "$dir/client.log" || true)/$((networks * channels))"
}

# last_change <ticks file> <start ms> <drained ms>: seconds from start to the
# last change to a view's text before the views drained, "-" for none.
last_change() {
    awk -v s="$2" -v d="$3" '$1 == "#" && $2 == "changed" && $3 >= s && $3 <= d {last = $3}
        END {if (last) printf "%.3f\n", (last - s) / 1000; else print "-"}' "$1"
}

# result_field <name> <result line>: the value of name=value in it.
result_field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$2"; }

# Worst and 99th-percentile tick gap (ms) of the ticks that overlap the window.
tick_window() { # tick_window <ticks file> <start ms> <end ms>
    [ -f "$1" ] || { echo "- -"; return; }
    awk -v s="$2" -v e="$3" '!/^#/ && $1 >= s && $1 - $2 <= e {print $2}' "$1" | sort -g \
        | awk '{g[NR] = $1} END {if (NR) printf "%.0f %.0f\n", g[NR], g[int((NR - 1) * 0.99) + 1]; else print "- -"}'
}

client_label() {
    case "$1" in
        xvfb) echo "plug-in (Xvfb)" ;;
        offscreen) echo "plug-in (offscreen)" ;;
        xvfb-nolog) echo "plug-in (Xvfb, no logs)" ;;
        offscreen-nolog) echo "plug-in (offscreen, no logs)" ;;
        *) echo "$1" ;;
    esac
}

# is_less <a> <b>: a < b as numbers.
is_less() { awk -v a="$1" -v b="$2" 'BEGIN {exit !(a < b)}'; }

# ratio <value> <reference>: "1.3x", or "-" when either is missing.
ratio() {
    if [ -n "$1" ] && [ "$1" != - ] && [ -n "$2" ]; then awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2fx", a / b}'; else echo "-"; fi
}

# faster_time <time...>: the smallest of the times given, skipping empty
# ones and "-"; nothing when none is left.
faster_time() {
    local best= v
    for v in "$@"; do
        [ -z "$v" ] || [ "$v" = - ] && continue
        if [ -z "$best" ] || is_less "$v" "$best"; then best=$v; fi
    done
    echo "$best"
}

# print_targets <label> <time> <reference time> <worst tick gap> <ratio limit>:
# the target lines (ratio at most the limit, no tick gap over 50 ms) for the
# figures there are.
print_targets() {
    local r
    r=$(ratio "$2" "$3")
    if [ "$r" != - ]; then
        awk -v c="$1" -v r="${r%x}" -v l="$5" 'BEGIN {printf "Target, %s: ratio %.2fx (limit %sx): %s\n", c, r, l, (r <= l) ? "met" : "MISSED"}'
    fi
    if [[ "$4" =~ ^[0-9]+$ ]]; then
        echo "Target, $1: worst tick gap $4 ms (limit 50 ms): $([ "$4" -le 50 ] && echo met || echo MISSED)"
    fi
}

# Rows of "|"-separated cells on standard input as aligned columns: the first
# left-aligned, the others right-aligned; with "lastfree", the last column is
# left as it stands (notes).
print_table() {
    awk -F'|' -v lastfree="${1:-}" '{for (i = 1; i <= NF; ++i) {cell[NR, i] = $i
            if ((!lastfree || i < NF) && length($i) > w[i]) w[i] = length($i)}
        if (NF > cols) cols = NF}
    END {for (r = 1; r <= NR; ++r) {line = ""; for (i = 1; i <= cols; ++i)
        line = line sprintf(i == 1 ? "%-" w[i] "s" : (lastfree && i == cols) ? "  %s" : "  %" w[i] "s", cell[r, i]); print line}}'
}

# peer_missing <client>: why a peer client cannot run here (it is not
# installed), or nothing.
peer_missing() {
    case "$1" in
        irssi|hexchat) command -v "$1" >/dev/null || echo "$1 is not installed" ;;
    esac
}

# print_notes <client>...: the n/a note of each client that has one (the
# caller's associative array "note").
print_notes() {
    local client
    for client in "$@"; do
        [ -z "${note[$client]:-}" ] || echo "$(client_label "$client"): n/a: ${note[$client]}"
    done
}
