#!/usr/bin/env bash
# Whole-path flood benchmark: the plug-in in hv9host against irssi and HexChat,
# all fed the same scripted flood by bench_floodserver over loopback.
#
#   bench/flood.sh [--quick] [--clients LIST] [--messages N,N] [--logging on|off] [--keep]
#
#   --quick           20,000 messages only (default: 20,000 and 100,000)
#   --messages LIST   comma-separated flood sizes instead
#   --clients LIST    comma-separated, from: xvfb offscreen irssi hexchat
#                     (default: all; xvfb and offscreen are the plug-in in
#                     hv9host under Xvfb and on the offscreen platform)
#   --logging on|off  the plug-in keeps conversation logs (misc/logging; the
#                     default, on) or not: run once with each to compare
#   --keep            keep the work folder (logs, configs, tick files)
#
# Each client runs once per flood size, in a fresh process with a throwaway
# profile. Columns: per size, the PONG time (from the first flood byte to the
# client's answer to the PING after the last line) and the shown time (from
# the first flood byte until the last line is in the view: for the plug-in,
# the last change to a view's text once its views hold no queued line, from
# hv9host's probe; irssi and HexChat put every line into their buffers before
# they answer the PING, so theirs is the PONG time); then for the largest
# size: CPU (user+sys of the client process over its life), peak RSS (VmHWM,
# read after the views have put in every line, just before the client is
# stopped), the 10,000-nick join (JOIN to the answer to a PING right after
# 366, best of the runs), the worst and 99th-percentile gap of hv9host's 10 ms
# tick during the flood, and the ratios of the shown and join times to the
# faster of irssi and HexChat.
#
# Installs what it needs (build packages, irssi, hexchat, tmux, xvfb, xauth)
# and builds hv9host, tellrin64 and bench_floodserver in build/64.
set -euo pipefail
source "$(dirname "$0")/../tools/setup.sh"

BENCH_PEERS=(irssi hexchat tmux xvfb xauth)
SERVER_TIMEOUT=600     # the server gives up on a client after this many seconds
STOP_TIMEOUT=120       # seconds a client gets to exit after being asked to
SCREEN="-screen 0 1280x1024x24"

keep= sizes=(20000 100000) clients=(xvfb offscreen irssi hexchat) logging=true
while [ $# -gt 0 ]; do
    case "$1" in
        --quick) sizes=(20000); shift ;;
        --messages) IFS=, read -r -a sizes <<<"$2"; shift 2 ;;
        --clients) IFS=, read -r -a clients <<<"$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        --logging)
            case "${2:-}" in on) logging=true ;; off) logging=false ;; *) echo "--logging takes on or off" >&2; exit 2 ;; esac
            shift 2 ;;
        -h|--help) sed -n '2,31p' "$0"; exit 0 ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
for client in "${clients[@]}"; do
    case "$client" in xvfb|offscreen|irssi|hexchat) ;; *) echo "unknown client: $client" >&2; exit 2 ;; esac
done

ensure_bench_peers() {
    local missing
    missing=$(missing_packages "${BENCH_PEERS[@]}")
    [ -z "$missing" ] && return 0
    log "installing: $(echo $missing)"
    apt_update_once
    # shellcheck disable=SC2086
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null \
        || log "could not install: $(echo $missing)"
}

ensure_packages
ensure_bench_peers
if [ -f "$BUILD/64/CMakeCache.txt" ]; then
    log "building hv9host, tellrin64 and bench_floodserver"
    cmake -S "$ROOT" -B "$BUILD/64" >"$BUILD/cmake-64.log" 2>&1 || { cat "$BUILD/cmake-64.log"; exit 1; }
    cmake --build "$BUILD/64" --target hv9host tellrin64 bench_floodserver -j2 >"$BUILD/build-64.log" 2>&1 \
        || { grep -E -B2 -A6 'error|Error' "$BUILD/build-64.log" | head -80; exit 1; }
else
    mkdir -p "$BUILD"
    build_tree 64
fi
FLOODSERVER="$BUILD/64/bench/bench_floodserver"
HV9HOST="$BUILD/64/host/hv9host"
PLUGIN="$BUILD/64/plugin/tellrin64.so"

WORK=$(mktemp -d /tmp/floodbench.XXXXXX)
chmod 755 "$WORK"
server_pid= client_pid= wrapper_pid= tmux_socket= ctl_fd=
cleanup() {
    stop_client || true
    if alive "$server_pid"; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; fi
    if [ -n "$keep" ]; then log "work folder kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

# wait_for <seconds> <command...>: polls every 0.1 s; fails on time-out.
wait_for() {
    local deadline=$((SECONDS + $1)); shift
    until "$@"; do
        [ $SECONDS -ge $deadline ] && return 1
        sleep 0.1
    done
}

# Process figures of the running client: "CPU_SECONDS RSS_MIB".
client_usage() {
    local stat tck
    stat=$(<"/proc/$client_pid/stat")
    tck=$(getconf CLK_TCK)
    local hwm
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

# The server leaves by itself once its client has gone; this makes sure.
stop_server() {
    if alive "$server_pid" && ! wait_for 10 eval '! alive "$server_pid"'; then
        kill "$server_pid" 2>/dev/null || true
    fi
    if [ -n "$server_pid" ]; then wait "$server_pid" 2>/dev/null || true; fi
    server_pid=
}

# The wrapper writes the client's own pid before exec'ing it.
EXEC_WITH_PID='echo $$ >"$0"; exec "$@"'

start_hv9host() { # start_hv9host <dir> <port> xvfb|offscreen [idle]
    local dir=$1 port=$2 auto=true
    [ "${4:-}" = idle ] && auto=false
    mkdir -p "$dir/config/HV9Client" "$dir/data" "$dir/run"
    cat >"$dir/config/HV9Client/irc_plugin.ini" <<INI
[commands]
value=/join #flood

[connection]
auto=$auto
port=$port
server=127.0.0.1

[misc]
playsounds=false
logging=$logging

[personal]
nickname=benchme
INI
    mkfifo "$dir/control"
    exec {ctl_fd}<>"$dir/control"
    local host=("$HV9HOST" --plugin "$PLUGIN" --control --tick-probe "$dir/ticks")
    if [ "$3" = xvfb ]; then
        (cd "$dir/run" && exec env -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" \
            xvfb-run -a -s "$SCREEN" bash -c "$EXEC_WITH_PID" "$dir/pid" "${host[@]}") \
            <&"$ctl_fd" >"$dir/client.log" 2>&1 &
    else
        (cd "$dir/run" && exec env QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$dir/config" \
            XDG_DATA_HOME="$dir/data" bash -c "$EXEC_WITH_PID" "$dir/pid" "${host[@]}") \
            <&"$ctl_fd" >"$dir/client.log" 2>&1 &
    fi
    wrapper_pid=$!
}

start_irssi() { # start_irssi <dir> <port>
    local dir=$1 port=$2
    mkdir -p "$dir/irssi"
    # A /join sent after login, unlike autojoin, puts the #flood window in front.
    cat >"$dir/irssi/config" <<CONF
servers = (
  { address = "127.0.0.1"; chatnet = "Bench"; port = "$port"; use_tls = "no"; autoconnect = "yes"; }
);
chatnets = { Bench = { type = "IRC"; autosendcmd = "/join #flood"; }; };
settings = {
  core = { real_name = "Flood Bench"; user_name = "benchme"; nick = "benchme"; };
};
CONF
    tmux_socket="floodbench-$$"
    tmux -L "$tmux_socket" -f /dev/null new-session -d -x 160 -y 48 \
        bash -c "$EXEC_WITH_PID" "$dir/pid" irssi --home="$dir/irssi" 2>"$dir/client.log"
}

start_hexchat() { # start_hexchat <dir> <port>
    local dir=$1 port=$2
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
irc_real_name = Flood Bench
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
    (cd "$dir" && exec "${as_user[@]}" env -u WAYLAND_DISPLAY HOME="$dir" xvfb-run -a -s "$SCREEN" \
        bash -c "$EXEC_WITH_PID" "$dir/pid" hexchat -d "$dir/hexchat" -n "irc://127.0.0.1:$port/#flood") \
        </dev/null >"$dir/client.log" 2>&1 &
    wrapper_pid=$!
}

# Worst and 99th-percentile tick gap (ms) of the ticks that overlap the flood.
tick_window() { # tick_window <ticks file> <start ms> <end ms>
    awk -v s="$2" -v e="$3" '!/^#/ && $1 >= s && $1 - $2 <= e {print $2}' "$1" | sort -g \
        | awk '{g[NR] = $1} END {if (NR) printf "%.0f %.0f\n", g[NR], g[int((NR - 1) * 0.99) + 1]; else print "- -"}'
}

# run_one <client> <messages>: sets run_result to "WALL JOIN CPU RSS TICK_WORST TICK_P99 SHOWN"
# or "n/a REASON". Runs in this shell, so the clean-up knows its processes.
run_one() {
    local client=$1 messages=$2
    local dir="$WORK/$client-$messages"
    mkdir -p "$dir"
    "$FLOODSERVER" --messages "$messages" --timeout "$SERVER_TIMEOUT" >"$dir/server.log" 2>&1 &
    server_pid=$!
    if ! wait_for 30 grep -qs '^port ' "$dir/server.log"; then
        stop_server; keep=1; run_result="n/a flood server did not start"; return
    fi
    local port
    port=$(awk '/^port /{print $2}' "$dir/server.log")
    case "$client" in
        xvfb|offscreen) start_hv9host "$dir" "$port" "$client" ;;
        irssi) start_irssi "$dir" "$port" ;;
        hexchat) start_hexchat "$dir" "$port" ;;
    esac
    if ! wait_for 30 test -s "$dir/pid"; then
        stop_client; stop_server; keep=1; run_result="n/a client did not start (see $dir/client.log)"; return
    fi
    client_pid=$(<"$dir/pid")
    wait_for "$SERVER_TIMEOUT" eval 'grep -q "^result \|^error" "$dir/server.log" \
        || ! alive "$server_pid" || ! alive "$client_pid"' || true
    local result
    result=$(grep '^result ' "$dir/server.log" || true)
    run_result=
    if [ -z "$result" ] || ! alive "$client_pid"; then
        local why
        why=$(grep '^error' "$dir/server.log" || echo "no result")
        alive "$client_pid" || why="the client exited (see $dir/client.log)"
        stop_client
        stop_server
        keep=1 # for the logs
        run_result="n/a ${why#error: }"
        return
    fi
    # The plug-in's views may still hold queued lines after the PONG: the
    # figures are taken once they have put in the last one.
    local drained_ms=
    if [ -n "$ctl_fd" ]; then
        local asked deadline=$((SECONDS + 120))
        while [ $SECONDS -lt $deadline ]; do
            asked=$(grep -c '^host: pending ' "$dir/client.log" || true)
            echo pending >&"$ctl_fd"
            wait_for 30 eval '[ "$(grep -c "^host: pending " "$dir/client.log")" -gt "$asked" ]' || break
            if [ "$(grep '^host: pending ' "$dir/client.log" | tail -n 1)" = "host: pending 0" ]; then
                drained_ms=$(date +%s%3N)
                break
            fi
            sleep 0.05
        done
        [ -n "$drained_ms" ] || log "$client: the views did not put in their queued lines"
    fi
    local usage
    usage=$(client_usage)
    if [ -n "$ctl_fd" ]; then
        printf 'pages\ntabs\n' >&"$ctl_fd"
        wait_for 30 grep -q '^host: tab .* current' "$dir/client.log" || true
        grep -q '^host: page [0-9]* IRC current' "$dir/client.log" \
            || log "$client: the IRC page was not in front"
        grep -q '^host: tab [0-9]* #flood .* current' "$dir/client.log" \
            || log "$client: #flood was not the current tab"
    fi
    stop_client
    stop_server
    local wall join start end ticks="- -"
    wall=$(sed -n 's/.* flood_s=\([^ ]*\).*/\1/p' <<<"$result")
    join=$(sed -n 's/.* join_s=\([^ ]*\).*/\1/p' <<<"$result")
    start=$(sed -n 's/.* flood_start_ms=\([^ ]*\).*/\1/p' <<<"$result")
    end=$(sed -n 's/.* flood_end_ms=\([^ ]*\).*/\1/p' <<<"$result")
    local shown=$wall
    if [ -f "$dir/ticks" ]; then
        ticks=$(tick_window "$dir/ticks" "$start" "$end")
        shown=-
        if [ -n "$drained_ms" ]; then
            shown=$(awk -v s="$start" -v d="$drained_ms" '$1 == "#" && $2 == "changed" && $3 >= s && $3 <= d {last = $3}
                END {if (last) printf "%.3f\n", (last - s) / 1000; else print "-"}' "$dir/ticks")
        fi
    fi
    run_result="$wall $join $usage $ticks $shown"
}

# idle_rss <client>: sets idle[client] to the peak RSS (MiB) of hv9host with
# the plug-in loaded and not connected, on the same platform: what the host
# takes before any IRC.
idle_rss() {
    local dir="$WORK/$1-idle"
    idle[$1]=-
    mkdir -p "$dir"
    start_hv9host "$dir" 6667 "$1" idle
    if ! wait_for 30 test -s "$dir/pid"; then stop_client; return; fi
    client_pid=$(<"$dir/pid")
    echo tabs >&"$ctl_fd"
    if ! wait_for 30 grep -q '^host: tab 0 ' "$dir/client.log"; then stop_client; return; fi
    sleep 2
    local usage
    usage=$(client_usage)
    stop_client
    idle[$1]=${usage#* }
}

label() {
    case "$1" in
        xvfb) echo "plug-in (Xvfb)" ;;
        offscreen) echo "plug-in (offscreen)" ;;
        *) echo "$1" ;;
    esac
}

declare -A wall shown join cpu rss idle tickw tickp note
for client in "${clients[@]}"; do
    if [ "$client" = xvfb ] || [ "$client" = offscreen ]; then
        idle_rss "$client"
        log "$(label "$client"): idle host ${idle[$client]} MiB"
    fi
    if [ "$client" = irssi ] && ! command -v irssi >/dev/null; then note[$client]="irssi is not installed"; continue; fi
    if [ "$client" = hexchat ] && ! command -v hexchat >/dev/null; then note[$client]="hexchat is not installed"; continue; fi
    for messages in "${sizes[@]}"; do
        log "$(label "$client"): $messages messages"
        run_one "$client" "$messages"
        read -r -a r <<<"$run_result"
        if [ "${r[0]}" = n/a ]; then
            note[$client]="${r[*]:1}"
            log "$(label "$client"): n/a: ${note[$client]}"
            break
        fi
        wall[$client,$messages]=${r[0]}
        [ "${r[6]}" != - ] && shown[$client,$messages]=${r[6]}
        log "$(label "$client"): PONG ${r[0]} s, shown ${r[6]} s, join ${r[1]} s, cpu ${r[2]} s, rss ${r[3]} MiB, tick worst ${r[4]} ms"
        if [ -z "${join[$client]:-}" ] || awk -v a="${r[1]}" -v b="${join[$client]}" 'BEGIN {exit !(a < b)}'; then
            join[$client]=${r[1]}
        fi
        if [ "$messages" = "${sizes[-1]}" ]; then
            cpu[$client]=${r[2]} rss[$client]=${r[3]} tickw[$client]=${r[4]} tickp[$client]=${r[5]}
        fi
    done
done

# The reference is the faster of irssi and HexChat, per column.
best_peer() { # best_peer <array name> <key suffix>
    local -n values=$1
    local best= peer v
    for peer in irssi hexchat; do
        v=${values[$peer$2]:-}
        [ -z "$v" ] && continue
        if [ -z "$best" ] || awk -v a="$v" -v b="$best" 'BEGIN {exit !(a < b)}'; then best=$v; fi
    done
    echo "$best"
}
ratio() { # ratio <value> <reference>
    if [ -n "$1" ] && [ -n "$2" ]; then awk -v a="$1" -v b="$2" 'BEGIN {printf "%.1fx", a / b}'; else echo "-"; fi
}

big=${sizes[-1]}
echo "plug-in conversation logs: $([ "$logging" = true ] && echo on || echo off)"
header=(client)
for messages in "${sizes[@]}"; do header+=("$((messages / 1000))k PONG s" "$((messages / 1000))k shown s"); done
header+=("CPU s" "RSS MiB" "idle MiB" "join s" "tick worst ms" "tick p99 ms")
for messages in "${sizes[@]}"; do header+=("$((messages / 1000))k ratio"); done
header+=("join ratio")

declare -A ref
for messages in "${sizes[@]}"; do ref[$messages]=$(best_peer shown ",$messages"); done
ref_join=$(best_peer join "")

{
    (IFS='|'; echo "${header[*]}")
    for client in "${clients[@]}"; do
        row=("$(label "$client")")
        if [ -n "${note[$client]:-}" ] && [ -z "${wall[$client,${sizes[0]}]:-}" ]; then
            for _ in "${header[@]:1}"; do row+=(n/a); done
        else
            for messages in "${sizes[@]}"; do row+=("${wall[$client,$messages]:-n/a}" "${shown[$client,$messages]:-n/a}"); done
            row+=("${cpu[$client]:-n/a}" "${rss[$client]:-n/a}" "${idle[$client]:--}" "${join[$client]:-n/a}" "${tickw[$client]:--}" "${tickp[$client]:--}")
            for messages in "${sizes[@]}"; do row+=("$(ratio "${shown[$client,$messages]:-}" "${ref[$messages]}")"); done
            row+=("$(ratio "${join[$client]:-}" "$ref_join")")
        fi
        (IFS='|'; echo "${row[*]}")
    done
} | awk -F'|' '{for (i = 1; i <= NF; ++i) {cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i)}
        if (NF > cols) cols = NF}
    END {for (r = 1; r <= NR; ++r) {line = ""; for (i = 1; i <= cols; ++i)
        line = line sprintf(i == 1 ? "%-" w[i] "s" : "  %" w[i] "s", cell[r, i]); print line}}'
cat <<LEGEND
PONG s: first flood byte to the answer to the PING sent after the last line.
shown s: first flood byte to the last line put into the view (plug-in: the
  last change to a view's text before its views reported no queued line;
  irssi and HexChat have every line in their buffers when they answer the
  PING, so theirs is the PONG time).
idle MiB: peak RSS of hv9host with the plug-in loaded and not connected, on
  the same platform (under Xvfb this includes the GL stack Qt's xcb platform
  loads for the host's window).
CPU s, RSS MiB (peak, VmHWM), ticks (hv9host's 10 ms timer, worst and 99th
  percentile gap during the flood): the ${big}-message run, taken after every
  line was shown. join s: JOIN to the answer to a PING after the 10,000-nick
  names reply, best of the runs. Ratios: shown and join times against the
  faster of irssi and HexChat.
LEGEND

# The plug-in's targets, checked on the Xvfb row (the offscreen row when that is all there is).
target_row=
for client in xvfb offscreen; do
    if [ -z "$target_row" ] && [ -n "${wall[$client,$big]:-}" ]; then target_row=$client; fi
done
check() { # check <what> <value> <limit> <unit>
    if [ -z "$2" ] || [ "$2" = - ]; then echo "$1: n/a"; return; fi
    awk -v w="$1" -v v="$2" -v l="$3" -v u="$4" \
        'BEGIN {printf "%s %s%s (limit %s%s): %s\n", w, v, u, l, u, (v + 0 <= l + 0) ? "met" : "MISSED"}'
}
if [ -n "$target_row" ]; then
    echo "Targets, $(label "$target_row"):"
    ratio_big=$(ratio "${shown[$target_row,$big]:-}" "${ref[$big]}")
    ratio_join=$(ratio "${join[$target_row]:-}" "$ref_join")
    echo "  $(check "$((big / 1000))k shown vs peers" "${ratio_big%x}" 1.5 x)"
    echo "  $(check "10k-nick join vs peers" "${ratio_join%x}" 2 x)"
    echo "  $(check "worst tick gap" "${tickw[$target_row]:-}" 50 " ms")"
    if [ "$target_row" = xvfb ]; then
        echo "  $(check "peak RSS" "${rss[$target_row]:-}" 120 " MiB")"
        if [ -n "${rss[xvfb]:-}" ] && [ "${idle[xvfb]:--}" != - ]; then
            echo "  peak RSS above the idle host: $((rss[xvfb] - idle[xvfb])) MiB (idle host ${idle[xvfb]} MiB)"
        fi
    fi
fi
for client in "${clients[@]}"; do
    [ -n "${note[$client]:-}" ] && echo "$(label "$client"): n/a: ${note[$client]}"
done
exit 0
