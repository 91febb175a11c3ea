#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora (bench/fuzz/corpus/NAME/seed-*) from the
tests' inputs: the request targets that the service's tests ask for (read
out of their sources), the raw requests of its server tests, the lookup pages
and the URL, header and cookie cases of the window's tests, and digits files
and queries like those of the index tests. Inputs kept because they once
found a fault (corpus/NAME/regression-*) are left alone.

    python3 bench/fuzz/make_seeds.py
"""
import hashlib
import pathlib
import re
import struct

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = ROOT / "bench" / "fuzz" / "corpus"


def write(name, seeds):
    folder = CORPUS / name
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.glob("seed-*"):
        old.unlink()
    for data in seeds:
        digest = hashlib.sha1(data).hexdigest()[:16]
        (folder / f"seed-{digest}").write_bytes(data)
    print(f"{name}: {len(set(seeds))} seeds")


def http_seeds():
    sources = ["pages_test.cc", "site_pages_test.cc", "server_test.cc"]
    targets = set()
    for source in sources:
        text = (ROOT / "service" / "tests" / source).read_text(encoding="utf-8")
        # Request targets as the tests write them: "/getNumber.do?index=5".
        for t in re.findall(r'"(/[A-Za-z/.]*(?:\?[^"\\\s]*)?)"', text):
            targets.add(t)
        for t in re.findall(r'"(https?://[^"\\\s]+)"', text, flags=re.I):
            targets.add(t)
    seeds = []
    for t in sorted(targets):
        seeds.append(f"GET {t} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
    get5 = "GET /getNumber.do?index=5 HTTP/1.1\r\nHost: x\r\n"
    raw = [
        # server_test.cc: pipelining, HEAD, keep-alive and close, HTTP/1.0.
        get5 + "\r\n" + "GET /getNumber.do?index=2 HTTP/1.1\r\nHost: x\r\n\r\n"
        "GET /getNumber.do?index=3 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
        "HEAD /getNumber.do?index=5 HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\n\r\n",
        "GET /getNextIndex.do?number=926 HTTP/1.0\r\n\r\n",
        "GET /api/search?q=926 HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET / HTTP/1.0\r\n\r\n",
        "OPTIONS /api/search HTTP/1.1\r\nOrigin: http://a\r\nAccess-Control-Request-Method: GET\r\n\r\n",
        "POST /api/search?q=1 HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
        "DELETE / HTTP/1.1\r\n\r\n",
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\nGET / HTTP/1.1\r\n\r\n",
        # The malformed requests (400).
        "GARBAGE\r\n\r\n",
        "GET\r\n\r\n",
        "GET / HTTP/1.1 extra\r\n\r\n",
        "GET / HTTP/x.y\r\nHost: x\r\n\r\n",
        "GET / HTTP/1.1\r\nNo colon here\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        "GET /\x01\x02 HTTP/1.1\r\n\r\n",
        "\0\0\0\0\r\n\r\n",
        # The limits: 431, 414, 413, and just under the header limit.
        get5 + "X-Big: " + "a" * 9000 + "\r\n\r\n",
        "GET /getNextIndex.do?number=" + "1" * 9000 + " HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\n" + "".join(f"X-H{i}: 12345678901234\r\n" for i in range(400)) + "\r\n",
        "GET / HTTP/1.1\r\nContent-Length: 20000\r\n\r\n" + "b" * 20000,
        get5 + "X-Pad: " + "a" * 7000 + "\r\nConnection: close\r\n\r\n",
        "GET /getNumber.do?index=" + "1" * 6000 + " HTTP/1.1\r\nX-A: " + "a" * 3000 + "\r\n\r\n",
    ]
    seeds += [r.encode("latin-1") for r in raw]
    return seeds


def answer_parsing_seeds():
    # flags, start, then URL, header block, cookies held, cookies received,
    # left marker, right marker, page (UTF-8), separated by zero bytes.
    def seed(flags, start, url="", block="", held="", received="", left="", right="", page=b""):
        fields = [s.encode("gbk") if isinstance(s, str) else s for s in (url, block, held, received, left, right)]
        return bytes([flags, start]) + b"\0".join(fields) + b"\0" + page

    found = ('<p>数字 926 在小数点后第<strong class="text-primary">5</strong>位</p>\n'
             '<p>附近的数字：<span>1415</span><strong>926</strong><span>53589793238462643383</span></p>\n'
             '<p>执行功能用时<strong class="text-primary">0.000001</strong>秒</p>\n').encode()
    place = ('<p>小数点后第<strong class="text-primary">5</strong>位</p>\n'
             '<p>数字是：<span>1415</span><strong class = "text-primary">9</strong>'
             '<span>26535897932384626433</span></p>\n'
             '<p>执行功能用时<strong class="text-primary">0.000000</strong>秒</p>\n').encode()
    not_found = "<p>在π的小数点后前1000000000位中没有找到数字串 12345678901234</p>".encode()
    return [
        seed(0, 4, "http://127.0.0.1:8314/getNextIndex.do?number=926", "", "", "",
             '<strong class=#引号text-primary#引号>', "</strong>", found),
        seed(0, 4, "http://127.0.0.1:8314/getNumber.do?index=5", "Accept: */*", "", "", "：<span>", "</span>", place),
        seed(4, 4, "HTTPS://A.Example.COM:8443/A/b", "user-agent: x\r\nx-requested-with: y", "a=1; b=2; c=3",
             "b=20; d=4", "<P>", "</P>", not_found),
        seed(1 | 2 | 0x30, 2, "http://a.b.example.com:81/", "x-: 1\r\n\r\nno colon\r\nreferer: r", "sid=abc; lang=zh",
             "sid=deleted; lang=zh; lang=zh", "#引号", "#引号", b'a"7"b'),
        seed(8, 0, "http://[::1]:8080/x y?q=\x01", "Cookie: a=1", "a=1;b=2 ", " c=3;", "x", "", b"\xef\xbb\xbf\xff\xfe abc"),
        seed(0, 20, "example.com/go?u=http://example.org/", "", "", "", "", "", "😀 €  ".encode() + b"\xc3\x28\xe2\x82"),
        seed(0, 0, "http://example.com?x=1", "Accept-Language: en", "", "", "", "", b"\0after zero"),
        seed(0, 0, "http://127.0.0.1:/x", "", "", "", "a", "b", "中文ＡＢ　全角".encode()),
    ]


def index_seeds():
    def literal(op, digits):
        return bytes([op, len(digits)]) + bytes(ord(c) - ord("0") for c in digits)

    def made(flags, n, motif, noise, seed, queries):
        return (bytes([flags]) + struct.pack("<I", n - 1)[:3] + bytes([len(motif) - 1]) +
                bytes(ord(c) - ord("0") for c in motif) + bytes([noise, seed]) + b"".join(queries))

    def piece(kind, source, at, length, extra=b""):
        wide = 0 if length > 24 else 1
        return (bytes([kind | (source << 2)]) + struct.pack("<I", at)[:3] + struct.pack("<H", length - 1) +
                bytes([wide, 5]) + extra)

    fixed = 0x30  # the fixed million pseudo-random digits
    seeds = [
        # index_test.cc: "926" and "999999", found and next, counts, places.
        bytes([fixed]) + literal(0, "926") + literal(2, "926") + literal(1, "926") + b"\x01" + literal(2, "999999"),
        bytes([fixed]) + piece(0, 1, 123456, 30) + piece(2, 2, 999990, 20, b"\x03\x04") + b"\x03" +
        struct.pack("<I", 999990)[:3] + struct.pack("<H", 100),
        bytes([fixed | 4]) + b"\x0d" + struct.pack("<H", 7) + struct.pack("<H", 900) + b"\x01\x03" + b"\x00" * 8,
        # Small files of every shape: a repeating motif, noise, "3." and
        # white space, one to three threads.
        made(0x00, 1, "7", 0, 0, [literal(0, "7"), literal(2, "77"), b"\x07\x01\x00\x05\x00"]),
        made(0x01 | 0x02, 12, "141592653589", 0, 0, [literal(1, "1") + b"\x01", literal(2, "5")]),
        made(0x10, 4321, "9", 0, 0, [literal(2, "999999"), literal(1, "99") + b"\x02\x03", literal(0, "98")]),
        made(0x10 | 0x04, 5000, "0123456789", 16, 9, [piece(1, 1, 4990, 30) + b"\x01", literal(2, "012")]),
        made(0x20 | 0x08, 99999, "31415", 200, 3, [literal(2, "1"), piece(0, 2, 50000, 40, b"\x05\x02"),
                                                   piece(1, 3, 0, 1000) + b"\x03" + b"\xff" * 8]),
        made(0x20, 100000, "5", 0, 0, [literal(2, "55555"), literal(1, "5555") + b"\x02\x00"]),
        made(0x20 | 0x04, 120000, "0", 255, 77, [literal(2, "0"), literal(1, "00") + b"\x01"]),
    ]
    return seeds


if __name__ == "__main__":
    write("http_request", http_seeds())
    write("answer_parsing", answer_parsing_seeds())
    write("index_queries", index_seeds())
