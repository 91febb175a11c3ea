#!/usr/bin/env python3
"""Thousands of slow clients against pi-service while a normal client
measures its lookups: each slow client sends a request one header byte at a
time, a byte every few seconds, and connects again whenever the service
closes it; the normal client (a process of its own) asks lookups one after
another on a kept connection, and every twentieth on a new one. When the slow
clients go, the service's descriptors and memory must come back.

    slow_clients.py --port PORT --pid PID [--slow 3000] [--every 3] [--seconds 30]

Bounded: it ends after --seconds (plus a few seconds to look at the service
afterwards), and talks only to 127.0.0.1. Prints what it measured and PASS
or FAIL (exit code 0 or 1): the normal lookups all answered with p99 under
50 ms, and the service's open descriptors back where they were.
"""
import argparse
import asyncio
import json
import os
import random
import resource
import socket
import subprocess
import sys
import time

REQUEST = b"GET /getNumber.do?index=5 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 40 + b"\r\n\r\n"


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def resident_kib(pid):
    """The service's own memory, without the mapped files (RssAnon)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("RssAnon:"):
                return int(line.split()[1])
    return 0


def normal_client(port, seconds):
    """Lookups one after another; prints a JSON line of what it saw."""
    rng = random.Random(7)
    latencies, errors = [], 0
    conn = None
    end = time.monotonic() + seconds
    n = 0
    while time.monotonic() < end:
        n += 1
        target = (f"/getNumber.do?index={rng.randint(1, 900000)}" if n % 2
                  else f"/getNextIndex.do?number={rng.randint(0, 999999):06d}")
        t0 = time.perf_counter()
        try:
            if conn is None or n % 20 == 0:
                if conn:
                    conn.close()
                conn = socket.create_connection(("127.0.0.1", port), timeout=5)
                conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                buf = b""
            conn.sendall(f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
            while b"\r\n\r\n" not in buf:
                chunk = conn.recv(65536)
                if not chunk:
                    raise OSError("closed")
                buf += chunk
            head, _, rest = buf.partition(b"\r\n\r\n")
            length = int([l.split(b":")[1] for l in head.split(b"\r\n") if l.lower().startswith(b"content-length")][0])
            while len(rest) < length:
                chunk = conn.recv(65536)
                if not chunk:
                    raise OSError("closed")
                rest += chunk
            buf = rest[length:]
            if not head.startswith(b"HTTP/1.1 200"):
                raise OSError(head.split(b"\r\n")[0].decode())
            latencies.append(time.perf_counter() - t0)
        except OSError:
            errors += 1
            conn = None
        time.sleep(0.002)
    print(json.dumps({"latencies": latencies, "errors": errors}))


async def slow_client(port, every, stop, stats):
    await asyncio.sleep(random.random() * every)
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
        except OSError:
            stats["connect_failed"] += 1
            await asyncio.sleep(every)
            continue
        stats["connected"] += 1
        stats["open"] += 1
        try:
            for i in range(len(REQUEST)):
                writer.write(REQUEST[i:i + 1])
                await writer.drain()
                try:
                    data = await asyncio.wait_for(reader.read(4096), timeout=every)
                except asyncio.TimeoutError:
                    continue
                if not data or stop.is_set():
                    break
                stats["answered"] += 1  # the service answered something (a time-out or 503)
                break
            else:
                stats["completed"] += 1
        except (OSError, ConnectionError):
            pass
        finally:
            stats["open"] -= 1
            stats["closed_by_service"] += 0 if stop.is_set() else 1
            writer.close()


async def slow_clients(port, count, every, seconds, pid):
    stop = asyncio.Event()
    stats = dict(connected=0, open=0, answered=0, completed=0, connect_failed=0, closed_by_service=0)
    tasks = [asyncio.create_task(slow_client(port, every, stop, stats)) for _ in range(count)]
    peak_fds, peak_rss = 0, 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        await asyncio.sleep(1)
        peak_fds = max(peak_fds, descriptors(pid))
        peak_rss = max(peak_rss, resident_kib(pid))
    stop.set()
    await asyncio.gather(*tasks, return_exceptions=True)
    return stats, peak_fds, peak_rss


def wave(args):
    """One wave of slow clients with the normal client; what it saw."""
    fds_before, rss_before = descriptors(args.pid), resident_kib(args.pid)
    normal = subprocess.Popen([sys.executable, __file__, "--normal", "--port", str(args.port),
                               "--pid", str(args.pid), "--seconds", str(args.seconds)],
                              stdout=subprocess.PIPE, text=True)
    stats, peak_fds, peak_rss = asyncio.run(
        slow_clients(args.port, args.slow, args.every, args.seconds, args.pid))
    seen = json.loads(normal.communicate()[0])
    time.sleep(2)  # the service closes the last of them
    fds_after, rss_after = descriptors(args.pid), resident_kib(args.pid)

    lat = sorted(seen["latencies"])
    pct = lambda q: lat[min(len(lat) - 1, int(len(lat) * q))] * 1000 if lat else float("nan")
    print(f"slow clients: {args.slow} at a time, a byte every {args.every:g} s, {args.seconds:g} s: "
          f"{stats['connected']} connections, {stats['closed_by_service']} closed by the service "
          f"({stats['answered']} with an answer), {stats['connect_failed']} refused connects")
    print(f"normal lookups: {len(lat)} answered, {seen['errors']} failed; "
          f"p50 {pct(0.5):.2f} ms, p99 {pct(0.99):.2f} ms, max {lat[-1] * 1000 if lat else 0:.2f} ms")
    print(f"service descriptors: {fds_before} before, {peak_fds} at most, {fds_after} after; "
          f"own memory (RssAnon): {rss_before / 1024:.1f} MiB before, {peak_rss / 1024:.1f} MiB at most, "
          f"{rss_after / 1024:.1f} MiB after")
    ok = bool(lat) and seen["errors"] == 0 and pct(0.99) < 50 and fds_after <= fds_before + 2
    return ok, rss_after


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--pid", type=int, required=True)
    ap.add_argument("--slow", type=int, default=3000)
    ap.add_argument("--every", type=float, default=3.0)
    ap.add_argument("--seconds", type=float, default=30.0)
    ap.add_argument("--waves", type=int, default=2)
    ap.add_argument("--normal", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.normal:
        return normal_client(args.port, args.seconds)

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    ok, after = True, []
    for i in range(args.waves):
        print(f"wave {i + 1} of {args.waves}")
        good, rss = wave(args)
        ok, after = ok and good, after + [rss]
    if after[-1] > after[0] + 2048:
        print(f"own memory grew from wave to wave: {after[0] / 1024:.1f} to {after[-1] / 1024:.1f} MiB")
        ok = False
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
