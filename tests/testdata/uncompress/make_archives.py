#!/usr/bin/env python3
"""Writes the zip archives of the extraction tests with Python's zipfile, as other tools write
them: entries compressed with methods that minizip cannot decode, and names carried by the
Info-ZIP Unicode path field (0x7075) beside a legacy name, as 7-Zip and WinZip write them.

usage: make_archives.py KIND OUT.zip
  lzma      one LZMA entry between two deflated ones (lzma.zip beside this script)
  bzip2     one bzip2 entry between two deflated ones (bzip2.zip beside this script)
  names     Unicode path fields (one matching its legacy name, one stale) and a folder marked
            only by the MS-DOS directory attribute, as old Windows zippers write it
  links     symbolic links stored as `zip -y` stores them, inside and leading out of the folder
            (the seed fuzz/corpus/zip_extract/links.zip)

encrypted.zip beside this script holds secret.txt (3000 times "s"), written by `zip -P password`.
The archives kept here serve the tests on systems without Python or zip (Windows).
"""
import struct
import sys
import zipfile
import zlib

DATE = (2026, 1, 1, 0, 0, 0)


def entry(name, create_system=0, external_attr=0, extra=b""):
    info = zipfile.ZipInfo(name, date_time=DATE)
    info.create_system = create_system
    info.external_attr = external_attr
    info.extra = extra
    return info


def unicode_path(legacy_name, unicode_name):
    """The 0x7075 field: version 1, CRC-32 of the legacy name's bytes, the UTF-8 name."""
    data = struct.pack("<BI", 1, zlib.crc32(legacy_name)) + unicode_name.encode("utf-8")
    return struct.pack("<HH", 0x7075, len(data)) + data


def unsupported(out, method):
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(entry("before.txt"), b"written before the entry that fails\n", zipfile.ZIP_DEFLATED)
        z.writestr(entry("packed.dat"), b"packed " * 4000, method)
        z.writestr(entry("after.txt"), b"never reached\n", zipfile.ZIP_DEFLATED)


def names(out):
    # A name the legacy code page cannot hold is written in it with stand-in characters, the
    # real name in the field beside it; zipfile keeps an ASCII name as is, without the UTF-8 flag.
    legacy = "R_sum_ __.txt"
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(entry(legacy, extra=unicode_path(legacy.encode("ascii"), "R\u00e9sum\u00e9 \u65e5\u672c.txt")),
                   b"named by the Unicode path field\n", zipfile.ZIP_DEFLATED)
        z.writestr(entry("stale.txt", extra=unicode_path(b"renamed.txt", "wrong-name.txt")),
                   b"the Unicode field belongs to an older name\n", zipfile.ZIP_DEFLATED)
        # MS-DOS creator, directory attribute, no trailing separator.
        z.writestr(entry("OLDDIR", create_system=0, external_attr=0x10), b"", zipfile.ZIP_STORED)
        z.writestr(entry("OLDDIR/inside.txt"), b"a file in a folder marked by attribute\n", zipfile.ZIP_DEFLATED)


def links(out):
    link = 0o120777 << 16
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(entry("lib/", create_system=3, external_attr=(0o40755 << 16) | 0x10), b"")
        z.writestr(entry("lib/libfoo.so.1.2", create_system=3, external_attr=0o100644 << 16), b"shared object")
        for name, target in (("lib/libfoo.so.1", "libfoo.so.1.2"), ("lib/libfoo.so", "libfoo.so.1"),
                             ("current", "./lib/../lib/libfoo.so"), ("up", "../outside.txt"),
                             ("absolute", "/etc/hostname"), ("lib/deep", "../../elsewhere"),
                             ("through", "escape/x")):
            z.writestr(entry(name, create_system=3, external_attr=link), target.encode())


def main():
    kind, out = sys.argv[1], sys.argv[2]
    if kind == "lzma":
        unsupported(out, zipfile.ZIP_LZMA)
    elif kind == "bzip2":
        unsupported(out, zipfile.ZIP_BZIP2)
    elif kind == "names":
        names(out)
    elif kind == "links":
        links(out)
    else:
        sys.exit(f"unknown kind {kind}")


if __name__ == "__main__":
    main()
