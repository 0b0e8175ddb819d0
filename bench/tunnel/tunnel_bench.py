#!/usr/bin/env python3
"""Bulk TCP through the tunnel, beside the same transfer direct and through v2ray as a SOCKS
client of the same VLESS+TLS server. Root only: everything runs in two network namespaces
that this script creates and removes (client side a, "internet" side b).

  tunnel_bench.py --bridge build/bridge/zelmor-desktop-bridge [--size-mib 512] [--rounds 3]

For each path it prints the throughput, the CPU seconds and context switches of the client-side
process (the bridge, or the v2ray client) per transfer, and the bridge's peak resident memory.
Rounds are ranked by bytes per CPU second.
"""

import argparse
import base64
import ctypes
import json
import os
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
PEERS = os.path.join(ROOT, "tests", "e2e", "internet_peers.py")
PKI = os.path.join(ROOT, "tools", "testpeers", "make-test-pki.sh")
USER_ID = "b831381d-6324-4d53-ad4f-8cda48b30811"
PROXY, WEB = "192.0.2.10", "203.0.113.80"
CLONE_NEWNET = 0x40000000


def run(*argv, check=True):
    return subprocess.run(argv, check=check, capture_output=True, text=True)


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


def peak_rss_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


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


def wait_for(predicate, what, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.1)
    raise RuntimeError(f"timed out waiting for {what}")


def fetch(ns, url, extra=()):
    """Downloads url in namespace ns; returns (seconds, bytes)."""
    out = run("ip", "netns", "exec", ns, "curl", "-sS", "-o", "/dev/null", "--max-time", "300",
              "-w", "%{time_total} %{size_download}", *extra, url).stdout.split()
    return float(out[0]), int(out[1])


def measure(label, ns, url, pid, rounds, extra=()):
    best = None
    for _ in range(rounds):
        cpu_before = cpu_seconds(pid) if pid else 0.0
        switches_before = context_switches(pid) if pid else 0
        seconds, size = fetch(ns, url, extra)
        cpu = (cpu_seconds(pid) - cpu_before) if pid else 0.0
        switches = (context_switches(pid) - switches_before) if pid else 0
        row = (size / seconds / 2**20, cpu, size / cpu / 2**20 if cpu else float("inf"), switches)
        if best is None or row[2] > best[2]:
            best = row
    mib_s, cpu, per_cpu, switches = best
    cpu_text = (f"{cpu:8.2f} s  {per_cpu:9.0f} MiB per CPU s  {switches:7d} context switches"
                if pid else "      (no client process)")
    print(f"{label:<28} {mib_s:9.1f} MiB/s  {cpu_text}")
    return best


class Bridge:
    """Drives the bridge in serve mode over its control protocol, inside namespace a."""

    def __init__(self, binary, ns, work, link):
        token = secrets.token_hex(32)
        enter_netns(ns)  # the control listener must be on side a's loopback
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        bootstrap = os.path.join(work, "bootstrap.json")
        # The bridge reads only a bootstrap file private to its user.
        with open(os.open(bootstrap, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as out:
            json.dump({"Port": listener.getsockname()[1], "Token": token}, out)
        os.chmod(bootstrap, 0o600)
        self.log = open(os.path.join(work, "bridge.log"), "w")
        self.process = start([binary, "--serve", bootstrap], self.log)
        listener.settimeout(15)
        self.connection, _ = listener.accept()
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bridge", required=True)
    parser.add_argument("--size-mib", type=int, default=512)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--peer", help="zelmor-protocol-peer: adds a run through REALITY")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("needs root (network namespaces)")
    if not shutil.which("v2ray"):
        sys.exit("needs Debian's v2ray")

    work = tempfile.mkdtemp(prefix="zelmor-tunnel-bench-")
    processes = []
    try:
        with Namespaces() as ns:
            run(PKI, os.path.join(work, "pki"), "vpn.zelmor-bench.net", "1.1.1.1", "8.8.8.8")
            pki = os.path.join(work, "pki")
            os.environ["SSL_CERT_FILE"] = os.path.join(pki, "ca.pem")
            server = {
                "log": {"loglevel": "none"},
                "inbounds": [{"listen": PROXY, "port": 443, "protocol": "vless",
                              "settings": {"clients": [{"id": USER_ID}], "decryption": "none"},
                              "streamSettings": {"network": "tcp", "security": "tls",
                                                 "tlsSettings": {"certificates": [{
                                                     "certificateFile": os.path.join(pki, "chain.pem"),
                                                     "keyFile": os.path.join(pki, "server.key")}]}}}],
                "outbounds": [{"protocol": "freedom"}],
            }
            client = {
                "log": {"loglevel": "none"},
                "inbounds": [{"listen": "127.0.0.1", "port": 10808, "protocol": "socks",
                              "settings": {"udp": False}}],
                "outbounds": [{"protocol": "vless",
                               "settings": {"vnext": [{"address": PROXY, "port": 443, "users": [
                                   {"id": USER_ID, "encryption": "none"}]}]},
                               "streamSettings": {"network": "tcp", "security": "tls",
                                                  "tlsSettings": {"serverName": "vpn.zelmor-bench.net"}}}],
            }
            for name, config in (("server.json", server), ("client.json", client)):
                with open(os.path.join(work, name), "w") as out:
                    json.dump(config, out)
            logs = open(os.path.join(work, "peers.log"), "w")
            processes.append(start(["ip", "netns", "exec", ns.b, "v2ray", "-config",
                                    os.path.join(work, "server.json")], logs))
            processes.append(start(["ip", "netns", "exec", ns.b, sys.executable, PEERS, "--cert",
                                    os.path.join(pki, "chain.pem"), "--key",
                                    os.path.join(pki, "server.key"), "--web", WEB, "--blob-size",
                                    str(args.size_mib * 2**20)], logs))
            wait_for(lambda: "ready" in open(os.path.join(work, "peers.log")).read(), "web peer")
            url = f"http://{WEB}/blob"

            print(f"{args.size_mib} MiB per transfer, best of {args.rounds}")
            measure("direct (no tunnel)", ns.a, url, None, args.rounds)

            v2ray_client = start(["ip", "netns", "exec", ns.a, "v2ray", "-config",
                                  os.path.join(work, "client.json")], logs)
            processes.append(v2ray_client)
            time.sleep(1.0)
            measure("v2ray SOCKS client", ns.a, url, v2ray_client.pid, args.rounds,
                    ("--socks5-hostname", "127.0.0.1:10808"))
            v2ray_client.terminate()
            v2ray_client.wait()

            link = (f"vless://{USER_ID}@{PROXY}:443?encryption=none&security=tls&type=tcp"
                    f"&sni=vpn.zelmor-bench.net#bench")
            bridge = Bridge(os.path.abspath(args.bridge), ns.a, work, link)
            measure("zelmor tunnel (bridge)", ns.a, url, bridge.process.pid, args.rounds)
            print(f"bridge peak RSS: {peak_rss_mib(bridge.process.pid):.1f} MiB")
            bridge.close()

            if args.peer:
                private_key, public_key = reality_keys(work)
                reality_peer = start(["ip", "netns", "exec", ns.b, os.path.abspath(args.peer),
                                      "--listen", PROXY, "--port", "8443", "--user", USER_ID,
                                      "--security", "reality", "--reality-private-key",
                                      private_key, "--short-id", "b3", "--server-name",
                                      "www.example.com", "--cert", os.path.join(pki, "chain.pem"),
                                      "--key", os.path.join(pki, "server.key"),
                                      "--allow", f"{WEB}/32"], logs)
                processes.append(reality_peer)
                time.sleep(1.0)
                link = (f"vless://{USER_ID}@{PROXY}:8443?encryption=none&security=reality"
                        f"&type=tcp&sni=www.example.com&pbk={public_key}&sid=b3#bench")
                bridge = Bridge(os.path.abspath(args.bridge), ns.a, work, link)
                measure("zelmor tunnel over REALITY (protocol peer)", ns.a, url,
                        bridge.process.pid, args.rounds)
                print(f"bridge peak RSS: {peak_rss_mib(bridge.process.pid):.1f} MiB")
                bridge.close()
    finally:
        for process in processes:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
