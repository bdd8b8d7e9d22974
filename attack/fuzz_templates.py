#!/usr/bin/env python3
"""Random templates against the real stub and dash: does any hostile argument or start
directory run? Every template is packed by hand (the stub must cope with packages of other
tools), run with the same hostile arguments from a hostile start directory; a marker
program on PATH records a run. Templates are built from shell tokens the scanner follows
and some it gives up on; no token ever names the marker program.

usage: fuzz_templates.py COUNT [SEED]   (prints each template that injected, repr'd)
"""
import os, random, struct, subprocess, sys, tempfile, shutil
from multiprocessing import Pool

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STUB = open(os.path.join(ROOT, 'build/stub32/src/sfx_stub'), 'rb').read()
TOKENS = ['"', '"', "'", "'", '`', '$(', ')', '${x:-', '${x}', '}', '\\', '\\\n', '\n', '#', '#',
          ' ', ' ', ' ', ';', '|', '&', '<', '>', '(', '{ ', ' }', 'case x in ', ' esac', ';;',
          '=', 'x', 'prog ', '$x', '$', '$((', '<<E\n', '\nE\n', 'echo ', ': ', '\t',
          '%argv%', '%argv%', '%argv%', '%current-dir%', '%current-dir%', '%ca-bundle.crt%',
          '$@', '"$"', '$#', '${#}', '"${x}"', '$(echo "', '" )', '<&', '>&', '2>', '!', '[ ', ' ]',
          '\\', "\\'", '\\"', '$$', '$1', '${1}', 'f() ', '&&', '||', '\r', 'then ', 'if ', 'fi']
ARGS = ['$(pwnmark)', '`pwnmark`', "';pwnmark;'", '";pwnmark;"', '\npwnmark\n', '%current-dir%',
        '%ca-bundle.crt%', "x'$(pwnmark)'", '\\', "'", ')pwnmark(', '"$(pwnmark)"']
DIRNAME = 'q\'"$(pwnmark)`pwnmark`;pwnmark;#\npwnmark\n\\'


def package(template):
    t = template.encode('latin-1')
    z = open(os.path.join(WORK, 'payload.zip'), 'rb').read()
    trailer = t + b'\0' * (256 - len(t)) + struct.pack('>I', len(z))
    trailer += b'KUVO_VERSION_PATT:'.ljust(32, b'\0') + b'2.0'.ljust(8, b'\0')
    return STUB + z + trailer


def one(args):
    index, template = args
    wd = tempfile.mkdtemp(prefix='w', dir=WORK)
    pkg = os.path.join(wd, 'pkg.run')
    with open(pkg, 'wb') as f:
        f.write(package(template))
    os.chmod(pkg, 0o755)
    mark = os.path.join(wd, 'MARK')
    start = os.path.join(wd, DIRNAME)
    os.mkdir(start)
    env = dict(os.environ, PATH=os.path.join(WORK, 'bin') + ':/usr/bin:/bin', PWN_FILE=mark)
    try:
        subprocess.run([pkg] + ARGS, cwd=start, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=5)
    except subprocess.TimeoutExpired:
        pass
    hit = os.path.exists(mark)
    shutil.rmtree(wd, ignore_errors=True)
    return template if hit else None


def make(rng):
    while True:
        t = ''.join(rng.choice(TOKENS) for _ in range(rng.randint(2, 24)))
        known = [k for k in os.environ.get('SKIP_KNOWN', '').split(',') if k]
        if any(k in t for k in known):
            continue  # a hole already found: look for others
        if '%' in t and len(t.encode('latin-1')) <= 256 and '\0' not in t:
            return 'prog ' + t


WORK = None
if __name__ == '__main__':
    count = int(sys.argv[1]); seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    WORK = tempfile.mkdtemp(prefix='attack3-fz-')
    os.mkdir(os.path.join(WORK, 'bin'))
    with open(os.path.join(WORK, 'bin/pwnmark'), 'w') as f:
        f.write('#!/bin/sh\n: > "$PWN_FILE"\n')
    os.chmod(os.path.join(WORK, 'bin/pwnmark'), 0o755)
    with open(os.path.join(WORK, 'prog'), 'w') as f:
        f.write('#!/bin/sh\nexit 0\n')
    os.chmod(os.path.join(WORK, 'prog'), 0o755)
    subprocess.run(['zip', '-q', '-X', 'payload.zip', 'prog'], cwd=WORK, check=True)
    rng = random.Random(seed)
    jobs = [(i, make(rng)) for i in range(count)]
    with Pool(12) as pool:
        for hit in pool.imap_unordered(one, jobs, chunksize=8):
            if hit is not None:
                print(repr(hit), flush=True)
    shutil.rmtree(WORK, ignore_errors=True)
