#!/usr/bin/env bash
# Prints an ngircd configuration for a local, loopback-only server:
#   ngircd-conf.sh <port> <folder for the message of the day>
set -euo pipefail
port=$1 dir=$2
chmod 755 "$dir"
printf 'Welcome to the local IRC server.\nJoin #welcome and say hello.\n' >"$dir/motd"
cat <<CONF
[Global]
    Name = irc.local.test
    Info = Local IRC server
    Listen = 127.0.0.1
    Ports = $port
    MotdFile = $dir/motd
    AdminInfo1 = Local test server
    AdminInfo2 = Loopback only
    AdminEMail = nobody@localhost
[Limits]
    MaxNickLength = 30
[Options]
    PAM = no
    DNS = no
    Ident = no
CONF
