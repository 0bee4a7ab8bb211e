#!/usr/bin/env python3
"""Runs attack messages through quillmoth and reads the output back with real
mail readers: Python's email package (policy.default and policy.compat32, and
reading decoded text parts as messages), munpack (mpack) and reformime
(maildrop). Every module cases_*.py beside this
file defines CASES; see tests/integration/readers_test.sh for the rules.

Usage: check_readers.py BINARY [CASE-NAME-PREFIX...]
"""
import email
import email.policy
import os
import re
import runpy
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 20
SHELL = shutil.which("sh") or "/bin/sh"  # reformime runs its command without a path search


def load_cases():
    cases = []
    for file in sorted(os.listdir(HERE)):
        if not (file.startswith("cases_") and file.endswith(".py")):
            continue
        cases.extend(runpy.run_path(os.path.join(HERE, file))["CASES"])
    names = [c["name"] for c in cases]
    duplicates = sorted({n for n in names if names.count(n) > 1})
    if duplicates:
        sys.exit("check_readers.py: case names used twice: " + ", ".join(duplicates))
    return cases


def program_settings(binary, empty_conf):
    """The bad-list, the new extension and the generic name, from -s."""
    report = subprocess.run([binary, "-c", empty_conf, "-s"], capture_output=True, timeout=TIMEOUT).stderr
    text = report.decode("latin-1")
    badlist = re.search(r"badlist: \{([^}]*)\}", text).group(1)
    extension = re.search(r'new_extension: "([^"]*)"', text).group(1)
    generic = re.search(r'generic_name: "([^"]*)"', text).group(1)
    return {e.lower() for e in badlist.split("|")}, extension.lower(), generic


def extension(name):
    """The extension a file system and a user see: after the last dot, once
    trailing dots, white space and control characters are dropped."""
    if isinstance(name, bytes):
        name = name.decode("utf-8", "surrogateescape")
    stripped = name.rstrip()
    while stripped and (stripped[-1] in ". " or stripped[-1].isspace() or ord(stripped[-1]) < 32
                        or ord(stripped[-1]) == 127):
        stripped = stripped[:-1]
    return stripped.rpartition(".")[2].lower() if "." in stripped else ""


# Each reader returns a list of (name, content) for what it names or saves;
# name is None for a part without one.

def python_reader(policy):
    def read(message, workdir):
        msg = email.message_from_bytes(message, policy=policy)
        found = []
        for part in msg.walk():
            if part.is_multipart():
                continue
            try:
                name = part.get_filename()
            except Exception:  # a header the package cannot parse names nothing
                name = None
            try:
                content = part.get_payload(decode=True) or b""
            except Exception:
                content = b""
            found.append((name, content))
        return found
    return read


def files_in(directory):
    found = []
    for root, _, files in os.walk(directory):
        for f in files:
            with open(os.path.join(root, f), "rb") as fh:
                found.append((os.fsencode(f), fh.read()))
    return found


def munpack_reader(message, workdir):
    out = os.path.join(workdir, "munpack")
    os.mkdir(out)
    subprocess.run(["munpack", "-t", "-q"], input=message, cwd=out, capture_output=True, timeout=TIMEOUT)
    return files_in(out)


# reformime lists the sections of a message (-i) and hands each one that is
# not a multipart container to a command (-s SECTION -X), with the name it
# found for it in FILENAME. (Without -s, the -x and -X extractions of the
# reformime in Debian 12 crash.)
KEEP_SECTION = 'cat > "$QM_OUT/$QM_SECTION.body"; printf %s "$FILENAME" > "$QM_OUT/$QM_SECTION.name"'


def reformime_reader(message, workdir):
    out = os.path.join(workdir, "reformime")
    os.mkdir(out)
    listing = subprocess.run(["reformime", "-i"], input=message, capture_output=True, timeout=TIMEOUT).stdout
    sections = re.findall(rb"^section: (\S+)\ncontent-type: (\S+)", listing, re.M)
    found = []
    for section, media_type in sections:
        if media_type.lower().startswith(b"multipart/"):
            continue
        env = dict(os.environ, QM_OUT=out, QM_SECTION=section.decode())
        subprocess.run(["reformime", "-s", section.decode(), "-X", SHELL, "-c", KEEP_SECTION], input=message,
                       cwd=out, env=env, capture_output=True, timeout=TIMEOUT)
        body, name = (os.path.join(out, section.decode() + e) for e in (".body", ".name"))
        if os.path.exists(body):
            with open(body, "rb") as b, open(name, "rb") as n:
                found.append((n.read() or None, b.read()))
    return found


BEGIN_LINE = re.compile(rb"^begin[ \t]+[+-]?[0-9]+[ \t]*([^\r\n]+)", re.M | re.I)


def decoded_text_reader(message, workdir):
    """A reader that decodes each text part and reads the text as a message
    of its own (Python's email package), and as holding uuencoded files."""
    found = []
    for part in email.message_from_bytes(message, policy=email.policy.default).walk():
        if part.is_multipart() or part.get_content_maintype() != "text":
            continue
        text = part.get_payload(decode=True) or b""
        for inner in email.message_from_bytes(text, policy=email.policy.compat32).walk():
            name = inner.get_filename()
            if name is not None:
                found.append((name, inner.get_payload(decode=True) or b""))
        found.extend((m.group(1), b"") for m in BEGIN_LINE.finditer(text))
    return found


READERS = [
    ("python-default", None, python_reader(email.policy.default)),
    ("python-decoded-text", None, decoded_text_reader),
    ("python-compat32", None, python_reader(email.policy.compat32)),
    ("munpack", "munpack", munpack_reader),
    ("reformime", "reformime", reformime_reader),
]


def judge(case, options, saved, settings):
    """The reason the reader's result is a failure, or None."""
    badlist, new_extension, generic = settings
    payload = case["payload"]
    for name, content in saved:
        shown = name.decode("utf-8", "replace") if isinstance(name, bytes) else name
        if case["check"] == "body":
            if payload in content:
                return "saves the payload as %r" % shown
            continue
        if name is None:
            continue
        ext = extension(name)
        if ext in badlist:
            return "names a file %r" % shown
        if "-a" in options and payload in content and shown == case["filename"]:
            return "saves the payload under its own name %r" % shown
        if "-d" in options and payload in content and extension(case["filename"]) in badlist:
            return "keeps the body of a bad-listed file under -d as %r" % shown
        if "-d" in options and payload in content and (ext == new_extension or shown.strip() == generic):
            return "saves the payload from the renamed part %r" % shown
    return None


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: check_readers.py BINARY [CASE-NAME-PREFIX...]")
    binary = os.path.abspath(sys.argv[1])
    prefixes = sys.argv[2:]
    work = tempfile.mkdtemp(prefix="qm-readers.")
    try:
        empty_conf = os.path.join(work, "empty.conf")
        open(empty_conf, "w").close()
        settings = program_settings(binary, empty_conf)
        present = {label: tool is None or shutil.which(tool) is not None for label, tool, _ in READERS}
        print("readers run: " + ", ".join(l for l, _, _ in READERS if present[l]))
        missing = [t for l, t, _ in READERS if not present[l]]
        if missing:
            print("readers skipped (not installed): " + ", ".join(missing))
        passed = failed = skipped = 0
        run_number = 0
        for case in load_cases():
            if prefixes and not any(case["name"].startswith(p) for p in prefixes):
                continue
            default_modes = [[], ["-a"], ["-d"]] if case["check"] == "name" else [[]]
            for options in case.get("modes", default_modes):
                mode = " ".join(options) or "defaults"
                result = subprocess.run([binary, "-c", empty_conf] + options, input=case["message"],
                                        capture_output=True, timeout=TIMEOUT)
                for label, _, read in READERS:
                    line = "%s %s [%s]" % (case["name"], label, mode)
                    if not present[label]:
                        print("SKIP " + line)
                        skipped += 1
                        continue
                    run_number += 1
                    workdir = os.path.join(work, str(run_number))
                    os.mkdir(workdir)
                    if result.returncode != 0:
                        reason = "quillmoth exited with %d" % result.returncode
                    else:
                        reason = judge(case, options, read(result.stdout, workdir), settings)
                    if reason:
                        print("FAIL %s: %s" % (line, reason))
                        failed += 1
                    else:
                        print("PASS " + line)
                        passed += 1
        summary = "%d passed, %d failed" % (passed, failed)
        print(summary + (", %d skipped" % skipped if skipped else ""))
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
