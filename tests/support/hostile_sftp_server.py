#!/usr/bin/env python3
"""An SFTP version 3 server for the tests, run as the sshd's sftp subsystem: it serves the real
files below its start folder and misbehaves as asked.

    hostile_sftp_server.py MODES START [STATS]

MODES, comma-separated:
  endless-readdir  every READDIR answers with another batch of names, never with end of file
  long-names       those names are 2,000 bytes long instead of 32
  growing          READ past a file's end returns filler lines, never end of file
  write-limit-1    the limits extension announces a largest WRITE of 1 byte
  nul-names        every listing also holds a file and a folder whose names carry a NUL byte
  names-N          every listing is "." and ".." and then exactly N files of its own
  slow             every reply waits 50 ms
  endless-tree     every folder, also one that does not exist, holds a folder "d" besides what
                   is really there: d/d/d/… never ends
  wide             with endless-tree: 1,000 such folders in every folder instead of one
  fsync            offers fsync@openssh.com and carries it out
  silent-close     closes a handle on CLOSE but never answers it
  none             behaves
STATS, when given, is rewritten before each reply: "requests=N writes=N largest_write=N
read_bytes=N fsyncs=N renames=N synced_renames=N open_handles=N" (a synced rename moves a file
whose every write an fsync followed).
"""
import os
import struct
import sys
import time

FXP_INIT, FXP_VERSION, FXP_OPEN, FXP_CLOSE, FXP_READ, FXP_WRITE = 1, 2, 3, 4, 5, 6
FXP_LSTAT, FXP_FSTAT, FXP_OPENDIR, FXP_READDIR, FXP_REMOVE = 7, 8, 11, 12, 13
FXP_MKDIR, FXP_RMDIR, FXP_REALPATH, FXP_STAT, FXP_RENAME = 14, 15, 16, 17, 18
FXP_STATUS, FXP_HANDLE, FXP_DATA, FXP_NAME, FXP_ATTRS = 101, 102, 103, 104, 105
FXP_EXTENDED, FXP_EXTENDED_REPLY = 200, 201
OK, EOF, NO_SUCH_FILE, FAILURE, UNSUPPORTED = 0, 1, 2, 4, 8

modes = set(sys.argv[1].split(","))
os.chdir(sys.argv[2])
stats_path = sys.argv[3] if len(sys.argv) > 3 else None
stats = {"requests": 0, "writes": 0, "largest_write": 0, "read_bytes": 0, "fsyncs": 0, "renames": 0,
         "synced_renames": 0}
unsynced = set()  # paths written to since their last fsync
synced = set()

FILLER = b'{"type":"filler"}\n' * 4096
NUL_FILE, NUL_DIR = b"with\0nul", b"dir\0nul"
NUL_TEXT = b"nul\n"


def u32(v):
    return struct.pack(">I", v)


def u64(v):
    return struct.pack(">Q", v)


def string(b):
    return u32(len(b)) + b


def attrs(size, mode, mtime):
    return u32(0x1 | 0x4 | 0x8) + u64(size) + u32(mode) + u32(mtime) + u32(mtime)


def attrs_of(st):
    return attrs(st.st_size, st.st_mode, int(st.st_mtime))


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def u64(self):
        return struct.unpack(">Q", self.take(8))[0]

    def string(self):
        return self.take(self.u32())


def read_exact(n):
    out = b""
    while len(out) < n:
        part = os.read(0, n - len(out))
        if not part:
            sys.exit(0)
        out += part
    return out


def send(packet):
    # Counted before the reply goes: a client that reads the counts once answered sees its request.
    write_stats()
    if "slow" in modes:
        time.sleep(0.05)
    data = u32(len(packet)) + packet
    while data:
        data = data[os.write(1, data):]


def status(rid, code, message=b""):
    send(bytes([FXP_STATUS]) + u32(rid) + u32(code) + string(message) + string(b""))


handles = {}
next_handle = [0]


def new_handle(value):
    next_handle[0] += 1
    key = b"h%d" % next_handle[0]
    handles[key] = value
    return key


def tree_names():
    return [b"d"] if "wide" not in modes else [b"d%04d" % i for i in range(1000)]


def listing(path):
    if "endless-tree" in modes and not os.path.isdir(path):
        names = [b".", b".."]
    else:
        names = [b".", b".."] + sorted(os.fsencode(n) for n in os.listdir(path))
    batches, out = [], []
    if "endless-tree" in modes:
        out += [(n, attrs(0, 0o040755, 0)) for n in tree_names()]
    for n in names:
        try:
            st = os.lstat(os.path.join(path, n))
        except OSError:
            continue
        out.append((n, attrs_of(st)))
    if "nul-names" in modes:
        now = int(time.time())
        out.append((NUL_FILE, attrs(len(NUL_TEXT), 0o100644, now)))
        out.append((NUL_DIR, attrs(0, 0o040755, now)))
    for i in range(0, len(out), 100):
        batches.append(out[i:i + 100])
    return batches


def endless_batches():
    count = 0
    a = attrs(1, 0o100644, 0)
    length, per_batch = (2000, 100) if "long-names" in modes else (32, 2000)
    while True:
        batch = []
        for _ in range(per_batch):
            count += 1
            batch.append((b"entry-%09d-" % count + b"n" * (length - 16), a))
        yield batch


def counted_batches(n):
    a = attrs(1, 0o100644, 0)
    batch = [(b".", attrs(0, 0o040755, 0)), (b"..", attrs(0, 0o040755, 0))]
    for i in range(n):
        batch.append((b"file-%09d" % i, a))
        if len(batch) == 2000:
            yield batch
            batch = []
    if batch:
        yield batch


def listed_count():
    for m in modes:
        if m.startswith("names-"):
            return int(m[len("names-"):])
    return None


def name_reply(rid, entries):
    parts = [bytes([FXP_NAME]), u32(rid), u32(len(entries))]
    for name, a in entries:
        parts += [u32(len(name)), name, u32(len(name)), name, a]
    send(b"".join(parts))


def skip_attrs(r):
    flags = r.u32()
    if flags & 0x1:
        r.u64()
    if flags & 0x2:
        r.u32(), r.u32()
    if flags & 0x4:
        r.u32()
    if flags & 0x8:
        r.u32(), r.u32()
    if flags & 0x80000000:
        for _ in range(r.u32()):
            r.string(), r.string()


def on_error(rid, e):
    code = NO_SUCH_FILE if isinstance(e, FileNotFoundError) else FAILURE
    status(rid, code, str(e).encode())


def handle_request(kind, rid, r):
    if kind == FXP_EXTENDED:
        name = r.string()
        if name == b"fsync@openssh.com" and "fsync" in modes:
            h = handles[r.string()]
            os.fsync(h[1])
            stats["fsyncs"] += 1
            unsynced.discard(h[2])
            synced.add(h[2])
            return status(rid, OK, b"synced")
        if name != b"limits@openssh.com":
            return status(rid, UNSUPPORTED, b"unsupported")
        write = 1 if "write-limit-1" in modes else 0
        return send(bytes([FXP_EXTENDED_REPLY]) + u32(rid) + u64(1 << 20) + u64(0) + u64(write) + u64(0))
    if kind == FXP_REALPATH:
        path = r.string()
        resolved = os.path.realpath(os.path.join(os.getcwd(), os.fsdecode(path or b".")))
        return name_reply(rid, [(os.fsencode(resolved), attrs(0, 0o040755, 0))])
    if kind in (FXP_STAT, FXP_LSTAT):
        path = r.string()
        if b"\0" in path:
            return send(bytes([FXP_ATTRS]) + u32(rid) + attrs(len(NUL_TEXT), 0o100644, int(time.time())))
        if "endless-tree" in modes and not os.path.lexists(path):
            return send(bytes([FXP_ATTRS]) + u32(rid) + attrs(0, 0o040755, 0))
        st = os.stat(path) if kind == FXP_STAT else os.lstat(path)
        return send(bytes([FXP_ATTRS]) + u32(rid) + attrs_of(st))
    if kind == FXP_FSTAT:
        h = handles[r.string()]
        size = len(NUL_TEXT) if h[0] == "nul" else os.fstat(h[1]).st_size
        return send(bytes([FXP_ATTRS]) + u32(rid) + attrs(size, 0o100644, int(time.time())))
    if kind == FXP_OPENDIR:
        path = r.string()
        if "endless-readdir" in modes:
            return send(bytes([FXP_HANDLE]) + u32(rid) + string(new_handle(["dir", endless_batches()])))
        if listed_count() is not None:
            return send(bytes([FXP_HANDLE]) + u32(rid) + string(new_handle(["dir", counted_batches(listed_count())])))
        batches = iter(listing(path))
        return send(bytes([FXP_HANDLE]) + u32(rid) + string(new_handle(["dir", batches])))
    if kind == FXP_READDIR:
        h = handles[r.string()]
        batch = next(h[1], None)
        if batch is None:
            return status(rid, EOF, b"end")
        return name_reply(rid, batch)
    if kind == FXP_OPEN:
        path, flags = r.string(), r.u32()
        skip_attrs(r)
        if b"\0" in path:
            return send(bytes([FXP_HANDLE]) + u32(rid) + string(new_handle(["nul", None])))
        os_flags = os.O_RDONLY
        if flags & 0x2:
            os_flags = os.O_RDWR if flags & 0x1 else os.O_WRONLY
        if flags & 0x8:
            os_flags |= os.O_CREAT
        if flags & 0x10:
            os_flags |= os.O_TRUNC
        if flags & 0x20:
            os_flags |= os.O_EXCL
        fd = os.open(path, os_flags, 0o644)
        return send(bytes([FXP_HANDLE]) + u32(rid) + string(new_handle(["file", fd, path])))
    if kind == FXP_CLOSE:
        h = handles.pop(r.string(), None)
        if h and h[0] == "file":
            os.close(h[1])
        if "silent-close" in modes:
            return None
        return status(rid, OK, b"closed")
    if kind == FXP_READ:
        h = handles[r.string()]
        offset, length = r.u64(), r.u32()
        if h[0] == "nul":
            data = NUL_TEXT[offset:offset + length]
        else:
            data = os.pread(h[1], length, offset)
            if not data and "growing" in modes:
                start = offset % len(FILLER)
                data = (FILLER[start:] + FILLER)[:min(length, len(FILLER))]
        if not data:
            return status(rid, EOF, b"end")
        stats["read_bytes"] += len(data)
        return send(bytes([FXP_DATA]) + u32(rid) + string(data))
    if kind == FXP_WRITE:
        h = handles[r.string()]
        offset, data = r.u64(), r.string()
        stats["writes"] += 1
        stats["largest_write"] = max(stats["largest_write"], len(data))
        os.pwrite(h[1], data, offset)
        unsynced.add(h[2])
        synced.discard(h[2])
        return status(rid, OK, b"written")
    if kind == FXP_MKDIR:
        path = r.string()
        os.mkdir(path)
        return status(rid, OK, b"made")
    if kind == FXP_RMDIR:
        os.rmdir(r.string())
        return status(rid, OK, b"removed")
    if kind == FXP_REMOVE:
        os.remove(r.string())
        return status(rid, OK, b"removed")
    if kind == FXP_RENAME:
        a, b = r.string(), r.string()
        if os.path.lexists(b):
            return status(rid, FAILURE, b"exists")
        os.rename(a, b)
        stats["renames"] += 1
        if a in synced and a not in unsynced:
            stats["synced_renames"] += 1
        return status(rid, OK, b"renamed")
    return status(rid, UNSUPPORTED, b"unsupported")


def write_stats():
    if not stats_path:
        return
    tmp = stats_path + ".tmp"
    with open(tmp, "w") as f:
        f.write(" ".join("%s=%d" % kv for kv in {**stats, "open_handles": len(handles)}.items()) + "\n")
    os.replace(tmp, stats_path)


def main():
    while True:
        length = struct.unpack(">I", read_exact(4))[0]
        packet = read_exact(length)
        kind = packet[0]
        r = Reader(packet[1:])
        if kind == FXP_INIT:
            offered = string(b"limits@openssh.com") + string(b"1")
            if "fsync" in modes:
                offered += string(b"fsync@openssh.com") + string(b"1")
            send(bytes([FXP_VERSION]) + u32(3) + offered)
            continue
        rid = r.u32()
        stats["requests"] += 1
        try:
            handle_request(kind, rid, r)
        except (OSError, ValueError, KeyError) as e:
            on_error(rid, e)


if __name__ == "__main__":
    try:
        main()
    except BrokenPipeError:
        pass
