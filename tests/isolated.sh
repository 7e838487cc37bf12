#!/bin/sh
# Runs a test program in network and System V IPC namespaces of its own, with
# loopback up: tests never touch the host's network and never share addresses,
# ports or queue keys with tests running beside them.
exec unshare --net --ipc sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
