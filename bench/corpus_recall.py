#!/usr/bin/env python3
"""Recall and precision of `tarsen carve DB --all-tables` on the SQLite forensic corpus.

Usage: bench/corpus_recall.py TARSEN [CORPUS_DIR] [FOLDER ...]
       bench/corpus_recall.py --sqlite-recover SQLITE3 [CORPUS_DIR] [FOLDER ...]
  TARSEN      the tarsen program (e.g. build/cli/tarsen)
  SQLITE3     a sqlite3 shell whose .recover works (../shared/tools/build-sqlite-recover.sh);
              counts the deleted rows SQLite's own recovery gives back, for comparison
  CORPUS_DIR  default ../shared/fixtures/sqlite-forensic-corpus beside the checkout
  FOLDER      default 0A 0C

Each NAME.db is carved; its answer key NAME.xml lists every table (and whether it was dropped)
and every row (and whether it was deleted). A deleted row is one marked deleted or any row of a
dropped table. Only carved rows found outside live cells count (the carver also reports live
rows, marked "source":"cell", which callers drop by key).
  found      a carved complete row equal, column for column, to a deleted row of its table
  recall     distinct deleted rows found / deleted rows in the keys
  false      carved complete rows equal to no row of their table (live or deleted)
  precision  found rows / (found rows + false rows); further copies of a found row and stale
             copies of live rows are neither, and are counted on their own
  partial    rows marked partial (never counted as found)
"""
import json
import math
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET


def same_value(carved, key, type_name):
    if isinstance(carved, dict):
        if "real" in carved:
            carved = carved["real"]
        elif "cut" in carved:
            return False
        else:
            return False
    if carved is None:
        return key is None or key == ""
    if key is None:
        return False
    if isinstance(carved, str):
        return carved == key
    try:
        expected = float(key)
    except ValueError:
        return False
    if isinstance(carved, int) and type_name == "INTEGER":
        return carved == int(expected) and float(int(expected)) == expected
    return math.isclose(float(carved), expected, rel_tol=1e-12, abs_tol=1e-9)


def read_key(path):
    tables = {}
    root = ET.parse(path).getroot()
    for element in root.findall("element"):
        meta = element.find("meta")
        if meta.findtext("type") != "table":
            continue
        dropped = meta.findtext("deleted") == "True"
        types = [c.findtext("columnTypeName") for c in element.find("sql").findall("columnDefinition")]
        rows = []
        for row in element.find("entries").findall("row"):
            values = [c.findtext("content") for c in row.findall("column")]
            rows.append((values, dropped or row.get("deleted") == "1"))
        tables[meta.findtext("name")] = (types, rows)
    return tables


def recover_counts(shell, db, key):
    """Deleted rows of the key found in any table SQLite's .recover writes (lost_and_found rows
    carry bookkeeping columns first, so each row is searched at every column offset)."""
    with tempfile.TemporaryDirectory() as scratch:
        copy = os.path.join(scratch, "copy.db")
        shutil.copy(db, copy)
        script = subprocess.run([shell, copy, ".recover"], capture_output=True, text=True).stdout
    recovered = sqlite3.connect(":memory:")
    recovered.executescript(script)
    rows = []
    for (table,) in recovered.execute("select name from sqlite_master where type='table'"):
        rows += [list(r) for r in recovered.execute(f'select * from "{table}"')]
    found = 0
    for types, key_rows in key.values():
        for values, deleted in key_rows:
            n = len(values)
            if deleted and any(
                    all(same_value(c, v, t) for c, v, t in zip(row[s:s + n], values, types))
                    for row in rows for s in range(0, max(1, len(row) - n + 1))):
                found += 1
    return found


def compare_with_recover(shell, corpus, folders):
    for folder in folders:
        directory = os.path.join(corpus, folder)
        deleted = found = 0
        for name in sorted(f for f in os.listdir(directory) if f.endswith(".db")):
            key = read_key(os.path.join(directory, name[:-3] + ".xml"))
            deleted += sum(d for t in key.values() for _, d in t[1])
            found += recover_counts(shell, os.path.join(directory, name), key)
        print(f"{folder}: SQLite .recover gives back {found} of {deleted} deleted rows")
    return 0


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    if sys.argv[1] == "--sqlite-recover":
        here = os.path.dirname(os.path.abspath(__file__))
        corpus = sys.argv[3] if len(sys.argv) > 3 else os.path.join(
            here, "..", "..", "shared", "fixtures", "sqlite-forensic-corpus")
        return compare_with_recover(sys.argv[2], corpus, sys.argv[4:] or ["0A", "0C"])
    tarsen = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    corpus = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
        here, "..", "..", "shared", "fixtures", "sqlite-forensic-corpus")
    folders = sys.argv[3:] or ["0A", "0C"]
    print(f"{'file':10} {'deleted':>7} {'found':>5} {'false':>5} {'copies':>6} {'live':>5} {'partial':>7}")
    for folder in folders:
        total = {"deleted": 0, "found": 0, "false": 0, "copies": 0, "live": 0, "partial": 0}
        directory = os.path.join(corpus, folder)
        for name in sorted(f for f in os.listdir(directory) if f.endswith(".db")):
            key = read_key(os.path.join(directory, name[:-3] + ".xml"))
            run = subprocess.run([tarsen, "carve", os.path.join(directory, name), "--all-tables"],
                                 capture_output=True, text=True)
            if run.returncode != 0:
                print(f"{name}: tarsen carve failed: {run.stderr.strip()}")
                return 1
            counts = {"deleted": sum(d for t in key.values() for _, d in t[1]),
                      "found": 0, "false": 0, "copies": 0, "live": 0, "partial": 0}
            seen = set()
            for line in run.stdout.splitlines():
                row = json.loads(line)
                if row["source"] == "cell":
                    continue
                if row.get("partial"):
                    counts["partial"] += 1
                    continue
                types, rows = key.get(row["table"], ([], []))
                match = None
                for index, (values, deleted) in enumerate(rows):
                    if len(values) == len(row["cells"]) and all(
                            same_value(c, v, t) for c, v, t in zip(row["cells"], values, types)):
                        match = (index, deleted)
                        if deleted:
                            break
                if match is None:
                    counts["false"] += 1
                elif not match[1]:
                    counts["live"] += 1
                elif (row["table"], match[0]) in seen:
                    counts["copies"] += 1
                else:
                    seen.add((row["table"], match[0]))
                    counts["found"] += 1
            print(f"{name:10} {counts['deleted']:7} {counts['found']:5} {counts['false']:5} "
                  f"{counts['copies']:6} {counts['live']:5} {counts['partial']:7}")
            for k in total:
                total[k] += counts[k]
        recall = total["found"] / total["deleted"] if total["deleted"] else 0.0
        judged = total["found"] + total["false"]
        precision = total["found"] / judged if judged else 1.0
        print(f"{folder:10} {total['deleted']:7} {total['found']:5} {total['false']:5} "
              f"{total['copies']:6} {total['live']:5} {total['partial']:7}   "
              f"recall {recall:.3f}  precision {precision:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
