#!/usr/bin/env bash
# Gap-fill benchmark: the plug-in in hv9host reconnects to a server that
# keeps its channels' history (draft/chathistory, bench_gapserver) and fills
# the gap of every channel from it.
#
#   bench/gapfill.sh [--channels N] [--missed N] [--limit N] [--client offscreen|xvfb] [--keep]
#
#   --channels N   channels the plug-in is in (default 50)
#   --missed N     lines said in each while the link was down (default 1000)
#   --limit N      the server's ISUPPORT CHATHISTORY limit (default 1000)
#   --client C     the host's platform: offscreen (default) or xvfb
#   --keep         keep the work folder (logs, profile, tick file)
#
# The first connection puts the plug-in into the channels, one line each
# (with a msgid), and answers its requests for their latest lines with
# nothing; a few seconds later the server drops the link. The plug-in comes
# back after 1 s (the profile sets testing/reconnectdelay=1), joins its
# channels again and asks for what came after each channel's last line (at
# most 4 requests at a time); every answer is a chathistory batch of the
# missed lines. Columns: the time from the second welcome until every tab
# holds its last line (the last change to a view's text once no view holds a
# queued line, from hv9host's tick probe; the control mode checks each
# channel's last line), the time until the plug-in answered the PING after
# the last gap (every line read), the requests the server got, the host's
# worst and 99th-percentile tick gap over the same time, its RSS after the
# gaps were filled and that over its RSS before the drop (connected, in every
# channel, one line each). Target: no tick gap over 50 ms. No peer client
# speaks chathistory, so the table has the plug-in alone. Every process
# started here is bounded (the server gives up after 600 s) and stopped at
# the end.
#
# Installs what it needs and builds hv9host, tellrin64 and bench_gapserver in
# build/64. The machine should be otherwise idle; figures from a shared
# machine are indicative.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/../tools/setup.sh"
source "$HERE/lib.sh"

SERVER_TIMEOUT=600
STOP_TIMEOUT=60

keep= channels=50 missed=1000 limit=1000 client=offscreen
while [ $# -gt 0 ]; do
    case "$1" in
        --channels) channels=$2; shift 2 ;;
        --missed) missed=$2; shift 2 ;;
        --limit) limit=$2; shift 2 ;;
        --client) client=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,34p' "$0"; exit 0 ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
for n in "$channels" "$missed" "$limit"; do
    [[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "counts are positive numbers" >&2; exit 2; }
done
[ "$channels" -le 1000 ] && [ "$missed" -le 100000 ] && [ "$limit" -le 100000 ] \
    || { echo "at most 1000 channels, 100000 missed lines, a limit of 100000" >&2; exit 2; }
case "$client" in offscreen|xvfb) ;; *) echo "unknown client: $client" >&2; exit 2 ;; esac

bench_setup bench_gapserver
SERVER="$BUILD/64/bench/bench_gapserver"
bench_work gapfillbench
dir="$WORK/$client"
mkdir -p "$dir"

# gaps_shown: asks hv9host whether every channel's tab holds the last line
# of its gap; prints "OK/ALL".
gaps_shown() {
    local c shown=$(( $(grep -c '^host: ok' "$dir/client.log" || true) ))
    for ((c = 0; c < channels; ++c)); do
        echo "expect \"#gap$c\" \"missed $((missed - 1)) of #gap$c last line\" 5" >&"$ctl_fd"
    done
    echo "echo expects done" >&"$ctl_fd"
    wait_for $((channels * 5 + 30)) grep -q '^host: echo expects done' "$dir/client.log" || true
    echo "$(( $(grep -c '^host: ok' "$dir/client.log" || true) - shown ))/$channels"
}

fail() {
    keep=1
    echo "Gap fill: n/a: $1" >&2
    exit 1
}

log "$(client_label "$client"): $channels channels, $missed missed lines each, server limit $limit"
start_server "$dir" "$SERVER" --channels "$channels" --missed "$missed" --limit "$limit" \
    --timeout "$SERVER_TIMEOUT" || fail "the server did not start"
plugin_ini "$dir" "$server_port" "" "[testing]" "reconnectdelay=1"
start_client "$client" "$dir" "$server_port" "Gap Bench" || fail "the client did not start (see $dir/client.log)"
wait_for 120 grep -q '^seeded ' "$dir/server.log" || fail "the first connection did not settle (see $dir/server.log)"
sleep 1
before_rss=$(rss_mib "$client_pid")
result=$(wait_result "$dir") || fail "$result"
start=$(result_field start_ms "$result")
end=$(result_field end_ms "$result")
pong=$(result_field fill_s "$result")
requests=$(result_field requests "$result")
drained_ms=$(views_drained "$dir")
[ -n "$drained_ms" ] || log "the views did not put in their queued lines"
tabs_ok=$(gaps_shown)
after_rss=$(rss_mib "$client_pid")
stop_client
stop_server
shown=- ticks="- -"
if [ -n "$drained_ms" ]; then
    shown=$(last_change "$dir/ticks" "$start" "$drained_ms")
    shown_end=$(awk -v s="$start" -v x="$shown" 'BEGIN {printf "%d\n", s + (x == "-" ? 0 : x) * 1000}')
    [ "$shown_end" -lt "$end" ] && shown_end=$end
    ticks=$(tick_window "$dir/ticks" "$start" "$shown_end")
fi
read -r tick_worst tick_p99 <<<"$ticks"
over=$(awk -v a="$after_rss" -v b="$before_rss" 'BEGIN {if (a == "-" || b == "-") print "-"; else printf "%.1f\n", a - b}')

echo "Gap fill: $channels channels x $missed missed lines, server limit $limit; $(date -u '+%Y-%m-%d %H:%M UTC')"
{
    echo "client|gaps filled s|PONG s|requests|tick worst ms|tick p99 ms|RSS MiB|over before drop MiB|tabs with last line"
    echo "$(client_label "$client")|$shown|$pong|$requests|$tick_worst|$tick_p99|$after_rss|$over|$tabs_ok"
} | print_table
cat <<LEGEND
gaps filled s: from the second welcome until every tab holds the last line
  of its gap (the last change to a view's text before the views held no
  queued line). PONG s: until the plug-in answered the PING sent after the
  last gap. requests: CHATHISTORY lines the server got on both connections
  (LATEST per channel, then AFTER per channel and one TARGETS). tick:
  hv9host's 10 ms timer, worst and 99th-percentile gap over that time. RSS:
  the host's after the gaps were filled, and that over its RSS before the
  drop. tabs with last line: channels whose tab shows its gap's last line.
LEGEND
if [[ "$tick_worst" =~ ^[0-9]+$ ]]; then
    echo "Target: worst tick gap $tick_worst ms (limit 50 ms): $([ "$tick_worst" -le 50 ] && echo met || echo MISSED)"
fi
exit 0
