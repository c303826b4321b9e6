#!/usr/bin/env python3
"""One device floods "crc" with ever new names while another checks in.

Run by hand from the repository folder after a build (make build):
  bench/crc_flood_bench.py [seconds [threads]]
Defaults: 60 s, 8 threads. FERROLINK names the binary (default
build/bin/Ferrolink). Ferrolink runs as the current user on 127.0.0.1 with a
temporary data folder (settings: a free port, FullUpload=0, AutoRegister=1)
and is stopped at the end.

Device T1 on 127.0.0.1 sends "crc" from `threads` keep-alive connections at
once, each of a new name of 4000 bytes (parts of at most 255 bytes joined by
"/"). Device T2 on 127.0.0.2, in a process of its own, sends a "checkin"
every 0.1 s from 5 s before the flood to its end, each on a new connection
and whether or not the ones before were answered, and a "crc" of its own file
3 s before the end; each request's time counts from when it was due. Prints the "crc" replies by kind, the
checkin times (median and maximum before the flood, in the first half of the
flood and in the last 30 s), T2's "crc", T1's Uploads in bytes and the
server's CPU time. Goals: Uploads within 1 MiB, the checkin median in the
last 30 s at most 0.1 s and no checkin over 1 s, T2's "crc" succeeds.
"""

import hashlib
import http.client
import json
import multiprocessing
import os
import shutil
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time

NAME_BYTES = 4000
PART_BYTES = 250  # each part of the name, with its "/" 250 bytes
LEAD_SECONDS = 5.0
TIMEOUT = 120.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request_body(cmd, appid, **members):
    body = {"cmd": cmd, "appid": appid, "client": "android", "ver": "2.1"}
    body.update(members)
    return json.dumps(body)


def post(conn, body):
    """Returns the reply's error member, or raises."""
    conn.request("POST", "/", body=body.encode(), headers={"Content-Type": "text/plain"})
    reply = conn.getresponse()
    data = reply.read()
    if reply.status != 200:
        raise RuntimeError("HTTP %d: %s" % (reply.status, data[:200]))
    return json.loads(data.decode("latin-1"))["error"]


def long_name(thread, number):
    """A new name of NAME_BYTES bytes: parts of PART_BYTES - 1 bytes, each
    followed by "/", and a last part of PART_BYTES."""
    count = NAME_BYTES // PART_BYTES
    lead = "t%dn%d-" % (thread, number)
    parts = [((lead if i == 0 else "") + "x" * PART_BYTES)[: PART_BYTES - 1]
             for i in range(count - 1)]
    return "/".join(parts + ["x" * PART_BYTES])


def checksum(text):
    return hashlib.md5(text.encode()).hexdigest().upper()


def flood(port, thread, stop, results, lock):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT)
    counts = {}
    times = []
    number = 0
    while not stop.is_set():
        name = long_name(thread, number)
        number += 1
        started = time.monotonic()
        try:
            error = post(conn, request_body("crc", "T1", filename=name,
                                            filechecksum=checksum(name)))
            kind = "ok" if error == "" else "error: " + error[:120]
        except Exception as e:  # the connection is made anew
            kind = "failed: %s" % type(e).__name__
            conn.close()
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT)
        times.append(time.monotonic() - started)
        counts[kind] = counts.get(kind, 0) + 1
    conn.close()
    with lock:
        for kind, n in counts.items():
            results["counts"][kind] = results["counts"].get(kind, 0) + n
        results["times"].extend(times)


def t2_request(port, body, scheduled, flood_start, samples, lock):
    """One request of device T2 on a new connection from 127.0.0.2; its time
    counts from when it was due, so a stall shows in every request due
    during it."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT,
                                      source_address=("127.0.0.2", 0))
    try:
        outcome = post(conn, body)
    except Exception as e:
        outcome = "failed: %s" % type(e).__name__
    finally:
        conn.close()
    with lock:
        samples.append((scheduled - flood_start, time.monotonic() - scheduled, outcome))


def checkins(port, flood_start, flood_end, queue):
    """Process of device T2: a "checkin" is due every 0.1 s, whether or not
    the ones before have been answered, and a "crc" of its own file 3 s
    before the end. Puts ([(due since flood start, seconds, error)], the
    crc's (seconds, error))."""
    samples = []
    own = []
    lock = threading.Lock()
    threads = []
    tick = flood_start - LEAD_SECONDS
    crc_due = flood_end - 3.0
    while tick < flood_end:
        time.sleep(max(0.0, tick - time.monotonic()))
        threads.append(threading.Thread(target=t2_request, args=(
            port, request_body("checkin", "T2"), tick, flood_start, samples, lock)))
        threads[-1].start()
        if crc_due is not None and tick >= crc_due:
            threads.append(threading.Thread(target=t2_request, args=(
                port, request_body("crc", "T2", filename="items.csv",
                                   filechecksum=checksum("items")),
                tick, flood_start, own, lock)))
            threads[-1].start()
            crc_due = None
        tick += 0.1
    for t in threads:
        t.join()
    queue.put((samples, own[0][1:] if own else None))


def stop_server(server):
    if server.poll() is None:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(60)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def figures(values):
    if not values:
        return "none"
    return "p50 %.4f s, max %.4f s (%d)" % (statistics.median(values), max(values), len(values))


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 60.0
    threads = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    binary = os.path.abspath(os.environ.get("FERROLINK", "build/bin/Ferrolink"))
    if not os.access(binary, os.X_OK):
        sys.exit("crc_flood_bench: %s is missing; build first (make build)" % binary)

    tmp = tempfile.mkdtemp(prefix="crc_flood_")
    server = None
    try:
        data = os.path.join(tmp, "appdata", "Kestrum", "Ferrolink")
        os.makedirs(data)
        os.makedirs(os.path.join(tmp, "services"))
        env = dict(os.environ, KESTRUM_COMMON_APPDATA=os.path.join(tmp, "appdata"),
                   KESTRUM_SERVICE_ROOT=os.path.join(tmp, "services"))
        output = os.path.join(tmp, "out.txt")
        for _ in range(10):
            # A port found free may be taken before the server listens on
            # it: then again on another.
            port = free_port()
            with open(os.path.join(data, "Ferrolink.ini"), "w", newline="") as f:
                f.write("[Settings]\r\nPort=%d\r\nFullUpload=0\r\nAutoRegister=1\r\n" % port)
            with open(output, "w") as out:
                server = subprocess.Popen([binary], env=env, stdin=subprocess.DEVNULL,
                                          stdout=out, stderr=subprocess.STDOUT, cwd="/")
            deadline = time.monotonic() + 60
            while True:
                text = open(output).read()
                if "serves on port" in text or "without a listener" in text:
                    break
                if server.poll() is not None or time.monotonic() > deadline:
                    sys.exit("crc_flood_bench: Ferrolink did not start: " + text)
                time.sleep(0.05)
            if "serves on port" in text:
                break
            stop_server(server)
        else:
            sys.exit("crc_flood_bench: Ferrolink found no port to listen on")
        for appid, source in (("T1", "127.0.0.1"), ("T2", "127.0.0.2")):
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT,
                                              source_address=(source, 0))
            error = post(conn, request_body("checkin", appid))
            conn.close()
            if error:
                sys.exit("crc_flood_bench: checkin of %s failed: %s" % (appid, error))

        cpu_before = cpu_seconds(server.pid)
        flood_start = time.monotonic() + LEAD_SECONDS
        flood_end = flood_start + seconds
        queue = multiprocessing.Queue()
        checker = multiprocessing.Process(target=checkins,
                                          args=(port, flood_start, flood_end, queue))
        checker.start()
        time.sleep(max(0.0, flood_start - time.monotonic()))
        stop = threading.Event()
        results = {"counts": {}, "times": []}
        lock = threading.Lock()
        workers = [threading.Thread(target=flood, args=(port, t, stop, results, lock))
                   for t in range(threads)]
        for w in workers:
            w.start()
        time.sleep(max(0.0, flood_end - time.monotonic()))
        stop.set()
        samples, own_crc = queue.get()
        checker.join()
        for w in workers:
            w.join()
        cpu = cpu_seconds(server.pid) - cpu_before
        wall = time.monotonic() - flood_start + LEAD_SECONDS

        db = sqlite3.connect("file:%s?mode=ro" % os.path.join(data, "clients.abs"), uri=True)
        size, sections = db.execute(
            "SELECT length(CAST(Uploads AS BLOB)), "
            "(length(Uploads) - length(replace(Uploads, 'Checksum=', ''))) / 9 "
            "FROM clients WHERE ClientId='T1'").fetchone()
        db.close()

        print("crc_flood_bench: %s, %.0f s, %d threads of T1 on 127.0.0.1" %
              (binary, seconds, threads))
        print("T1 crc: %d in all" % sum(results["counts"].values()))
        for kind, n in sorted(results["counts"].items(), key=lambda item: -item[1]):
            print("  %6d  %s" % (n, kind))
        print("T1 crc time: " + figures(results["times"]))
        print("T1 Uploads: %d bytes, %d sections (goal: at most %d)" %
              (size or 0, sections or 0, 1 << 20))
        last = seconds - 30.0
        print("T2 checkin before the flood: " + figures([d for t, d, _ in samples if t < 0]))
        print("T2 checkin in the first %.0f s: " % last +
              figures([d for t, d, _ in samples if 0 <= t < last]))
        print("T2 checkin in the last 30 s: " +
              figures([d for t, d, _ in samples if t >= last]) +
              " (goal: p50 at most 0.1 s, max under 1 s)")
        print("T2 checkin failures: %d" % sum(1 for _, _, e in samples if e))
        if own_crc is None:
            print("T2 crc of its file: not sent")
        else:
            print("T2 crc of its file: %.4f s, error %r" % own_crc)
        print("server CPU: %.1f s in %.1f s" % (cpu, wall))
    finally:
        if server is not None:
            stop_server(server)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
