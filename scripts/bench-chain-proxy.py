#!/usr/bin/env python3
# The proxy of scripts/bench-chain's refuse and 503 faults: relays each connection to the
# trial server, both ways, an end of either side passed on (the trial server stops a script
# whose store has gone). Its clock starts at SIGUSR1 (the night's start); in a refuse window it
# does not listen, in a 503 window it answers every request itself. Loopback only. Prints the
# port it listens on, then notes each window in the log.
import argparse, asyncio, signal, sys, time

parser = argparse.ArgumentParser()
parser.add_argument("--listen", type=int, required=True)
parser.add_argument("--upstream", type=int, required=True)
parser.add_argument("--window", action="append", default=[])  # kind:start:duration
parser.add_argument("--retry-after", type=int, default=5)
parser.add_argument("--log", required=True)
args = parser.parse_args()
windows = [(k, float(s), float(d)) for k, s, d in (w.split(":") for w in args.window)]
log = open(args.log, "a", buffering=1)
zero = None

def elapsed():
    return None if zero is None else time.monotonic() - zero

def note(text):
    t = elapsed()
    log.write(("%7.1f s " % t if t is not None else "        ") + text + "\n")

def within(kind):
    t = elapsed()
    return t is not None and any(k == kind and s <= t < s + d for k, s, d in windows)

async def pipe(reader, writer):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
        if writer.can_write_eof():
            writer.write_eof()
    except (ConnectionError, OSError):
        writer.transport.abort()

async def refuse_503(reader, writer):
    try:
        head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 30)
        length = 0
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":", 1)[1])
        left = min(length, 1 << 30)
        while left > 0:
            chunk = await asyncio.wait_for(reader.read(min(left, 65536)), 30)
            if not chunk:
                break
            left -= len(chunk)
        body = b"503 Service Unavailable"
        writer.write(b"HTTP/1.1 503 Service Unavailable\r\nRetry-After: %d\r\n"
                     b"Content-Type: text/html\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                     % (args.retry_after, len(body)) + body)
        await writer.drain()
    except (ConnectionError, OSError, asyncio.TimeoutError, asyncio.IncompleteReadError,
            asyncio.LimitOverrunError, ValueError):
        pass
    writer.close()

answered = 0

async def serve(reader, writer):
    global answered
    if within("503"):
        answered += 1
        await refuse_503(reader, writer)
        return
    try:
        up_reader, up_writer = await asyncio.open_connection("127.0.0.1", args.upstream)
    except OSError:
        writer.transport.abort()  # as the server itself would: the connection refused
        return
    await asyncio.gather(pipe(reader, up_writer), pipe(up_reader, writer))
    writer.close()
    up_writer.close()

async def listen():
    return await asyncio.start_server(serve, "127.0.0.1", args.listen, reuse_address=True,
                                      backlog=1024)

async def main():
    global zero
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    started = asyncio.Event()
    def start():
        global zero
        zero = time.monotonic()
        started.set()
    loop.add_signal_handler(signal.SIGUSR1, start)
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    server = await listen()
    print(args.listen, flush=True)

    async def refuse_window(s, d):
        nonlocal server
        await asyncio.sleep(max(0.0, s - elapsed()))
        server.close()
        note("not listening (refuse) for %.0f s" % d)
        await asyncio.sleep(d)
        server = await listen()
        note("listening again")

    async def faults():
        await started.wait()
        note("night started")
        for k, s, d in windows:
            if k == "503":
                note("503 + Retry-After: %d to every request from %.0f s for %.0f s"
                     % (args.retry_after, s, d))
        await asyncio.gather(*(refuse_window(s, d) for k, s, d in windows if k == "refuse"))

    task = asyncio.create_task(faults())
    await stop.wait()
    task.cancel()
    note("%d requests answered 503" % answered)

asyncio.run(main())
