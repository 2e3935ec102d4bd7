#!/usr/bin/env python3
"""Takes folders out of a built .deb's file list, so that the package does
not own them: dpkg removes a folder it owns when the last package that lists
it is purged, also when the folder existed before.

    leave_system_folders.py PACKAGE.deb /etc/opt [...]

Only folder entries go; the files and folders inside them stay (dpkg needs
the folder to exist when it unpacks them). The archive is rewritten in place
with its other members, and their order and dates, unchanged, so a
reproducible package stays reproducible.
"""
import io
import lzma
import sys
import tarfile

AR_MAGIC = b"!<arch>\n"
HEADER_SIZE = 60


def read_ar(data):
    if not data.startswith(AR_MAGIC):
        raise SystemExit("not a Debian package (no ar archive)")
    members, at = [], len(AR_MAGIC)
    while at < len(data):
        header = data[at:at + HEADER_SIZE]
        size = int(header[48:58].decode().strip())
        members.append((header, data[at + HEADER_SIZE:at + HEADER_SIZE + size]))
        at += HEADER_SIZE + size + (size % 2)
    return members


def write_ar(members):
    out = bytearray(AR_MAGIC)
    for header, body in members:
        out += header[:48] + str(len(body)).ljust(10).encode() + header[58:]
        out += body + (b"\n" if len(body) % 2 else b"")
    return bytes(out)


def without_folders(data_tar, folders):
    kept = io.BytesIO()
    with tarfile.open(fileobj=io.BytesIO(data_tar), mode="r:") as source, \
            tarfile.open(fileobj=kept, mode="w:", format=source.format) as target:
        for member in source.getmembers():
            if member.isdir() and "/" + member.name.removeprefix("./").rstrip("/") in folders:
                continue
            target.addfile(member, source.extractfile(member) if member.isfile() else None)
    return kept.getvalue()


def main(package, *folders):
    with open(package, "rb") as file:
        members = read_ar(file.read())
    rewritten = []
    for header, body in members:
        name = header[:16].decode().strip().rstrip("/")
        if name == "data.tar.xz":
            tar = without_folders(lzma.decompress(body), {folder.rstrip("/") for folder in folders})
            body = lzma.compress(tar, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC64, preset=6)
        elif name.startswith("data.tar"):
            raise SystemExit(f"{name}: only an xz-compressed data archive is handled")
        rewritten.append((header, body))
    with open(package, "wb") as file:
        file.write(write_ar(rewritten))
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
