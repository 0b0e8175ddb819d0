#!/usr/bin/env python3
"""The end-to-end tests' stand-in for the internet, run inside the test's own namespace.

DNS over HTTPS responders (RFC 8484, POST and GET of application/dns-message) answer A
questions from a fixed table, and web servers answer over HTTP and HTTPS with the client's
address and the Host they were asked for. Like the public connectivity checks they also answer
"/generate_204" with an empty 204 and "/success.txt" with "success". Every DoH question is
printed as "doh <name> <type>".
"ready" is printed once every socket listens.

  internet_peers.py --cert CHAIN --key KEY --doh ADDR [--doh ADDR ...] --web ADDR
                    [--web ADDR ...] --name NAME=ADDR [--name NAME=ADDR ...] [--blob-size BYTES]
"""

import argparse
import base64
import http.server
import socketserver
import ssl
import struct
import sys
import threading
import urllib.parse


def parse_question(query):
    if len(query) < 12:
        return None
    (qdcount,) = struct.unpack("!H", query[4:6])
    if qdcount != 1:
        return None
    labels, at = [], 12
    while at < len(query):
        length = query[at]
        at += 1
        if length == 0:
            break
        if length & 0xC0 or at + length > len(query):
            return None
        labels.append(query[at:at + length].decode("ascii", "replace"))
        at += length
    if at + 4 > len(query):
        return None
    qtype, qclass = struct.unpack("!HH", query[at:at + 4])
    return ".".join(labels).lower(), qtype, qclass, query[12:at + 4]


def answer(query, names):
    question = parse_question(query)
    if question is None:
        return None
    name, qtype, _, raw_question = question
    print(f"doh {name} {qtype}", flush=True)
    flags = 0x8180  # response, recursion desired and available
    records = b""
    count = 0
    if name in names:
        if qtype == 1:
            records = struct.pack("!HHHIH", 0xC00C, 1, 1, 60, 4) + bytes(
                int(part) for part in names[name].split("."))
            count = 1
    else:
        flags |= 3  # NXDOMAIN
    header = query[0:2] + struct.pack("!HHHHH", flags | (query[2] & 0x01) << 8, 1, count, 0, 0)
    return header + raw_question + records


def make_handler(kind, names, blob):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def reply(self, code, body, content_type="text/plain"):
            self.send_response(code)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            if kind != "doh" or self.path != "/dns-query":
                return self.reply(404, b"")
            length = int(self.headers.get("Content-Length", "0"))
            self.dns(self.rfile.read(length))

        def do_GET(self):
            if kind == "doh":
                parsed = urllib.parse.urlparse(self.path)
                values = urllib.parse.parse_qs(parsed.query).get("dns")
                if parsed.path != "/dns-query" or not values:
                    return self.reply(404, b"")
                padded = values[0] + "=" * (-len(values[0]) % 4)
                return self.dns(base64.urlsafe_b64decode(padded))
            if self.path == "/success.txt":
                return self.reply(200, b"success\n")
            if self.path == "/generate_204":
                return self.reply(204, b"")
            if self.path == "/blob":
                return self.reply(200, blob, "application/octet-stream")
            scheme = "https" if isinstance(self.connection, ssl.SSLSocket) else "http"
            host = self.headers.get("Host", "")
            body = f"hello over {scheme} from {self.client_address[0]} for {host}\n"
            self.reply(200, body.encode())

        def dns(self, query):
            response = answer(query, names)
            if response is None:
                return self.reply(400, b"")
            self.reply(200, response, "application/dns-message")

    return Handler


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve(address, port, handler, context):
    server = Server((address, port), handler)
    if context is not None:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--doh", action="append", default=[])
    parser.add_argument("--web", action="append", required=True)
    parser.add_argument("--name", action="append", default=[])
    parser.add_argument("--blob-size", type=int, default=0)
    args = parser.parse_args()
    names = dict(entry.lower().split("=", 1) for entry in args.name)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    blob = bytes(args.blob_size)
    for address in args.doh:
        serve(address, 443, make_handler("doh", names, blob), context)
    for address in args.web:
        serve(address, 80, make_handler("web", names, blob), None)
        serve(address, 443, make_handler("web", names, blob), context)
    print("ready", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    sys.exit(main())
