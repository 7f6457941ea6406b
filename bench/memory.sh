#!/usr/bin/env bash
# What scrollback costs in memory: the plug-in in hv9host on the offscreen
# platform, put into N channels of 50 nicks by bench_scriptserver, then fed
# 10,000 lines of 80 characters into each (its "scrollback" scenario).
#
#   bench/memory.sh [--tabs LIST] [--lines N] [--keep]
#
#   --tabs LIST   comma-separated tab counts (default 1,10,50)
#   --lines N     lines into each tab (default 10000, the scrollback)
#   --keep        keep the work folder
#
# Each row is a fresh host. Its RSS (VmRSS) is read once the server's PING
# after the last line was answered and hv9host's views hold no queued line
# (the control command "pending"), then every second until it settled (for
# 8 s at least, until five readings agree within 0.2 MiB: the search index
# reads the lines from the logs a few seconds after them and gives its
# memory back when done); the peak column is the highest reading meanwhile.
# The idle host is the same host connected to the same server with no
# channel. MiB per tab: the settled growth over the idle host divided by
# the tabs. MEM_MISC="key=value ..." adds lines to the profile's [misc]
# group (logging=false, say). To see who
# holds the memory, BENCH_HOST_WRAP="heaptrack -o FILE" runs the host under
# heaptrack (the RSS figures are then the wrapper's, not the host's).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/../tools/setup.sh"
source "$HERE/lib.sh"

SERVER_TIMEOUT=600
STOP_TIMEOUT=60

keep= lines=10000 tabs=(1 10 50)
while [ $# -gt 0 ]; do
    case "$1" in
        --tabs) IFS=, read -r -a tabs <<<"$2"; shift 2 ;;
        --lines) lines=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
for n in "${tabs[@]}" "$lines"; do
    [[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "counts are positive numbers" >&2; exit 2; }
done

bench_setup bench_scriptserver
SERVER="$BUILD/64/bench/bench_scriptserver"
bench_work memorybench

# settled_rss: prints "RSS PEAK" in MiB once the host's RSS has settled. A
# few seconds after the lines the search index reads them from the logs on
# its own thread and then gives its memory back: the RSS is read every
# second, for 8 s at least, until five readings in a row agree within 0.2
# MiB (at most 40 s); the last reading is the figure, the highest the peak.
settled_rss() {
    local readings=() now peak=0
    for ((s = 0; s < 40; s++)); do
        sleep 1
        now=$(rss_mib "$client_pid")
        readings+=("$now")
        peak=$(awk -v a="$peak" -v b="$now" 'BEGIN {print (b > a) ? b : a}')
        if ((${#readings[@]} >= 8)) && printf '%s\n' "${readings[@]: -5}" \
            | awk 'NR == 1 {lo = $1; hi = $1} {if ($1 < lo) lo = $1; if ($1 > hi) hi = $1} END {exit !(hi - lo <= 0.2)}'; then
            break
        fi
    done
    echo "$now $peak"
}

# run_rss <channels>: prints "RSS PEAK" (see settled_rss) in MiB with that
# many full tabs, or "n/a REASON".
run_rss() {
    local dir="$WORK/tabs-$1"
    mkdir -p "$dir"
    if ! start_server "$dir" "$SERVER" --scenario scrollback --channels "$1" --nicks 50 \
        --history "$lines" --timeout "$SERVER_TIMEOUT"; then
        keep=1; echo "n/a the server did not start"; return
    fi
    plugin_ini "$dir" "$server_port" "" ${MEM_MISC:-}
    if ! start_client offscreen "$dir" "$server_port" "Memory Bench"; then
        stop_client; stop_server; keep=1; echo "n/a the host did not start"; return
    fi
    local result
    if ! result=$(wait_result "$dir"); then
        stop_client; stop_server; keep=1; echo "n/a $result"; return
    fi
    if [ -z "$(views_drained "$dir")" ]; then
        stop_client; stop_server; keep=1; echo "n/a the views did not put in their queued lines"; return
    fi
    settled_rss
    stop_client
    stop_server
}

log "idle host: connected, no channel"
idle=$(run_rss 0)
[[ "$idle" == n/a* ]] || idle=${idle%% *}
declare -A rss
for n in "${tabs[@]}"; do
    log "$n tabs of $lines lines"
    rss[$n]=$(run_rss "$n")
    log "$n tabs: ${rss[$n]} MiB, settled and peak (idle ${idle} MiB)"
done

echo "Scrollback memory, offscreen platform: tabs of $lines lines of 80 characters, 50 nicks each; $(date -u '+%Y-%m-%d %H:%M UTC')"
{
    echo "tabs|RSS MiB|over idle MiB|MiB per tab|peak MiB"
    echo "0 (idle)|$idle|-|-|-"
    for n in "${tabs[@]}"; do
        if [[ "${rss[$n]}" == n/a* ]] || [[ "$idle" == n/a* ]]; then
            echo "$n|${rss[$n]}|-|-|-"
        else
            read -r r p <<<"${rss[$n]}"
            awk -v n="$n" -v r="$r" -v p="$p" -v i="$idle" 'BEGIN {printf "%d|%.1f|%.1f|%.2f|%.1f\n", n, r, r - i, (r - i) / n, p}'
        fi
    done
} | print_table
