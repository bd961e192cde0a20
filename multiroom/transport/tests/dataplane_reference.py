#!/usr/bin/env python3
"""What a receiving speaker must make of the datagrams a relay delivered.

Reads the relay's log (one line per datagram sent on, in order) and decides,
for every data packet of the stream, whether it reaches the decoder:
  data     it arrived, or was rebuilt from its parity group (the parity
           packet and its partner arrived), before the jitter buffer had to
           give it up;
  forged   its slot was taken by a copy whose tag does not verify;
  lost     given up: a packet `slots` sequence numbers later arrived first;
  pending  never arrived and not given up by the window: the play-out timer
           releases it once the clock nears its due time.
Arguments: LOG SLOTS FIRST PACKETS. Prints "SEQ STATE" per data packet in
order (extended numbers from FIRST), then "recovered N" (packets rebuilt
whose real copy never came) and "arrivals" lines (TI SEQ RECOVERY) of every
datagram of the stream in arrival order, for the statistics.
"""
import sys


def extend(seq, highest):
    """The extended number closest to the highest seen so far."""
    diff = (seq - highest) % 65536
    return highest + diff if diff < 32768 else highest + diff - 65536


def main():
    log, slots, first, packets = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    last = first + packets - 1
    state = {}          # extended number -> data | forged | rebuilt | lost
    arrived = set()     # data packets that arrived with a good tag
    parity = set()      # pair keys whose parity packet arrived
    rebuilt = set()
    real_after_rebuild = set()
    window_end = first + slots - 1
    next_out = first
    highest = first
    arrivals = []

    def settle():
        nonlocal next_out
        while next_out in state:
            next_out += 1

    def give_up_below(start):
        nonlocal next_out
        k = next_out
        while k < start:
            if k not in state:
                state[k] = "lost"
            k += 1
        settle()

    def try_rebuild(pair):
        if pair not in parity:
            return
        even, odd = 2 * pair, 2 * pair + 1
        for missing, partner in ((even, odd), (odd, even)):
            if partner in arrived and missing not in state and missing >= next_out and first <= missing <= last:
                state[missing] = "rebuilt"
                rebuilt.add(missing)
        settle()

    with open(log) as lines:
        for line in lines:
            words = line.split()
            if not words or words[0] not in ("F", "G"):
                continue
            seq = extend(int(words[1]), highest)
            highest = max(highest, seq)
            recovery = words[2] == "R"
            arrivals.append((int(words[5]), int(words[1]), 1 if recovery else 0))
            if seq > window_end:
                window_end = seq
                give_up_below(window_end - slots + 1)
            if recovery:
                parity.add(seq // 2)
                try_rebuild(seq // 2)
                continue
            if seq in rebuilt:
                real_after_rebuild.add(seq)
            if seq not in state and seq >= next_out:
                state[seq] = "forged" if words[0] == "G" else "data"
            if words[0] == "F":
                arrived.add(seq)
            settle()
            try_rebuild(seq // 2)

    for k in range(first, last + 1):
        s = state.get(k, "pending")
        print(k, "data" if s == "rebuilt" else s)
    print("recovered", len(rebuilt - real_after_rebuild))
    for ti, seq, recovery in arrivals:
        print("arrival", ti, seq, recovery)


if __name__ == "__main__":
    main()
