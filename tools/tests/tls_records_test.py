#!/usr/bin/env python3
"""tls_records.py finds where the records begin in a stream shown in pieces, cut anywhere or
with bytes taken unseen between them, and a count it cannot be sure of falls short of the
truth."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tls_records import HEADER, LONGEST, LONGEST_BODY, Records  # noqa: E402


def record(length, kind=23, version=3):
    return bytes([kind, 3, version]) + length.to_bytes(2, "big") + bytes(range(256)) * (length // 256) + \
        bytes(length % 256)


# A first hello (its record's version TLS 1.0's), records of application data, an alert among
# them, and one of the longest.
BODIES = [40, 1000, 19, 8214, LONGEST_BODY, 3]
STREAM = record(BODIES[0], 22, 1) + b"".join(record(length, 21 if length == 19 else 23) for length in BODIES[1:])
BEGINS = [sum(HEADER + length for length in BODIES[:i]) for i in range(len(BODIES))]
# Where a stream that begins at offset 100 continues.
START = 100


class WhereRecordsBegin(unittest.TestCase):
    def shown(self, *pieces):
        """A Records shown STREAM (from START) in the pieces (offset in it, length)."""
        records = Records()
        for at, length in pieces:
            records.see(START + at, STREAM[at:at + length])
        return records

    def test_every_record_is_found_wherever_the_pieces_are_cut(self):
        for cut in list(range(0, 60)) + list(range(1048, 1056)) + [len(STREAM) - 1]:
            with self.subTest(cut=cut):
                records = self.shown((0, cut), (cut, len(STREAM)))
                self.assertEqual([START + begin for begin in BEGINS], records.begins)
                self.assertEqual(len(BODIES), records.begun(START, START + len(STREAM)))
                self.assertEqual(2, records.begun(START + BEGINS[2], START + BEGINS[4]))

    def test_pieces_that_overlap_or_skip_within_a_known_record_keep_it_sure(self):
        # Looks at what waits unread overlap; a read below the looks takes bytes unseen.
        inside = BEGINS[3] + 100
        records = self.shown((0, BEGINS[3] + 10), (20, BEGINS[3] + 50), (inside, len(STREAM) - inside))
        self.assertEqual([START + begin for begin in BEGINS], records.begins)
        self.assertEqual(len(BODIES), records.begun(START, START + len(STREAM)))

    def test_a_piece_past_a_header_it_did_not_see_is_followed_from_a_header(self):
        # Nothing waited where it was first shown the stream; then a record was taken unseen.
        records = self.shown((BEGINS[2], 0), (BEGINS[3], len(STREAM)))
        self.assertEqual([START + begin for begin in BEGINS[2:]], records.begins)
        self.assertEqual(len(BODIES) - 2, records.begun(START + BEGINS[2], START + len(STREAM)))
        # Within a record, bytes are seldom a header: it follows nothing from there.
        records = self.shown((0, BEGINS[2]), (BEGINS[3] + 1, len(STREAM)))
        self.assertEqual([START + begin for begin in BEGINS[:3]], records.begins)

    def test_a_count_it_cannot_be_sure_of_falls_short(self):
        cases = {
            # A header among bytes taken unseen.
            "skipped a header": [(0, BEGINS[3] + 2), (BEGINS[4] + 1, len(STREAM))],
            # A first look that begins within a record: its bytes are no header.
            "began within a record": [(BEGINS[1] + 7, len(STREAM))],
            # Nothing shown at all.
            "shown nothing": [],
        }
        for name, pieces in cases.items():
            with self.subTest(name):
                records = self.shown(*pieces)
                for start, end in [(0, len(STREAM)), (BEGINS[3], len(STREAM)), (BEGINS[4], BEGINS[5] + 1)]:
                    truth = sum(1 for begin in BEGINS if start <= begin < end)
                    self.assertLessEqual(records.begun(START + start, START + end), truth)
        # Past what it knows, it counts the records that any span of that length holds.
        self.assertEqual(3, Records().begun(0, 3 * LONGEST + HEADER))

    def test_a_span_before_and_after_what_it_saw_counts_only_what_any_span_holds(self):
        records = self.shown((BEGINS[1], BEGINS[3] - BEGINS[1]))
        self.assertEqual(2, records.begun(START + BEGINS[1], START + BEGINS[3]))
        self.assertEqual(2 + 2, records.begun(START + BEGINS[1] - 2 * LONGEST, START + BEGINS[3]))
        self.assertEqual(2 + 1, records.begun(START + BEGINS[1], START + BEGINS[3] + LONGEST))


if __name__ == "__main__":
    unittest.main()
