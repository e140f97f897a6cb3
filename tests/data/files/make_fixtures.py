#!/usr/bin/env python3
"""Writes the container fixtures the way an independent station writes them: Python's sqlite3,
cryptography's Fernet and str() of Python values. Run from this folder; needs `cryptography`.
The fixtures are committed; rerun only to add cases (tokens differ on every run)."""
import json
import sqlite3
from pathlib import Path

from cryptography.fernet import Fernet

HERE = Path(__file__).parent
KEY = (HERE / "test.key").read_text().strip().encode()
OTHER = (HERE / "other.key").read_text().strip().encode()


def write(name, entries, key=KEY, table="data"):
    path = HERE / name
    path.unlink(missing_ok=True)
    conn = sqlite3.connect(path)
    c = conn.cursor()
    c.execute(f"DROP TABLE IF EXISTS {table}")
    c.execute(f"CREATE TABLE {table} (id INTEGER PRIMARY KEY, name TEXT, encrypted_content BLOB)")
    f = Fernet(key)
    for entry_name, text in entries:
        token = f.encrypt(text.encode("utf-8")) if isinstance(text, str) else text
        c.execute(f"INSERT INTO {table} (name, encrypted_content) VALUES (?, ?)", (entry_name, token))
    conn.commit()
    conn.close()


info = [["Date:", "2026-06-18"], ["Time:", "9_5"], ["Channel:", "Channel 2"], ["Time [us]:", 40000],
        ["Delete dark:", True], ["Calibration:", True], ["Denoising:", False], ["Dominant wavelenght:", 452],
        ["Note:", "it's \"quoted\" \\ tab\t µ° Zażółć"], ["Gain:", 0.1 + 0.2], ["Tiny:", 1e-05], ["Big:", 1e16],
        ["Negative zero:", -0.0], ["Huge int:", -9223372036854775808]]
wavelengths = [350.0 + i for i in range(500)]
values = [((i * 7919) % 1000) / 977.0 * 10.0 ** (i % 7 - 3) for i in range(500)]
values[0] = 0.0
values[1] = 5e-324
values[2] = 1.7976931348623157e308
values[3] = 123456789012345680.0

write("python_measurement.sepctr", [("Info List", str(info)), ("Wavelenghts", str(wavelengths)),
                                     ("Values", str(values))])
(HERE / "python_measurement.json").write_text(
    json.dumps({"info": info, "wavelengths": wavelengths, "values": values}, ensure_ascii=False) + "\n")

# Info rows as tuples, whole-number wavelengths, entries in another order, an extra entry.
write("python_tuples_and_order.sepctr", [("Values", str([1, 2.5, -3])), ("Comment", str("ignored")),
                                          ("Info List", str([("A:", 1), ("B:", "x")])),
                                          ("Wavelenghts", str([380, 381, 382]))])

# Wavelengths in the blank-separated print of a numeric array.
write("python_blank_wavelengths.sepctr", [("Info List", "[]"), ("Wavelenghts", "[380. 381. 382.5]"),
                                           ("Values", "[0.1, 0.2, 0.3]")])

cal_info = [["Date:", "2026-05-04"], ["Time:", "14_30"], ["Serial number channel 1:", "SIM-A-0001"],
            ["Serial number channel 2:", "SIM-B-0001"], ["Dark factor A for Channel 1:", 0.002],
            ["Dark factor B for Channel 1:", 2400.0], ["Dark factor A for Channel 2:", 0.0015],
            ["Dark factor B for Channel 2:", 2500.0]]
write("spectrometers_calibration_data.calib",
      [("Info List", str(cal_info)), ("Wavelenghts", str([336.5, 1.83, -0.00011, -1.5e-08, 0.0, 0.0])),
       ("Values", str([338.0, 1.82, -0.0001, -2e-08, 0.0, 0.0]))])

# Faults.
(HERE / "not_sqlite.sepctr").write_text("Wavelength[nm];Values [-]\r\n380,0;0,0123\r\n")
write("no_data_table.sepctr", [("Info List", "[]")], table="measurements")
write("wrong_key.sepctr", [("Info List", "[]"), ("Wavelenghts", "[1.0]"), ("Values", "[2.0]")], key=OTHER)
good = Fernet(KEY).encrypt(b"[1.0, 2.0]")
bad = bytearray(good)
bad[-10] = ord("A") if bad[-10] != ord("A") else ord("B")
write("tampered_token.sepctr", [("Info List", "[]"), ("Wavelenghts", good), ("Values", bytes(bad))])
write("not_literal.sepctr", [("Info List", "[]"), ("Wavelenghts", "[1.0]"), ("Values", "__import__('os')")])
write("info_not_pairs.sepctr", [("Info List", "[['Date:', '2026-06-18', 'extra']]")])
