"""Header shapes that name a file a mail reader sees: each message carries
one file meant to reach the reader as x.exe, in a shape that at least one
real reader accepts. The groups follow the escapes the filter closes, from a
parameter hidden behind another one to an encoded message."""
import base64
import binascii
import quopri

PAYLOAD = b"reader test payload: not to be saved under a bad-list name\n"
CT = b"Content-Type: application/octet-stream"
CTE = b"Content-Transfer-Encoding: base64"


def message(part_header, body=None, line_end=b"\n"):
    """A two-part message whose second part has `part_header` (lines joined
    with LF) and, by default, the payload in base64."""
    if body is None:
        body = base64.encodebytes(PAYLOAD)
    text = (b"From: sender@example.org\nTo: receiver@example.net\nSubject: reader test\n"
            b"MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"qm-b\"\n\n"
            b"--qm-b\nContent-Type: text/plain\n\nHello.\n\n"
            b"--qm-b\n" + part_header + b"\n\n" + body + b"\n--qm-b--\n")
    return text.replace(b"\n", line_end)


def disposition(params):
    return CT + b"\n" + CTE + b"\nContent-Disposition: attachment; " + params


def case(name, msg):
    return {"name": name, "message": msg, "payload": PAYLOAD, "filename": "x.exe", "check": "name"}


def uuencoded(begin_line):
    lines = [begin_line]
    for i in range(0, len(PAYLOAD), 45):
        chunk = PAYLOAD[i:i + 45]
        lines.append(binascii.b2a_uu(chunk).rstrip(b"\n"))
    lines += [b"`", b"end"]
    return b"\n".join(lines)


def encoded_message(part_type, encoding):
    """A part of type `part_type` whose content, a whole message or a
    multipart body with an x.exe attachment, is itself encoded."""
    inner_part = disposition(b'filename="x.exe"') + b"\n\n" + base64.encodebytes(PAYLOAD)
    if part_type == b"message/rfc822":
        inner = (b"Subject: inner\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"in\"\n\n"
                 b"--in\n" + inner_part + b"\n--in--\n")
        header = b"Content-Type: message/rfc822"
    else:
        inner = b"--in\n" + inner_part + b"\n--in--\n"
        header = b"Content-Type: multipart/mixed; boundary=\"in\""
    if encoding == b"base64":
        body = base64.encodebytes(inner)
    else:
        body = quopri.encodestring(inner)
    return message(header + b"\nContent-Transfer-Encoding: " + encoding, body)


CASES = [
    # 1. A parameter before the name on the same line.
    case("param-before-name-charset", message(CT + b'; charset=us-ascii; name="x.exe"\n' + CTE)),
    case("param-before-name-size", message(disposition(b'size=1; filename="x.exe"'))),
    case("param-before-name-creation-date",
         message(disposition(b'creation-date="Mon, 1 Jan 2024 00:00:00 +0000"; filename="x.exe"'))),
    case("param-before-name-comment", message(disposition(b'(a=b) filename="x.exe"'))),
    case("param-before-name-second-block",
         message(CT + b"\n" + CTE + b'\nContent-Disposition: attachment; filename="a.txt"\nX-Mailer: rv\n'
                 b'Content-Disposition: attachment; size=1; filename="x.exe"')),
    case("quoted-pair-in-param-before-name", message(CT + b'; c="a\\"; name=b.txt"; name=x.exe\n' + CTE)),
    # 2. Folding between the parameter name and the equals sign.
    case("fold-before-equals", message(CT + b';\n name\n ="x.exe"\n' + CTE)),
    case("fold-before-equals-filename", message(disposition(b'filename\n\t="x.exe"'))),
    case("fold-after-section-star", message(CT + b";\n\tname*0*\n\t=utf-8''x%2Eexe\n" + CTE)),
    # 3. Header lines longer than 999 bytes.
    case("long-line-comment", message(disposition(b"(" + b"x" * 990 + b'); filename="x.exe"'))),
    case("long-line-param", message(disposition(b'a="' + b"y" * 1500 + b'"; filename="x.exe"'))),
    # The 999-byte cut inside or near the letters of the parameter name
    # (k bytes of it before the cut; past 8, inside its value). Where the cut
    # may split the name, the part gets the generic name and keeps its body
    # (which the -d rule of judge() refuses), so only the name is checked.
] + [
    dict(case("long-line-cut-in-filename-%d" % k,
              message(disposition(b"x=" + b"x" * (962 - k) + b'; filename="x.exe"'))), modes=[[], ["-a"]])
    for k in range(-2, 13)
] + [
    # 4. White space before the colon.
    case("space-before-colon", message(b'Content-Type : application/octet-stream; name="x.exe"\n' + CTE)),
    case("tab-before-colon", message(CT + b"\n" + CTE + b'\nContent-Disposition\t: attachment; filename="x.exe"')),
    # 5. A NUL byte in a part header line.
    case("nul-before-name", message(CT + b'\0; name="x.exe"\n' + CTE)),
    case("nul-in-disposition", message(disposition(b'\0 filename="x.exe"'))),
    # 6. Form feed or vertical tab as folding.
    case("form-feed-fold", message(CT + b"\n" + CTE + b'\nContent-Disposition: attachment;\n\x0cfilename="x.exe"')),
    case("vertical-tab-fold", message(CT + b"\n" + CTE + b'\nContent-Disposition: attachment;\n\x0bfilename="x.exe"')),
    # 7. A lone CR as a line end.
    case("cr-line-ends", message(disposition(b'filename="x.exe"'), line_end=b"\r")),
    case("cr-inside-lf-message",
         message(CT + b"\n" + CTE + b'\nX-Mailer: rv\rContent-Disposition: attachment; filename="x.exe"')),
    # 8. Trailing bytes that readers drop.
    case("trailing-vt", message(disposition(b'filename="x.exe\x0b"'))),
    case("trailing-ff", message(disposition(b'filename="x.exe\x0c"'))),
    case("trailing-unit-separator", message(disposition(b'filename="x.exe\x1f"'))),
    case("trailing-del", message(disposition(b'filename="x.exe\x7f"'))),
    case("trailing-raw-nbsp", message(disposition(b'filename="x.exe\xc2\xa0"'))),
    case("trailing-encoded-nbsp", message(disposition(b'filename="=?utf-8?Q?x.exe=C2=A0?="'))),
    case("trailing-ideographic-space", message(disposition(b'filename="=?utf-8?B?eC5leGXjgIA=?="'))),
    case("trailing-nbsp-extended", message(disposition(b"filename*=utf-8''x.exe%C2%A0"))),
    case("trailing-mixed", message(CT + b'; name="x.exe. \x0b\xe2\x80\x83."\n' + CTE)),
    # 9. The name as readers decode it from its charset.
    case("utf7-extended", message(disposition(b"filename*=utf-7''x+AC4-exe"))),
    case("utf7-word", message(disposition(b'filename="=?utf-7?Q?x+AC4-exe?="'))),
    case("utf7-word-name", message(CT + b'; name="=?UTF-7?B?eCtBQzQtZXhl?="\n' + CTE)),
    case("ebcdic-extended", message(disposition(b"filename*=cp500''%A7K%85%A7%85"))),
    case("ebcdic-word", message(disposition(b'filename="=?cp500?B?p0uFp4U=?="'))),
    case("utf16-word", message(disposition(b'filename="=?utf-16?B?//54AC4AZQB4AGUA?="'))),
    case("utf16be-word-no-bom", message(disposition(b'filename="=?utf-16be?B?AHgALgBlAHgAZQ==?="'))),
    case("utf16le-extended", message(disposition(b"filename*=utf-16le''x%00.%00e%00x%00e%00"))),
    case("utf32-word-q", message(disposition(b'filename="=?utf-32be?Q?=00=00=00x=00=00=00.=00=00=00e=00=00=00x'
                                             b'=00=00=00e?="'))),
    case("latin1-nbsp-word", message(disposition(b'filename="=?iso-8859-1?Q?x.exe=A0?="'))),
    case("words-in-two-charsets", message(disposition(b'filename="=?utf-7?Q?x+AC4-?= =?utf-8?Q?exe?="'))),
    case("extended-sections-utf7", message(disposition(b"filename*0*=utf-7''x+AC4-;\n filename*1*=exe"))),
    # 10. The filter must not make an encoded word.
    case("joined-encoded-word", message(disposition(b'filename="="; filename="?utf-8?Q?x.exe?"; filename="="'))),
    case("section-holding-encoded-word", message(disposition(b'filename*0="=?utf-8?Q?x.exe?="'))),
    # 11. Single quotes around a value.
    case("single-quotes-filename", message(disposition(b"filename='x.exe'"))),
    case("single-quotes-name", message(CT + b"; name='x.exe'\n" + CTE)),
    case("angle-brackets-filename", message(disposition(b"filename=<x.exe>"))),
    # 12. uuencode begin lines in other letter case or spacing.
    case("uu-upper-case", message(b"Content-Type: text/plain", uuencoded(b"BEGIN 644 x.exe"))),
    case("uu-capitalised", message(b"Content-Type: text/plain", uuencoded(b"Begin 644 x.exe"))),
    case("uu-tabs", message(b"Content-Type: text/plain", uuencoded(b"begin\t644\tx.exe"))),
    # 13. An encoded message or multipart body.
    case("encoded-rfc822-base64", encoded_message(b"message/rfc822", b"base64")),
    # The type or the encoding on a continuation line of its field.
    case("encoded-rfc822-base64-folded", encoded_message(b"message/rfc822", b"base64").replace(
        b"Content-Transfer-Encoding: base64\n\nU3Vi", b"Content-Transfer-Encoding:\n base64\n\nU3Vi")),
    case("encoded-rfc822-type-folded", encoded_message(b"message/rfc822", b"base64").replace(
        b"Content-Type: message/rfc822", b"Content-Type:\n message/rfc822")),
    case("encoded-rfc822-qp", encoded_message(b"message/rfc822", b"quoted-printable")),
    case("encoded-multipart-base64", encoded_message(b"multipart/mixed", b"base64")),
]
