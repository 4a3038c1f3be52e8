#!/usr/bin/python3
"""The official CIF dictionaries (DDLm) as a reader of written CIFs: every
data name defined (`_definition.id` or one of its `_alias.definition_id`),
every enumerated value one of the `_enumeration_set.state` list, every
number of a numeric item a number, with an su in parentheses only on a
measurand, and inside the `_enumeration.range`. Template imports
(`_import.get`, mode Contents) supply the attributes a definition leaves out.

gemmi's reader does not take the CIF 2 lists of the dictionaries, so they
are read here by a small tokenizer of their own.

    cif_dictionary.py FOLDER FILE.cif ...     prints one line per fault
    cif_dictionary.py FOLDER --self-test      the checker rejects planted faults

Exits 1 on a fault, 77 without gemmi or the dictionaries.
"""
import os
import re
import sys

DICTIONARIES = ["cif_core.dic", "cif_pow.dic", "multi_block_core.dic", "cif_mag.dic"]
TEMPLATES = ["templ_attr.cif", "templ_enum.cif"]
NUMERIC = {"real": "real", "integer": "integer", "count": "integer", "index": "integer", "float": "real"}
REAL = re.compile(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?")
INTEGER = re.compile(r"[+-]?\d+")
SU = re.compile(r"(.*)\((\d+)\)")


def tokens(text):
    """(kind, value) with kind 'word', 'text' (quoted or a text field) or 'list'."""
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith(";"):
            field = [line[1:]]
            i += 1
            while i < len(lines) and not lines[i].startswith(";"):
                field.append(lines[i])
                i += 1
            yield "text", "\n".join(field).strip()
            rest = lines[i][1:] if i < len(lines) else ""
            i += 1
            if rest.strip():
                lines.insert(i, rest)
            continue
        if not any(ch in line for ch in "'\"[{#"):
            for word in line.split():
                yield "word", word
            i += 1
            continue
        k = 0
        while k < len(line):
            c = line[k]
            if c.isspace():
                k += 1
            elif c == "#":
                break
            elif c in "'\"":
                end = line.find(c, k + 1)
                while end != -1 and end + 1 < len(line) and not line[end + 1].isspace():
                    end = line.find(c, end + 1)
                end = len(line) if end == -1 else end
                yield "text", line[k + 1:end]
                k = end + 1
            elif c in "[{":
                # A CIF 2 list or table: kept whole, possibly over lines.
                depth, chunk = 0, []
                while True:
                    while k < len(line):
                        ch = line[k]
                        chunk.append(ch)
                        k += 1
                        if ch in "[{":
                            depth += 1
                        elif ch in "]}":
                            depth -= 1
                            if depth == 0:
                                break
                    if depth == 0 or i + 1 >= len(lines):
                        break
                    i += 1
                    line, k = lines[i], 0
                    chunk.append(" ")
                yield "list", "".join(chunk)
            else:
                end = k
                while end < len(line) and not line[end].isspace():
                    end += 1
                yield "word", line[k:end]
                k = end
        i += 1


def frames(path):
    """Save frames as {name: {tag: [values]}}."""
    out, current, name = {}, None, None
    stream = list(tokens(open(path, encoding="utf-8").read()))
    n = 0
    while n < len(stream):
        kind, value = stream[n]
        low = value.lower() if kind == "word" else ""
        if low.startswith("save_"):
            if low == "save_":
                current = None
            else:
                name, current = value[5:].lower(), {}
                out[name] = current
            n += 1
        elif low == "loop_":
            n += 1
            tags = []
            while n < len(stream) and stream[n][0] == "word" and stream[n][1].startswith("_"):
                tags.append(stream[n][1].lower())
                n += 1
            values = []
            while n < len(stream) and not (stream[n][0] == "word" and (
                    stream[n][1].startswith("_") or stream[n][1].lower().startswith(("loop_", "save_", "data_")))):
                values.append(stream[n][1])
                n += 1
            if current is not None and tags:
                for t, tag in enumerate(tags):
                    current.setdefault(tag, []).extend(values[t::len(tags)])
        elif kind == "word" and value.startswith("_") and n + 1 < len(stream):
            if current is not None:
                current.setdefault(value.lower(), []).append(stream[n + 1][1])
            n += 2
        else:
            n += 1
    return out


class Definition:
    def __init__(self, frame, templates):
        self.attributes = {}
        for entry in frame.get("_import.get", []):
            for table in re.findall(r"\{([^}]*)\}", entry):
                target = re.search(r"'save'\s*:\s*'?([\w.-]+)", table)
                mode = re.search(r"'mode'\s*:\s*'?(\w+)", table)
                if target and (mode is None or mode.group(1).lower() == "contents"):
                    for tag, v in templates.get(target.group(1).lower(), {}).items():
                        self.attributes.setdefault(tag, v)
        for tag, v in frame.items():
            self.attributes[tag] = v

    def first(self, tag):
        v = self.attributes.get(tag)
        return v[0] if v else None

    @property
    def contents(self):
        return (self.first("_type.contents") or "text").lower()

    @property
    def purpose(self):
        return (self.first("_type.purpose") or "").lower()

    @property
    def states(self):
        return self.attributes.get("_enumeration_set.state", [])

    @property
    def range(self):
        return self.first("_enumeration.range")


def load(folder):
    templates = {}
    for name in TEMPLATES:
        templates.update(frames(os.path.join(folder, name)))
    names = {}
    for name in DICTIONARIES:
        for frame in frames(os.path.join(folder, name)).values():
            ids = frame.get("_definition.id", [])
            if not ids or (frame.get("_definition.scope", ["item"])[0].lower() == "category"):
                continue
            d = Definition(frame, templates)
            for n in ids + frame.get("_alias.definition_id", []):
                names.setdefault(n.lower(), d)
    return names


def value_faults(name, value, d):
    """The faults of one value of a defined item."""
    if value in ("?", "."):
        return []
    kind = NUMERIC.get(d.contents)
    if kind is not None:
        m = SU.fullmatch(value)
        number = m.group(1) if m else value
        if m and d.purpose != "measurand":
            return ["%s: %r has an su, but the item is not a measurand" % (name, value)]
        if not (INTEGER if kind == "integer" else REAL).fullmatch(number):
            return ["%s: %r is not a %s number" % (name, value, kind)]
        if d.range:
            low, _, high = d.range.partition(":")
            x = float(number)
            if (low and x < float(low)) or (high and x > float(high)):
                return ["%s: %s outside the range %s" % (name, number, d.range)]
    if d.states:
        allowed = d.states if d.contents not in ("code",) else [s.lower() for s in d.states]
        v = value if d.contents not in ("code",) else value.lower()
        if v not in allowed:
            return ["%s: %r is none of %s" % (name, value, d.states)]
    return []


def check_document(doc, names):
    """Faults of a gemmi document against the dictionaries."""
    import gemmi
    faults = []
    for block in doc:
        for item in block:
            if item.pair is not None:
                columns = [(item.pair[0], [item.pair[1]])]
            elif item.loop is not None:
                loop = item.loop
                columns = [(tag, [loop.val(r, c) for r in range(loop.length())]) for c, tag in enumerate(loop.tags)]
            else:
                continue
            for tag, values in columns:
                d = names.get(tag.lower())
                if d is None:
                    faults.append("%s: %s is defined in no dictionary" % (block.name, tag))
                    continue
                for v in values:
                    found = value_faults(tag, gemmi.cif.as_string(v), d)
                    if found:
                        faults.append("%s: %s" % (block.name, found[0]))
                        break
    return faults


def self_test(names):
    """Planted faults are found and correct items pass."""
    import gemmi
    good = gemmi.cif.read_string(
        "data_a\n_cell_length_a 5.4(2)\n_atom_site_label O1\n_diffrn_radiation_probe neutron\n"
        "_refine_ls_number_parameters 12\n_pd_phase_mass_% 40.1(3)\n")
    bad = gemmi.cif.read_string(
        "data_b\n_refine_ls_R_F_factor 0.1\n_pd_proc_intensity_total_su 3\n_diffrn_radiation_probe laser\n"
        "_refine_ls_number_parameters 12.5\n_refine_ls_number_parameters_x 1\n_cell_length_a abc\n"
        "data_c\n_cell_length_a -3\n_space_group_IT_number 7(1)\n")
    faults = check_document(good, names)
    found = check_document(bad, names)
    expected = ["_refine_ls_R_F_factor", "_pd_proc_intensity_total_su", "laser", "12.5",
                "_refine_ls_number_parameters_x", "abc", "-3", "7(1)"]
    missing = [e for e in expected if not any(e in f for f in found)]
    return faults + ["a planted fault not found: %s" % e for e in missing]


def main():
    try:
        import gemmi  # noqa: F401
    except ImportError:
        sys.exit(77)
    folder = sys.argv[1]
    if not os.path.isdir(folder):
        print("no dictionaries in %s" % folder)
        sys.exit(77)
    names = load(folder)
    if sys.argv[2:] == ["--self-test"]:
        faults = self_test(names)
    else:
        import gemmi
        faults = []
        for path in sys.argv[2:]:
            faults += ["%s %s" % (path, f) for f in check_document(gemmi.cif.read(path), names)]
    for f in faults:
        print(f)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
