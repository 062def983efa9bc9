#!/usr/bin/env python3
"""Carries peak lists into a deck, as a user pastes them with an editor.

    paste_peaks.py TEMPLATE > DECK

Every line of TEMPLATE is copied unchanged except the lines that start
with '@', which are replaced by the lines of a file the programs wrote:

  @vmk FILE g2 FIRST LAST   the g2 section of wolpes's peak list FILE,
  @vmk FILE g3 FIRST LAST   its g3 section, or
  @vmk FILE g4 FIRST LAST   its g4 section; the count line becomes
                            korva's count card "count FIRST LAST"
                            (the peaks korva computes), the peak lines
                            follow as wolpes wrote them.
  @kvr FILE                 the peak block of tamrel's kivru input FILE
                            (its '#' comment lines left out).

korva asks for the two-body degeneration of every g3 peak that has a
member with the photoabsorber at position 2 or 3; the peak list holds
that line only when a g2 peak coincides with the long side, so a 0 is
supplied for the others.
"""
import sys


def fail(msg):
    sys.stderr.write("paste_peaks.py: " + msg + "\n")
    sys.exit(1)


def read_lines(name):
    try:
        with open(name, encoding="ascii") as f:
            return f.read().splitlines()
    except OSError as e:
        fail("cannot read %s: %s" % (name, e.strerror))


def vmk_sections(name):
    """The three sections of a peak list file: [(count, [lines])] for g2, g3, g4."""
    lines = read_lines(name)
    sections, i = [], 0
    for order in (2, 3, 4):
        if i >= len(lines):
            fail("%s ends before its g%d section" % (name, order))
        try:
            count = int(lines[i])
        except ValueError:
            fail("%s: line %d should hold the number of g%d peaks" % (name, i + 1, order))
        i += 1
        body = []
        # A section runs to the next line holding a count alone.
        while i < len(lines) and not (order < 4 and len(lines[i].split()) == 1
                                      and lines[i].strip().lstrip("-").isdigit()):
            body.append(lines[i])
            i += 1
        sections.append((count, body))
    return sections


def g3_cards(body):
    """The g3 lines with the two-body line korva asks for where it is missing."""
    out, asks, has_line = [], False, False

    def close():
        if asks and not has_line:
            out.append("                          0.000")

    for line in body:
        n = len(line.split())
        if n == 13:  # first member of a peak
            if out:
                close()
            asks, has_line = int(line.split()[5]) > 1, False
        elif n == 8:  # a further member
            asks = asks or int(line.split()[0]) > 1
        elif n == 1:
            has_line = True
        out.append(line)
    if out:
        close()
    return out


def main():
    if len(sys.argv) != 2:
        fail("usage: paste_peaks.py TEMPLATE > DECK")
    out = []
    for line in read_lines(sys.argv[1]):
        if not line.startswith("@"):
            out.append(line)
            continue
        w = line[1:].split()
        if w[:1] == ["vmk"] and len(w) == 5 and w[2] in ("g2", "g3", "g4"):
            count, body = vmk_sections(w[1])[int(w[2][1]) - 2]
            out.append("%d %s %s" % (count, w[3], w[4]))
            out.extend(g3_cards(body) if w[2] == "g3" else body)
        elif w[:1] == ["kvr"] and len(w) == 2:
            out.extend(l for l in read_lines(w[1]) if not l.lstrip().startswith("#"))
        else:
            fail("cannot understand the line: " + line)
    sys.stdout.write("\n".join(out) + "\n")


main()
