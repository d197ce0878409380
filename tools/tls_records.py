"""Where the TLS records begin in a stream of raw bytes, for a test that counts a party's bytes
raw (those that lay unread in its socket, that a TLS library read and dropped below its reads,
that a relay held) and must tell how much text they can carry: each record spends bytes beside
its text, so that raw bytes carry less text than their count, a record of TLS 1.3 at least
RECORD_OVERHEAD (its header, its inner content type and the tag of its cipher).

A record is a 5-byte header (its type, its version, the length of its body) and that body. A
`Records` is shown the stream in pieces at their offsets in it (a look at what waits unread, a
read), the first at a record's start (an empty piece says only that a record begins there), and
notes where each record begins, following each record's length to the next header; a header
cut between two pieces is put together. A piece may begin past what it has seen (bytes taken
unseen in between) while those bytes lie within a record it knows. One that begins past a
header it did not see leaves the span between unknown, and is taken for a record's start only
where each whole header in it is one of TLS 1.2 or 1.3 (bytes within a record pass for one about
once in ten million); a first piece whose header is none was no record's start either. For the
parts of a span it does not know, begun() counts the fewest records that any span of that
length holds: a count that falls short of the truth where it did not see, and exceeds it only
where bytes within a record passed for a header.
"""

HEADER = 5
# The longest body a record may have (TLS 1.2's ciphertext, 2^14 + 2048; TLS 1.3's is shorter).
LONGEST_BODY = 2 ** 14 + 2048
LONGEST = HEADER + LONGEST_BODY
# The record types there are (change_cipher_spec, alert, handshake, application_data, heartbeat).
RECORD_TYPES = range(20, 25)
# The version every record of TLS 1.2 and 1.3 bears once the first hello has gone.
RECORD_VERSION = b"\x03\x03"
# What a record of TLS 1.3 spends beside its text at the least: the header, the byte of its inner
# content type and the 16-byte tag of every cipher suite that OpenSSL offers by default.
RECORD_OVERHEAD = HEADER + 1 + 16


def body_length(header, strict=False):
    """The body length a record header gives, or None when the 5 bytes are no record header
    (with `strict`, none of TLS 1.2 or 1.3 after the first hello)."""
    length = int.from_bytes(header[3:5], "big")
    if header[0] not in RECORD_TYPES or header[1] != 3 or length > LONGEST_BODY:
        return None
    if strict and header[1:3] != RECORD_VERSION:
        return None
    return length


class Records:
    """The records begun in one stream (see the module text). Not synchronised: one thread
    shows it the pieces."""

    def __init__(self):
        # The offsets of the records found, in order, and the spans [from, to) of the stream
        # in which it knows every record that begins.
        self.begins = []
        self.known = []
        # The span it follows now: where it began, where its next record begins, how far it
        # has been shown, and the bytes shown from `next` on (a header not yet whole). None
        # while it follows none.
        self.start = self.next = self.shown_to = None
        self.head = b""
        self.anchored = False

    def see(self, offset, data):
        """Takes `data`, the stream's bytes from `offset` on."""
        end = offset + len(data)
        if not self.anchored:
            self.anchored = True
            self.follow(offset, data, strict=False)
            return
        if self.next is not None and offset <= max(self.shown_to, self.next):
            if end <= self.shown_to:
                return
            if self.next > self.shown_to:
                following = data[self.next - offset:]
            else:
                following = self.head + data[self.shown_to - offset:]
            self.shown_to = end
            self.read_headers(following)
            return
        # Past a header it did not see, or while it follows nothing.
        self.leave(record_at_next=True)
        self.follow(offset, data, strict=True)

    def follow(self, offset, data, strict):
        """Follows the stream from `offset`, taken for a record's start, if `data` (the bytes
        from there) bears it out."""
        at = 0
        while len(data) - at >= HEADER:
            length = body_length(data[at:at + HEADER], strict)
            if length is None:
                return
            at += HEADER + length
        if strict and len(data) < HEADER:
            return
        self.start = self.next = offset
        self.shown_to = offset + len(data)
        self.read_headers(data)

    def read_headers(self, following):
        """Notes the records whose headers begin `following`, the bytes from `next` on."""
        at = 0
        while len(following) - at >= HEADER:
            length = body_length(following[at:at + HEADER])
            if length is None:
                # Bytes within a record: the span it followed began within one.
                self.begins = [begin for begin in self.begins if begin < self.start]
                self.next = None
                return
            self.begins.append(self.next)
            self.next += HEADER + length
            at += HEADER + length
        self.head = following[at:]

    def leave(self, record_at_next):
        """Stops following its span, which it knows up to its next record's start."""
        if self.next is None:
            return
        self.known.append((self.start, self.next))
        if record_at_next:
            self.begins.append(self.next)
            self.known.append((self.next, self.next + 1))
        self.start = self.next = None

    def begun(self, start, end):
        """The records that begin in the span [start, end) of the stream: those it found, and,
        for the parts of the span it does not know, the fewest any span of that length holds
        (a record at most LONGEST long begins in every span that long)."""
        known = sorted(self.known + ([(self.start, self.next)] if self.next is not None else []))
        found = sum(1 for begin in self.begins if start <= begin < end)
        unknown, at = 0, start
        for known_from, known_to in known + [(end, end)]:
            gap_end = min(known_from, end)
            if gap_end > at:
                unknown += (gap_end - at) // LONGEST
            at = max(at, known_to)
        return found + unknown
