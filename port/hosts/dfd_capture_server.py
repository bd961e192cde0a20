#!/usr/bin/python3
"""The external capture server: accepts one client on a Unix stream socket
and hands it the descriptors of the first COUNT files, one per message
(SCM_RIGHTS), then hangs up.

usage: dfd_capture_server.py SOCKET COUNT FILE... (COUNT -1: send nothing
and wait for standard input to close)."""
import os
import socket
import sys


def main():
    path, count, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(1)
    print("ready", flush=True)
    client, _ = server.accept()
    for name in files[:max(count, 0)]:
        fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        socket.send_fds(client, [b"fd"], [fd])
        os.close(fd)
    if count < 0:
        sys.stdin.readline()
    client.close()


if __name__ == "__main__":
    main()
