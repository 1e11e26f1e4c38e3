#!/usr/bin/python3
"""A tiny HTTPS/1.1 server for the transport's unit tests (stdlib only).

  tiny_https_server.py certs DIR
      Makes, with the openssl CLI, a CA (ca.crt), a server certificate signed
      by it for localhost and 127.0.0.1 (server.crt/server.key), one signed by
      it for another name only (wronghost.crt/wronghost.key), a second,
      unrelated CA (other-ca.crt) and a hashed directory holding the CA
      (ca-dir/).

  tiny_https_server.py serve --cert C --key K --ready-file F [--silent]
      Listens on 127.0.0.1 on a free port and writes the port to F once ready.
      Keep-alive; connections are numbered from 1. Paths:
        /echo            200, JSON: method, path, headers (in order, as sent),
                         body (hex), conn (this connection's number),
                         connections (accepted so far)
        /status/N        status N, body "status N" (302 also gets a Location)
        /delay/S         200 "late" after S seconds
        /drop-mid-body   200 announcing 100 body bytes, sends 10, then closes
        /drop            closes the connection without answering
        /reset           resets the connection (RST) without answering
        /close-after     200 "closing", then closes (no "Connection: close")
        /big/N           200 with a body of N bytes ("x"), streamed
        /counts          200, JSON: requests received so far per path
      --silent: accepts TCP and never says anything (TLS handshake stalls).
"""

import argparse
import json
import os
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time

lock = threading.Lock()
connections = 0
counts = {}


def make_certs(out):
    os.makedirs(out, exist_ok=True)

    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=out,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    for ca in ("ca", "other-ca"):
        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-keyout", ca + ".key", "-out", ca + ".crt", "-subj", "/CN=Tiny test " + ca,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    for name, names in (("server", "DNS:localhost,IP:127.0.0.1"),
                        ("wronghost", "DNS:elsewhere.invalid")):
        run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key",
            "-out", name + ".csr", "-subj", "/CN=" + names.split(",")[0][4:])
        with open(os.path.join(out, name + ".ext"), "w") as f:
            f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\n"
                    "extendedKeyUsage=serverAuth\n" % names)
        run("x509", "-req", "-in", name + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", name + ".ext",
            "-out", name + ".crt")
    os.makedirs(os.path.join(out, "ca-dir"), exist_ok=True)
    with open(os.path.join(out, "ca.crt"), "rb") as src, \
            open(os.path.join(out, "ca-dir", "ca.pem"), "wb") as dst:
        dst.write(src.read())
    run("rehash", "ca-dir")


def read_request(conn, buf):
    """Returns (request, rest of buffer) or (None, _) when the peer is gone."""
    while b"\r\n\r\n" not in buf:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        buf += chunk
    head, buf = buf.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    method, path, _ = lines[0].split(" ", 2)
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append([name, value.strip()])
    length = 0
    for name, value in headers:
        if name.lower() == "content-length":
            length = int(value)
    while len(buf) < length:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        buf += chunk
    body, buf = buf[:length], buf[length:]
    return {"method": method, "path": path, "headers": headers, "body": body}, buf


def send(conn, status, body, extra=()):
    head = "HTTP/1.1 %d Whatever\r\nContent-Length: %d\r\n" % (status, len(body))
    for name, value in extra:
        head += "%s: %s\r\n" % (name, value)
    conn.sendall(head.encode() + b"\r\n" + body)


def serve_connection(raw, context, number):
    try:
        conn = context.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError):
        raw.close()
        return
    buf = b""
    try:
        while True:
            request, buf = read_request(conn, buf)
            if request is None:
                break
            path = request["path"]
            with lock:
                counts[path] = counts.get(path, 0) + 1
            if path == "/echo":
                with lock:
                    total = connections
                reply = {"method": request["method"], "path": path,
                         "headers": request["headers"], "body": request["body"].hex(),
                         "conn": number, "connections": total}
                send(conn, 200, json.dumps(reply).encode())
            elif path.startswith("/status/"):
                status = int(path[len("/status/"):])
                extra = [("Location", "/echo")] if status == 302 else []
                send(conn, status, ("status %d" % status).encode(), extra)
            elif path.startswith("/delay/"):
                time.sleep(float(path[len("/delay/"):]))
                send(conn, 200, b"late")
            elif path == "/drop-mid-body":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")
                break
            elif path == "/drop":
                break
            elif path == "/reset":
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                break
            elif path == "/close-after":
                send(conn, 200, b"closing")
                break
            elif path.startswith("/big/"):
                size = int(path[len("/big/"):])
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % size)
                block = b"x" * 65536
                while size > 0:
                    conn.sendall(block[:min(size, len(block))])
                    size -= min(size, len(block))
            elif path == "/counts":
                with lock:
                    reply = dict(counts)
                send(conn, 200, json.dumps(reply).encode())
            else:
                send(conn, 404, b"no such path")
    except (ssl.SSLError, OSError, ValueError):
        pass
    try:
        conn.close()
    except OSError:
        pass


def serve(args):
    global connections
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    tmp = args.ready_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % listener.getsockname()[1])
    os.rename(tmp, args.ready_file)
    held = []
    while True:
        raw, _ = listener.accept()
        with lock:
            connections += 1
            number = connections
        if args.silent:
            held.append(raw)  # kept open, never answered
            continue
        threading.Thread(target=serve_connection, args=(raw, context, number),
                         daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    certs = sub.add_parser("certs")
    certs.add_argument("dir")
    srv = sub.add_parser("serve")
    srv.add_argument("--cert", required=True)
    srv.add_argument("--key", required=True)
    srv.add_argument("--ready-file", required=True)
    srv.add_argument("--silent", action="store_true")
    args = parser.parse_args()
    if args.command == "certs":
        make_certs(args.dir)
    else:
        serve(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
