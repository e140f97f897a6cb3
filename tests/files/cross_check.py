#!/usr/bin/env python3
"""Cross-check helper for files_cross_check_test: the notation's own reader and writer (ast.literal_eval,
repr) and an independent Fernet (the `cryptography` package) answer for the C++ side.

  cross_check.py probe                         exit 0 when everything needed is importable
  cross_check.py literals IN.json OUT.json     evaluate our literals, repr doubles, list texts and their repr
  cross_check.py fernet KEY TOKENS.json OUT.json
  cross_check.py container_read FILE KEY OUT.json
  cross_check.py container_write FILE KEY IN.json
"""
import ast
import json
import sqlite3
import struct
import sys
import unicodedata


def as_lists(v):
    """Tuples read as lists on the C++ side."""
    if isinstance(v, (list, tuple)):
        return [as_lists(x) for x in v]
    return v


def literals(inp, out):
    data = json.load(open(inp, encoding="utf-8"))
    evaluated = []
    for text in data["written"]:
        try:
            evaluated.append({"ok": True, "repr": repr(as_lists(ast.literal_eval(text)))})
        except Exception as e:  # noqa: BLE001 - any refusal is the answer
            evaluated.append({"ok": False, "error": type(e).__name__})
    doubles = [repr(struct.unpack("<d", bytes.fromhex(h))[0]) for h in data["doubles"]]
    refused = []
    for text in data["refused"]:
        try:
            ast.literal_eval(text)
            refused.append(True)
        except Exception:  # noqa: BLE001
            refused.append(False)
    points = list(range(0x20, 0x3400)) + list(range(0xa000, 0x10000, 7)) + list(range(0x10000, 0x110000, 97))
    texts = []
    for cp in points:
        if 0xD800 <= cp <= 0xDFFF:
            continue
        s = "a" + chr(cp) + "'"
        texts.append({"s": s, "repr": repr(s), "cat": unicodedata.category(chr(cp)),
                      "unicode": unicodedata.unidata_version})
    for s in ["it's", 'a"b', "it's \"x\"", "\\", "\x00\x1f\x7f\t\n\r", "", "Zażółć gęślą jaźń"]:
        texts.append({"s": s, "repr": repr(s), "cat": "-", "unicode": unicodedata.unidata_version})
    json.dump({"evaluated": evaluated, "doubles": doubles, "texts": texts, "refused": refused},
              open(out, "w", encoding="utf-8"))


def key_of(path):
    return open(path, "rb").read().strip()


def fernet(key_path, inp, out):
    from cryptography.fernet import Fernet

    f = Fernet(key_of(key_path))
    data = json.load(open(inp, encoding="utf-8"))
    plain = [f.decrypt(t.encode(), ttl=3600).decode("utf-8") for t in data["tokens"]]
    tampered = []
    for t in data["tampered"]:
        try:
            f.decrypt(t.encode())
            tampered.append(False)
        except Exception:  # noqa: BLE001
            tampered.append(True)
    made = [f.encrypt(p.encode("utf-8")).decode() for p in data["plain"]]
    json.dump({"plain": plain, "tampered_refused": tampered, "made": made}, open(out, "w", encoding="utf-8"))


def container_read(path, key_path, out):
    from cryptography.fernet import Fernet

    f = Fernet(key_of(key_path))
    conn = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    rows = conn.execute("SELECT name, encrypted_content FROM data").fetchall()
    conn.close()
    result = {"names": [r[0] for r in rows], "plain": {}, "value": {}}
    for name, token in rows:
        text = f.decrypt(token).decode("utf-8")
        result["plain"][name] = text
        value = ast.literal_eval(text)
        result["value"][name] = value
    json.dump(result, open(out, "w", encoding="utf-8"))


def container_write(path, key_path, inp):
    from cryptography.fernet import Fernet

    f = Fernet(key_of(key_path))
    data = json.load(open(inp, encoding="utf-8"))
    conn = sqlite3.connect(path)
    c = conn.cursor()
    c.execute("DROP TABLE IF EXISTS data")
    c.execute("CREATE TABLE data (id INTEGER PRIMARY KEY, name TEXT, encrypted_content BLOB)")
    for name, value in (("Info List", data["info"]), ("Wavelenghts", data["wavelengths"]), ("Values", data["values"])):
        c.execute("INSERT INTO data (name, encrypted_content) VALUES (?, ?)",
                  (name, f.encrypt(str(value).encode("utf-8"))))
    conn.commit()
    conn.close()


def main():
    cmd = sys.argv[1]
    if cmd == "probe":
        import cryptography.fernet  # noqa: F401
        return
    {"literals": literals, "fernet": fernet, "container_read": container_read,
     "container_write": container_write}[cmd](*sys.argv[2:])


if __name__ == "__main__":
    main()
