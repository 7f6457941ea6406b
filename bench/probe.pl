#!/usr/bin/perl
# Reads hv9host's standard output (control mode) for bench/hostile.sh and
# bench/bouncer.sh, and measures the input round trip on the way:
#
#   probe.pl CONTROL_FIFO LOG INTERVAL_MS <host-stdout
#
# Every INTERVAL_MS it writes "echo probe N" into the host's control FIFO;
# the host answers "host: echo probe N" on standard output once its GUI
# thread has read the command and run it. LOG gets, one line each:
#   rtt N SENT_MS MS          a probe's round trip
#   EPOCH_MS host: ...        every other line of the host itself
#   plugin EPOCH_MS TEXT      the plug-in's lines that speak of connecting,
#                             time-outs or errors (at most 500)
#   bidi EPOCH_MS TEXT        the plug-in's lines holding a bidi control (at
#                             most 20, as read)
#   out EPOCH_MS TEXT         the plug-in's first 200 lines
# and at the end of its input:
#   lines N bidi N isolated N startups N
#                                      plug-in lines, those with a bidi
#                                      control, those whose controls all sit
#                                      inside an isolate (U+2066..U+2069), and
#                                      "execute startup commands..." lines
#   unanswered N SENT_MS               each probe never answered
# The plug-in's many other lines are only counted: the reader keeps up with
# a flood, so it never becomes the host's bottleneck itself.
use strict;
use warnings;
use Time::HiRes qw(time);

my ($fifo, $logfile, $interval) = @ARGV;
die "usage: probe.pl CONTROL_FIFO LOG INTERVAL_MS\n" unless defined $interval && $interval > 0;
open(my $ctl, '>>', $fifo) or die "probe.pl: cannot open $fifo: $!\n";
open(my $log, '>', $logfile) or die "probe.pl: cannot write $logfile: $!\n";
$ctl->autoflush(1);
# The host may leave (and its FIFO lose its reader) before its output ends.
$SIG{PIPE} = 'IGNORE';
$log->autoflush(1);

sub now_ms { return int(time() * 1000); }

# Bidi controls and zero-width characters as UTF-8 bytes: U+200B..U+200F,
# U+202A..U+202E, U+2066..U+2069.
my $control = qr/\xe2\x80[\x8b-\x8f\xaa-\xae]|\xe2\x81[\xa6-\xa9]/;
my $overrides = qr/\xe2\x80[\x8b-\x8f\xaa-\xae]/;

my %sent;
my ($n, $lines, $bidi, $isolated, $noted, $shown, $startups) = (0, 0, 0, 0, 0, 0, 0);
my $step = $interval / 1000.0;
my $next = time() + $step;
my $buffer = '';

sub isolated_line {
    my ($line) = @_;
    # Every override or zero-width character after an isolate initiator
    # (U+2066..U+2068) and before its U+2069.
    my $depth = 0;
    while ($line =~ /($control)/g) {
        my $c = $1;
        if ($c =~ /\xe2\x81[\xa6-\xa8]/) { ++$depth; }
        elsif ($c eq "\xe2\x81\xa9") { --$depth if $depth > 0; }
        elsif ($depth == 0) { return 0; }
    }
    return 1;
}

sub handle {
    my ($line) = @_;
    if ($line =~ /^host: echo probe (\d+)/) {
        my $at = delete $sent{$1};
        printf $log "rtt %d %d %d\n", $1, $at, now_ms() - $at if defined $at;
    } elsif ($line =~ /^host: /) {
        print $log now_ms(), " $line\n";
    } else {
        print $log "out ", now_ms(), " $line\n" if $lines < 200;
        ++$lines;
        ++$startups if $line =~ /^execute startup commands/;
        if ($line =~ $control) {
            ++$bidi;
            ++$isolated if isolated_line($line);
            print $log "bidi ", now_ms(), " $line\n" if $shown++ < 20;
        }
        if ($noted < 500 && $line =~ /connect|time.?out|timed|error|fail|refus|trying|login|sasl|closed|lost/i) {
            ++$noted;
            print $log "plugin ", now_ms(), " $line\n";
        }
    }
}

my $rin = '';
vec($rin, fileno(STDIN), 1) = 1;
while (1) {
    my $wait = $next - time();
    $wait = 0 if $wait < 0;
    my $ready = select(my $rout = $rin, undef, undef, $wait);
    if ($ready > 0) {
        my $got = sysread(STDIN, $buffer, 1 << 16, length $buffer);
        last unless $got;
        my $from = 0;
        while ((my $end = index($buffer, "\n", $from)) >= 0) {
            handle(substr($buffer, $from, $end - $from));
            $from = $end + 1;
        }
        substr($buffer, 0, $from) = '';
    }
    if (time() >= $next) {
        ++$n;
        $sent{$n} = now_ms();
        print $ctl "echo probe $n\n";
        $next += $step;
        $next = time() + $step if $next < time();
    }
}
handle($buffer) if length $buffer;
print $log "lines $lines bidi $bidi isolated $isolated startups $startups\n";
printf $log "unanswered %d %d\n", $_, $sent{$_} for sort { $a <=> $b } keys %sent;
