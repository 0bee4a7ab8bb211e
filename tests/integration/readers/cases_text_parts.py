"""Encoded text parts: a text part in base64 or quoted-printable whose
decoded text is a message with x.exe attached, or holds a begin line for
x.exe. The decoded-text reader of check_readers.py reads such text as a
reader that decodes the part and reads what it holds does."""
import base64
import quopri

from cases_headers import PAYLOAD, case, disposition, message, uuencoded

INNER_PART = disposition(b'filename="x.exe"') + b"\n\n" + base64.encodebytes(PAYLOAD)
INNER_MESSAGE = (b"Subject: inner\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"in\"\n\n"
                 b"--in\n" + INNER_PART + b"\n--in--\n")
BEGIN_TEXT = b"The program, as you asked:\n\n" + uuencoded(b"begin 644 x.exe") + b"\n"


def text_part(decoded, encoding):
    body = base64.encodebytes(decoded) if encoding == b"base64" else quopri.encodestring(decoded)
    return message(b"Content-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: " + encoding, body)


CASES = [
    case("text-base64-message", text_part(INNER_MESSAGE, b"base64")),
    case("text-qp-message", text_part(INNER_MESSAGE, b"quoted-printable")),
    case("text-base64-single-part", text_part(INNER_PART, b"base64")),
    case("text-base64-begin-line", text_part(BEGIN_TEXT, b"base64")),
    # The encoding on a continuation line; the text type under the second
    # of two Content-Type fields, which some readers take.
    case("text-base64-folded-encoding",
         message(b"Content-Type: text/plain\nContent-Transfer-Encoding:\n base64", base64.encodebytes(INNER_MESSAGE))),
    case("text-base64-second-type",
         message(b"Content-Type: application/octet-stream\nContent-Type: text/plain\nContent-Transfer-Encoding: base64",
                 base64.encodebytes(INNER_MESSAGE))),
    # Each letter of "begin" escaped: the raw line is no begin line.
    case("text-qp-begin-line", message(b"Content-Type: text/plain\nContent-Transfer-Encoding: quoted-printable",
                                       BEGIN_TEXT.replace(b"begin", b"=62=65=67=69=6E"))),
]
