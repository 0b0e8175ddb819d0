#!/usr/bin/env python3
"""The loads a desktop user puts on a VPN, through the tunnel, beside the same loads direct
and through v2ray used as a SOCKS client of the same VLESS+TLS server. Root only: everything
runs in two network namespaces that this script creates and removes (client side a,
"internet" side b).

  tunnel_bench.py --bridge build/bridge/zelmor-desktop-bridge [--size-mib 256] [--rounds 3]
                  [--only download,upload,setup,small-udp,tcp-flows,udp-flows]
                  [--peer build/tools/protocol_peer/zelmor-protocol-peer]

Loads: bulk download (curl) and upload; connection setup (short HTTPS fetches, several at a
time, each on a connection of its own); many idle TCP connections and many UDP flows (the
client-side process's memory); small UDP datagrams (round-trip time, datagrams per CPU
second). CPU time, context switches and memory are those of the client-side process: the
bridge, or the v2ray client. The table ends with the tunnel's ratios to v2ray and to direct.
With both columns, v2ray and the tunnel take turns at the bulk transfers (--rounds turns of
two transfers each), and the bulk ratios of each turn follow the table.
"""

import argparse
import base64
import ctypes
import json
import os
import resource
import secrets
import shlex
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import loads
from paths import Path, descriptors, memory_mib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
PEERS = os.path.join(ROOT, "tests", "e2e", "internet_peers.py")
FAR_PEER = os.path.join(HERE, "far_peer.py")
PKI = os.path.join(ROOT, "tools", "testpeers", "make-test-pki.sh")
USER_ID = "b831381d-6324-4d53-ad4f-8cda48b30811"
PROXY, WEB = "192.0.2.10", "203.0.113.80"
SOCKS = ("127.0.0.1", 10808)
CLONE_NEWNET = 0x40000000

# Rows of the table: (load, metric, which way is better). A load's metrics that a column
# lacks (the direct path has no process) print as "-".
ROWS = [
    ("download", "MiB/s", "higher"),
    ("download", "MiB per CPU s", "higher"),
    ("download", "context switches", "lower"),
    ("upload", "MiB/s", "higher"),
    ("upload", "MiB per CPU s", "higher"),
    ("upload", "context switches", "lower"),
    ("setup", "median ms", "lower"),
    ("setup", "p90 ms", "lower"),
    ("setup", "all fetches s", "lower"),
    ("setup", "CPU ms per connection", "lower"),
    ("tcp-flows", "open s", "lower"),
    ("tcp-flows", "RSS before MiB", "lower"),
    ("tcp-flows", "RSS with flows MiB", "lower"),
    ("tcp-flows", "of it anonymous MiB", "lower"),
    ("tcp-flows", "descriptors", "lower"),
    ("udp-flows", "answered flows", "higher"),
    ("udp-flows", "RSS with flows MiB", "lower"),
    ("udp-flows", "of it anonymous MiB", "lower"),
    ("udp-flows", "descriptors", "lower"),
    ("small-udp", "RTT median us", "lower"),
    ("small-udp", "added RTT us", "lower"),
    ("small-udp", "RTT p99 us", "lower"),
    ("small-udp", "datagrams/s", "higher"),
    ("small-udp", "datagrams per CPU s", "higher"),
    ("small-udp", "lost", "lower"),
    ("process", "peak RSS MiB", "lower"),
]
LOADS = ["setup", "small-udp", "tcp-flows", "udp-flows", "download", "upload"]


def run(*argv, check=True):
    return subprocess.run(argv, check=check, capture_output=True, text=True)


def enter_netns(name):
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open(f"/run/netns/{name}", os.O_RDONLY)
    if libc.setns(fd, CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "setns")
    os.close(fd)


class Namespaces:
    def __init__(self):
        tag = f"zb-{os.getpid()}-{secrets.token_hex(2)}"
        self.a, self.b = tag + "-a", tag + "-b"
        self.veth_a, self.veth_b = tag[:10] + "a", tag[:10] + "b"

    def __enter__(self):
        run("ip", "netns", "add", self.a)
        run("ip", "netns", "add", self.b)
        run("ip", "link", "add", self.veth_a, "netns", self.a, "type", "veth", "peer", "name",
            self.veth_b, "netns", self.b)
        for ns, veth, address in ((self.a, self.veth_a, "10.201.0.1/24"),
                                  (self.b, self.veth_b, "10.201.0.2/24")):
            run("ip", "-n", ns, "addr", "add", address, "dev", veth)
            run("ip", "-n", ns, "link", "set", veth, "up")
            run("ip", "-n", ns, "link", "set", "lo", "up")
        for address in ("1.1.1.1/32", "8.8.8.8/32", PROXY + "/32", WEB + "/32"):
            run("ip", "-n", self.b, "addr", "add", address, "dev", "lo")
        run("ip", "-n", self.a, "route", "add", "default", "via", "10.201.0.2")
        return self

    def __exit__(self, *exc):
        run("ip", "netns", "del", self.a, check=False)
        run("ip", "netns", "del", self.b, check=False)


def start(argv, log):
    return subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT)


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def wait_for(predicate, what, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.1)
    raise RuntimeError(f"timed out waiting for {what}")


def wait_for_port(address, seconds=15):
    def listening():
        try:
            socket.create_connection(address, timeout=1).close()
            return True
        except OSError:
            return False
    wait_for(listening, f"{address[0]}:{address[1]}", seconds)


class Bridge:
    """Drives the bridge in serve mode over its control protocol; the caller is already in
    namespace a, where the control listener must be."""

    def __init__(self, command, work, link):
        token = secrets.token_hex(32)
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        bootstrap = os.path.join(work, "bootstrap.json")
        # The bridge reads only a bootstrap file private to its user.
        with open(os.open(bootstrap, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as out:
            json.dump({"Port": listener.getsockname()[1], "Token": token}, out)
        os.chmod(bootstrap, 0o600)
        self.log = open(os.path.join(work, "bridge.log"), "w")
        self.process = start([*command, "--serve", bootstrap], self.log)
        listener.settimeout(15)
        self.connection, _ = listener.accept()
        listener.close()
        self.reader = self.connection.makefile("r")
        hello = json.loads(self.reader.readline())
        assert hello["token"] == token
        expires = int(time.time() * 1000) + 3600 * 1000
        reply = self.request({"id": 1, "method": "start", "payload": link, "server_id": "bench",
                              "expires_at_ms": expires})
        if not reply.get("data") or reply["data"].get("phase") != "connected":
            raise RuntimeError(f"bridge did not connect: {reply}")

    def request(self, line):
        self.connection.sendall((json.dumps(line) + "\n").encode())
        return json.loads(self.reader.readline())

    def close(self):
        self.request({"id": 2, "method": "stop"})
        self.reader.close()
        self.connection.close()
        self.process.wait(timeout=10)


def reality_keys(work):
    """An X25519 key pair as unpadded URL-safe Base64, made with the openssl program."""
    key = os.path.join(work, "reality.pem")
    run("openssl", "genpkey", "-algorithm", "X25519", "-out", key)
    private = subprocess.run(["openssl", "pkey", "-in", key, "-outform", "DER"],
                             check=True, capture_output=True).stdout[-32:]
    public = subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-outform", "DER"],
                            check=True, capture_output=True).stdout[-32:]
    encode = lambda raw: base64.urlsafe_b64encode(raw).decode().rstrip("=")
    return encode(private), encode(public)


def v2ray_configs(pki, resumption):
    """The server and the SOCKS client; with `resumption` the server gives TLS session tickets
    and the v2ray client uses them (v2ray's default is neither)."""
    server = {
        "log": {"loglevel": "none"},
        "inbounds": [{"listen": PROXY, "port": 443, "protocol": "vless",
                      "settings": {"clients": [{"id": USER_ID}], "decryption": "none"},
                      "streamSettings": {"network": "tcp", "security": "tls",
                                         "tlsSettings": {"enableSessionResumption": resumption,
                                                         "certificates": [{
                                             "certificateFile": os.path.join(pki, "chain.pem"),
                                             "keyFile": os.path.join(pki, "server.key")}]}}}],
        "outbounds": [{"protocol": "freedom"}],
    }
    client = {
        "log": {"loglevel": "none"},
        "inbounds": [{"listen": SOCKS[0], "port": SOCKS[1], "protocol": "socks",
                      "settings": {"udp": True, "ip": SOCKS[0]}}],
        "outbounds": [{"protocol": "vless",
                       "settings": {"vnext": [{"address": PROXY, "port": 443, "users": [
                           {"id": USER_ID, "encryption": "none"}]}]},
                       "streamSettings": {"network": "tcp", "security": "tls",
                                          "tlsSettings": {"serverName": "vpn.zelmor-bench.net",
                                                          "enableSessionResumption": resumption}}}],
    }
    return server, client


def settle(path, quiet_descriptors, limit_s=20.0):
    """Waits until the client-side process holds no more descriptors than it did before the
    first load (the previous load's connections closed, a mux connection after its 15 s idle
    spell), at most `limit_s`, so that a memory load measures its own flows only."""
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline and descriptors(path.pid) > quiet_descriptors:
        time.sleep(0.25)


def run_loads(path, args, ca_file, names=None, rounds=None, peak_rss=True):
    """The chosen loads (`names`, all of --only by default) over one path, bulk transfers
    `rounds` times (--rounds by default): {load: {metric: value}}, with the process's peak
    resident memory unless `peak_rss` is false."""
    names = args.only if names is None else names
    rounds = args.rounds if rounds is None else rounds
    results = {}
    quiet_descriptors = descriptors(path.pid) if path.pid else 0
    for name in LOADS:
        if name not in names:
            continue
        if path.pid and name in ("tcp-flows", "udp-flows"):
            settle(path, quiet_descriptors)
        try:
            if name == "download":
                row = loads.bulk_download(path, f"http://{WEB}/blob", rounds)
            elif name == "upload":
                row = loads.bulk_upload(path, WEB, args.size_mib * loads.MIB, rounds)
            elif name == "setup":
                row = loads.connection_setup(path, WEB, ca_file, args.fetches, args.parallel)
            elif name == "small-udp":
                row = loads.small_udp(path, WEB, args.pings, args.datagrams)
            elif name == "tcp-flows":
                row = loads.idle_tcp_flows(path, WEB, args.flows)
            else:
                row = loads.udp_flows(path, WEB, args.flows)
        except (OSError, RuntimeError, subprocess.CalledProcessError) as error:
            # One load that fails on a path leaves its cells empty; the others still count.
            print(f"  {path.label}: {name} failed: {error}", flush=True)
            continue
        results[name] = row
        print(f"  {path.label}: {name}: " +
              ", ".join(f"{key} {value:.4g}" for key, value in row.items()), flush=True)
    if path.pid and peak_rss:
        results["process"] = {"peak RSS MiB": memory_mib(path.pid, "VmHWM")}
    return results


BULK_METRIC = "MiB per CPU s"
TRANSFERS_PER_TURN = 2


def take_best(column, turn):
    """Keeps, per bulk load, the row of the turn with the most bytes per CPU second."""
    for name, row in turn.items():
        if name not in column or row[BULK_METRIC] > column[name][BULK_METRIC]:
            column[name] = row


def print_turn_ratios(ratios):
    """The tunnel's bytes per CPU second over v2ray's, turn by turn, and their median."""
    for name, values in ratios.items():
        listed = ", ".join(f"{value:.2f}x" for value in values)
        print(f"{name} {BULK_METRIC} vs v2ray, turn by turn: {listed}; "
              f"median {statistics.median(values):.2f}x")


def format_value(value):
    if value is None:
        return "-"
    if value >= 1000:
        return f"{value:.0f}"
    return f"{value:.3g}"


def print_table(columns, tunnel, args):
    """One row per metric; the last columns are the tunnel's ratios (tunnel / other)."""
    direct = columns.get("direct", {}).get("small-udp", {}).get("RTT median us")
    for results in columns.values():
        udp = results.get("small-udp")
        if udp and direct is not None and "RTT median us" in udp:
            udp["added RTT us"] = udp["RTT median us"] - direct
    print()
    best = (f"best of {args.rounds} turns of {TRANSFERS_PER_TURN}, v2ray and the tunnel "
            f"alternating" if args.taking_turns else f"best of {args.rounds}")
    print(f"{args.size_mib} MiB per bulk transfer ({best}); {args.fetches} HTTPS "
          f"fetches, {args.parallel} at a time; {args.flows} flows; {args.pings} UDP pings and "
          f"{args.datagrams} datagrams of 64 bytes")
    names = list(columns)
    header = f"{'load':<10} {'metric':<22} {'better':<7}" + "".join(f"{n:>15}" for n in names)
    header += f"{'vs v2ray':>10}{'vs direct':>10}"
    print(header)
    for load, metric, better in ROWS:
        values = [columns[n].get(load, {}).get(metric) for n in names]
        if all(value is None for value in values):
            continue
        line = f"{load:<10} {metric:<22} {better:<7}" + "".join(
            f"{format_value(v):>15}" for v in values)
        ours = columns[tunnel].get(load, {}).get(metric)
        for other in ("v2ray SOCKS", "direct"):
            theirs = columns.get(other, {}).get(load, {}).get(metric)
            ratio = ours / theirs if ours is not None and theirs else None
            line += f"{ratio:>9.2f}x" if ratio is not None else f"{'-':>10}"
        print(line)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bridge", required=True)
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--fetches", type=int, default=200)
    parser.add_argument("--parallel", type=int, default=20)
    parser.add_argument("--flows", type=int, default=1000)
    parser.add_argument("--pings", type=int, default=2000)
    parser.add_argument("--datagrams", type=int, default=40000)
    parser.add_argument("--only", default=",".join(LOADS),
                        help="comma-separated loads to run: " + ",".join(LOADS))
    parser.add_argument("--peer", help="zelmor-protocol-peer: adds a column through REALITY")
    parser.add_argument("--wrapper", default="",
                        help="command line the bridge runs under, e.g. "
                             "'valgrind --tool=callgrind --callgrind-out-file=/tmp/cg.out'")
    parser.add_argument("--resumption", action="store_true",
                        help="the v2ray server gives TLS session tickets (and its client uses them)")
    parser.add_argument("--tunnel-only", action="store_true",
                        help="only the bridge's column (for profiling)")
    parser.add_argument("--perf", metavar="FILE",
                        help="records the bridge's CPU samples (perf record -g) into FILE "
                             "while the tunnel's loads run")
    parser.add_argument("--smaps", metavar="DIR",
                        help="keeps copies of the client-side processes' /proc/PID/smaps "
                             "before and with the flows in DIR")
    args = parser.parse_args()
    if args.smaps:
        os.makedirs(args.smaps, exist_ok=True)
        loads.SMAPS_DIR = os.path.abspath(args.smaps)
    args.only = set(args.only.split(","))
    if not args.only <= set(LOADS):
        sys.exit(f"unknown load in --only; loads are {','.join(LOADS)}")
    if os.geteuid() != 0:
        sys.exit("needs root (network namespaces)")
    if not shutil.which("v2ray"):
        sys.exit("needs Debian's v2ray")
    # A thousand flows are thousands of descriptors in this script and in the processes it
    # starts, which inherit the limit.
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    work = tempfile.mkdtemp(prefix="zelmor-tunnel-bench-")
    processes = []
    columns = {}
    try:
        with Namespaces() as ns:
            pki = os.path.join(work, "pki")
            run(PKI, pki, "vpn.zelmor-bench.net", "1.1.1.1", "8.8.8.8", WEB)
            ca_file = os.path.join(pki, "ca.pem")
            os.environ["SSL_CERT_FILE"] = ca_file
            server, client = v2ray_configs(pki, args.resumption)
            for name, config in (("server.json", server), ("client.json", client)):
                with open(os.path.join(work, name), "w") as out:
                    json.dump(config, out)
            logs = open(os.path.join(work, "peers.log"), "w")
            chain, key = os.path.join(pki, "chain.pem"), os.path.join(pki, "server.key")
            processes.append(start(["ip", "netns", "exec", ns.b, "v2ray", "-config",
                                    os.path.join(work, "server.json")], logs))
            processes.append(start(["ip", "netns", "exec", ns.b, sys.executable, PEERS, "--cert",
                                    chain, "--key", key, "--web", WEB, "--blob-size",
                                    str(args.size_mib * loads.MIB)], logs))
            processes.append(start(["ip", "netns", "exec", ns.b, sys.executable, FAR_PEER,
                                    "--address", WEB, "--cert", chain, "--key", key], logs))
            wait_for(lambda: open(os.path.join(work, "peers.log")).read().count("ready") >= 2,
                     "the far peers")
            enter_netns(ns.a)  # every client-side load runs from here

            def start_v2ray_client():
                client = start(["ip", "netns", "exec", ns.a, "v2ray", "-config",
                                os.path.join(work, "client.json")], logs)
                processes.append(client)
                wait_for_port(SOCKS)
                return client

            # The machine's speed drifts by a fifth or more over minutes, more than the gap
            # being measured, so v2ray and the tunnel take turns at the bulk transfers instead
            # of each doing all of its rounds minutes apart. A turn starts each process afresh
            # and counts the better of two transfers, so that neither pays for a cold start.
            bulk = {name for name in ("download", "upload") if name in args.only}
            taking_turns = bool(bulk) and not (args.tunnel_only or args.perf or args.wrapper)
            args.taking_turns = taking_turns
            first_pass = args.only - bulk if taking_turns else None

            if not args.tunnel_only:
                columns["direct"] = run_loads(Path("direct"), args, ca_file)
                v2ray_client = start_v2ray_client()
                columns["v2ray SOCKS"] = run_loads(
                    Path("v2ray SOCKS", v2ray_client.pid, SOCKS), args, ca_file, first_pass)
                stop(v2ray_client)

            link = (f"vless://{USER_ID}@{PROXY}:443?encryption=none&security=tls&type=tcp"
                    f"&sni=vpn.zelmor-bench.net#bench")
            command = [*shlex.split(args.wrapper), os.path.abspath(args.bridge)]
            bridge = Bridge(command, work, link)
            perf = None
            if args.perf:
                perf = subprocess.Popen(["perf", "record", "-q", "-e", "cpu-clock", "-g", "-p",
                                         str(bridge.process.pid), "-o", args.perf],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(1.0)
            columns["zelmor tunnel"] = run_loads(Path("zelmor tunnel", bridge.process.pid),
                                                 args, ca_file, first_pass)
            if perf:
                perf.send_signal(signal.SIGINT)
                perf.wait()
            bridge.close()

            ratios = {name: [] for name in sorted(bulk)}
            for turn in range(args.rounds if taking_turns else 0):
                print(f"  bulk turn {turn + 1} of {args.rounds}", flush=True)
                v2ray_client = start_v2ray_client()
                theirs = run_loads(Path("v2ray SOCKS", v2ray_client.pid, SOCKS), args, ca_file,
                                   bulk, TRANSFERS_PER_TURN, peak_rss=False)
                stop(v2ray_client)
                bridge = Bridge(command, work, link)
                ours = run_loads(Path("zelmor tunnel", bridge.process.pid), args, ca_file, bulk,
                                 TRANSFERS_PER_TURN, peak_rss=False)
                bridge.close()
                take_best(columns["v2ray SOCKS"], theirs)
                take_best(columns["zelmor tunnel"], ours)
                for name in ratios:
                    if name in theirs and name in ours:
                        ratios[name].append(ours[name][BULK_METRIC] / theirs[name][BULK_METRIC])

            if args.peer:
                private_key, public_key = reality_keys(work)
                reality_peer = start(["ip", "netns", "exec", ns.b, os.path.abspath(args.peer),
                                      "--listen", PROXY, "--port", "8443", "--user", USER_ID,
                                      "--security", "reality", "--reality-private-key",
                                      private_key, "--short-id", "b3", "--server-name",
                                      "www.example.com", "--cert", chain, "--key", key,
                                      "--allow", f"{WEB}/32"], logs)
                processes.append(reality_peer)
                time.sleep(1.0)
                link = (f"vless://{USER_ID}@{PROXY}:8443?encryption=none&security=reality"
                        f"&type=tcp&sni=www.example.com&pbk={public_key}&sid=b3#bench")
                bridge = Bridge(command, work, link)
                columns["zelmor REALITY"] = run_loads(Path("zelmor REALITY", bridge.process.pid),
                                                      args, ca_file)
                bridge.close()
            print_table(columns, "zelmor tunnel", args)
            if taking_turns:
                print_turn_ratios({name: values for name, values in ratios.items() if values})
    finally:
        for process in processes:
            stop(process)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
