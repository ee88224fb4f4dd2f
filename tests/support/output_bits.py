"""Output blocks of kalvex-cli's format, read and compared bit for bit; the
one comparison behind every test that holds two builds or two machines to
the same doubles."""

import struct
import subprocess

OUTPUT_LENGTHS = {"out0": 1, "out1": 13, "out2": 7, "out3": 4}
# kalvex-cli --jacobian's lines after a block's outputs: five partials per
# element.
DERIVATIVE_LENGTHS = {"d0": 5, "d1": 65, "d2": 35, "d3": 20}


class TestFailure(Exception):
    pass


def check(cond, message):
    if not cond:
        raise TestFailure(message)


def run_cli(cli, case_file, env=None):
    """Runs a driver (a command as a list, or one program) on a case file;
    returns its standard output."""
    cmd = (list(cli) if isinstance(cli, (list, tuple)) else [cli]) + [case_file]
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=900, env=env)
    check(p.returncode == 0, "%s exited with %d: %s" % (" ".join(cmd), p.returncode, p.stderr.decode()))
    return p.stdout.decode()


def parse_blocks(text):
    """Output blocks: a list of dicts outK (and dK, with --jacobian) -> list
    of floats. Lines that are
    not output lines (such as the Windows host's 'fpu' and 'contract' lines)
    are returned separately."""
    blocks, other, current = [], [], {}
    for line in text.split("\n"):
        key, sep, values = line.partition(" = ")
        if sep and key in OUTPUT_LENGTHS:
            nums = [float(v) for v in values.split(" ")]
            check(len(nums) == OUTPUT_LENGTHS[key], "%s has %d numbers: %r" % (key, len(nums), line))
            check(key not in current, "%s twice in one block" % key)
            current[key] = nums
            if len(current) == len(OUTPUT_LENGTHS):
                blocks.append(current)
                current = {}
        elif sep and key in DERIVATIVE_LENGTHS:
            # They follow their block's four output lines.
            nums = [float(v) for v in values.split(" ")]
            check(len(nums) == DERIVATIVE_LENGTHS[key], "%s has %d numbers: %r" % (key, len(nums), line))
            check(blocks and not current and key not in blocks[-1], "%s outside a block or twice: %r" % (key, line))
            blocks[-1][key] = nums
        elif line.strip():
            other.append(line)
    check(not current, "incomplete output block at the end: %r" % current)
    return blocks, other


def bits(x):
    # The printed digits read back to the double; a NaN keeps its sign.
    return struct.pack("<d", x)


def compare_blocks(ref, other, labels=None, names=("Linux", "Windows")):
    """Every output of every block the same double, bit for bit, signs of
    zeros and NaNs included; the partials too where the blocks have them. Returns the number of outputs compared; on a
    difference, fails naming how many differ and the first few."""
    check(len(ref) == len(other), "%s gave %d output blocks, %s %d" % (names[0], len(ref), names[1], len(other)))
    diffs, cases, total = [], set(), 0
    for i, (rb, ob) in enumerate(zip(ref, other)):
        label = labels[i] if labels else "case %d" % (i + 1)
        check(rb.keys() == ob.keys(), "%s: %s has %s, %s has %s" % (label, names[0], sorted(rb), names[1], sorted(ob)))
        for key in rb:
            for k, (r, o) in enumerate(zip(rb[key], ob[key])):
                total += 1
                if bits(r) != bits(o):
                    cases.add(i)
                    diffs.append("%s, %s[%d]: %s %s, %s %s" % (label, key, k + 1, names[0], r.hex(), names[1],
                                                                  o.hex()))
    check(not diffs, "%d of %d outputs in %d of %d cases differ in their bits between %s and %s; first:\n  %s" %
          (len(diffs), total, len(cases), len(ref), names[0], names[1], "\n  ".join(diffs[:10])))
    return total
