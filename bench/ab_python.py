"""Baseline for the address-book round trip: the same steps with Python's json
(decode the reply, decode the book, append one entry, encode both levels) on
the same reply file. Prints one JSON line like zav_bench_ab.

    /usr/bin/python3 bench/ab_python.py REPLY_FILE
"""

import json
import sys
import time

NEW_PEER = {"id": "1900000001", "username": "tecnico", "hostname": "bench-host", "alias": "PDV-01",
            "platform": "Linux", "tags": [], "rd_server": "suporte.example.com",
            "rd_relay": "suporte.example.com", "rd_key": "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}


def peak_rss_kb():
    """VmHWM: this process's own peak (ru_maxrss would keep the starter's)."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def main(path):
    baseline = peak_rss_kb()
    with open(path, "rb") as f:
        body = f.read()
    loaded = peak_rss_kb()

    cpu0, wall0 = time.process_time_ns(), time.monotonic_ns()
    reply = json.loads(body)
    book = json.loads(reply["data"])
    book["peers"].append(NEW_PEER)
    data = json.dumps(book, separators=(",", ":"), ensure_ascii=False)
    out = json.dumps({"data": data}, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    wall1, cpu1 = time.monotonic_ns(), time.process_time_ns()

    print(json.dumps({"body_bytes": len(body), "write_bytes": len(out), "cpu_ns": cpu1 - cpu0,
                      "wall_ns": wall1 - wall0, "baseline_rss_kb": baseline, "loaded_rss_kb": loaded,
                      "peak_rss_kb": peak_rss_kb()}))


if __name__ == "__main__":
    main(sys.argv[1])
