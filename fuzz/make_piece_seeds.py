#!/usr/bin/env python3
# Seeds for fuzz_extract of entries in independent pieces with their index (extract/
# entry_pieces.h), deflated and Zstandard (frames made by the zstd tool): one archive
# whose index is true, and ones whose index lies (pieces that decode to other lengths, a
# piece starting inside another's data, overlapping pieces, sizes that do not add up, a
# piece beyond the entry). Usage: make_piece_seeds.py DIR
import struct, subprocess, sys, zlib

HEADER_ID = 0x7066
TIME, DATE = 25541, 21199  # 2021-06-15 12:30:10

def pieces_of(data, size):
    out, starts, compressed = b'', [], 0
    for at in range(0, len(data), size):
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        last = at + size >= len(data)
        chunk = c.compress(data[at:at + size]) + c.flush(zlib.Z_FINISH if last else zlib.Z_SYNC_FLUSH)
        starts.append((len(out), at))
        out += chunk
    return out, starts

def zstd_frame(data):
    return subprocess.run(['zstd', '-q', '-c', '-3', '--no-check'], input=data, stdout=subprocess.PIPE,
                          check=True).stdout

def frames_of(data, size):
    out, starts = b'', []
    for at in range(0, len(data), size):
        starts.append((len(out), at))
        out += zstd_frame(data[at:at + size])
    return out, starts

def index_field(starts, csize, usize):
    body = struct.pack('<BQQ', 1, csize, usize) + b''.join(struct.pack('<QQ', c, u) for c, u in starts)
    return struct.pack('<HH', HEADER_ID, len(body)) + body

def archive(entries, method=8):
    local, central = b'', b''
    for name, data, compressed, extra in entries:
        crc = zlib.crc32(data)
        head = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, method, TIME, DATE,
                           crc, len(compressed), len(data), len(name), 0)
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e, 20, 0, method, TIME, DATE, crc,
                               len(compressed), len(data), len(name), len(extra), 0, 0, 0,
                               (0o100644 << 16), len(local)) + name + extra
        local += head + name + compressed
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries), len(central), len(local), 0)
    return local + central + end

def text(n, seed):
    words = [b'piece', b'stream', b'window', b'flush', b'index', b'entry', b'block']
    out, v = b'', seed
    while len(out) < n:
        v = (v * 1103515245 + 12345) & 0x7fffffff
        out += words[v % len(words)] + (b'\n' if v % 5 == 0 else b' ')
    return out[:n]

target = sys.argv[1]
data = text(3000, 1)
compressed, starts = pieces_of(data, 1000)
small = text(200, 2)
small_compressed = zlib.compressobj(6, zlib.DEFLATED, -15)
small_compressed = small_compressed.compress(small) + small_compressed.flush()
def write_seeds(prefix, method, compressed, starts, small_compressed):
    def write(name, starts_given, csize=len(compressed), usize=len(data)):
        field = index_field(starts_given, csize, usize)
        with open(f'{target}/{prefix}{name}', 'wb') as f:
            f.write(archive([(b'big.txt', data, compressed, field), (b'small.txt', small, small_compressed, b'')],
                            method))
    write('pieces.zip', starts)
    (c2, u2) = starts[2]
    write('pieces_other_lengths.zip', starts[:2] + [(c2, u2 + 3)])
    write('pieces_inside_data.zip', starts[:2] + [(c2 - 5, u2)])
    write('pieces_overlapping.zip', starts[:2] + [(c2, starts[1][1])])
    write('pieces_sizes_not_adding_up.zip', starts, usize=len(data) + 100)
    write('pieces_beyond_the_entry.zip', starts[:2] + [(len(compressed) + 7, u2)])

write_seeds('', 8, compressed, starts, small_compressed)
zstd_compressed, zstd_starts = frames_of(data, 1000)
write_seeds('zstd_', 93, zstd_compressed, zstd_starts, zstd_frame(small))
