#!/usr/bin/env bash
# Isolation benchmark: how late a quiet network's lines come while another
# network of the same page takes a flood. hv9host (offscreen, with its tick
# probe) holds two networks: the first on bench_scriptserver's "quiet"
# scenario, which says one line a second in #quiet, each followed by a PING,
# and notes how long each answer took; the second, added once the first is
# in #quiet (control command "network"), on bench_floodserver, which puts
# the plug-in into a 10,000-nick #flood and sends it N channel messages at
# once. The plug-in answers a PING once it has read every line before it, so
# the time to the quiet server's PONG is how late that network's line was
# read (its view puts it in at its next flush, a frame later at most).
#
#   bench/isolation.sh [--messages N] [--keep]
#
#   --messages N   the flood's size (default 100000)
#   --keep         keep the work folder (logs, configs, tick files)
#
# Prints the quiet network's answer times (median and worst) before the
# flood and while it is read and shown (from the first flood byte until the
# views hold no queued line), and the host's worst and 99th-percentile tick
# gap over the same span. Builds hv9host, tellrin64, bench_floodserver and
# bench_scriptserver in build/64.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/../tools/setup.sh"
source "$HERE/lib.sh"

SERVER_TIMEOUT=600
STOP_TIMEOUT=120
keep= messages=100000
while [ $# -gt 0 ]; do
    case "$1" in
        --messages) messages=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,22p' "$0"; exit 0 ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
[[ "$messages" =~ ^[0-9]+$ ]] || { echo "--messages takes a whole number" >&2; exit 2; }

ensure_packages
bench_build 64 hv9host tellrin64 bench_floodserver bench_scriptserver
HV9HOST="$BUILD/64/host/hv9host"
PLUGIN="$BUILD/64/plugin/tellrin64.so"
FLOODSERVER="$BUILD/64/bench/bench_floodserver"
SCRIPTSERVER="$BUILD/64/bench/bench_scriptserver"

# The quiet server runs beside lib.sh's one server (the flood server).
quiet_pid=
stop_quiet() {
    if alive "$quiet_pid"; then kill "$quiet_pid" 2>/dev/null || true; fi
    if [ -n "$quiet_pid" ]; then wait "$quiet_pid" 2>/dev/null || true; fi
    quiet_pid=
}
bench_work isolationbench
trap 'stop_quiet; bench_cleanup' EXIT
dir="$WORK/host"
mkdir -p "$dir"

"$SCRIPTSERVER" --scenario quiet --duration "$SERVER_TIMEOUT" --timeout "$SERVER_TIMEOUT" >"$dir/quiet.log" 2>&1 &
quiet_pid=$!
wait_for 30 grep -qs '^port ' "$dir/quiet.log" || { log "the quiet server did not start"; keep=1; exit 1; }
quiet_port=$(awk '/^port /{print $2}' "$dir/quiet.log")
start_server "$dir" "$FLOODSERVER" --messages "$messages" --timeout "$SERVER_TIMEOUT" \
    || { log "the flood server did not start"; keep=1; exit 1; }

# The first network is the quiet one; the flooded one is the settings group
# "networks/2", added later.
plugin_ini "$dir" "$quiet_port" "/join #quiet" "logging=true" "" "[networks]" \
    "2\\connection\\server=127.0.0.1" "2\\connection\\port=$server_port" "2\\personal\\nickname=benchme" \
    "2\\commands\\value=/join #flood"
start_client offscreen "$dir" "$quiet_port" "Isolation Bench" \
    || { log "hv9host did not start (see $dir/client.log)"; keep=1; exit 1; }
wait_for 60 grep -qs '^attack start' "$dir/quiet.log" \
    || { log "the plug-in did not join #quiet (see $dir/client.log)"; keep=1; exit 1; }
# A few answers of the quiet network on its own first.
wait_for 30 eval '[ "$(grep -c "^pong " "$dir/quiet.log")" -ge 5 ]' || true
echo "network networks/2" >&"$ctl_fd"
wait_for 30 grep -qs '^host: network networks/2' "$dir/client.log" \
    || { log "hv9host added no second network (see $dir/client.log)"; keep=1; exit 1; }

if ! result=$(wait_result "$dir"); then
    log "the flood did not end: $result"; keep=1; exit 1
fi
drained_ms=$(views_drained "$dir")
[ -n "$drained_ms" ] || { log "the views did not put in their queued lines"; keep=1; exit 1; }
start=$(result_field flood_start_ms "$result")
end=$(result_field flood_end_ms "$result")
# One more answer after the views drained, so that a line sent last is counted.
sleep 1.5
stop_client
stop_quiet
stop_server

# delays <from ms> <to ms>: "COUNT MEDIAN WORST" of the answers to PINGs sent then.
delays() {
    awk -v s="$1" -v e="$2" '/^pong /{split($2, a, "="); split($3, b, "="); if (a[2] >= s && a[2] <= e) print b[2]}' \
        "$dir/quiet.log" | sort -g \
        | awk '{d[NR] = $1} END {if (NR) printf "%d %d %d\n", NR, d[int((NR + 1) / 2)], d[NR]; else print "0 - -"}'
}
read -r n_before med_before worst_before <<<"$(delays 0 "$start")"
read -r n_during med_during worst_during <<<"$(delays "$start" "$drained_ms")"
read -r tick_worst tick_p99 <<<"$(tick_window "$dir/ticks" "$start" "$drained_ms")"
printf '%-34s %8s %10s %9s\n' "" answers "median ms" "worst ms"
printf '%-34s %8s %10s %9s\n' "quiet network alone" "$n_before" "$med_before" "$worst_before"
printf '%-34s %8s %10s %9s\n' "quiet network, $messages-line flood" "$n_during" "$med_during" "$worst_during"
printf 'flood read in %.1f s (PONG), shown after %.1f s; host tick worst %s ms, p99 %s ms\n' \
    "$(awk -v a="$start" -v b="$end" 'BEGIN {print (b - a) / 1000}')" \
    "$(awk -v a="$start" -v b="$drained_ms" 'BEGIN {print (b - a) / 1000}')" "$tick_worst" "$tick_p99"
