#!/usr/bin/env bash
# Soak benchmark: the plug-in in hv9host (offscreen) under a long, steady
# stream of channel messages, with the server dropping the link again and
# again; the plug-in reconnects by itself and joins its channels again. It
# samples the host's resident memory (VmRSS) and checks at the end that every
# channel's tab shows, as its last line, the last line sent to it.
#
#   bench/soak.sh [--minutes N] [--lines N] [--reconnects N] [--channels N]
#                 [--sample SECONDS] [--keep]
#
#   --minutes N      how long the lines are spread over (default 10)
#   --lines N        channel messages in all (default 1000000)
#   --reconnects N   times the server drops the link, evenly spaced
#                    (default 200)
#   --channels N     channels #soak0... joined after login (default 20)
#   --sample S       seconds between two RSS samples (default 5)
#   --keep           keep the work folder (logs, RSS samples)
#
# The server is bench_scriptserver, scenario "soak": it drops the link only
# once the client has answered a PING sent after every line before it, so no
# line is lost in a dropped socket, and it sends to a channel only while the
# client is in it; lines due while the client is away go out once it is back.
# The plug-in's profile sets the test-only setting testing/reconnectdelay=1
# (1 s instead of 10 s between a lost link and the next attempt); its logs
# of conversations are on, as by default.
#
# Figures: RSS after the first minute; RSS once every tab's scrollback is
# full (the lines sent by then fill ChatView::scrollbackLines lines in each
# channel; before that, RSS grows with the scrollback, as it should); RSS
# once as many lines again have come ("warm": every view has dropped a
# scrollback's worth, and its document's buffer, which holds dropped text
# until it is compacted, has been as large as it gets); RSS at the end
# (after every line was shown); the growth to the end from the first minute
# and from the warm figure; the target, at most 5%, is taken from the warm
# figure when the run has one. Then the tabs whose last line is the last one
# sent to them, and the drops and connections counted by the server. Every
# process started here is bounded and stopped at the end.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/../tools/setup.sh"
source "$HERE/lib.sh"

STOP_TIMEOUT=60

keep= minutes=10 lines=1000000 reconnects=200 channels=20 sample=5
while [ $# -gt 0 ]; do
    case "$1" in
        --minutes) minutes=$2; shift 2 ;;
        --lines) lines=$2; shift 2 ;;
        --reconnects) reconnects=$2; shift 2 ;;
        --channels) channels=$2; shift 2 ;;
        --sample) sample=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,37p' "$0"; exit 0 ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
for n in "$minutes" "$lines" "$channels" "$sample"; do
    [[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "counts are positive numbers" >&2; exit 2; }
done
[[ "$reconnects" =~ ^[0-9]+$ ]] || { echo "--reconnects takes a number" >&2; exit 2; }
[ "$minutes" -le 600 ] && [ "$lines" -le 100000000 ] && [ "$channels" -le 1000 ] && [ "$reconnects" -le 100000 ] \
    || { echo "at most 600 minutes, 100000000 lines, 1000 channels, 100000 reconnects" >&2; exit 2; }

# The server gives up this long after it started: the run, and as long
# again for the lines that queue while the client is away.
SERVER_TIMEOUT=$((minutes * 120 + 300))

bench_setup bench_scriptserver
SERVER="$BUILD/64/bench/bench_scriptserver"
bench_work soakbench
scrollback=$(sed -n 's/.*scrollbackLines = \([0-9]*\);.*/\1/p' "$ROOT/src/ui/chatview.h" | head -n 1)
scrollback=${scrollback:-10000}

dir="$WORK/offscreen"
mkdir -p "$dir"
start_server "$dir" "$SERVER" --scenario soak --channels "$channels" --lines "$lines" \
    --reconnects "$reconnects" --duration $((minutes * 60)) --timeout "$SERVER_TIMEOUT" \
    || { keep=1; echo "the server did not start (see $dir/server.log)" >&2; exit 1; }
joins=$(seq -s, -f '#soak%g' 0 $((channels - 1)))
# Quoted: the settings file would read an unquoted list of channels as a list of commands.
plugin_ini "$dir" "$server_port" "\"/join $joins\"" "[testing]" "reconnectdelay=1"
export BENCH_NO_TICK_PROBE=1 # nothing here needs the ticks; their timer would wake the host
start_client offscreen "$dir" "$server_port" "Soak Bench" \
    || { stop_client; stop_server; keep=1; echo "the host did not start (see $dir/client.log)" >&2; exit 1; }
log "soak: $channels channels, $lines lines over $minutes min, $reconnects drops of the link"

# RSS samples ("seconds-since-start MiB") until the server has its result.
wait_for 120 grep -q '^soak start ' "$dir/server.log" \
    || { stop_client; stop_server; keep=1; echo "the soak did not start (see $dir/server.log)" >&2; exit 1; }
start_ms=$(awk '/^soak start /{print $3}' "$dir/server.log")
: >"$dir/rss"
next_report=60
while alive "$client_pid" && alive "$server_pid" && ! grep -q '^result \|^error' "$dir/server.log"; do
    now_s=$(( ($(date +%s%3N) - start_ms) / 1000 ))
    echo "$now_s $(rss_mib "$client_pid")" >>"$dir/rss"
    if [ "$now_s" -ge "$next_report" ]; then
        log "$((now_s / 60)) min: RSS $(tail -n 1 "$dir/rss" | cut -d' ' -f2) MiB, $(grep -c '^drop ' "$dir/server.log" || true) drops"
        next_report=$((next_report + 60))
    fi
    sleep "$sample"
done
result=$(grep '^result ' "$dir/server.log" || true)
if [ -z "$result" ] || ! alive "$client_pid"; then
    why=$(grep '^error' "$dir/server.log" || echo "no result")
    alive "$client_pid" || why="the host exited (see $dir/client.log)"
    stop_client; stop_server; keep=1
    echo "soak failed: $why" >&2
    exit 1
fi

# Every line is in; the views may still hold queued ones.
drained_ms=$(views_drained "$dir")
[ -n "$drained_ms" ] || log "the views did not put in their queued lines"
end_rss=$(rss_mib "$client_pid")
echo "$(( ($(date +%s%3N) - start_ms) / 1000 )) $end_rss" >>"$dir/rss"

# Each tab's last line against the last line the server sent to it.
for ((c = 0; c < channels; ++c)); do echo "lastline #soak$c" >&"$ctl_fd"; done
echo "echo lastlines done" >&"$ctl_fd"
wait_for $((channels + 60)) grep -q '^host: echo lastlines done' "$dir/client.log" || true
tabs_ok=0 missed=()
for ((c = 0; c < channels; ++c)); do
    sent=$(sed -n "s/^last #soak$c //p" "$dir/server.log")
    shown=$(sed -n "s/^host: lastline #soak$c //p" "$dir/client.log" | tail -n 1 | sed 's/[[:space:]]*$//')
    if [ -n "$sent" ] && [[ "$shown" == *"$sent" ]]; then
        tabs_ok=$((tabs_ok + 1))
    else
        missed+=("#soak$c: sent \"$sent\", shown \"$shown\"")
    fi
done
stop_client
stop_server

drops=$(result_field drops "$result")
connections=$(result_field connections "$result")
sent_lines=$(result_field lines "$result")
soak_s=$(result_field soak_s "$result")
# The moment every tab's scrollback is full (lines are spread evenly), and
# twice that: by then every view has also dropped a scrollback's worth of
# lines, and its document's buffer, which keeps dropped text until it is
# compacted, has reached the size it keeps coming back to.
full_s=$(awk -v l="$lines" -v c="$channels" -v s="$scrollback" -v d=$((minutes * 60)) \
    'BEGIN {n = c * s; if (n >= l) print "-"; else printf "%d\n", d * n / l + 1}')
warm_s=-
[ "$full_s" != - ] && warm_s=$(awk -v l="$lines" -v c="$channels" -v s="$scrollback" -v d=$((minutes * 60)) \
    'BEGIN {n = 2 * c * s; if (n >= l) print "-"; else printf "%d\n", d * n / l + 1}')
rss_at() { awk -v t="$1" '$1 >= t && $2 != "-" {print $2; exit}' "$dir/rss"; }
growth_from() {
    if [ -n "$1" ] && [ "$1" != - ]; then awk -v a="$1" -v b="$end_rss" 'BEGIN {printf "%+.1f%%\n", (b - a) / a * 100}'; else echo -; fi
}
first_min=$(rss_at 60)
full_rss=- warm_rss=-
[ "$full_s" != - ] && full_rss=$(rss_at "$full_s")
[ "$warm_s" != - ] && warm_rss=$(rss_at "$warm_s")
growth_first=$(growth_from "$first_min")
growth_warm=$(growth_from "$warm_rss")
# The target is taken from the warm figure where the run has one, else from
# the first minute (a run too short or too thin to fill the scrollbacks).
growth=$growth_first
[ "$warm_rss" != - ] && [ -n "$warm_rss" ] && growth=$growth_warm

echo "Soak: $channels channels, $sent_lines lines in $soak_s s, $drops drops of the link; $(date -u '+%Y-%m-%d %H:%M UTC')"
{
    echo "figure|value"
    echo "RSS after the first minute|${first_min:--} MiB"
    echo "RSS once every scrollback was full ($full_s s)|${full_rss:--} MiB"
    echo "RSS once every view had dropped a scrollback ($warm_s s)|${warm_rss:--} MiB"
    echo "RSS at the end|$end_rss MiB"
    echo "growth from the first minute|$growth_first"
    echo "growth from the warm figure|$growth_warm"
    echo "tabs with their last line|$tabs_ok/$channels"
    echo "drops / connections|$drops / $connections"
} | print_table
for m in "${missed[@]}"; do echo "missed: $m"; done
if [ "$growth" != - ]; then
    awk -v g="${growth%\%}" -v from="$([ "$growth" = "$growth_warm" ] && echo "the warm figure" || echo "the first minute")" \
        'BEGIN {printf "Target: RSS growth from %s %+.1f%% (limit 5%%): %s\n", from, g, (g <= 5) ? "met" : "MISSED"}'
fi
echo "Target: every tab ends with the last line sent to it: $([ "$tabs_ok" -eq "$channels" ] && echo met || echo MISSED)"
echo "Target: the plug-in came back after every drop: $([ "$connections" = $((drops + 1)) ] && echo met || echo "MISSED ($connections connections for $drops drops)")"
exit 0
