#!/usr/bin/env python3
"""Drives a built zem-lsp through hostile documents and prints, for each, the
wall time, the peak memory (from /usr/bin/time -v) and the bytes answered.

    bench/lsp_bounds.py [build/bin/zem-lsp]

Not a test: the figures depend on the machine.
"""
import json
import subprocess
import sys
import tempfile
import time


def frame(message):
    body = json.dumps(message, ensure_ascii=False).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def session(text, requests):
    uri = "file:///bench.zem"
    out = frame({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {}})
    out += frame({"jsonrpc": "2.0", "method": "textDocument/didOpen",
                  "params": {"textDocument": {"uri": uri, "languageId": "zem",
                                              "version": 1, "text": text}}})
    for n, method in enumerate(requests, start=2):
        out += frame({"jsonrpc": "2.0", "id": n, "method": method,
                      "params": {"textDocument": {"uri": uri}}})
    out += frame({"jsonrpc": "2.0", "id": 99, "method": "shutdown"})
    out += frame({"jsonrpc": "2.0", "method": "exit"})
    return out


def nested(depth):
    return "".join('<class name="C%d">\n' % i for i in range(depth)) + "</class>\n" * depth


def many_problems(size):
    line = '<class colour="red"/>\n'
    return "<program>\n" + line * (size // len(line)) + "</program>\n"


def many_symbols(size):
    line = '<class name="C"><method name="M"/></class>\n'
    return '<program name="P">\n' + line * (size // len(line)) + "</program>\n"


def run(server, name, text, requests):
    with tempfile.NamedTemporaryFile() as stats:
        started = time.monotonic()
        done = subprocess.run(["/usr/bin/time", "-v", "-o", stats.name, server],
                              input=session(text, requests), capture_output=True)
        elapsed = time.monotonic() - started
        peak = next(int(line.split(":")[1]) for line in open(stats.name)
                    if "Maximum resident" in line)
    print("%-40s doc %7.1f KB  %6.2f s  peak %7.1f MB  answered %9.1f KB  status %d"
          % (name, len(text.encode()) / 1024, elapsed, peak / 1024,
             len(done.stdout) / 1024, done.returncode))


def main():
    server = sys.argv[1] if len(sys.argv) > 1 else "build/bin/zem-lsp"
    deep = nested(100_000)
    run(server, "100 000 deep: documentSymbol", deep, ["textDocument/documentSymbol"])
    run(server, "100 000 deep: formatting", deep, ["textDocument/formatting"])
    big = many_problems(30 << 20)
    run(server, "30 MB, a problem a line: diagnostics", big, ["textDocument/hover"])
    run(server, "30 MB: documentSymbol", big, ["textDocument/documentSymbol"])
    run(server, "30 MB: formatting", big, ["textDocument/formatting"])
    # Memory grows with the document, not faster: a third of it, a third of the peak.
    for megabytes in (10, 30):
        run(server, "%d MB of classes: documentSymbol" % megabytes,
            many_symbols(megabytes << 20), ["textDocument/documentSymbol"])
    run(server, "200 KB line: diagnostics",
        "<program>" + '<class colour="red"/>' * 10_000 + "</program>", ["textDocument/hover"])


if __name__ == "__main__":
    main()
