#!/usr/bin/env python3
"""Helpers of the sync benchmark.

  gen TREE COUNT SEED          a tree of COUNT files, mixed text and binary
  modify TREE PERCENT SEED     changes PERCENT of the files in place
  revs TREE ROOT STATE JNL     the tree as next revisions of //depot/...:
                               full-copy archives under ROOT and a journal of
                               their db.rev / db.change rows for kxd -jr,
                               one transaction ended by its "@ex@" marker
  proxy PORT TARGET DELAY_MS   a TCP relay on 127.0.0.1:PORT to TARGET that
                               holds every chunk DELAY_MS before passing it on
"""
import asyncio
import hashlib
import json
import os
import random
import sys
import time


def gen(tree, count, seed):
    rng = random.Random(seed)
    words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 9)))
             for _ in range(2000)]
    for i in range(count):
        d = os.path.join(tree, 'd%02d' % (i % 40), 's%d' % (i % 7))
        os.makedirs(d, exist_ok=True)
        if i % 10 == 0:
            path = os.path.join(d, 'f%05d.bin' % i)
            data = rng.randbytes(rng.randint(20000, 60000))
        else:
            path = os.path.join(d, 'f%05d.txt' % i)
            size = rng.randint(2000, 16000)
            lines, n = [], 0
            while n < size:
                line = ' '.join(rng.choice(words) for _ in range(rng.randint(4, 14))) + '\n'
                lines.append(line)
                n += len(line)
            data = ''.join(lines).encode()
        with open(path, 'wb') as f:
            f.write(data)


def files(tree):
    out = []
    for dirpath, _, names in os.walk(tree):
        for n in names:
            out.append(os.path.relpath(os.path.join(dirpath, n), tree))
    return sorted(out)


def modify(tree, percent, seed):
    rng = random.Random(seed)
    all_files = files(tree)
    for rel in rng.sample(all_files, len(all_files) * percent // 100):
        p = os.path.join(tree, rel)
        with open(p, 'rb') as f:
            data = f.read()
        if rel.endswith('.bin'):
            at = rng.randrange(len(data))
            data = data[:at] + rng.randbytes(64) + data[at + 64:]
        else:
            data = data + ('changed %d\n' % seed).encode()
        with open(p, 'wb') as f:
            f.write(data)


def revs(tree, root, state_path, jnl):
    state = {'change': 0, 'heads': {}}
    if os.path.exists(state_path):
        with open(state_path) as f:
            state = json.load(f)
    state['change'] += 1
    change = state['change']
    now = int(time.time())
    out = []
    for rel in files(tree):
        p = os.path.join(tree, rel)
        with open(p, 'rb') as f:
            data = f.read()
        digest = hashlib.md5(data).hexdigest().upper()
        head = state['heads'].get(rel)
        if head and head[1] == digest:
            continue
        rev = head[0] + 1 if head else 1
        state['heads'][rel] = [rev, digest]
        adir = os.path.join(root, 'depot', rel + ',d')
        os.makedirs(adir, exist_ok=True)
        with open(os.path.join(adir, '1.%d' % rev), 'wb') as f:
            f.write(data)
        ftype = 0x10001 if rel.endswith('.bin') else 1
        action = 1 if head else 0
        out.append('@pv@ 7 @db.rev@ @//depot/%s@ %d %d %d %d %d %d %s %d 0 0 @//depot/%s@ @1.%d@ 1 \n'
                   % (rel, rev, ftype, action, change, now, now, digest, len(data), rel, rev))
    out.append('@pv@ 0 @db.change@ %d %d @bench@ @bench@ %d 1 @bench %d@ \n'
               % (change, change, now, change))
    out.append('@pv@ 0 @db.counters@ @change@ %d \n' % change)
    # A restore applies a transaction only once its end marker is read.
    out.append('@ex@ %d %d \n' % (os.getpid(), now))
    with open(jnl, 'w') as f:
        f.writelines(out)
    with open(state_path, 'w') as f:
        json.dump(state, f)


async def relay(reader, writer, delay):
    q = asyncio.Queue()

    async def pump():
        while True:
            data = await reader.read(1 << 16)
            await q.put((time.monotonic() + delay, data))
            if not data:
                return

    async def drain():
        while True:
            due, data = await q.get()
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                try:
                    writer.write_eof()
                except OSError:
                    pass
                return
            writer.write(data)
            await writer.drain()

    try:
        await asyncio.gather(pump(), drain())
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()


async def serve(port, target, delay):
    host, tport = target.rsplit(':', 1)

    async def handle(cr, cw):
        try:
            sr, sw = await asyncio.open_connection(host, int(tport))
        except OSError:
            cw.close()
            return
        await asyncio.gather(relay(cr, sw, delay), relay(sr, cw, delay))

    server = await asyncio.start_server(handle, '127.0.0.1', port)
    async with server:
        await server.serve_forever()


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == 'gen':
        gen(args[0], int(args[1]), int(args[2]))
    elif cmd == 'modify':
        modify(args[0], int(args[1]), int(args[2]))
    elif cmd == 'revs':
        revs(*args)
    elif cmd == 'proxy':
        asyncio.run(serve(int(args[0]), args[1], float(args[2]) / 1000))
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main()
