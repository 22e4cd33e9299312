#!/usr/bin/env python3
"""Crash harness for the store: kills a selling process at random moments and checks the file.

A seller (tallymed_crash_seller) rings up sales on a generated pharmacy one committed transaction
at a time through the store's own sale operation and prints each receipt number after its
commit. This harness kills it with SIGKILL at a random moment, N times, while readers
(tallymed-admin check and export-sales) run beside it, and after every kill checks that:

  - every receipt the seller printed is in the file, completed;
  - every batch's stock equals what was received minus what was sold from it;
  - no sale lacks its items, its stock movements or its "sales.complete" audit event;
  - PRAGMA integrity_check is "ok" and PRAGMA foreign_key_check finds nothing.

It also counts the sales the seller reported as failed and the reader runs that failed.
Not part of the test run. Usage (from the repository, after building):

  bench/crash/crash_harness.py --build build --kills 200
"""

import argparse
import os
import random
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time


def run_readers(admin, database, stop, counts, workdir):
    """Runs check and export-sales one after the other until told to stop."""
    out = os.path.join(workdir, "export.csv")
    while not stop.is_set():
        for args in (["check", database], ["export-sales", database, "--out", out]):
            result = subprocess.run([admin] + args, capture_output=True, text=True)
            counts["reader_runs"] += 1
            if result.returncode != 0:
                counts["reader_failures"] += 1
                counts["reader_messages"].add((result.stdout + result.stderr).strip()[:300])


def check_file(database, printed, baseline):
    """Returns a list of problems found in the file; empty when it is sound."""
    problems = []
    db = sqlite3.connect(database)
    try:
        integrity = db.execute("PRAGMA integrity_check").fetchone()[0]
        if integrity != "ok":
            problems.append("integrity_check: " + integrity)
        dangling = db.execute("PRAGMA foreign_key_check").fetchall()
        if dangling:
            problems.append("foreign_key_check: %d rows" % len(dangling))
        stored = {row[0] for row in db.execute("SELECT receipt_number FROM sales WHERE status = 'completed'")}
        missing = [number for number in printed if number not in stored]
        if missing:
            problems.append("%d printed receipts missing, e.g. %s" % (len(missing), missing[0]))
        sold = dict(db.execute("SELECT batch_id, SUM(quantity) FROM sale_items GROUP BY batch_id").fetchall())
        for batch_id, received, remaining in db.execute(
                "SELECT id, quantity_received, quantity_remaining FROM stock_batches"):
            if received - remaining - sold.get(batch_id, 0) != baseline.get(batch_id, 0):
                problems.append("batch %s: received %d, remaining %d, sold %d" %
                                (batch_id, received, remaining, sold.get(batch_id, 0)))
                break
        # Aggregated once per table: a correlated look-up per sale grows with the square of the history.
        incomplete = db.execute(
            """WITH items AS (SELECT sale_id, COUNT(*) AS n FROM sale_items GROUP BY sale_id),
                    moves AS (SELECT reference_id, COUNT(*) AS n FROM stock_movements
                              WHERE movement_type = 'sale' GROUP BY reference_id)
               SELECT COUNT(*) FROM sales s
               LEFT JOIN items i ON i.sale_id = s.id
               LEFT JOIN moves m ON m.reference_id = s.id
               WHERE i.n IS NULL OR m.n IS NULL OR m.n != i.n
                  OR 'Completed ' || s.receipt_number NOT IN
                     (SELECT details FROM audit_events WHERE event_type = 'sales.complete')""").fetchone()[0]
        if incomplete:
            problems.append("%d sales without their items, movements or audit event" % incomplete)
    finally:
        db.close()
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the build folder")
    parser.add_argument("--kills", type=int, default=200)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--products", type=int, default=300)
    parser.add_argument("--min-run", type=float, default=0.05, help="shortest time before a kill, in seconds")
    parser.add_argument("--max-run", type=float, default=0.8, help="longest time before a kill, in seconds")
    parser.add_argument("--database", help="sell on this existing pharmacy file instead of generating one")
    args = parser.parse_args()

    admin = os.path.join(args.build, "tools", "admin", "tallymed-admin")
    seller = os.path.join(args.build, "bench", "tallymed_crash_seller")
    for program in (admin, seller):
        if not os.access(program, os.X_OK):
            sys.exit("missing %s: build the tallymed-admin and tallymed_crash_seller targets" % program)
    rng = random.Random(args.seed)
    workdir = tempfile.mkdtemp(prefix="tallymed-crash-")
    database = args.database or os.path.join(workdir, "pharmacy", "tallymed.sqlite")
    if not args.database:
        generated = subprocess.run(
            [admin, "generate", database, "--products", str(args.products), "--batches-per-product", "8",
             "--seed", str(args.seed), "--admin-password-stdin"],
            input="crash-harness-1\n", capture_output=True, text=True)
        if generated.returncode != 0:
            sys.exit("generate failed: " + generated.stdout + generated.stderr)

    db = sqlite3.connect(database)
    sold = dict(db.execute("SELECT batch_id, SUM(quantity) FROM sale_items GROUP BY batch_id").fetchall())
    baseline = {batch_id: received - remaining - sold.get(batch_id, 0) for batch_id, received, remaining in
                db.execute("SELECT id, quantity_received, quantity_remaining FROM stock_batches")}
    journal_mode = db.execute("PRAGMA journal_mode").fetchone()[0]
    db.close()

    counts = {"reader_runs": 0, "reader_failures": 0, "reader_messages": set()}
    stop = threading.Event()
    readers = threading.Thread(target=run_readers, args=(admin, database, stop, counts, workdir), daemon=True)
    readers.start()

    printed = []
    failed_sales = []
    refused_sales = []
    failed_checks = 0
    started = time.time()
    for kill in range(1, args.kills + 1):
        process = subprocess.Popen([seller, database, str(rng.randrange(1 << 30))], stdout=subprocess.PIPE,
                                   text=True, bufsize=1)
        time.sleep(rng.uniform(args.min_run, args.max_run))
        process.send_signal(signal.SIGKILL)
        output, _ = process.communicate()
        for line in output.splitlines():
            if line.startswith("SOLD "):
                printed.append(line[5:])
            elif line.startswith("FAILED "):
                failed_sales.append(line[7:])
            elif line.startswith("REFUSED "):
                refused_sales.append(line[8:])
        problems = check_file(database, printed, baseline)
        if problems:
            failed_checks += 1
            print("kill %d: %s" % (kill, "; ".join(problems)), flush=True)
        if kill % 25 == 0:
            print("%d kills, %d receipts printed, %d failed checks, %d failed sales, %d/%d reader runs failed" %
                  (kill, len(printed), failed_checks, len(failed_sales), counts["reader_failures"],
                   counts["reader_runs"]), flush=True)
    stop.set()
    readers.join()

    print("\nResult after %d kills in %.0f s (journal mode %s, synchronous FULL set by the store):" %
          (args.kills, time.time() - started, journal_mode))
    print("  receipts printed and checked: %d" % len(printed))
    print("  kills after which the file failed a check: %d" % failed_checks)
    print("  sales the store refused for stock (the seller's list was stale; nothing written): %d" %
          len(refused_sales))
    print("  sales the seller reported as failed: %d" % len(failed_sales))
    for message in sorted(set(failed_sales))[:5]:
        print("    " + message)
    print("  reader runs (check, export-sales): %d, failed: %d" % (counts["reader_runs"], counts["reader_failures"]))
    for message in sorted(counts["reader_messages"])[:5]:
        print("    " + message)
    print("  working folder: " + workdir)
    return 1 if failed_checks or failed_sales or counts["reader_failures"] else 0


if __name__ == "__main__":
    sys.exit(main())
