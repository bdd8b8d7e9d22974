"""Builds ZIP archives byte by byte, with a knob for every field an attack edits.

Entry(name, data, ...) -> build([entries], comment=b'', ...) -> bytes.
Names are bytes; data is stored (method 0) unless deflate=True.
"""
import struct
import zlib


class Entry:
    def __init__(self, name, data=b'', mode=0o100755, deflate=False, flag=0, method=None,
                 local_name=None, central_extra=b'', local_extra=b'', crc=None,
                 compressed_size=None, size=None, local_sizes=None, raw=None, made_by=0x031e):
        self.name = name if isinstance(name, bytes) else name.encode()
        self.data = data if isinstance(data, bytes) else data.encode()
        self.mode = mode
        self.flag = flag
        self.method = method if method is not None else (8 if deflate else 0)
        if raw is not None:
            self.stored = raw
        elif deflate:
            c = zlib.compressobj(9, zlib.DEFLATED, -15)
            self.stored = c.compress(self.data) + c.flush()
        else:
            self.stored = self.data
        self.local_name = self.name if local_name is None else local_name
        self.central_extra = central_extra
        self.local_extra = local_extra
        self.crc = zlib.crc32(self.data) & 0xffffffff if crc is None else crc
        self.compressed_size = len(self.stored) if compressed_size is None else compressed_size
        self.size = len(self.data) if size is None else size
        self.local_sizes = local_sizes  # (compressed, size) written in the local header
        self.made_by = made_by
        self.offset = None


def local_header(e):
    cs, us = e.local_sizes if e.local_sizes is not None else (e.compressed_size, e.size)
    return struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, e.flag, e.method, 0, 0x21,
                       e.crc, cs & 0xffffffff, us & 0xffffffff, len(e.local_name),
                       len(e.local_extra)) + e.local_name + e.local_extra


def central_record(e, offset=None):
    off = e.offset if offset is None else offset
    return struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, e.made_by, 20, e.flag, e.method, 0, 0x21,
                       e.crc, e.compressed_size & 0xffffffff, e.size & 0xffffffff, len(e.name),
                       len(e.central_extra), 0, 0, 0, (e.mode << 16) & 0xffffffff,
                       off & 0xffffffff) + e.name + e.central_extra


def end_record(count, cd_size, cd_offset, comment=b'', count_on_disk=None):
    cod = count if count_on_disk is None else count_on_disk
    return struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, cod, count, cd_size, cd_offset,
                       len(comment)) + comment


def zip64_end(count, cd_size, cd_offset):
    return struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, count, count, cd_size, cd_offset)


def zip64_locator(position):
    return struct.pack('<IIQI', 0x07064b50, 0, position, 1)


def build(entries, comment=b'', count=None, prefix=b'', records=None, between=b''):
    """The archive: prefix, local headers and data, the central directory of `records`
    (default: one per entry), an end record counting `count` (default: the records)."""
    out = bytearray(prefix)
    for e in entries:
        if e.offset is None:
            e.offset = len(out) - len(prefix)
        out += local_header(e) + e.stored
    out += between
    cd_offset = len(out) - len(prefix)
    cd = b''.join(central_record(e) for e in (entries if records is None else records))
    out += cd
    n = len(entries if records is None else records) if count is None else count
    out += end_record(n, len(cd), cd_offset, comment)
    return bytes(out)
