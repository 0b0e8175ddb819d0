#!/usr/bin/env python3
"""The benchmark's far end, run inside the "internet" namespace: small servers whose own cost
is the same whichever path the client side takes.

  far_peer.py --address ADDR --cert CHAIN --key KEY

  ADDR:8443  HTTPS: answers every request with a two-byte body and closes (connection setup);
             a thread per connection, so that handshakes use every core
  ADDR:9000  TCP echo: sends back whatever arrives (idle flows prove they are open with one line)
  ADDR:9001  TCP sink: reads an 8-byte big-endian count, then that many bytes, and answers with
             the count it read (upload; a SOCKS client need not pass on a half close)
  ADDR:9002  UDP echo: sends every datagram back to its sender

"ready" is printed once every socket listens.
"""

import argparse
import asyncio
import resource
import socket
import ssl
import struct
import threading

HTTPS_PORT, ECHO_PORT, SINK_PORT, UDP_ECHO_PORT = 8443, 9000, 9001, 9002
ANSWER = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"


def https_answer(context, connection):
    try:
        with context.wrap_socket(connection, server_side=True) as tls:
            with tls.makefile("rb") as request:
                while request.readline() not in (b"\r\n", b"\n", b""):
                    pass
            tls.sendall(ANSWER)
    except (OSError, ssl.SSLError):
        connection.close()


def serve_https(context, address):
    listener = socket.create_server((address, HTTPS_PORT), backlog=4096)
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=https_answer, args=(context, connection), daemon=True).start()


async def echo(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
    except ConnectionError:
        pass
    finally:
        writer.close()


async def sink(reader, writer):
    total = 0
    try:
        (expected,) = struct.unpack("!Q", await reader.readexactly(8))
        while total < expected and (data := await reader.read(min(1 << 20, expected - total))):
            total += len(data)
        writer.write(b"%d\n" % total)
        await writer.drain()
    except (ConnectionError, asyncio.IncompleteReadError):
        pass
    finally:
        writer.close()


class UdpEcho(asyncio.DatagramProtocol):
    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, address):
        self.transport.sendto(data, address)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    # A thousand idle flows are a thousand sockets here as well.
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    backlog = 4096
    threading.Thread(target=serve_https, args=(context, args.address), daemon=True).start()
    await asyncio.start_server(echo, args.address, ECHO_PORT, backlog=backlog)
    await asyncio.start_server(sink, args.address, SINK_PORT, backlog=backlog)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    udp.bind((args.address, UDP_ECHO_PORT))
    await asyncio.get_running_loop().create_datagram_endpoint(UdpEcho, sock=udp)
    print("ready", flush=True)
    await asyncio.Event().wait()


if __name__ == "__main__":
    asyncio.run(main())
