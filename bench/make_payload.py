#!/usr/bin/env python3
# Benchmark payloads, the same bytes on every run (fixed seeds): make_payload.py KIND DIR
#   bundle  4 incompressible 32 MiB blobs, 2 MiB of text, a tool and a ca-bundle.crt
#   small   20,000 files of 1-8 KiB in a tree three levels deep
#   large   one 1 GiB compressible text file
#   text16  one 16 MiB text file
import base64, os, random, sys

def words(rng):
    vocabulary = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 9)))
                  for _ in range(4000)]
    return vocabulary

def text(rng, vocabulary, size):
    lines, total = [], 0
    while total < size:
        line = ' '.join(rng.choice(vocabulary) for _ in range(rng.randint(4, 14))) + '\n'
        lines.append(line)
        total += len(line)
    return ''.join(lines).encode()[:size]

kind, target = sys.argv[1], sys.argv[2]
os.makedirs(target, exist_ok=True)
if kind == 'bundle':
    rng = random.Random(1)
    vocabulary = words(rng)
    for i in range(4):
        with open(f'{target}/firmware-{i}.bin', 'wb') as f:
            f.write(rng.randbytes(32 << 20))
    os.makedirs(f'{target}/docs', exist_ok=True)
    with open(f'{target}/docs/notes.txt', 'wb') as f:
        f.write(text(rng, vocabulary, 2 << 20))
    with open(f'{target}/fwtool', 'wb') as f:  # code-like: repetitive with random operands
        f.write(b''.join(bytes([0x55, 0x89, 0xe5, rng.randrange(256), rng.randrange(256), 0xc3])
                         for _ in range((3 << 20) // 6)))
    os.chmod(f'{target}/fwtool', 0o755)
    with open(f'{target}/ca-bundle.crt', 'wb') as f:
        for n in range(150):
            f.write(b'-----BEGIN CERTIFICATE-----\n')
            f.write(base64.encodebytes(rng.randbytes(1400)))
            f.write(b'-----END CERTIFICATE-----\n')
elif kind == 'small':
    rng = random.Random(2)
    vocabulary = words(rng)
    for i in range(20000):
        d = f'{target}/a{i % 10}/b{(i // 10) % 20}/c{(i // 200) % 5}'
        os.makedirs(d, exist_ok=True)
        with open(f'{d}/f{i}.txt', 'wb') as f:
            f.write(text(rng, vocabulary, rng.randint(1024, 8192)))
elif kind == 'large':
    rng = random.Random(3)
    vocabulary = words(rng)
    block = text(rng, vocabulary, 1 << 20)
    with open(f'{target}/big.txt', 'wb') as f:
        for i in range(1024):
            cut = rng.randrange(len(block))
            f.write(block[cut:] + block[:cut])
elif kind == 'text16':
    rng = random.Random(4)
    vocabulary = words(rng)
    with open(f'{target}/text.txt', 'wb') as f:
        f.write(text(rng, vocabulary, 16 << 20))
