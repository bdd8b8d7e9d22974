#!/usr/bin/env python3
"""Hostile and odd archives against the real stub: each line says what the stub did and
whether that is what a careful reader should do ("held") or not ("BROKE").

Each archive is packed by hand with the template "prog %argv%" and run with
--sfx-extract-dir inside a scratch directory; "prog" prints RAN when it runs. "refuse"
means status 252, nothing run, nothing left; "run" means status 0 and RAN.
"""
import os, shutil, struct, subprocess, sys, tempfile, zlib
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zipcraft import Entry, build, local_header, central_record, end_record, zip64_end, zip64_locator

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STUB = os.path.join(ROOT, 'build/stub32/src/sfx_stub')
MKPKG = os.path.join(ROOT, 'attack/mkpkg.py')
PROG = b'#!/bin/sh\necho RAN\n'
work = tempfile.mkdtemp(prefix='attack3-z4-')
broke = 0


def run(zip_bytes):
    zp = os.path.join(work, 'a.zip'); pkg = os.path.join(work, 'pkg.run')
    x = os.path.join(work, 'x'); shutil.rmtree(x, ignore_errors=True); os.mkdir(x, 0o700)
    open(zp, 'wb').write(zip_bytes)
    subprocess.run([sys.executable, MKPKG, STUB, zp, 'prog %argv%', pkg], check=True)
    r = subprocess.run([pkg, '--sfx-extract-dir', x], cwd=work, capture_output=True, timeout=120)
    left = sorted(os.listdir(x))
    outside = sorted(set(os.listdir(work)) - {'a.zip', 'pkg.run', 'x', 'src', 't.zip'})
    return r.returncode, (r.stdout + r.stderr).decode('latin-1'), left, outside


def case(label, zip_bytes, expect):
    global broke
    status, out, left, outside = run(zip_bytes)
    ran = 'RAN' in out
    if expect == 'refuse':
        ok = status == 252 and not ran and not left
    elif expect == 'run':
        ok = status == 0 and ran
    else:
        ok = expect(status, out, left)
    ok = ok and not outside
    broke += not ok
    print('%-6s %-62s status %3d%s  %s' % ('held' if ok else 'BROKE', label, status, ' RAN' if ran else '',
                                           out.strip().replace('\n', ' | ')[:110]))


def z(entries, **kw):
    return build(entries, **kw)


P = lambda **kw: Entry('prog', PROG, **kw)
D = lambda name='data', data=b'd' * 100, **kw: Entry(name, data, **kw)

case('plain archive', z([P(), D()]), 'run')
case('local name differs, same length', z([P(local_name=b'evil'), D()]),
     lambda s, o, l: s == 0 and 'evil' not in l)
case('local name length differs', z([P(local_name=b'prog2'), D()]), 'refuse')
case('local method differs from central', z([P(), D(deflate=True)]) .replace(b'PK\x03\x04\x14\x00\x00\x00\x08', b'PK\x03\x04\x14\x00\x00\x00\x00', 1), 'refuse')
case('data descriptor flag, zero local sizes', z([P(flag=8, local_sizes=(0, 0)), D(flag=8, local_sizes=(0, 0))]), 'run')
z64 = struct.pack('<HHQ', 1, 8, len(PROG))
case('zip64 extra: compressed size deferred, block too short',
     z([P(compressed_size=0xffffffff, central_extra=struct.pack('<HH', 1, 4) + b'\0' * 4)]), 'refuse')
case('zip64 extra: compressed size deferred, right size', z([P(compressed_size=0xffffffff, central_extra=z64)]), 'run')
case('zip64 extra: two blocks, second differs',
     z([P(compressed_size=0xffffffff, central_extra=z64 + struct.pack('<HHQ', 1, 8, 5)), D()]), 'run')
case('zip64 extra: trailing 3-byte partial header, size deferred',
     z([P(size=0xffffffff, central_extra=b'\x01\x00\x08'), D()]), 'refuse')
case('zip64 extra: offset deferred to a wrong place',
     z([D(), P(central_extra=struct.pack('<HHQ', 1, 8, 0))]).replace(b'', b''), 'run')


def with_offset_deferred():
    d, p = D(), P()
    arc = bytearray(); d.offset = 0; arc += local_header(d) + d.stored
    p.offset = len(arc); arc += local_header(p) + p.stored
    cd_at = len(arc)
    cd = central_record(d) + central_record(p, offset=0xffffffff)[:-0] 
    # p's record: offset field 0xffffffff, zip64 block names d's header instead
    p.central_extra = struct.pack('<HHQ', 1, 8, 0)
    cd = central_record(d) + central_record(p, offset=0xffffffff)
    arc += cd + end_record(2, len(cd), cd_at)
    return bytes(arc)


case('zip64 extra: deferred offset points at another entry', with_offset_deferred(), 'refuse')


def locator_elsewhere():
    arc = z([P(), D()])
    # a locator in the comment that points at plain bytes: minizip falls back to the plain record
    return arc[:-2] + struct.pack('<H', 20) + zip64_locator(5)


case('zip64 locator pointing at no zip64 record', locator_elsewhere(), 'run')


def two_end_records_subset():
    p, d = P(), D()
    arc = bytearray(); p.offset = 0; arc += local_header(p) + p.stored
    d.offset = len(arc); arc += local_header(d) + d.stored
    cd_at = len(arc); cd = central_record(p) + central_record(d); arc += cd
    fake_cd = central_record(d)
    real_end = end_record(2, len(cd), cd_at)
    comment = fake_cd + end_record(1, len(fake_cd), len(arc) + 22)
    return bytes(arc) + real_end[:-2] + struct.pack('<H', len(comment)) + comment


case('comment holds a second directory (data only) and end record', two_end_records_subset(),
     lambda s, o, l: s != 0 and 'RAN' not in o)
case('prepended bytes', b'JUNK' * 100 + z([P(), D()]), 'run')


def local_inside_data():
    d = D(data=b'x' * 200); p = P()
    arc = bytearray(); d.offset = 0; arc += local_header(d) + d.stored
    p.offset = 40  # inside d's data
    arc[40:40 + len(local_header(p) + p.stored)] = local_header(p) + p.stored
    cd_at = len(arc); cd = central_record(d) + central_record(p); arc += cd + end_record(2, len(cd), cd_at)
    return bytes(arc)


case("an entry's local header inside another's data", local_inside_data(), 'refuse')
case('stored: compressed size smaller than size, CRC of the whole', z([P(compressed_size=len(PROG) - 3), D()]), 'refuse')
case('stored: compressed size larger (eats the next header)', z([P(compressed_size=len(PROG) + 40), D()]), 'refuse')
short = zlib.compressobj(9, zlib.DEFLATED, -15); sd = short.compress(PROG) + short.flush()
case('deflate stream ends early (size recorded larger)', z([P(deflate=True, size=len(PROG) + 100), D()]), 'refuse')
case('deflate stream goes on past the recorded size', z([Entry('prog', PROG + b'#' * 50, deflate=True, size=len(PROG), crc=zlib.crc32(PROG)), D()]),
     lambda s, o, l: s == 0 and 'RAN' in o)
case('count 0 with two records', z([P(), D()], count=0), 'refuse')
case('count 1 with two records', z([P(), D()], count=1), 'refuse')
case('count 3 with two records', z([P(), D()], count=3), 'refuse')
case('count 0xffff with two records (no zip64)', z([P(), D()], count=0xffff), 'refuse')
case('name with backslashes a\\..\\..\\x', z([P(), D(b'a\\..\\..\\x')]), lambda s, o, l: s == 0 and 'skipping' in o)
case('name a/../../x', z([P(), D(b'a/../../x')]), lambda s, o, l: s == 0 and 'skipping' in o)
case('name \\abs', z([P(), D(b'\\abs')]), lambda s, o, l: s == 0 and 'skipping' in o)
case('name with NUL in the middle: ok\\0/../../x', z([P(), D(b'ok\0/../../x')]), 'run')
case('name archive.zip', z([P(), D(b'archive.zip')]), 'run')
case('name of 300 bytes', z([P(), D(b'n' * 250 + b'/' + b'm' * 49)]), 'run')
case('empty name', z([P(), D(b'')]), 'refuse')
case('directory entry with data', z([P(), D(b'dir/', b'abc')]), 'refuse')
case('directory entry, size 0, compressed 3 (data never read)', z([P(), Entry('dir/', b'', raw=b'abc')]), 'run')
case('file d then file d/x', z([P(), D(b'd'), D(b'd/x')]), 'refuse')
case('directory d/ after file d', z([P(), D(b'd'), D(b'd/', b'')]), 'refuse')
case('entry named .', z([P(), D(b'.')]), 'refuse')
case('prog twice: the second wins', z([Entry('prog', b'#!/bin/sh\necho first\n'), P()]), 'run')
case('encrypted flag on a stored entry', z([P(flag=1), D()]), 'refuse')
case('method 12 (bzip2)', z([P(method=12), D()]), 'refuse')
case('bad CRC', z([P(crc=1), D()]), 'refuse')
case('0xffff count with 65535 records, no zip64', z([P()] + [D(b'f%05d' % i, b'') for i in range(65534)], count=0xffff),
     'run')
case('0xffff count with 65536 records, no zip64', z([P()] + [D(b'f%05d' % i, b'') for i in range(65535)], count=0xffff),
     'run')
case('0xffff count with 65534 records, no zip64', z([P()] + [D(b'f%05d' % i, b'') for i in range(65533)], count=0xffff),
     'refuse')

# Real archivers, as they write them: none may be refused.
src = os.path.join(work, 'src'); os.mkdir(src)
open(os.path.join(src, 'prog'), 'wb').write(PROG); os.chmod(os.path.join(src, 'prog'), 0o755)
open(os.path.join(src, 'data'), 'wb').write(os.urandom(3000))
def tool(label, argv):
    out = os.path.join(work, 't.zip')
    if os.path.exists(out): os.remove(out)
    if shutil.which(argv[0]) is None:
        print('skip   %s (no %s)' % (label, argv[0])); return
    subprocess.run([a.replace('OUT', out) for a in argv], cwd=src, check=True, capture_output=True)
    case(label, open(out, 'rb').read(), 'run')
tool('Info-ZIP zip', ['zip', '-q', 'OUT', 'prog', 'data'])
tool('Info-ZIP zip -fz (zip64 records)', ['zip', '-q', '-fz', 'OUT', 'prog', 'data'])
tool('Info-ZIP zip -fd (data descriptors)', ['zip', '-q', '-fd', 'OUT', 'prog', 'data'])
tool('Info-ZIP zip from a pipe (streamed: descriptors)', ['sh', '-c', 'zip -q - prog data > OUT'])
tool('bsdtar --format zip', ['bsdtar', '--format', 'zip', '-cf', 'OUT', 'prog', 'data'])
tool('7z -tzip', ['7z', 'a', '-tzip', 'OUT', 'prog', 'data'])
tool('python zipfile, zip64 forced', [sys.executable, '-c', 'import zipfile; z=zipfile.ZipFile("OUT","w",zipfile.ZIP_DEFLATED,allowZip64=True); [z.write(n) for n in ("prog","data")]; z.close()'])
shutil.rmtree(work, ignore_errors=True)
print('broke: %d' % broke)
