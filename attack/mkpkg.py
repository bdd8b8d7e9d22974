#!/usr/bin/env python3
"""Writes a package by hand: stub + archive + trailer, with any template.

usage: mkpkg.py STUB ZIP TEMPLATE OUT [EXTRA_TOOL_COMMAND]
The template is taken as given (\\n etc. from the shell's $'...' quoting), padded to 256.
"""
import os
import struct
import sys


def field(text, size):
    data = text.encode('latin-1') if isinstance(text, str) else text
    assert len(data) <= size, 'field too long: %d > %d' % (len(data), size)
    return data + b'\0' * (size - len(data))


def main():
    stub, archive, template, out = sys.argv[1:5]
    extra = sys.argv[5] if len(sys.argv) > 5 else None
    stub_bytes = open(stub, 'rb').read()
    zip_bytes = open(archive, 'rb').read()
    trailer = field(template, 256) + struct.pack('>I', len(zip_bytes))
    if extra is not None:
        trailer += field('KUVO_EXTRA_TOOL_PATT:', 32) + field(extra, 256)
    trailer += field('KUVO_VERSION_PATT:', 32) + field('2.0', 8)
    with open(out, 'wb') as f:
        f.write(stub_bytes + zip_bytes + trailer)
    os.chmod(out, 0o755)


main()
