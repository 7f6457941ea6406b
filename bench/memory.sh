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
# (the control command "pending"), and after a settling second; the idle
# host is the same host connected to the same server with no channel. MiB
# per tab: the growth over the idle host divided by the tabs. To see who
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

# run_rss <channels>: prints the host's RSS in MiB with that many full tabs,
# or "n/a REASON".
run_rss() {
    local dir="$WORK/tabs-$1"
    mkdir -p "$dir"
    if ! start_server "$dir" "$SERVER" --scenario scrollback --channels "$1" --nicks 50 \
        --history "$lines" --timeout "$SERVER_TIMEOUT"; then
        keep=1; echo "n/a the server did not start"; return
    fi
    plugin_ini "$dir" "$server_port" ""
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
    sleep 3
    rss_mib "$client_pid"
    stop_client
    stop_server
}

log "idle host: connected, no channel"
idle=$(run_rss 0)
declare -A rss
for n in "${tabs[@]}"; do
    log "$n tabs of $lines lines"
    rss[$n]=$(run_rss "$n")
    log "$n tabs: ${rss[$n]} MiB (idle ${idle} MiB)"
done

echo "Scrollback memory, offscreen platform: tabs of $lines lines of 80 characters, 50 nicks each; $(date -u '+%Y-%m-%d %H:%M UTC')"
{
    echo "tabs|RSS MiB|over idle MiB|MiB per tab"
    echo "0 (idle)|$idle|-|-"
    for n in "${tabs[@]}"; do
        if [[ "${rss[$n]}" == n/a* ]] || [[ "$idle" == n/a* ]]; then
            echo "$n|${rss[$n]}|-|-"
        else
            awk -v n="$n" -v r="${rss[$n]}" -v i="$idle" 'BEGIN {printf "%d|%.1f|%.1f|%.2f\n", n, r, r - i, (r - i) / n}'
        fi
    done
} | print_table
