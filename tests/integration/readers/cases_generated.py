"""Generated part headers: a Content-Type, Content-Disposition and
Content-Transfer-Encoding header naming x.exe (or .js, .bat), with abuses
put at random token boundaries: comments, quotes, backslashes, folding,
lines of blanks, odd bytes, stray separators, RFC 2231 sections and encoded
words out of shape, repeated fields and parameters, names cut by length.
No reader may see a bad-list name in what the filter lets through.

Deterministic: QM_GENERATED_SEED (default 22) and QM_GENERATED_COUNT
(default 300) choose the messages; run more by hand with
  QM_GENERATED_COUNT=20000 check_readers.py BINARY generated-
"""
import base64
import os
import random

PAYLOAD = b"reader test payload: not to be saved under a bad-list name\n"

NAMES = [b"x.exe", b"x.js", b"x.bat"]

# What may be put between two tokens.
ABUSES = [
    b"(c)", b"(", b")", b"(a\"b)", b"(a(b)c)", b"(\n c)", b'"', b"\\", b'\\"', b"\n ", b"\n\t", b"\n \n ",
    b" ", b"\t", b"=", b";", b",", b"\0", b"\r", b"\r\n", b"\xe9", b"_", b"-", b"*", b"*0", b"*0*", b"*1",
    b"''", b"%", b"?", b"\x0c", b"\x0b", b"\n", b"\nX-Mailer: rv\n", b"\nname=", b"name=", b"filename=",
    b"==??q?", b"=?utf-8?q?", b"?=", b"=?", b"\"\";", b"x\n",
]


def name_forms(name):
    """Ways to write the value of a name parameter."""
    stem, _, ext = name.rpartition(b".")
    b64 = base64.b64encode(name)
    return [
        [b'"', name, b'"'],
        [name],
        [b'"=?utf-8?q?', name, b'?="'],
        [b'"=?utf-8?b?', b64, b'?="'],
        [b'"', b"a" * 124 + b"." + ext + b"b" * 40 + b'.txt"'],
    ]


def tokens(rng, name):
    """The tokens of one part header, each a list of byte strings, and the
    index after which a line ends."""
    value = rng.choice(name_forms(name))
    sections = rng.random() < 0.15
    ct = [b"Content-Type", b":", b" ", b"application/octet-stream", b";", b" "]
    if sections:
        stem, _, ext = name.rpartition(b".")
        ct += [b"name*0", b"=", stem + b";", b" ", b"name*1", b"=", b"." + ext]
    else:
        ct += [b"name", b"="] + value
    cd = [b"Content-Disposition", b":", b" ", b"attachment", b";", b" ", b"filename", b"="] + rng.choice(name_forms(name))
    cte = [b"Content-Transfer-Encoding", b":", b" ", b"base64"]
    fields = [ct, cd, cte]
    rng.shuffle(fields)
    if rng.random() < 0.2:
        fields.insert(rng.randrange(len(fields) + 1), list(rng.choice(fields)))  # a repeated field
    if rng.random() < 0.2:
        fields.insert(rng.randrange(len(fields) + 1), [b"Content-Disposition", b":", b" ", b"inline", b";", b" ",
                                                       b"filename", b"=", b'"a.txt"'])
    return fields


def part_header(rng):
    name = rng.choice(NAMES)
    fields = tokens(rng, name)
    for _ in range(rng.randint(1, 3)):
        field = rng.choice(fields)
        field.insert(rng.randrange(len(field) + 1), rng.choice(ABUSES))
    return b"\n".join(b"".join(f) for f in fields)


def message(header):
    body = base64.encodebytes(PAYLOAD)
    return (b"From: sender@example.org\nTo: receiver@example.net\nSubject: generated\n"
            b"MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"qm-b\"\n\n"
            b"--qm-b\nContent-Type: text/plain\n\nHello.\n\n"
            b"--qm-b\n" + header + b"\n\n" + body + b"\n--qm-b--\n")


def generate(seed, count):
    rng = random.Random(seed)
    return [{"name": "generated-%d" % i, "message": message(part_header(rng)), "payload": PAYLOAD,
             "filename": "x.exe", "check": "name", "modes": [[]]} for i in range(count)]


CASES = generate(int(os.environ.get("QM_GENERATED_SEED", "22")), int(os.environ.get("QM_GENERATED_COUNT", "300")))
