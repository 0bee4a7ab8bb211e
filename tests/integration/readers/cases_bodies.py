"""Body shapes: a Windows executable under a harmless name must not reach a
reader under the default settings, and with -d the body of x.exe must be
dropped up to its real end."""
import base64
import binascii

# A DOS header with its stub, then the PE signature: what a Windows program opens with.
PE = (b"MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xff\xff\x00\x00\xb8" + bytes(7) + b"\x40" + bytes(35)
      + b"\x80\x00\x00\x00\x0e\x1f\xba\x0e\x00\xb4\x09\xcd\x21\xb8\x01\x4c\xcd\x21"
      + b"This program cannot be run in DOS mode.\r\r\n$" + bytes(7)
      + b"PE\x00\x00\x4c\x01\x03\x00" + bytes(range(256)) * 6)


def b64_lines(data, width=76):
    enc = base64.b64encode(data).decode()
    return [enc[i:i + width] for i in range(0, len(enc), width)]


def uu_lines(data, first=45):
    """uuencoded lines; the first one carries `first` bytes."""
    out, i = [], 0
    while i < len(data):
        n = first if i == 0 else 45
        out.append(binascii.b2a_uu(data[i:i + n]).decode().rstrip("\n"))
        i += n
    return out + ["`", "end"]


def message(parts, boundary="frontier"):
    head = ("From: a@example.org\nTo: b@example.net\nSubject: report\nMIME-Version: 1.0\n"
            f'Content-Type: multipart/mixed; boundary="{boundary}"\n\npreamble\n')
    body = "".join(f"--{boundary}\n{p}" for p in parts)
    return (head + body + f"--{boundary}--\n").encode("latin-1")


TEXT = "Content-Type: text/plain\n\nHello, the report is attached.\n\n"


def attachment(name, lines, encoding="base64", extra_header="", gap="\n"):
    return (f'Content-Type: application/octet-stream; name="{name}"\n'
            f"Content-Transfer-Encoding: {encoding}\n"
            f'Content-Disposition: attachment; filename="{name}"\n{extra_header}{gap}' + "\n".join(lines) + "\n")


B64 = b64_lines(PE)
ONE_LINE = "".join(B64)


def body_case(name, msg):
    return {"name": name, "message": msg, "payload": PE, "filename": "report.pdf", "check": "body"}


# What a reader would still get if the deletion stopped at the shape in
# question: the bytes the base64 lines after it give.
def tail(lines_before):
    return PE[57 * lines_before:]


def delete_case(name, msg, payload=PE):
    return {"name": name, "message": msg, "payload": payload, "filename": "x.exe", "check": "body",
            "modes": [["-d"]]}


def qp_lines(data, width=72):
    """Quoted-printable: every byte outside printable ASCII escaped, soft line breaks."""
    enc = "".join(chr(b) if 33 <= b <= 126 and b != 61 else "=%02X" % b for b in data)
    lines, i = [], 0
    while i < len(enc):
        j = min(i + width, len(enc))
        while "=" in enc[j - 2:j] and j < len(enc):  # never cut an escape
            j -= 1
        lines.append(enc[i:j] + ("=" if j < len(enc) else ""))
        i = j
    return lines


QP = qp_lines(PE)
TEXT_PAYLOAD = b"first paragraph\n\nsecond paragraph, which must go too\n\nthird"

CASES = [
    # The executable check, by what the body holds under a harmless name.
    body_case("body-base64-plain", message([TEXT, attachment("report.pdf", B64)])),
    body_case("body-base64-blank-first", message([attachment("report.pdf", [" " + B64[0]] + B64[1:])])),
    body_case("body-base64-ten-blanks-first", message([attachment("report.pdf", B64, gap="\n" * 11)])),
    body_case("body-base64-junk-byte-first", message([attachment("report.pdf", ["*" + B64[0]] + B64[1:])])),
    body_case("body-base64-TV-alone", message([attachment(
        "report.pdf", ["TV"] + [ONE_LINE[i:i + 76] for i in range(2, len(ONE_LINE), 76)])])),
    body_case("body-base64-nine-extra-headers", message([attachment(
        "report.pdf", B64, extra_header="".join(f"X-Extra-{i}: {i}\n" for i in range(9)))])),
    body_case("body-quoted-printable", message([attachment("report.pdf", QP, encoding="quoted-printable")])),
    body_case("body-binary", message([(
        'Content-Type: application/octet-stream; name="report.pdf"\nContent-Transfer-Encoding: binary\n\n'
        + PE.decode("latin-1") + "\n")])),
    body_case("body-uuencode-short-first-line", (
        "From: a@example.org\nSubject: uu\n\nbegin 644 report.pdf\n"
        + "\n".join(uu_lines(PE, first=1)) + "\n").encode()),
    body_case("body-base64-in-nested-multipart", message([
        'Content-Type: multipart/alternative; boundary="inner"\n\n--inner\n'
        + attachment("report.pdf", ["\t" + B64[0]] + B64[1:]) + "--inner--\n"])),

    # -d: the body of x.exe is dropped up to its real end.
    delete_case("delete-blank-before-base64", message([attachment("x.exe", B64, gap="\n\n"), TEXT])),
    delete_case("delete-blank-inside-base64", message([attachment("x.exe", B64[:2] + [""] + B64[2:]), TEXT]),
                tail(2)),
    delete_case("delete-dashes-inside-base64", message([attachment("x.exe", B64[:2] + ["--"] + B64[2:]), TEXT]),
                tail(2)),
    # 3 blanks and 996 characters: the line end comes as a piece of its own.
    delete_case("delete-999-byte-line", message([attachment("x.exe", ["   " + ONE_LINE[:996], ONE_LINE[996:]]), TEXT]),
                PE[747:]),
    delete_case("delete-no-blank-after-header", message([attachment("x.exe", B64, gap=""), TEXT])),
    delete_case("delete-text-body-paragraphs", message([
        'Content-Type: text/plain; name="x.exe"\n\n' + TEXT_PAYLOAD.decode() + "\n", TEXT]),
                b"second paragraph, which must go too"),
    delete_case("delete-nested-multipart", message([
        'Content-Type: multipart/mixed; boundary="inner"\n\n--inner\n' + TEXT
        + "--inner\n" + attachment("x.exe", B64[:1] + [""] + B64[1:]) + "--inner--\n", TEXT]), tail(1)),
    delete_case("delete-uuencode", (
        "From: a@example.org\nSubject: uu\n\nbegin 644 x.exe\n" + "\n".join(uu_lines(PE)) + "\n").encode()),
]
