#!/usr/bin/python3
"""A stand-in for the update feed, for the update client's tests.

    FEED_OWN_VERSION=<our version> feed_server.py <folder> [handshake delay in seconds ...]

Makes its certificates in <folder> with openssl (a CA, in ca.pem; a
certificate for 127.0.0.1, localhost, feed.test and *.feed.test and one for
another host name, both from that CA; a self-signed one for 127.0.0.1, in
self.pem), serves HTTPS on 127.0.0.1 with each of them and plain HTTP
beside them, runs an HTTP proxy that tunnels to feed.test (a name only the
proxy knows, for 127.0.0.1), prints the ports as one JSON line and runs
until its standard input closes.

For each handshake delay <d> a server "slow_handshake_<d>" waits <d> seconds
after accepting a connection before its TLS handshake. The proxy tunnels to
slow-<ms>.feed.test too, after waiting <ms> milliseconds before its answer,
and refuses any other name.

Paths:
  /notice, /current           a feed naming 9.0.0, or our own version
  /status/<code>              that status, a notice as its body, no Location
  /redirect/<code>?to=<loc>   that status with Location: <loc> (as given)
  /chain/<n>                  302 to /chain/<n-1>; /chain/0 is the notice
  /loop/<token>/<hits>        302 to itself until asked <hits> times, then the notice
  /headers                    the request line and headers as received, one a line
  /stall/head/<s>             waits <s> seconds before answering with the notice
  /stall/body/<s>             sends half the notice, waits <s> seconds, sends the rest
  /trickle/<n>/<s>            sends the notice in <n> pieces, <s> seconds apart
  /drip/<n>/<s>               the notice, with a header line of which <n> bytes
                              come one at a time, <s> seconds apart, each in a
                              TLS record of its own
  /short                      the notice with a Content-Length ten bytes too long
"""
import http.server
import json
import os
import re
import select
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

NOTICE = json.dumps({"tandrel_free": {"latest_version": "9.0.0",
                                      "download_url": "https://dl.example/tf"}}).encode()
CURRENT = json.dumps({"tandrel_free": {"latest_version": os.environ["FEED_OWN_VERSION"]}}).encode()


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def make_certificates(folder):
    def path(name):
        return os.path.join(folder, name)

    def key(name):
        openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", path(name + ".key"))

    key("ca")
    openssl("req", "-x509", "-new", "-key", path("ca.key"), "-subj", "/CN=Feed test CA",
            "-days", "2", "-out", path("ca.pem"),
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    for name, san in (("good", "IP:127.0.0.1,DNS:localhost,DNS:feed.test,DNS:*.feed.test"), ("other", "DNS:other.example")):
        key(name)
        openssl("req", "-new", "-key", path(name + ".key"), "-subj", "/CN=feed",
                "-out", path(name + ".csr"))
        with open(path(name + ".ext"), "w") as ext:
            ext.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\n"
                      "extendedKeyUsage=serverAuth\n" % san)
        openssl("x509", "-req", "-in", path(name + ".csr"), "-CA", path("ca.pem"),
                "-CAkey", path("ca.key"), "-CAcreateserial", "-days", "2",
                "-extfile", path(name + ".ext"), "-out", path(name + ".pem"))
    key("self")
    openssl("req", "-x509", "-new", "-key", path("self.key"), "-subj", "/CN=127.0.0.1",
            "-days", "2", "-out", path("self.pem"),
            "-addext", "subjectAltName=IP:127.0.0.1")


loop_hits = {}
loop_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=(), length=None):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.send_header("Connection", "close")
        self.end_headers()
        return body

    def do_GET(self):
        self.close_connection = True
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.strip("/").split("/")
        query = urllib.parse.parse_qs(url.query)
        head, args = parts[0], parts[1:]
        out = self.wfile
        if head == "notice":
            out.write(self.answer(200, NOTICE))
        elif head == "current":
            out.write(self.answer(200, CURRENT))
        elif head == "status":
            out.write(self.answer(int(args[0]), NOTICE))
        elif head == "redirect":
            out.write(self.answer(int(args[0]), headers=[("Location", query["to"][0])]))
        elif head == "chain":
            n = int(args[0])
            if n == 0:
                out.write(self.answer(200, NOTICE))
            else:
                out.write(self.answer(302, headers=[("Location", "/chain/%d" % (n - 1))]))
        elif head == "loop":
            with loop_lock:
                loop_hits[args[0]] = loop_hits.get(args[0], 0) + 1
                hits = loop_hits[args[0]]
            if hits < int(args[1]):
                out.write(self.answer(302, headers=[("Location", url.path)]))
            else:
                out.write(self.answer(200, NOTICE))
        elif head == "headers":
            lines = [self.requestline] + ["%s: %s" % kv for kv in self.headers.items()]
            out.write(self.answer(200, "\n".join(lines).encode()))
        elif head == "stall" and args[0] == "head":
            time.sleep(float(args[1]))
            out.write(self.answer(200, NOTICE))
        elif head == "stall" and args[0] == "body":
            half = len(NOTICE) // 2
            out.write(self.answer(200, NOTICE[:half], length=len(NOTICE)))
            out.flush()
            time.sleep(float(args[1]))
            out.write(NOTICE[half:])
        elif head == "trickle":
            pieces, gap = int(args[0]), float(args[1])
            size = -(-len(NOTICE) // pieces)
            out.write(self.answer(200, b"", length=len(NOTICE)))
            for i in range(0, len(NOTICE), size):
                out.flush()
                time.sleep(gap)
                out.write(NOTICE[i:i + size])
        elif head == "drip":
            count, gap = int(args[0]), float(args[1])
            out.write(b"HTTP/1.1 200 OK\r\nX-Drip: ")
            for _ in range(count):
                time.sleep(gap)
                # One send on the TLS socket is one record.
                self.connection.send(b".")
            out.write(b"\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(NOTICE) + NOTICE)
        elif head == "short":
            out.write(self.answer(200, NOTICE, length=len(NOTICE) + 10))
        else:
            out.write(self.answer(404))
        out.flush()


class Proxy(http.server.BaseHTTPRequestHandler):
    """CONNECT only, and only to feed.test or slow-<ms>.feed.test."""
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_CONNECT(self):
        self.close_connection = True
        host, _, port = self.path.rpartition(":")
        slow = re.fullmatch(r"slow-(\d+)\.feed\.test", host)
        if host != "feed.test" and not slow:
            self.send_error(403)
            return
        if slow:
            time.sleep(int(slow.group(1)) / 1000)
        upstream = socket.create_connection(("127.0.0.1", int(port)))
        self.send_response(200)
        self.end_headers()
        ends = [self.connection, upstream]
        while True:
            ready, _, _ = select.select(ends, [], [], 30)
            if not ready:
                break
            for end in ready:
                data = end.recv(65536)
                if not data:
                    upstream.close()
                    return
                (upstream if end is self.connection else self.connection).sendall(data)
        upstream.close()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, context=None, handshake_delay=0.0, handler=Handler):
        super().__init__(("127.0.0.1", 0), handler)
        self.context = context
        self.handshake_delay = handshake_delay

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a client that
        # refuses the certificate, or a delayed handshake, holds up no other.
        request.settimeout(30)
        if self.context is not None:
            time.sleep(self.handshake_delay)
            try:
                request = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


def tls_context(folder, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, name + ".pem"),
                            os.path.join(folder, name + ".key"))
    return context


def main():
    folder = sys.argv[1]
    make_certificates(folder)
    servers = {
        "main": Server(tls_context(folder, "good")),
        "wrong_name": Server(tls_context(folder, "other")),
        "self_signed": Server(tls_context(folder, "self")),
        "http": Server(),
        "proxy": Server(handler=Proxy),
    }
    for delay in sys.argv[2:]:
        servers["slow_handshake_" + delay] = Server(tls_context(folder, "good"), float(delay))
    for server in servers.values():
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({name: s.server_address[1] for name, s in servers.items()}), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
