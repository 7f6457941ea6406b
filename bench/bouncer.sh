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
# the faster of irssi and HexChat. Targets: ratio <= 1.0, no tick gap over 50
# ms. Every process started here is bounded (the server gives up after 600 s)
# and stopped at the end.
#
# Installs what it needs (build packages, irssi, hexchat, tmux, xvfb, xauth)
# and builds hv9host, tellrin64 and bench_scriptserver in build/64. The
# machine should be otherwise idle; figures from a shared machine are
# indicative.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/../tools/setup.sh"
source "$HERE/lib.sh"

SERVER_TIMEOUT=600
STOP_TIMEOUT=60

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

bench_setup bench_scriptserver
SERVER="$BUILD/64/bench/bench_scriptserver"
bench_work bouncerbench

# run_one <client>: sets run_result to "SHOWN PONG TICK_WORST TICK_P99 TABS_OK"
# or "n/a REASON".
run_one() {
    local client=$1
    local dir="$WORK/$client"
    mkdir -p "$dir"
    if ! start_server "$dir" "$SERVER" --scenario bouncer --channels "$channels" --nicks "$nicks" \
        --history "$history" --timeout "$SERVER_TIMEOUT"; then
        keep=1; run_result="n/a the server did not start"; return
    fi
    [[ "$client" == xvfb* || "$client" == offscreen* ]] && plugin_ini "$dir" "$server_port" ""
    if ! start_client "$client" "$dir" "$server_port" "Bouncer Bench"; then
        stop_client; stop_server; keep=1; run_result="n/a client did not start (see $dir/client.log)"; return
    fi
    local result
    if ! result=$(wait_result "$dir"); then
        stop_client; stop_server; keep=1
        run_result="n/a $result"
        return
    fi
    local pong start end
    pong=$(result_field burst_s "$result")
    start=$(result_field burst_start_ms "$result")
    end=$(result_field burst_end_ms "$result")
    local shown=$pong ticks="- -" tabs_ok=-
    if [ -n "$ctl_fd" ]; then
        # The views may still hold queued lines after the PONG.
        local drained_ms
        drained_ms=$(views_drained "$dir")
        [ -n "$drained_ms" ] || log "$client: the views did not put in their queued lines"
        # Every channel's tab holds its last line.
        tabs_ok=$(last_lines_shown "$dir" 1 "$channels" "$history")
        stop_client
        stop_server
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
        stop_server
    fi
    run_result="$shown $pong $ticks $tabs_ok"
}

label() { client_label "$@"; }

declare -A shown pong tickw tickp tabs note
for client in "${clients[@]}"; do
    note[$client]=$(peer_missing "$client")
    [ -z "${note[$client]}" ] || continue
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

best=$(faster_time "${shown[irssi]:-}" "${shown[hexchat]:-}")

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
} | print_table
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
    print_targets "$(label "$client")" "${shown[$client]}" "$best" "${tickw[$client]:-}" 1.0
done
print_notes "${clients[@]}"
exit 0
