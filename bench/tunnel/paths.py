"""The ways the client side reaches the far namespace, and the client-side process each one
costs: the plain network (direct, or the tunnel that captures it), or a SOCKS5 proxy."""

import ipaddress
import os
import socket
import struct


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime + stime


def context_switches(pid):
    """Of every thread of the process."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as status:
                for line in status:
                    if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total


def memory_mib(pid, field):
    """VmRSS (resident now) or VmHWM (peak resident) of the process, in MiB."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return 0.0


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def recv_exactly(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            raise ConnectionError("SOCKS proxy closed the connection")
        data += chunk
    return data


def socks_address(host, port):
    return b"\x01" + ipaddress.IPv4Address(host).packed + struct.pack("!H", port)


def socks_request(sock, command, host, port):
    """Greets the proxy (no authentication), sends one request and returns the bound address
    of its reply."""
    sock.sendall(b"\x05\x01\x00")
    if recv_exactly(sock, 2) != b"\x05\x00":
        raise ConnectionError("SOCKS proxy refused the greeting")
    sock.sendall(b"\x05" + bytes([command]) + b"\x00" + socks_address(host, port))
    head = recv_exactly(sock, 4)
    if head[1] != 0:
        raise ConnectionError(f"SOCKS request failed with code {head[1]}")
    if head[3] == 1:
        raw = recv_exactly(sock, 6)
        return str(ipaddress.IPv4Address(raw[:4])), struct.unpack("!H", raw[4:])[0]
    if head[3] == 4:
        raw = recv_exactly(sock, 18)
        return str(ipaddress.IPv6Address(raw[:16])), struct.unpack("!H", raw[16:])[0]
    raw = recv_exactly(sock, recv_exactly(sock, 1)[0] + 2)
    return raw[:-2].decode(), struct.unpack("!H", raw[-2:])[0]


class UdpFlow:
    """One UDP flow to a fixed destination; through SOCKS each datagram carries the request
    header and the flow holds its association's control connection."""

    def __init__(self, host, port, proxy):
        self.control = None
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        if proxy is None:
            self.sock.connect((host, port))
            self.header = b""
            return
        self.control = socket.create_connection(proxy, timeout=10)
        relay = socks_request(self.control, 3, "0.0.0.0", 0)
        if relay[0] in ("0.0.0.0", "::"):
            relay = (proxy[0], relay[1])
        self.sock.connect(relay)
        self.header = b"\x00\x00\x00" + socks_address(host, port)

    def send(self, payload):
        self.sock.send(self.header + payload)

    def recv(self, size=2048):
        return self.sock.recv(size)[len(self.header):]

    def close(self):
        self.sock.close()
        if self.control:
            self.control.close()


class Path:
    """`pid` is the client-side process whose CPU time and memory are measured (None for the
    direct path); `proxy` is the SOCKS5 address to go through, or None."""

    def __init__(self, label, pid=None, proxy=None):
        self.label = label
        self.pid = pid
        self.proxy = proxy

    def tcp(self, host, port, timeout=30):
        if self.proxy is None:
            return socket.create_connection((host, port), timeout=timeout)
        sock = socket.create_connection(self.proxy, timeout=timeout)
        socks_request(sock, 1, host, port)
        return sock

    def udp(self, host, port):
        return UdpFlow(host, port, self.proxy)

    def curl_arguments(self):
        return [] if self.proxy is None else ["--socks5-hostname", "%s:%d" % self.proxy]

    def cpu(self):
        return cpu_seconds(self.pid) if self.pid else 0.0

    def switches(self):
        return context_switches(self.pid) if self.pid else 0
