"""The loads a desktop user puts on the tunnel, each run from the client side over one Path.
Every function returns {metric: value}; a metric a path cannot have (the direct path has no
client process) is left out."""

import os
import socket
import statistics
import struct
import subprocess
import tempfile
import time

from far_peer import ECHO_PORT, HTTPS_PORT, SINK_PORT, UDP_ECHO_PORT
from paths import descriptors, memory_mib

MIB = 2**20


def _costed(path, work):
    """Runs work() and returns (its result, seconds, client CPU seconds, context switches)."""
    cpu, switches = path.cpu(), path.switches()
    started = time.monotonic()
    result = work()
    return result, time.monotonic() - started, path.cpu() - cpu, path.switches() - switches


def _throughput(path, seconds, cpu, switches, size):
    row = {"MiB/s": size / seconds / MIB}
    if path.pid:
        row["MiB per CPU s"] = size / cpu / MIB if cpu else float("inf")
        row["context switches"] = switches
    return row


def _best(rows, key):
    return max(rows, key=lambda row: row.get(key, row["MiB/s"]))


def bulk_download(path, url, rounds):
    """curl downloads url; best of `rounds` by bytes per CPU second (throughput for direct)."""
    rows = []
    for _ in range(rounds):
        def fetch():
            out = subprocess.run(["curl", "-sS", "-o", "/dev/null", "--max-time", "300", "-w",
                                  "%{size_download}", *path.curl_arguments(), url],
                                 check=True, capture_output=True, text=True).stdout
            return int(out)
        size, seconds, cpu, switches = _costed(path, fetch)
        rows.append(_throughput(path, seconds, cpu, switches, size))
    return _best(rows, "MiB per CPU s")


def bulk_upload(path, host, size, rounds):
    """Sends `size` bytes to the far sink (after their count) and waits for its answer; best
    of `rounds`."""
    block = memoryview(bytes(MIB))
    rows = []
    for _ in range(rounds):
        def send():
            with path.tcp(host, SINK_PORT, timeout=300) as sock:
                sock.sendall(struct.pack("!Q", size))
                left = size
                while left:
                    left -= sock.send(block[:min(left, MIB)])
                answer = sock.makefile("rb").readline()
            if int(answer) != size:
                raise RuntimeError(f"the sink counted {answer!r} of {size} bytes")
            return size
        _, seconds, cpu, switches = _costed(path, send)
        rows.append(_throughput(path, seconds, cpu, switches, size))
    return _best(rows, "MiB per CPU s")


def connection_setup(path, host, ca_file, count, parallel):
    """`count` short HTTPS fetches, `parallel` at a time, each on a connection of its own:
    curl's time to first byte per fetch, and the client process's CPU per connection."""
    with tempfile.NamedTemporaryFile("w", suffix=".curlrc") as config:
        for i in range(count):
            config.write(f'url = "https://{host}:{HTTPS_PORT}/{i}"\noutput = "/dev/null"\n')
        config.flush()
        def fetch_all():
            return subprocess.run(
                ["curl", "-sS", "--parallel", "--parallel-immediate", "--parallel-max",
                 str(parallel), "--cacert", ca_file, "--max-time", "60", "-w",
                 "%{http_code} %{time_starttransfer}\\n", *path.curl_arguments(), "-K",
                 config.name], check=False, capture_output=True, text=True).stdout
        out, seconds, cpu, _ = _costed(path, fetch_all)
    times = sorted(float(line.split()[1]) * 1000 for line in out.splitlines()
                   if line.startswith("200 "))
    if len(times) < count:
        raise RuntimeError(f"only {len(times)} of {count} HTTPS fetches succeeded")
    row = {"median ms": statistics.median(times),
           "p90 ms": times[int(len(times) * 0.9) - 1],
           "all fetches s": seconds}
    if path.pid:
        row["CPU ms per connection"] = cpu / count * 1000
    return row


def _raise_file_limit():
    import resource
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


# Where copies of the client-side process's /proc/PID/smaps go before and with the flows
# (tunnel_bench.py --smaps), so that resident memory can be split by mapping.
SMAPS_DIR = None


def save_smaps(path, name):
    if not (SMAPS_DIR and path.pid):
        return
    label = path.label.replace(" ", "-")
    with open(f"/proc/{path.pid}/smaps") as source, \
            open(os.path.join(SMAPS_DIR, f"{label}-{name}.smaps"), "w") as out:
        out.write(source.read())


def _memory(path, before, load):
    row = {}
    save_smaps(path, load + "-with")
    if path.pid:
        row["RSS before MiB"] = before
        row["RSS with flows MiB"] = memory_mib(path.pid, "VmRSS")
        row["of it anonymous MiB"] = memory_mib(path.pid, "RssAnon")
        row["descriptors"] = descriptors(path.pid)
    return row


def idle_tcp_flows(path, host, count, batch=50):
    """Opens `count` TCP connections to the far echo server, proves each open end to end with
    one line, and reports the client process's memory while they sit idle."""
    _raise_file_limit()
    before = memory_mib(path.pid, "VmRSS") if path.pid else 0.0
    save_smaps(path, "tcp-flows-before")
    sockets = []
    started = time.monotonic()
    try:
        for first in range(0, count, batch):
            fresh = [path.tcp(host, ECHO_PORT) for _ in range(min(batch, count - first))]
            sockets.extend(fresh)
            for sock in fresh:
                sock.sendall(b"x\n")
            for sock in fresh:
                if sock.recv(16) != b"x\n":
                    raise RuntimeError("the echo server answered something else")
        opened = time.monotonic() - started
        time.sleep(2.0)  # quiet: what the process keeps for idle connections
        row = {"open s": opened}
        row.update(_memory(path, before, "tcp-flows"))
        return row
    finally:
        for sock in sockets:
            sock.close()


def udp_flows(path, host, count, batch=100):
    """Opens `count` UDP flows (one socket each) to the far echo server with one datagram
    each; reports how many were answered and the client process's memory with them open."""
    _raise_file_limit()
    before = memory_mib(path.pid, "VmRSS") if path.pid else 0.0
    save_smaps(path, "udp-flows-before")
    flows = []
    try:
        for first in range(0, count, batch):
            for _ in range(min(batch, count - first)):
                flow = path.udp(host, UDP_ECHO_PORT)
                flow.sock.setblocking(False)
                flow.send(b"flow")
                flows.append(flow)
            time.sleep(0.05)  # a busy program, not a flood the adapter's queue would drop
        answered = set()
        deadline = time.monotonic() + 10.0
        while time.monotonic() < deadline and len(answered) < count:
            for i, flow in enumerate(flows):
                if i in answered:
                    continue
                try:
                    if flow.recv() == b"flow":
                        answered.add(i)
                except (BlockingIOError, ConnectionRefusedError):
                    pass
            time.sleep(0.2)
        row = {"answered flows": len(answered)}
        row.update(_memory(path, before, "udp-flows"))
        return row
    finally:
        for flow in flows:
            flow.close()


def small_udp(path, host, pings, datagrams, window=32, size=64):
    """One UDP flow of `size`-byte datagrams: the round-trip time of `pings` datagrams one at a
    time, then `datagrams` sent with up to `window` awaiting their echo, for the client
    process's datagrams (each way) per CPU second."""
    flow = path.udp(host, UDP_ECHO_PORT)
    try:
        flow.sock.settimeout(1.0)
        payload = bytes(size)
        for _ in range(20):  # the first datagram opens the flow's path
            flow.send(payload)
            try:
                flow.recv()
                break
            except socket.timeout:
                continue
        else:
            raise RuntimeError("the UDP echo never answered")
        rtts = []
        for _ in range(pings):
            started = time.perf_counter()
            flow.send(payload)
            try:
                flow.recv()
            except socket.timeout:
                continue
            rtts.append((time.perf_counter() - started) * 1e6)
        rtts.sort()

        flow.sock.settimeout(0.5)
        def stream():
            sent = echoed = waiting = 0
            while sent < datagrams or waiting:
                while sent < datagrams and waiting < window:
                    flow.send(payload)
                    sent += 1
                    waiting += 1
                try:
                    flow.recv()
                    echoed += 1
                    waiting = max(0, waiting - 1)
                except socket.timeout:
                    waiting = 0  # lost on the way: refill the window
            return sent, echoed
        (sent, echoed), seconds, cpu, _ = _costed(path, stream)
        row = {"RTT median us": statistics.median(rtts),
               "RTT p99 us": rtts[int(len(rtts) * 0.99) - 1],
               "datagrams/s": (sent + echoed) / seconds,
               "lost": sent - echoed + pings - len(rtts)}
        if path.pid:
            row["datagrams per CPU s"] = (sent + echoed) / cpu if cpu else float("inf")
        return row
    finally:
        flow.close()
