#!/usr/bin/env bash
# Hostile-server benchmark: the plug-in in hv9host (offscreen, tick probe,
# control mode) against bench_scriptserver's attacks on 127.0.0.1, one fresh
# host and server per attack.
#
#   bench/hostile.sh [--duration S] [--long S] [--rows LIST] [--arch 64|32] [--keep]
#
#   --duration S   seconds each attack lasts (default 30)
#   --long S       seconds for the rows about noticing a dead link (TLS
#                  handshake, silence after the welcome, SASL), whose
#                  time-outs are longer than a short run (default: --duration)
#   --rows LIST    comma-separated scenario names (default: all, in the order
#                  below); the names are bench_scriptserver's
#   --arch 32      run the 32-bit host and plug-in (build/32; installs and
#                  builds it when missing); default 64
#   --keep         keep the work folder (logs, configs, tick files)
#
# Per row: RSS (peak, VmHWM) above the idle host's peak, in MiB; the worst and
# 99th-percentile gap of the host's 10 ms tick during the attack; the input
# round trip (worst time, during the attack, from writing "echo" into the
# control FIFO to the host's answer on its standard output; one probe every
# 250 ms; ">N" when a probe was still unanswered N ms after it went out when
# the attack ended); whether the host was still running when the attack
# ended; and what the row is about: PINGs the server sent once a second and
# the answers it got, lines sent, the nick retries, how often the startup
# commands ran, whether a dead link was noticed (a reconnect, a PING of the
# client, a line on standard output that speaks of a time-out), tab counts,
# raw bidi controls. The first row is the idle host (plug-in loaded, not
# connected) measured the same way for --duration seconds (at most 10).
# Targets (checked and printed): RSS growth <= 50 MiB, worst tick gap <= 100
# ms, input <= 100 ms, the host survives.
#
# The machine should be otherwise idle; figures from a shared machine are
# indicative. Installs what it needs (the build packages; for --arch 32 the
# i386 ones) and builds hv9host, the plug-in and bench_scriptserver.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/../tools/setup.sh"
source "$HERE/lib.sh"

ALL_ROWS=(chanflood ctcpflood capls nicklen motd whois names batch pingflood motdrepeat
    tlssilent silent saslsilent stdout queryrename bidi)
PROBE_MS=250
STOP_TIMEOUT=20

duration=30 long= arch=64 keep= rows=("${ALL_ROWS[@]}")
while [ $# -gt 0 ]; do
    case "$1" in
        --duration) duration=$2; shift 2 ;;
        --long) long=$2; shift 2 ;;
        --rows) IFS=, read -r -a rows <<<"$2"; shift 2 ;;
        --arch) arch=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,35p' "$0"; exit 0 ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
[[ "$duration" =~ ^[1-9][0-9]*$ ]] && [ "$duration" -le 3600 ] || { echo "--duration: 1..3600 seconds" >&2; exit 2; }
long=${long:-$duration}
[[ "$long" =~ ^[1-9][0-9]*$ ]] && [ "$long" -le 3600 ] || { echo "--long: 1..3600 seconds" >&2; exit 2; }
[ "$arch" = 64 ] || [ "$arch" = 32 ] || { echo "--arch: 64 or 32" >&2; exit 2; }
for row in "${rows[@]}"; do
    [[ " ${ALL_ROWS[*]} " == *" $row "* ]] || { echo "unknown row: $row" >&2; exit 2; }
done

# The 64-bit tree always (the server); the 32-bit host and plug-in for --arch 32.
if [ "$arch" = 32 ]; then
    ensure_packages with32
    ensure_communi32
    bench_build 64 bench_scriptserver
    bench_build 32 hv9host tellrin32
else
    ensure_packages
    bench_build 64 hv9host tellrin64 bench_scriptserver
fi
SERVER="$BUILD/64/bench/bench_scriptserver"
HV9HOST="$BUILD/$arch/host/hv9host"
PLUGIN="$BUILD/$arch/plugin/tellrin$arch.so"
command -v openssl >/dev/null || { echo "openssl is needed for the TLS rows" >&2; exit 1; }

WORK=$(mktemp -d /tmp/hostilebench.XXXXXX)
server_pid= host_pid= probe_pid= ctl_fd= hold_fd= drain_pid=
cleanup() {
    stop_host || true
    stop_server 5 || true
    if [ -n "$keep" ]; then log "work folder kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

# A throwaway certificate for the TLS rows, trusted by its fingerprint.
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 2 \
    -keyout "$WORK/key.pem" -out "$WORK/cert.pem" >/dev/null 2>&1
FINGERPRINT=$(openssl x509 -in "$WORK/cert.pem" -noout -fingerprint -sha256 | sed 's/.*=//; s/://g' | tr A-F a-f)

write_config() { # write_config <dir> <port|-> <row>
    local dir=$1 port=$2 row=$3 commands= extra=
    case "$row" in
        chanflood|stdout|batch|motdrepeat) commands="/join #flood" ;;
        names) commands="/join #names" ;;
        whois) commands="/whois victim" ;;
        bidi) commands="/join #bidi" ;;
    esac
    case "$row" in
        tlssilent) extra="secure=true" ;;
        saslsilent) extra="secure=true" ;;
    esac
    mkdir -p "$dir/config/HV9Client" "$dir/data" "$dir/run"
    {
        echo "[commands]"
        echo "value=$commands"
        echo
        echo "[connection]"
        if [ "$port" = - ]; then echo "auto=false"; echo "port=6667"; else echo "auto=true"; echo "port=$port"; fi
        echo "server=127.0.0.1"
        [ -n "$extra" ] && echo "$extra"
        echo
        # The certificate trusted for this host and port ("HOST:PORT", the
        # colon escaped as QSettings writes it).
        if [ "$row" = saslsilent ]; then
            echo "[certificates]"
            echo "127.0.0.1%3A$port=$FINGERPRINT"
            echo
        fi
        echo "[misc]"
        echo "playsounds=false"
        echo
        echo "[personal]"
        echo "nickname=benchme"
        # SASL needs a password; with no credential store running, the
        # plug-in takes this clear-text one.
        [ "$row" = saslsilent ] && echo "password=notasecret"
        true
    } >"$dir/config/HV9Client/irc_plugin.ini"
}

# start_host <dir> <row>: hv9host on the offscreen platform, commands from a
# FIFO, standard output to probe.pl (for the stdout row: to a pipe nobody reads).
start_host() {
    local dir=$1 row=$2
    mkfifo "$dir/control" "$dir/out"
    exec {ctl_fd}<>"$dir/control"
    if [ "$row" = stdout ]; then
        exec {hold_fd}<>"$dir/out"
    else
        perl "$HERE/probe.pl" "$dir/control" "$dir/probe.log" "$PROBE_MS" <"$dir/out" &
        probe_pid=$!
    fi
    # No session bus: the credential store fails at once instead of asking.
    (cd "$dir/run" && exec env -u DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$dir/config" \
        XDG_DATA_HOME="$dir/data" "$HV9HOST" --plugin "$PLUGIN" --control --tick-probe "$dir/ticks") \
        <&"$ctl_fd" >"$dir/out" 2>"$dir/stderr.log" &
    host_pid=$!
}

# Ends the host (politely, then by signal) and the processes around it.
host_status=
stop_host() {
    if [ -n "$ctl_fd" ]; then
        echo quit 1>&"$ctl_fd" 2>/dev/null || true
    fi
    if [ -n "$hold_fd" ]; then
        # The stdout row: read what piled up, so the host can leave by itself.
        cat <&"$hold_fd" >/dev/null &
        drain_pid=$!
    fi
    if alive "$host_pid" && ! wait_for "$STOP_TIMEOUT" eval '! alive "$host_pid"'; then
        log "hv9host $host_pid did not exit: killing it"
        kill -KILL "$host_pid" 2>/dev/null || true
    fi
    if [ -n "$host_pid" ]; then
        host_status=0
        wait "$host_pid" 2>/dev/null || host_status=$?
    fi
    [ -n "$ctl_fd" ] && exec {ctl_fd}>&-
    if [ -n "$hold_fd" ]; then
        exec {hold_fd}>&-
        kill "$drain_pid" 2>/dev/null || true
        wait "$drain_pid" 2>/dev/null || true
    fi
    if [ -n "$probe_pid" ]; then
        wait_for 10 eval '! alive "$probe_pid"' || kill "$probe_pid" 2>/dev/null || true
        wait "$probe_pid" 2>/dev/null || true
    fi
    host_pid= ctl_fd= hold_fd= probe_pid= drain_pid=
}

# Worst input round trip (ms) of the probes sent in the window; ">N" when one
# was still unanswered N ms after it went out at the window's end.
input_worst() { # input_worst <probe log> <start ms> <end ms>
    [ -f "$1" ] || { echo -; return; }
    awk -v s="$2" -v e="$3" '
        $1 == "rtt" && $3 >= s && $3 <= e { if ($4 > worst) worst = $4; seen = 1 }
        $1 == "rtt" && $3 < s { next }
        $1 == "unanswered" && $3 <= e { late = e - $3; if (late > open) open = late }
        END {
            if (open > 0 && open >= worst) printf ">%d\n", open
            else if (seen) printf "%d\n", worst
            else print "-"
        }' "$1"
}

# A probe sent during the window but answered after it counts too: its rtt
# line is there; one never answered is "unanswered". (The window's end is the
# attack's end; the host is asked to quit a few seconds later.)

field() { result_field "$@"; }

# Host command: sends it and waits for the answer lines to appear in probe.log.
ask_host() { # ask_host <dir> <command> <answer pattern>
    echo "$2" >&"$ctl_fd"
    wait_for 15 grep -qa "$3" "$1/probe.log" || true
}

declare -A result
idle_hwm=-

run_idle() {
    local dir="$WORK/idle" secs=$duration
    [ "$secs" -gt 10 ] && secs=10
    mkdir -p "$dir"
    write_config "$dir" - idle
    start_host "$dir" idle
    sleep 2
    local start end
    start=$(date +%s%3N)
    sleep "$secs"
    end=$(date +%s%3N)
    idle_hwm=$(hwm_mib "$host_pid")
    stop_host
    local ticks input
    ticks=$(tick_window "$dir/ticks" "$start" "$end")
    input=$(input_worst "$dir/probe.log" "$start" "$end")
    result[idle]="0|${ticks% *}|${ticks#* }|$input|yes|idle host ${idle_hwm} MiB, not connected"
}

run_row() { # run_row <row>
    local row=$1 dir="$WORK/$1" secs=$duration
    case "$row" in tlssilent|silent|saslsilent) secs=$long ;; esac
    mkdir -p "$dir"
    local tls=()
    [ "$row" = saslsilent ] && tls=(--tls "$WORK/cert.pem" "$WORK/key.pem")
    if ! start_server "$dir" "$SERVER" --scenario "$row" --duration "$secs" --timeout $((secs + 180)) "${tls[@]}"; then
        keep=1; result[$row]="-|-|-|-|-|the server did not start"; return
    fi
    write_config "$dir" "$server_port" "$row"
    start_host "$dir" "$row"
    if ! wait_for 90 eval 'grep -q "^attack start" "$dir/server.log" || ! alive "$host_pid"'; then
        stop_host; stop_server; keep=1
        result[$row]="-|-|-|-|-|the attack did not start (see $dir)"; return
    fi
    local start end survived=yes why=
    start=$(awk '/^attack start/{print $3}' "$dir/server.log")
    wait_for $((secs + 30)) eval 'grep -q "^attack end" "$dir/server.log" || ! alive "$host_pid"' || true
    end=$(awk '/^attack end/{print $3}' "$dir/server.log")
    [ -n "$end" ] || end=$(date +%s%3N)
    local hwm=-
    if alive "$host_pid"; then
        hwm=$(hwm_mib "$host_pid")
    else
        survived=no
    fi
    wait_for 5 grep -q '^summary' "$dir/server.log" || true
    # Row-specific questions to the host, while it runs.
    local note=
    if [ "$survived" = yes ] && [ "$row" != stdout ]; then
        case "$row" in
            queryrename)
                ask_host "$dir" tabs '^[0-9]* host: tab .* \(current\|-\)$'
                sleep 1
                note="tabs named bob: $(grep -a '^[0-9]* host: tab [0-9]* ' "$dir/probe.log" | awk '{print tolower($5)}' | grep -c '^bob$' || true)"
                ;;
            bidi)
                ask_host "$dir" tabs '^[0-9]* host: tab '
                sleep 1
                # Each tab in front once (the plug-in names the new receiver
                # on standard output), then the channel's nick list.
                local label
                while read -r label; do
                    echo "select \"$label\"" >&"$ctl_fd"
                done < <(grep -a '^[0-9]* host: tab [0-9]* ' "$dir/probe.log" | awk '{print $5}')
                label=$(grep -a '^[0-9]* host: tab [0-9]* #bi' "$dir/probe.log" | head -n 1 | awk '{print $5}')
                [ -n "$label" ] && ask_host "$dir" "nicks \"$label\"" '^[0-9]* host: nick '
                sleep 1
                ;;
            tlssilent|silent|saslsilent|motdrepeat)
                # The status tab's text, up to the echo after it.
                printf 'text Status\n' >&"$ctl_fd"
                ask_host "$dir" "echo text done" '^[0-9]* host: echo text done'
                ;;
        esac
    fi
    stop_host
    stop_server 5
    # The counts once the client has gone (late answers included), else at the attack's end.
    local summary
    summary=$(grep '^final' "$dir/server.log" || grep '^summary' "$dir/server.log" || true)
    if [ "$survived" = no ]; then
        why="exit status $host_status"
        grep -qa 'bad_alloc' "$dir/stderr.log" && why="$why, std::bad_alloc"
        [ "$host_status" -gt 128 ] && why="$why (signal $((host_status - 128)))"
    fi
    local ticks input growth=-
    ticks=$(tick_window "$dir/ticks" "$start" "$end")
    input=$(input_worst "$dir/probe.log" "$start" "$end")
    [ "$row" = stdout ] && input="n/a"
    if [ "$hwm" != - ] && [ "$idle_hwm" != - ]; then growth=$((hwm - idle_hwm)); fi
    # PINGs and their answers during the attack only.
    local pings pongs during
    during=$(grep '^summary' "$dir/server.log" || true)
    pings=$(field pings "$during") pongs=$(field pongs "$during")
    local ping_note="PING answered ${pongs:-?}/${pings:-?}"
    local sent
    sent=$(field lines_sent "$summary")
    case "$row" in
        chanflood|ctcpflood|motd|whois|names|batch|pingflood|capls)
            note="${sent:-?} lines sent; $ping_note"
            [ "$row" = pingflood ] && note="${sent:-?} PINGs sent, server reads nothing"
            [ "$row" = capls ] && note="${sent:-?} LS lines sent; never registered"
            ;;
        nicklen)
            note="$(field nick_tries "$summary") NICK tries, longest nick $(field longest_nick "$summary") chars" ;;
        motdrepeat)
            note="376 repeated ${sent:-?}x; startup commands ran $(awk '/^lines /{print $8}' "$dir/probe.log")x (/join received $(field joins "$summary")x); MOTD lines in Status: $(grep -ac '^[0-9]* host: | .*of a long message of the day' "$dir/probe.log" || true) (one MOTD: 10000)" ;;
        tlssilent|silent|saslsilent)
            local conns cpings timedout noticed=no
            conns=$(field connections "$summary") cpings=$(field client_pings "$summary")
            timedout=$(grep -a '^[0-9]* host: | ' "$dir/probe.log" | grep -aic 'time.\?out\|timed' || true)
            if [ "${conns:-1}" -gt 1 ] || { [ "$row" = silent ] && [ "${cpings:-0}" -gt 0 ]; } || [ "${timedout:-0}" -gt 0 ]; then
                noticed=yes
            fi
            note="noticed in ${secs}s: $noticed (connections ${conns:-?}, time-out lines in Status ${timedout:-0}"
            [ "$row" = silent ] && note="$note, client PINGs ${cpings:-?}"
            [ "$row" = saslsilent ] && note="$note, AUTHENTICATE lines $(field authenticates "$summary")"
            note="$note; last status line: $(grep -a '^[0-9]* host: | ' "$dir/probe.log" | grep -av '^[0-9]* host: | *$' | tail -n 1 | cut -d' ' -f4- | cut -c1-60))"
            ;;
        stdout)
            note="stdout unread: $ping_note (server's PINGs, 1/s)" ;;
        bidi)
            local counts tab_raw nick_raw
            counts=$(grep -a '^lines ' "$dir/probe.log" || echo "lines ? bidi ? isolated ?")
            tab_raw=$(grep -a '^[0-9]* host: tab ' "$dir/probe.log" | perl -ne 'print if /\xe2\x80[\x8b-\x8f\xaa-\xae]/' | wc -l)
            nick_raw=$(grep -a '^[0-9]* host: nick ' "$dir/probe.log" | perl -ne 'print if /\xe2\x80[\x8b-\x8f\xaa-\xae]/' | wc -l)
            note="stdout: $(awk '{print $4 " of " $2 " lines hold controls, " $6 " of them isolated"}' <<<"$counts"); raw in tab labels: $tab_raw, nick rows: $nick_raw"
            ;;
    esac
    [ -n "$why" ] && note="$note; died: $why"
    result[$row]="$growth|${ticks% *}|${ticks#* }|$input|$survived|$note"
}

log "idle host ($arch-bit)"
run_idle
for row in "${rows[@]}"; do
    log "$row"
    run_row "$row"
    log "$row: ${result[$row]}"
done

label() {
    case "$1" in
        idle) echo "idle host" ;;
        chanflood) echo "channel messages, full speed" ;;
        ctcpflood) echo "CTCP requests, full speed" ;;
        capls) echo "CAP * LS * lines 200/s, before login" ;;
        nicklen) echo "NICKLEN=2000000000, 433 1000/s" ;;
        motd) echo "MOTD never ends" ;;
        whois) echo "WHOIS never ends" ;;
        names) echo "NAMES never ends" ;;
        batch) echo "BATCH never closed" ;;
        pingflood) echo "PING flood, server never reads" ;;
        motdrepeat) echo "376 repeated after 10k-line MOTD" ;;
        tlssilent) echo "TLS handshake never answered" ;;
        silent) echo "silent after the welcome" ;;
        saslsilent) echo "SASL never answered" ;;
        stdout) echo "host stdout never read" ;;
        queryrename) echo "query renames onto another" ;;
        bidi) echo "bidi controls in names" ;;
    esac
}

echo "hv9host ${arch}-bit, offscreen; ${duration} s per attack (${long} s for the dead-link rows); $(date -u '+%Y-%m-%d %H:%M UTC')"
{
    echo "attack|RSS +MiB|tick worst ms|tick p99 ms|input worst ms|survived|notes"
    for row in idle "${rows[@]}"; do
        echo "$(label "$row")|${result[$row]}"
    done
} | print_table lastfree

# Targets: RSS growth <= 50 MiB, worst tick gap <= 100 ms, input <= 100 ms, survived.
missed=()
for row in "${rows[@]}"; do
    IFS='|' read -r growth worst _ input survived _ <<<"${result[$row]}"
    bad=()
    [ "$survived" = no ] && bad+=("died")
    [[ "$growth" =~ ^-?[0-9]+$ ]] && [ "$growth" -gt 50 ] && bad+=("RSS +$growth MiB")
    [[ "$worst" =~ ^[0-9]+$ ]] && [ "$worst" -gt 100 ] && bad+=("tick $worst ms")
    if [[ "$input" =~ ^\>?([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" -gt 100 ]; then bad+=("input $input ms"); fi
    [ ${#bad[@]} -gt 0 ] && missed+=("$(label "$row"): ${bad[*]}")
done
echo "Targets (RSS +50 MiB, tick 100 ms, input 100 ms, host survives):"
if [ ${#missed[@]} -eq 0 ]; then
    echo "  met in every row"
else
    for line in "${missed[@]}"; do echo "  MISSED $line"; done
fi
exit 0
