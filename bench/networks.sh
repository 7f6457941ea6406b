#!/usr/bin/env bash
# Many-networks benchmark: connecting to ten busy bouncers at once, for the
# plug-in in hv9host (under Xvfb), irssi and HexChat, all fed the same bytes
# by ten bench_scriptservers (scenario "bouncer") over loopback.
#
#   bench/networks.sh [--networks N] [--channels N] [--nicks N] [--history N] [--clients LIST] [--keep]
#
#   --networks N     servers, one network each (default 10)
#   --channels N     channels each server puts the client into (default 20)
#   --nicks N        nicks per channel, the client included (default 200)
#   --history N      replayed lines per channel (default 50)
#   --clients LIST   comma-separated, from: xvfb irssi hexchat (default: all;
#                    xvfb is the plug-in in hv9host)
#   --keep           keep the work folder (logs, configs, tick files)
#
# Each server, after the welcome, sends in one write every channel's JOIN
# echo, topic and names reply, then every channel's history, then "PING
# :burstend" (see bench/bouncer.sh). The plug-in's profile holds every
# network (the first in the root keys, the others in networks/2 ...), none
# connecting by itself; once the host is up its RSS is read (idle) and the
# tool bar's Connect action is pressed once, which connects every network.
# irssi gets one chatnet and server per network, HexChat one network per
# server in its server list, all connecting at start.
#
# Columns: the time from the first server's first burst byte until every tab
# of every network holds its last line (plug-in: the last change to a view's
# text once no view holds a queued line, from hv9host's tick probe and the
# control command "pending"; irssi and HexChat answer each PING only after
# the lines before it are in their buffers, so theirs is the time until every
# server got its PONG); the time until every server got its PONG; the host's
# worst and 99th-percentile tick gap over that time; the host's RSS then
# over the idle host and the channel tabs of every network that hold their
# last line (plug-in only);
# the ratio to the faster of irssi and
# HexChat. Targets: ratio <= 1.5, no tick gap over 50 ms. Every process
# started here is bounded (the servers give up after 600 s) and stopped at
# the end.
#
# Installs what it needs and builds hv9host, tellrin64 and bench_scriptserver
# in build/64. Figures from a shared machine are indicative.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/../tools/setup.sh"
source "$HERE/lib.sh"

SERVER_TIMEOUT=600
STOP_TIMEOUT=60

keep= networks=10 channels=20 nicks=200 history=50 clients=(xvfb irssi hexchat)
while [ $# -gt 0 ]; do
    case "$1" in
        --networks) networks=$2; shift 2 ;;
        --channels) channels=$2; shift 2 ;;
        --nicks) nicks=$2; shift 2 ;;
        --history) history=$2; shift 2 ;;
        --clients) IFS=, read -r -a clients <<<"$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,38p' "$0"; exit 0 ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
for n in "$networks" "$channels" "$nicks" "$history"; do
    [[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "counts are positive numbers" >&2; exit 2; }
done
[ "$networks" -le 50 ] && [ "$channels" -le 1000 ] && [ "$nicks" -le 100000 ] && [ "$history" -le 10000 ] \
    || { echo "at most 50 networks, 1000 channels, 100000 nicks, 10000 lines of history" >&2; exit 2; }
for client in "${clients[@]}"; do
    case "$client" in xvfb|irssi|hexchat) ;; *) echo "unknown client: $client" >&2; exit 2 ;; esac
done

bench_setup bench_scriptserver
SERVER="$BUILD/64/bench/bench_scriptserver"
bench_work networksbench

# The servers of the running client, their ports and work folders.
server_pids=() ports=()
stop_servers() {
    local pid
    for pid in "${server_pids[@]}"; do
        server_pid=$pid
        stop_server "${1:-10}"
    done
    server_pids=()
}
networks_cleanup() {
    stop_client || true
    stop_servers 0 || true
    bench_cleanup
}
trap networks_cleanup EXIT

# start_servers <dir>: one server per network in <dir>/net<i>; fails when one
# does not start.
start_servers() {
    local dir=$1 i
    ports=()
    for ((i = 1; i <= networks; ++i)); do
        mkdir -p "$dir/net$i"
        start_server "$dir/net$i" "$SERVER" --scenario bouncer --channels "$channels" --nicks "$nicks" \
            --history "$history" --timeout "$SERVER_TIMEOUT" || return 1
        server_pids+=("$server_pid")
        ports+=("$server_port")
        server_pid=
    done
}

# The plug-in's profile: every network, the first in the root keys; none
# connects by itself (the Connect action connects them all).
networks_ini() {
    local dir=$1 i order=1
    mkdir -p "$dir/config/HV9Client" "$dir/data" "$dir/run"
    for ((i = 2; i <= networks; ++i)); do order+=", $i"; done
    {
        printf '[connection]\nauto=false\nport=%s\nserver=127.0.0.1\nname=Bench1\n\n' "${ports[0]}"
        printf '[misc]\nplaysounds=false\n\n[personal]\nnickname=benchme\n\n[networks]\norder=%s\n' "$order"
        for ((i = 2; i <= networks; ++i)); do
            printf '%s\\connection\\server=127.0.0.1\n%s\\connection\\port=%s\n' "$i" "$i" "${ports[i - 1]}"
            printf '%s\\connection\\auto=false\n%s\\connection\\secure=false\n' "$i" "$i"
            printf '%s\\connection\\name=Bench%s\n%s\\personal\\nickname=benchme\n' "$i" "$i" "$i"
        done
    } >"$dir/config/HV9Client/irc_plugin.ini"
}

irssi_config() {
    local dir=$1 i
    mkdir -p "$dir/irssi"
    {
        echo "servers = ("
        for ((i = 1; i <= networks; ++i)); do
            local sep=","
            [ "$i" -eq "$networks" ] && sep=
            echo "  { address = \"127.0.0.1\"; chatnet = \"Bench$i\"; port = \"${ports[i - 1]}\"; use_tls = \"no\"; autoconnect = \"yes\"; }$sep"
        done
        echo ");"
        echo "chatnets = {"
        for ((i = 1; i <= networks; ++i)); do echo "  Bench$i = { type = \"IRC\"; };"; done
        echo "};"
        echo 'settings = { core = { real_name = "Networks Bench"; user_name = "benchme"; nick = "benchme"; }; };'
    } >"$dir/irssi/config"
}

# HexChat's server list: flags 10 = use the global user data, connect at start.
hexchat_servlist() {
    local dir=$1 i
    mkdir -p "$dir/hexchat"
    {
        printf 'v=%s\n\n' "$(hexchat -v 2>/dev/null | awk '{print $2}')"
        for ((i = 1; i <= networks; ++i)); do
            printf 'N=Bench%s\nF=10\nD=0\nS=127.0.0.1/%s\n\n' "$i" "${ports[i - 1]}"
        done
    } >"$dir/hexchat/servlist.conf"
}

# all_results <dir>: every server has written its result or error line.
all_results() {
    local i
    for ((i = 1; i <= networks; ++i)); do
        grep -q '^result \|^error' "$1/net$i/server.log" || return 1
    done
}

# run_one <client>: sets run_result to "SHOWN PONG TICK_WORST TICK_P99 RSS_OVER_IDLE TABS"
# or "n/a REASON".
run_one() {
    local client=$1
    local dir="$WORK/$client"
    mkdir -p "$dir"
    if ! start_servers "$dir"; then
        stop_servers 0; keep=1; run_result="n/a a server did not start"; return
    fi
    local idle=-
    case "$client" in
        xvfb) networks_ini "$dir" ;;
        irssi) irssi_config "$dir" ;;
        hexchat) hexchat_servlist "$dir" ;;
    esac
    if ! start_client "$client" "$dir" - "Networks Bench"; then
        stop_client; stop_servers 0; keep=1; run_result="n/a client did not start (see $dir/client.log)"; return
    fi
    if [ -n "$ctl_fd" ]; then
        echo "echo up" >&"$ctl_fd"
        if ! wait_for 60 grep -q '^host: echo up' "$dir/client.log"; then
            stop_client; stop_servers 0; keep=1; run_result="n/a the host did not come up (see $dir/client.log)"; return
        fi
        sleep 1
        idle=$(rss_mib "$client_pid")
        echo "action Connect" >&"$ctl_fd"
    fi
    wait_for "$SERVER_TIMEOUT" eval 'all_results "$dir" || ! alive "$client_pid"' || true
    if ! all_results "$dir" || ! alive "$client_pid" || grep -q '^error' "$dir"/net*/server.log; then
        local why
        why=$(grep -h '^error' "$dir"/net*/server.log | head -n 1 || true)
        alive "$client_pid" || why="the client exited (see $dir/client.log)"
        stop_client; stop_servers 0; keep=1; run_result="n/a ${why:-no result}"; return
    fi
    local start end pong
    start=$(cat "$dir"/net*/server.log | sed -n 's/.* burst_start_ms=\([0-9]*\).*/\1/p' | sort -n | head -n 1)
    end=$(cat "$dir"/net*/server.log | sed -n 's/.* burst_end_ms=\([0-9]*\).*/\1/p' | sort -n | tail -n 1)
    pong=$(awk -v s="$start" -v e="$end" 'BEGIN {printf "%.3f\n", (e - s) / 1000}')
    local shown=$pong ticks="- -" over=- tabs_ok=-
    if [ -n "$ctl_fd" ]; then
        local drained_ms
        drained_ms=$(views_drained "$dir")
        [ -n "$drained_ms" ] || log "$client: the views did not put in their queued lines"
        local rss
        rss=$(rss_mib "$client_pid")
        # Every channel's tab of every network holds its last line ("net"
        # picks the network the control commands look at).
        tabs_ok=$(last_lines_shown "$dir" "$networks" "$channels" "$history")
        over=$(awk -v a="$rss" -v b="$idle" 'BEGIN {printf "%.1f\n", a - b}')
        stop_client
        stop_servers
        shown=-
        if [ -n "$drained_ms" ]; then
            shown=$(last_change "$dir/ticks" "$start" "$drained_ms")
            local shown_end
            shown_end=$(awk -v s="$start" -v x="$shown" 'BEGIN {printf "%d\n", s + x * 1000}')
            [ "$shown" != - ] && [ "$shown_end" -lt "$end" ] && shown_end=$end
            ticks=$(tick_window "$dir/ticks" "$start" "$shown_end")
        fi
    else
        stop_client
        stop_servers
    fi
    run_result="$shown $pong $ticks $over $tabs_ok"
}

label() { client_label "$@"; }

declare -A shown pong tickw tickp over tabs note
for client in "${clients[@]}"; do
    note[$client]=$(peer_missing "$client")
    [ -z "${note[$client]}" ] || continue
    log "$(label "$client"): $networks networks of $channels channels of $nicks nicks, $history lines of history each"
    run_one "$client"
    read -r -a r <<<"$run_result"
    if [ "${r[0]}" = n/a ]; then
        note[$client]="${r[*]:1}"
        log "$(label "$client"): n/a: ${note[$client]}"
        continue
    fi
    shown[$client]=${r[0]} pong[$client]=${r[1]} tickw[$client]=${r[2]} tickp[$client]=${r[3]} over[$client]=${r[4]} tabs[$client]=${r[5]}
    log "$(label "$client"): shown ${r[0]} s, PONGs ${r[1]} s, tick worst ${r[2]} ms, RSS over idle ${r[4]} MiB, tabs with their last line ${r[5]}"
done

best=$(faster_time "${shown[irssi]:-}" "${shown[hexchat]:-}")

echo "Many networks: $networks networks x $channels channels x $nicks nicks, $history lines of history each; $(date -u '+%Y-%m-%d %H:%M UTC')"
{
    echo "client|last line shown s|all PONGs s|tick worst ms|tick p99 ms|RSS over idle MiB|tabs with last line|ratio"
    for client in "${clients[@]}"; do
        if [ -z "${shown[$client]:-}" ]; then
            echo "$(label "$client")|n/a|n/a|n/a|n/a|n/a|n/a|n/a"
        else
            echo "$(label "$client")|${shown[$client]}|${pong[$client]}|${tickw[$client]}|${tickp[$client]}|${over[$client]}|${tabs[$client]}|$(ratio "${shown[$client]}" "$best")"
        fi
    done
} | print_table
cat <<LEGEND
last line shown s: from the first server's first burst byte until every tab
  of every network holds its last line (plug-in: the last change to a view's
  text before its views held no queued line; irssi and HexChat: until every
  server got the answer to its PING after the burst). all PONGs s: until
  every server got that answer. tick: hv9host's 10 ms timer, worst and
  99th-percentile gap over the same time. RSS over idle: the host's RSS once
  its views drained less its RSS before the Connect press. tabs with last
  line: channel tabs of every network that showed their last replayed line
  (plug-in, through control mode), of all channels. ratio: against the
  faster of irssi and HexChat.
LEGEND
[ -z "${shown[xvfb]:-}" ] || print_targets "$(label xvfb)" "${shown[xvfb]}" "$best" "${tickw[xvfb]:-}" 1.5
print_notes "${clients[@]}"
exit 0
