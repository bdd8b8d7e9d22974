#!/usr/bin/env python3
# An archive of many stored empty files, written directly (zip takes far too long for a
# million entries): make_many_entries.py COUNT OUT.zip [shuffled]
# Names d000/f0000000 ... in directories of 1000 files, mode 0644, one fixed date. With
# more than 65,534 entries it ends in zip64 end records. "shuffled" writes the central
# directory in an order of its own (fixed seed), so its records do not follow the local
# headers: what an archive rewritten in place, or a hostile one, may hold.
import random, struct, sys

count, out = int(sys.argv[1]), sys.argv[2]
shuffled = len(sys.argv) > 3 and sys.argv[3] == 'shuffled'
DOS_TIME, DOS_DATE = (12 << 11) | (30 << 5) | 5, ((2021 - 1980) << 9) | (6 << 5) | 15
MADE_BY_UNIX = (3 << 8) | 20
MODE = 0o100644 << 16

with open(out, 'wb') as f:
    offsets, names = [], []
    chunk = []
    position = 0
    for i in range(count):
        name = f'd{i // 1000:03d}/f{i:07d}'.encode()
        offsets.append(position)
        names.append(name)
        header = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, DOS_TIME, DOS_DATE, 0, 0, 0, len(name), 0) + name
        chunk.append(header)
        position += len(header)
        if len(chunk) >= 4096:
            f.write(b''.join(chunk))
            chunk = []
    f.write(b''.join(chunk))
    order = list(range(count))
    if shuffled:
        random.Random(5).shuffle(order)
    directory_start = position
    chunk = []
    for i in order:
        name = names[i]
        record = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, MADE_BY_UNIX, 20, 0, 0, DOS_TIME, DOS_DATE, 0, 0, 0,
                             len(name), 0, 0, 0, 0, MODE, offsets[i]) + name
        chunk.append(record)
        position += len(record)
        if len(chunk) >= 4096:
            f.write(b''.join(chunk))
            chunk = []
    f.write(b''.join(chunk))
    directory_size = position - directory_start
    wide = count >= 0xffff
    if wide:
        zip64_end = position
        f.write(struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, MADE_BY_UNIX, 45, 0, 0, count, count, directory_size,
                            directory_start))
        f.write(struct.pack('<IIQI', 0x07064b50, 0, zip64_end, 1))
    shown = 0xffff if wide else count
    f.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, shown, shown, directory_size, directory_start, 0))
