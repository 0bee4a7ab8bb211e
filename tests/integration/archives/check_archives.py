#!/usr/bin/env python3
"""Archive cases for the inspection: each builds an attachment (from the
format descriptions, or with an archive tool when it is installed), wraps it
in a message in some transfer encoding, filters it with -d -v and the given
configuration, and checks what became of it. Afterwards every attachment
left in the filtered message is extracted with unzip, 7z, bsdtar and Python's
zipfile (nested ZIPs too): none may yield a bad-listed file.

Usage: check_archives.py QUILLMOTH CONFIG WORKDIR
"""
import base64
import binascii
import email
import email.policy
import gzip
import io
import os
import quopri
import shutil
import struct
import subprocess
import sys
import tarfile
import zipfile
import zlib

QUILLMOTH, CONFIG, WORK = sys.argv[1:4]
BAD = {".exe", ".scr", ".js", ".vbs", ".iso", ".img", ".lnk", ".ps1", ".jar", ".one", ".vhd"}
PE = b"MZ\x90\x00" + b"\x00" * 60 + b"PE\x00\x00" + b"\x00" * 64  # a DOS header is enough for the type
failures = []


def zip_of(entries, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for name, data in entries:
            z.writestr(name, data)
    return buf.getvalue()


def raw_zip(name, data=b"hello", extra=b""):
    """One stored entry, every header written by hand (an empty name allowed)."""
    crc = binascii.crc32(data)
    n = name.encode()
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0, crc, len(data), len(data), len(n), len(extra))
    local += n + extra + data
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0, crc, len(data), len(data), len(n),
                          len(extra), 0, 0, 0, 0, 0) + n + extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local), 0)
    return local + central + end


def central_renamed(archive, old, new):
    """The central directory says `new` where the local header says `old`."""
    cd = archive.rfind(b"PK\x01\x02")
    return archive[:cd] + archive[cd:].replace(old, new)


def unicode_path(stored, real):
    u = real.encode()
    field = struct.pack("<B I", 1, binascii.crc32(stored.encode())) + u
    return raw_zip(stored, extra=struct.pack("<HH", 0x7075, len(field)) + field)


def oversized_local(archive):
    """The first local header claims a compressed size that steps over the next entry."""
    return archive[:18] + struct.pack("<I", len(archive)) + archive[22:]


def nested(depth, inner_name="x.exe", method=zipfile.ZIP_DEFLATED):
    data = zip_of([(inner_name, PE)], method)
    for i in range(depth - 1):
        data = zip_of([(f"level{i}.zip", data)], method)
    return data


def tar_of(entries, mode="w"):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode=mode) as t:
        for name, data in entries:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
    return buf.getvalue()


def tool(cmd, out, cwd):
    exe = shutil.which(cmd[0])
    if not exe:
        return None
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.path.join(cwd, out), "rb") as f:
        return f.read()


def tool_case(kind):
    d = os.path.join(WORK, "src-" + kind)
    os.makedirs(os.path.join(d, "in"), exist_ok=True)
    with open(os.path.join(d, "in", "x.exe"), "wb") as f:
        f.write(PE)
    if kind == "7z":
        return tool(["7z", "a", "-bd", "out.7z", "in/x.exe"], "out.7z", d)
    if kind == "7z-encrypted-names":
        return tool(["7z", "a", "-bd", "-psecret", "-mhe=on", "out.7z", "in/x.exe"], "out.7z", d)
    if kind == "zip-encrypted":
        return tool(["zip", "-q", "-P", "secret", "out.zip", "in/x.exe"], "out.zip", d)
    if kind == "iso":
        return tool(["genisoimage", "-quiet", "-J", "-R", "-o", "out.iso", "in"], "out.iso", d)
    if kind == "cab":
        return tool(["gcab", "-c", "out.cab", "in/x.exe"], "out.cab", d)
    if kind == "cpio":
        return tool(["bsdtar", "--format", "cpio", "-cf", "out.cpio", "in/x.exe"], "out.cpio", d)
    if kind == "fat":
        if not shutil.which("mformat"):
            return None
        img = os.path.join(d, "out.img")
        with open(img, "wb") as f:
            f.truncate(1440 * 1024)
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        subprocess.run(["mformat", "-i", img, "-f", "1440", "::"], check=True, env=env)
        subprocess.run(["mcopy", "-i", img, os.path.join(d, "in", "x.exe"), "::/A Long Name x.exe"], check=True,
                       env=env)
        with open(img, "rb") as f:
            return f.read()
    raise ValueError(kind)


def rar4(name, data):
    """A RAR4 archive of one stored file, written by hand (the RAR writer is
    not free software; 7z, bsdtar and libarchive read this one)."""
    def block(header):
        return struct.pack("<H", zlib.crc32(header) & 0xFFFF) + header
    main = block(struct.pack("<BHHHI", 0x73, 0, 13, 0, 0))
    n = name.encode()
    file = struct.pack("<BHH", 0x74, 0x8000, 32 + len(n)) + struct.pack(
        "<IIBIIBBHI", len(data), len(data), 0, zlib.crc32(data), 0x5A210000, 20, 0x30, len(n), 0x20) + n
    return b"Rar!\x1a\x07\x00" + main + block(file) + data + b"\xc4\x3d\x7b\x00\x40\x07\x00"


def behind(junk, archive):
    return None if archive is None else junk + archive


def b64_lines(data, width=76, first=None):
    text = base64.b64encode(data).decode()
    lines = []
    if first:
        lines.append(text[:first])
        text = text[first:]
    lines += [text[i:i + width] for i in range(0, len(text), width)]
    return lines


def encode(data, how):
    """(Content-Transfer-Encoding, body) for one way of writing the attachment."""
    if how == "base64":
        return "base64", "\n".join(b64_lines(data))
    if how == "base64-75":
        return "base64", "\n".join(b64_lines(data, 75))
    if how == "base64-first-1":
        return "base64", "\n".join(b64_lines(data, 76, first=1))
    if how == "base64-blanks":
        return "base64", "\n".join(" " + line[:20] + "\t" + line[20:] for line in b64_lines(data))
    if how == "base64-blank-line":
        lines = b64_lines(data)
        return "base64", "\n".join(lines[:1] + [""] + lines[1:])
    if how == "base64-long-line":
        return "base64", base64.b64encode(data).decode()  # one line, longer than 999 bytes when the data is
    if how == "quoted-printable":
        return "quoted-printable", quopri.encodestring(data).decode()
    if how == "x-uuencode":
        lines = ["begin 644 x.zip"]
        for i in range(0, len(data), 45):
            lines.append(binascii.b2a_uu(data[i:i + 45]).decode().rstrip("\n"))
        lines += ["`", "end"]
        return "x-uuencode", "\n".join(lines)
    raise ValueError(how)


def message(name, data, how):
    cte, body = encode(data, how)
    return (
        "From: a@example.org\nTo: b@example.net\nSubject: case\nMessage-ID: <case@example.org>\n"
        "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"BB\"\n\n"
        "--BB\nContent-Type: text/plain\n\nSee the attachment.\n\n"
        f"--BB\nContent-Type: application/octet-stream; name=\"{name}\"\n"
        f"Content-Transfer-Encoding: {cte}\nContent-Disposition: attachment; filename=\"{name}\"\n\n"
        f"{body}\n--BB--\n"
    )


def run(msg, config, extra=(), delete=True):
    return subprocess.run([QUILLMOTH, *(["-d"] if delete else []), "-v", "-c", config, *extra],
                          input=msg.encode("latin-1"), capture_output=True, timeout=120)


def check_renamed(label, raw, original):
    """The attachment that holds a bad file goes out renamed: no attachment keeps its name."""
    names = [n for n, _ in attachments(raw)]
    check(label, names and all(n.endswith(".bad") for n in names) and original not in names, str(names))


def attachments(raw):
    parsed = email.message_from_bytes(raw, policy=email.policy.compat32)
    for part in parsed.walk():
        if part.get_filename():
            yield part.get_filename(), part.get_payload(decode=True) or b""


def extracted_names(data, depth=0):
    """The files the tools extract from `data` (unzip, 7z, bsdtar, Python's zipfile), ZIPs among them opened in turn."""
    names = set()
    base = os.path.join(WORK, f"extract-{depth}")
    shutil.rmtree(base, ignore_errors=True)
    src = base + ".bin"
    os.makedirs(base)
    with open(src, "wb") as f:
        f.write(data)
    commands = {"unzip": ["unzip", "-qq", "-o", "-P", "", src, "-d"], "7z": ["7z", "x", "-y", "-p", "-bd", src],
                "bsdtar": ["bsdtar", "-xf", src, "-C"]}
    for name, cmd in commands.items():
        if not shutil.which(name):
            continue
        out = os.path.join(base, name)
        os.makedirs(out)
        cmd = cmd + (["-o" + out] if name == "7z" else [out])
        subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            z.extractall(os.path.join(base, "zipfile"))
    except Exception:
        pass
    for root, _, files in os.walk(base):
        for f in files:
            names.add(f)
            path = os.path.join(root, f)
            if depth < 4 and zipfile.is_zipfile(path):
                with open(path, "rb") as inner:
                    names |= extracted_names(inner.read(), depth + 1)
    return names


def check(label, condition, detail=""):
    if not condition:
        failures.append(label)
        print(f"FAIL: {label} {detail}")


def case(label, name, data, how="base64", config=CONFIG, expect="delete"):
    if data is None:
        print(f"skip: {label} (tool not installed)")
        return
    r = run(message(name, data, how), config)
    err = r.stderr.decode("latin-1")
    if expect == "delete":
        check(label, r.returncode == 0 and "delete \"" in err, err[-400:])
        for att_name, payload in attachments(r.stdout):
            if att_name.endswith(".txt"):
                continue
            bad = [n for n in extracted_names(payload) if os.path.splitext(n.rstrip("/ ."))[1].lower() in BAD]
            check(label + " (tools)", not bad, str(bad))
        # Without -d the attachment that holds it is renamed (a name match
        # keeps its content; an executable's content still goes).
        r = run(message(name, data, how), config, delete=False)
        check(label + " (no -d)", r.returncode == 0, r.stderr.decode("latin-1")[-400:])
        check_renamed(label + " (no -d, renamed)", r.stdout, name)
    elif expect == "unchecked":
        check(label, "Archive not checked" in err or "delete \"" in err, err[-400:])
    elif expect == "encrypted":
        check(label, "Encrypted archive" in err or "rename \"" in err or "delete \"" in err, err[-400:])
        if "Encrypted archive" not in err:
            check_renamed(label + " (renamed)", r.stdout, name)
    print(f"ok: {label}" if label not in failures else f"-- {label}")


def main():
    plain = zip_of([("a.txt", b"text"), ("x.exe", PE)])
    big = zip_of([("a.txt", os.urandom(2000)), ("x.exe", PE)], zipfile.ZIP_STORED)
    # The extraction would see what the filter must not let through.
    check("the tools extract x.exe from the unfiltered archive", "x.exe" in extracted_names(big))
    for how in ("base64", "base64-75", "base64-first-1", "base64-blanks", "base64-blank-line", "base64-long-line",
                "quoted-printable", "x-uuencode"):
        case(f"encoding {how}", "x.zip", big, how)
    # Past the first 64 KiB, where the inspection reads the body back: an
    # archive after 200 KB of other bytes (found by its end record, as the
    # tools find it), and an entry behind a large first one.
    sfx = os.urandom(200 * 1024) + plain
    for how in ("base64", "base64-75", "base64-blanks", "quoted-printable", "x-uuencode"):
        case(f"archive after 200 KB ({how})", "setup.bin", sfx, how)
    case("entry behind 300 KB", "x.zip", zip_of([("a.bin", os.urandom(300 * 1024)), ("x.exe", b"hi")],
                                                  zipfile.ZIP_STORED))
    case("stray P before the archive", "x.zip", b"P" + plain)
    case("junk before and after", "x.zip", os.urandom(300) + plain + os.urandom(300))
    case("central directory names x.exe", "x.zip", central_renamed(zip_of([("a.txt", b"hi")]), b"a.txt", b"x.exe"))
    case("Unicode Path extra field", "x.zip", unicode_path("a.txt", "x.exe"))
    case("local size steps over an entry", "x.zip", oversized_local(zip_of([("a.txt", b"t"), ("x.exe", b"hi")],
                                                                             zipfile.ZIP_STORED)))
    case("name longer than 511 bytes", "x.zip", zip_of([("d" * 600 + ".exe", b"hi")]))
    case("empty entry name", "x.exe.zip", raw_zip(""))
    case("name with trailing dots and spaces", "x.zip", zip_of([("x.exe. . ", b"hi")]))
    case("name with ::$DATA", "x.zip", zip_of([("x.exe::$DATA", b"hi")]))
    case("name with a right-to-left override", "x.zip", zip_of([("x\u202etxt.exe", b"hi")]))
    case("executable named report.pdf", "x.zip", zip_of([("report.pdf", PE)]))
    for depth, method in ((2, zipfile.ZIP_STORED), (3, zipfile.ZIP_DEFLATED), (4, zipfile.ZIP_DEFLATED)):
        case(f"nested ZIP depth {depth}", "x.zip", nested(depth, "x.exe", method))
    case("tar", "x.tar", tar_of([("x.exe", b"hi")]))
    case("tar.gz", "x.tgz", tar_of([("x.exe", b"hi")], "w:gz"))
    case("tar.bz2", "x.tar.bz2", tar_of([("x.exe", b"hi")], "w:bz2"))
    case("tar.xz", "x.tar.xz", tar_of([("x.exe", b"hi")], "w:xz"))
    case("tar in a ZIP", "x.zip", zip_of([("in.tar", tar_of([("x.exe", b"hi")]))]))
    buf = io.BytesIO()
    with gzip.GzipFile(filename="x.exe", mode="wb", fileobj=buf) as g:
        g.write(b"hi")
    case("gzip by its stored name", "data.gz", buf.getvalue())
    case("gzip by the outer name", "x.exe.gz", gzip.compress(b"hi"))
    for kind, label in (("7z", "7z"), ("iso", "ISO 9660 with Joliet and Rock Ridge"), ("cab", "CAB"),
                        ("cpio", "cpio"), ("fat", "FAT image")):
        case(label, "files." + {"7z": "7z", "iso": "bin", "cab": "cab", "cpio": "cpio", "fat": "dat"}[kind],
             tool_case(kind))
    case("encrypted ZIP (names readable)", "x.zip", tool_case("zip-encrypted"))
    case("7z with encrypted names", "x.7z", tool_case("7z-encrypted-names"), expect="encrypted")
    # 7z and RAR archives behind junk or a self-extractor's stub, where the
    # tools find them.
    seven = tool_case("7z")
    case("7z after junk bytes", "data.bin", behind(b"junk", seven))
    case("7z after 30 KB", "data.bin", behind(os.urandom(30 * 1024), seven))
    case("RAR after junk bytes", "data.bin", b"junk" + rar4("x.exe", PE))
    case("RAR after 300 KB", "data.bin", os.urandom(300 * 1024) + rar4("x.exe", PE))
    # Further in than the head of the body, in an attachment that is no
    # executable and whose tail is no archive's, and inside a ZIP entry
    # (stored and deflated): 7-Zip opens them all.
    rar = rar4("x.exe", PE)
    for label, junk_size in (("200 KB", 200 * 1024), ("5 MB", 5 << 20)):
        for kind, archive in (("7z", seven), ("RAR", rar)):
            data = behind(os.urandom(junk_size), archive)
            if data is not None:
                data += os.urandom(3000)
                check(f"the tools open a {kind} after {label}", "x.exe" in extracted_names(data))
            case(f"{kind} after {label} in a .pdf", "report.pdf", data)
    for kind, archive in (("7z", seven), ("RAR", rar)):
        data = behind(os.urandom(100 * 1024), archive)
        if data is not None:
            check(f"the tools open a {kind} after 100 KB (the entry's bytes)", "x.exe" in extracted_names(data))
        for method, how in ((zipfile.ZIP_STORED, "stored"), (zipfile.ZIP_DEFLATED, "deflated")):
            case(f"{kind} after 100 KB in a {how} ZIP entry", "x.zip",
                 None if data is None else zip_of([("a.bin", data + os.urandom(3000))], method))
    keep_exe = os.path.join(WORK, "keep-exe.conf")
    with open(CONFIG) as f, open(keep_exe, "w") as g:
        g.write(f.read() + "\ndelete_exe no\n")
    case("7z behind a stub of 200 KB", "setup.dat", behind(PE + os.urandom(200 * 1024), seven), config=keep_exe)

    # Limits, with unchecked archives deleted.
    strict = os.path.join(WORK, "strict.conf")
    with open(CONFIG) as f, open(strict, "w") as g:
        g.write(f.read() + "\nunchecked_archives delete\n")
    case("nested too deep", "x.zip", nested(7, "x.txt"), config=strict, expect="unchecked")
    case("too many entries", "x.zip", zip_of([(f"f{i}.txt", b"") for i in range(10050)], zipfile.ZIP_STORED),
         config=strict, expect="unchecked")
    # Only containers are decompressed whole: the bomb is a tar of zeros.
    bomb = zip_of([("big.tar", tar_of([("zeros.bin", b"\0" * (300 << 20))]))])
    case("compression bomb", "x.zip", bomb, config=strict, expect="unchecked")

    # Without -d and without the recommended configuration nothing is lost:
    # a harmless archive goes through unchanged.
    harmless = message("notes.zip", zip_of([("a.txt", b"text")]), "base64")
    r = run(harmless, CONFIG)
    check("harmless archive unchanged", r.returncode == 0 and b'delete "' not in r.stderr, r.stderr.decode()[-300:])

    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
