#!/usr/bin/env python3
"""Writes the benchmark messages, deterministically, into a directory.

typical.eml      about 20 KB: a text part and a small base64 attachment
typical-zip.eml  about 20 KB: a text part and a 10 KB ZIP attachment
large.eml        about 100 MB of base64 attachments (scale with --mb)
large-crlf.eml   the same with CR LF line ends
medium.eml       about 1 MB, for the memory comparison
parts.eml        10,000 small named parts
"""
import argparse
import base64
import io
import os
import random
import zipfile


def header(subject, boundary):
    return (
        "From: Sender <sender@example.org>\n"
        "To: Receiver <receiver@example.net>\n"
        f"Subject: {subject}\n"
        "Date: Tue, 22 Dec 2026 09:00:00 +0000\n"
        f"Message-ID: <{subject.replace(' ', '.')}@example.org>\n"
        "MIME-Version: 1.0\n"
        f'Content-Type: multipart/mixed; boundary="{boundary}"\n'
        "\n"
        "This is a multi-part message in MIME format.\n"
    )


def text_part(boundary, lines):
    body = "".join(f"Line {i} of the letter, with some ordinary words in it.\n" for i in range(lines))
    return f"\n--{boundary}\nContent-Type: text/plain; charset=us-ascii\n\n{body}"


def attachment(boundary, name, payload):
    b64 = base64.encodebytes(payload).decode()  # 76-character lines
    return (
        f"\n--{boundary}\n"
        f'Content-Type: application/octet-stream; name="{name}"\n'
        "Content-Transfer-Encoding: base64\n"
        f'Content-Disposition: attachment; filename="{name}"\n'
        f"\n{b64}"
    )


def payload(rng, size):
    return bytes(rng.getrandbits(8) for _ in range(size))


def big_message(rng, megabytes):
    boundary = "=-=-=bench"
    out = [header("large message", boundary), text_part(boundary, 20)]
    chunk = payload(rng, 768 * 1024)  # about 1 MiB of base64 per attachment
    names = ["report.pdf", "scan.tif", "data.bin", "setup.exe", "archive.zip"]
    for i in range(megabytes):
        out.append(attachment(boundary, f"{i:03d}-{names[i % len(names)]}", chunk))
    out.append(f"\n--{boundary}--\n")
    return "".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--mb", type=int, default=100, help="size of the large message in MiB")
    ap.add_argument("--parts", type=int, default=10000)
    args = ap.parse_args()
    os.makedirs(args.outdir, exist_ok=True)
    rng = random.Random(20261222)

    def write(name, text, crlf=False):
        data = text.encode("ascii")
        if crlf:
            data = data.replace(b"\n", b"\r\n")
        with open(os.path.join(args.outdir, name), "wb") as f:
            f.write(data)

    boundary = "=-=-=typical"
    write("typical.eml", header("typical message", boundary) + text_part(boundary, 60)
          + attachment(boundary, "invoice.pdf", payload(rng, 12 * 1024)) + f"\n--{boundary}--\n")
    archive = io.BytesIO()
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(8):
            z.writestr(f"docs/part{i}.txt", payload(rng, 1200))
    boundary = "=-=-=typical-zip"
    write("typical-zip.eml", header("typical zip message", boundary) + text_part(boundary, 100)
          + attachment(boundary, "documents.zip", archive.getvalue()) + f"\n--{boundary}--\n")
    large = big_message(rng, args.mb)
    write("large.eml", large)
    write("large-crlf.eml", large, crlf=True)
    write("medium.eml", big_message(rng, 1))
    boundary = "=-=-=parts"
    parts = [header("many parts", boundary)]
    small = payload(rng, 90)
    for i in range(args.parts):
        parts.append(attachment(boundary, f"part{i}.{'exe' if i % 10 == 0 else 'txt'}", small))
    parts.append(f"\n--{boundary}--\n")
    write("parts.eml", "".join(parts))


if __name__ == "__main__":
    main()
