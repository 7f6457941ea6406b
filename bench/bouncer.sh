#!/usr/bin/env bash
# Busy-bouncer benchmark: connecting to a bouncer that puts the client into
# many full channels at once and replays their history, for the plug-in in
# hv9host, irssi and HexChat, all fed the same bytes by bench_scriptserver
# (scenario "bouncer") over loopback.
#
#   bench/bouncer.sh [--channels N] [--nicks N] [--history N] [--clients LIST] [--keep]
#
#   --channels N     channels the client is put into (default 50)
#   --nicks N        nicks per channel, the client included (default 500)
#   --history N      replayed lines per channel, with @time= tags an hour and
#                    more old (default 100)
#   --clients LIST   comma-separated, from: offscreen xvfb irssi hexchat
#                    (default: offscreen,irssi,hexchat; offscreen and xvfb are
#                    the plug-in in hv9host on either platform)
#   --keep           keep the work folder (logs, configs, tick files)
#
# The server offers server-time and batch in CAP LS and acknowledges every
# request (the history is a chathistory batch per channel for a client that
# asked for batch); after the welcome it sends, in one write, every channel's
# JOIN echo, topic and names reply, then every channel's history, then "PING
# :burstend". Columns: the time from the burst's first byte until every tab
# holds its last line (irssi and HexChat answer the PING only after every
# line before it is in their buffers, so theirs is the PONG time; for the
# plug-in it is the last change to a view's text once no view holds a queued
# line, from hv9host's tick probe, and the control mode checks that every
# channel's tab shows its last line); the PONG time; the host's worst and
# 99th-percentile tick gap over the same time (plug-in only); the ratio to
# the faster of irssi and HexChat. Targets: ratio <= 1.5, no tick gap over 50
# ms. Every process started here is bounded (the server gives up after 600 s)
# and stopped at the end.
#
# Installs what it needs (build packages, irssi, hexchat, tmux, xvfb, xauth)
# and builds hv9host, tellrin64 and bench_scriptserver in build/64. The
# machine should be otherwise idle; figures from a shared machine are
# indicative.
set -euo pipefail
source "$(dirname "$0")/../tools/setup.sh"

BENCH_PEERS=(irssi hexchat tmux xvfb xauth)
SERVER_TIMEOUT=600
STOP_TIMEOUT=60
SCREEN="-screen 0 1280x1024x24"

keep= channels=50 nicks=500 history=100 clients=(offscreen irssi hexchat)
while [ $# -gt 0 ]; do
    case "$1" in
        --channels) channels=$2; shift 2 ;;
        --nicks) nicks=$2; shift 2 ;;
        --history) history=$2; shift 2 ;;
        --clients) IFS=, read -r -a clients <<<"$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,36p' "$0"; exit 0 ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
for n in "$channels" "$nicks" "$history"; do
    [[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "counts are positive numbers" >&2; exit 2; }
done
[ "$channels" -le 1000 ] && [ "$nicks" -le 100000 ] && [ "$history" -le 10000 ] \
    || { echo "at most 1000 channels, 100000 nicks, 10000 lines of history" >&2; exit 2; }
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
    log "building hv9host, tellrin64 and bench_scriptserver"
    cmake -S "$ROOT" -B "$BUILD/64" >"$BUILD/cmake-64.log" 2>&1 || { cat "$BUILD/cmake-64.log"; exit 1; }
    cmake --build "$BUILD/64" --target hv9host tellrin64 bench_scriptserver -j2 >"$BUILD/build-64.log" 2>&1 \
        || { grep -E -B2 -A6 'error|Error' "$BUILD/build-64.log" | head -80; exit 1; }
else
    mkdir -p "$BUILD"
    build_tree 64 hv9host tellrin64 bench_scriptserver
fi
SERVER="$BUILD/64/bench/bench_scriptserver"
HV9HOST="$BUILD/64/host/hv9host"
PLUGIN="$BUILD/64/plugin/tellrin64.so"

WORK=$(mktemp -d /tmp/bouncerbench.XXXXXX)
chmod 755 "$WORK"
server_pid= client_pid= wrapper_pid= tmux_socket= ctl_fd=
cleanup() {
    stop_client || true
    stop_server || true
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

start_hv9host() { # start_hv9host <dir> <port> xvfb|offscreen
    local dir=$1 port=$2
    mkdir -p "$dir/config/HV9Client" "$dir/data" "$dir/run"
    cat >"$dir/config/HV9Client/irc_plugin.ini" <<INI
[connection]
auto=true
port=$port
server=127.0.0.1

[misc]
playsounds=false

[personal]
nickname=benchme
INI
    mkfifo "$dir/control"
    exec {ctl_fd}<>"$dir/control"
    local host=("$HV9HOST" --plugin "$PLUGIN" --control --tick-probe "$dir/ticks")
    if [ "$3" = xvfb ]; then
        (cd "$dir/run" && exec env -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS XDG_CONFIG_HOME="$dir/config" \
            XDG_DATA_HOME="$dir/data" xvfb-run -a -s "$SCREEN" bash -c "$EXEC_WITH_PID" "$dir/pid" "${host[@]}") \
            <&"$ctl_fd" >"$dir/client.log" 2>&1 &
    else
        (cd "$dir/run" && exec env -u DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$dir/config" \
            XDG_DATA_HOME="$dir/data" bash -c "$EXEC_WITH_PID" "$dir/pid" "${host[@]}") \
            <&"$ctl_fd" >"$dir/client.log" 2>&1 &
    fi
    wrapper_pid=$!
}

start_irssi() { # start_irssi <dir> <port>
    local dir=$1 port=$2
    mkdir -p "$dir/irssi"
    cat >"$dir/irssi/config" <<CONF
servers = (
  { address = "127.0.0.1"; chatnet = "Bench"; port = "$port"; use_tls = "no"; autoconnect = "yes"; }
);
chatnets = { Bench = { type = "IRC"; }; };
settings = {
  core = { real_name = "Bouncer Bench"; user_name = "benchme"; nick = "benchme"; };
};
CONF
    tmux_socket="bouncerbench-$$"
    tmux -L "$tmux_socket" -f /dev/null new-session -d -x 160 -y 48 \
        bash -c "$EXEC_WITH_PID" "$dir/pid" irssi --home="$dir/irssi" 2>"$dir/client.log"
}

start_hexchat() { # start_hexchat <dir> <port>
    local dir=$1 port=$2
    mkdir -p "$dir/hexchat"
    # No server list or join dialog; net_throttle off, or the answers to the
    # PINGs wait in HexChat's send queue.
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
irc_real_name = Bouncer Bench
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
        bash -c "$EXEC_WITH_PID" "$dir/pid" hexchat -d "$dir/hexchat" -n "irc://127.0.0.1:$port") \
        </dev/null >"$dir/client.log" 2>&1 &
    wrapper_pid=$!
}

# Worst and 99th-percentile tick gap (ms) of the ticks that overlap the window.
tick_window() { # tick_window <ticks file> <start ms> <end ms>
    awk -v s="$2" -v e="$3" '!/^#/ && $1 >= s && $1 - $2 <= e {print $2}' "$1" | sort -g \
        | awk '{g[NR] = $1} END {if (NR) printf "%.0f %.0f\n", g[NR], g[int((NR - 1) * 0.99) + 1]; else print "- -"}'
}

# run_one <client>: sets run_result to "SHOWN PONG TICK_WORST TICK_P99 TABS_OK"
# or "n/a REASON".
run_one() {
    local client=$1
    local dir="$WORK/$client"
    mkdir -p "$dir"
    "$SERVER" --scenario bouncer --channels "$channels" --nicks "$nicks" --history "$history" \
        --timeout "$SERVER_TIMEOUT" >"$dir/server.log" 2>&1 &
    server_pid=$!
    if ! wait_for 30 grep -qs '^port ' "$dir/server.log"; then
        stop_server; keep=1; run_result="n/a the server did not start"; return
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
    if [ -z "$result" ] || ! alive "$client_pid"; then
        local why
        why=$(grep '^error' "$dir/server.log" || echo "no result")
        alive "$client_pid" || why="the client exited (see $dir/client.log)"
        stop_client; stop_server; keep=1
        run_result="n/a ${why#error: }"
        return
    fi
    local pong start end
    pong=$(sed -n 's/.* burst_s=\([^ ]*\).*/\1/p' <<<"$result")
    start=$(sed -n 's/.* burst_start_ms=\([^ ]*\).*/\1/p' <<<"$result")
    end=$(sed -n 's/.* burst_end_ms=\([^ ]*\).*/\1/p' <<<"$result")
    local shown=$pong ticks="- -" tabs_ok=-
    if [ -n "$ctl_fd" ]; then
        # The views may still hold queued lines after the PONG.
        local drained_ms= asked deadline=$((SECONDS + 120))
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
        # Every channel's tab holds its last line.
        local c
        for ((c = 0; c < channels; ++c)); do
            echo "expect \"#bnc$c\" \"history $((history - 1)) of #bnc$c last line\" 5" >&"$ctl_fd"
        done
        echo "echo expects done" >&"$ctl_fd"
        wait_for $((channels * 5 + 30)) grep -q '^host: echo expects done' "$dir/client.log" || true
        tabs_ok="$(grep -c '^host: ok' "$dir/client.log" || true)/$channels"
        stop_client
        stop_server
        shown=-
        if [ -n "$drained_ms" ]; then
            shown=$(awk -v s="$start" -v d="$drained_ms" '$1 == "#" && $2 == "changed" && $3 >= s && $3 <= d {last = $3}
                END {if (last) printf "%.3f\n", (last - s) / 1000; else print "-"}' "$dir/ticks")
            local shown_end
            shown_end=$(awk -v s="$start" -v x="$shown" 'BEGIN {printf "%d\n", s + x * 1000}')
            [ "$shown" != - ] && [ "$shown_end" -lt "$end" ] && shown_end=$end
            ticks=$(tick_window "$dir/ticks" "$start" "$shown_end")
        fi
    else
        stop_client
        stop_server
    fi
    run_result="$shown $pong $ticks $tabs_ok"
}

label() {
    case "$1" in
        xvfb) echo "plug-in (Xvfb)" ;;
        offscreen) echo "plug-in (offscreen)" ;;
        *) echo "$1" ;;
    esac
}

declare -A shown pong tickw tickp tabs note
for client in "${clients[@]}"; do
    if [ "$client" = irssi ] && ! command -v irssi >/dev/null; then note[$client]="irssi is not installed"; continue; fi
    if [ "$client" = hexchat ] && ! command -v hexchat >/dev/null; then note[$client]="hexchat is not installed"; continue; fi
    log "$(label "$client"): $channels channels of $nicks nicks, $history lines of history each"
    run_one "$client"
    read -r -a r <<<"$run_result"
    if [ "${r[0]}" = n/a ]; then
        note[$client]="${r[*]:1}"
        log "$(label "$client"): n/a: ${note[$client]}"
        continue
    fi
    shown[$client]=${r[0]} pong[$client]=${r[1]} tickw[$client]=${r[2]} tickp[$client]=${r[3]} tabs[$client]=${r[4]}
    log "$(label "$client"): shown ${r[0]} s, PONG ${r[1]} s, tick worst ${r[2]} ms, tabs with their last line ${r[4]}"
done

best=
for peer in irssi hexchat; do
    v=${shown[$peer]:-}
    [ -z "$v" ] || [ "$v" = - ] && continue
    if [ -z "$best" ] || awk -v a="$v" -v b="$best" 'BEGIN {exit !(a < b)}'; then best=$v; fi
done
ratio() { # ratio <value> <reference>
    if [ -n "$1" ] && [ "$1" != - ] && [ -n "$2" ]; then awk -v a="$1" -v b="$2" 'BEGIN {printf "%.1fx", a / b}'; else echo "-"; fi
}

echo "Busy bouncer: $channels channels x $nicks nicks, $history lines of history each; $(date -u '+%Y-%m-%d %H:%M UTC')"
{
    echo "client|last line shown s|PONG s|tick worst ms|tick p99 ms|tabs with last line|ratio"
    for client in "${clients[@]}"; do
        if [ -z "${shown[$client]:-}" ]; then
            echo "$(label "$client")|n/a|n/a|n/a|n/a|n/a|n/a"
        else
            echo "$(label "$client")|${shown[$client]}|${pong[$client]}|${tickw[$client]}|${tickp[$client]}|${tabs[$client]}|$(ratio "${shown[$client]}" "$best")"
        fi
    done
} | awk -F'|' '{for (i = 1; i <= NF; ++i) {cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i)}
        if (NF > cols) cols = NF}
    END {for (r = 1; r <= NR; ++r) {line = ""; for (i = 1; i <= cols; ++i)
        line = line sprintf(i == 1 ? "%-" w[i] "s" : "  %" w[i] "s", cell[r, i]); print line}}'
cat <<LEGEND
last line shown s: from the burst's first byte until every tab holds its
  last line (plug-in: the last change to a view's text before its views held
  no queued line; irssi and HexChat: their answer to the PING after the burst).
PONG s: until the client answered that PING. tick: hv9host's 10 ms timer,
  worst and 99th-percentile gap from the burst's first byte to the last line
  shown. tabs with last line: channels whose tab showed its last replayed
  line (plug-in, through control mode). ratio: against the faster of irssi
  and HexChat.
LEGEND
for client in xvfb offscreen; do
    [ -n "${shown[$client]:-}" ] || continue
    r=$(ratio "${shown[$client]}" "$best")
    if [ "$r" != - ]; then
        awk -v c="$(label "$client")" -v r="${r%x}" 'BEGIN {printf "Target, %s: ratio %.1fx (limit 1.5x): %s\n", c, r, (r <= 1.5) ? "met" : "MISSED"}'
    fi
    w=${tickw[$client]:-}
    if [[ "$w" =~ ^[0-9]+$ ]]; then
        echo "Target, $(label "$client"): worst tick gap $w ms (limit 50 ms): $([ "$w" -le 50 ] && echo met || echo MISSED)"
    fi
done
for client in "${clients[@]}"; do
    [ -n "${note[$client]:-}" ] && echo "$(label "$client"): n/a: ${note[$client]}"
done
exit 0
