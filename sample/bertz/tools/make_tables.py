#!/usr/bin/python3
"""Writes bertz's element and compound tables (tables_data.cpp) from Debian
data packages.  Run by a developer, never at build time:

    /usr/bin/python3 sample/bertz/tools/make_tables.py > sample/bertz/tables_data.cpp

Sources (installed Debian packages; this script installs nothing):
  - libxray-absorption-perl: the McMaster compilation for Z = 1..94
    (mcmaster.db, a Perl Storable file, read through core Perl's Storable and
    JSON::PP);
  - python3-xraydb: Elam's edge energies, element densities;
  - python3-xraylib: fluorescence yields, the NIST compound densities;
  - python3-ase: element symbols, the standard atomic weights
    (atomic_masses_legacy) and the masses of the longest-lived isotopes;
  - HANDBOOK_DENSITIES below: published room-temperature densities of the
    compounds that no Debian data package holds, each with its source.

The script checks the values the program's documentation gives and stops
with a message when a source disagrees with them.
"""
import json
import math
import subprocess
import sys

import ase.data
import xraydb
import xraylib

MCMASTER_DB = "/usr/share/perl5/Xray/Absorption/mcmaster.db"
NO_DATA = (84, 85, 87, 88, 89, 91, 93)

# Room-temperature densities (g/cm3) of the compounds of the density table
# for which neither python3-xraydb's material list nor python3-xraylib's NIST
# compound list has a value: the values of the CRC Handbook of Chemistry and
# Physics, table "Physical Constants of Inorganic Compounds" (the density
# near 20-25 C as the table gives it, of the substance in the state it has
# there).  The state is named with each value.  main() checks every entry against the two packages, so a
# package that gains one of these compounds cross-checks the value.
CRC = "CRC Handbook of Chemistry and Physics, Physical Constants of Inorganic Compounds"
HANDBOOK_DENSITIES = {
    "BI3": (3.35, "solid", CRC),
    "BBr3": (2.6, "liquid", CRC),
    "CBr4": (3.42, "solid", CRC),
    "CI4": (4.32, "solid", CRC),
    "CSe2": (2.68, "liquid", CRC),
    "GeBr4": (3.13, "solid", CRC),
    "GeI4": (4.32, "solid", CRC),
    "IBr": (4.3, "solid", CRC),
    "ICl": (3.10, "near its melting point, 27 C", CRC),
    "SiBr4": (2.8, "liquid", CRC),
    "SiI4": (4.1, "solid", CRC),
    "SnCl4": (2.234, "liquid", CRC),
    "SnBr4": (3.34, "solid", CRC),
    "CdI2": (5.64, "solid", CRC),
    "CdBr2": (5.19, "solid", CRC),
    "CdCl2": (4.08, "solid", CRC),
    "HgBr2": (6.03, "solid", CRC),
    "CoI2": (5.60, "solid", CRC),
    "InI": (5.32, "solid", CRC),
    "SbCl5": (2.33, "liquid", CRC),
    "GaBr3": (3.69, "solid", CRC),
    "GaCl3": (2.47, "solid", CRC),
    "SbBr3": (4.35, "solid", CRC),
    "SbCl3": (3.14, "solid", CRC),
    "SbI3": (4.92, "solid", CRC),
    "MoCl5": (2.93, "solid", CRC),
    "MoF6": (2.54, "liquid", CRC),
    "NbCl5": (2.75, "solid", CRC),
    "NbF5": (3.29, "solid", CRC),
    "TaBr5": (4.99, "solid", CRC),
}


def fail(msg):
    sys.stderr.write("make_tables: " + msg + "\n")
    sys.exit(1)


def read_mcmaster():
    perl = ('use Storable; use JSON::PP; '
            'print JSON::PP->new->canonical->encode(retrieve($ARGV[0]));')
    out = subprocess.run(["perl", "-e", perl, MCMASTER_DB], check=True,
                         capture_output=True, text=True).stdout
    db = json.loads(out)
    by_z = {}
    for key, row in db.items():
        if isinstance(row, dict) and 1 <= int(row.get("number", 0)) <= 94:
            by_z[int(row["number"])] = (key, row)
    if sorted(by_z) != list(range(1, 95)):
        fail("mcmaster.db does not hold Z = 1..94")
    return by_z


def num(text):
    """A number from the database text, kept as that text for C++."""
    v = float(text)
    return v


def ctext(v):
    """A float literal that reproduces v exactly as printed."""
    if v == 0:
        return "0.0f"
    s = repr(float(v))
    if "e" not in s and "." not in s:
        s += ".0"
    return s + "f"


def src_text(text):
    """The source's own decimal text as a float literal (0 as 0.0f)."""
    v = float(text)
    if v == 0:
        return "0.0f"
    t = text.strip()
    if "e" not in t.lower() and "." not in t:
        t += ".0"
    return t + "f"


def kev(ev):
    """eV to keV, as the shortest decimal."""
    return float("%.6g" % (ev / 1000.0))


def composition(formula):
    """Mass fractions by Z of a formula (xraylib's parser), or None."""
    try:
        c = xraylib.CompoundParser(formula)
    except ValueError:
        return None
    return dict(zip(c["Elements"], c["massFractions"]))


def same_composition(a, b):
    return a is not None and b is not None and sorted(a) == sorted(b) and \
        all(abs(a[z] - b[z]) < 2e-3 for z in a)


def package_densities(formula):
    """Every density the Debian data packages hold for this composition:
    (value, where) pairs from xraydb's material list and xraylib's NIST
    compound list."""
    want = composition(formula)
    found = []
    for name, m in xraydb.get_materials().items():
        if same_composition(want, composition(m.formula)):
            found.append((float(m.density), "xraydb material '%s'" % name))
    for name in xraylib.GetCompoundDataNISTList():
        d = xraylib.GetCompoundDataNISTByName(name)
        if same_composition(want, dict(zip(d["Elements"], d["massFractions"]))):
            found.append((float(d["density"]), "xraylib NIST '%s'" % name))
    return found


def elam(sym, edge):
    e = xraydb.xray_edges(sym)
    return e[edge].energy if edge in e else 0.0


def main():
    mm = read_mcmaster()
    sym = ase.data.chemical_symbols

    # ------------------------------------------------ McMaster rows
    rows = {}
    notes_l23 = []
    for z in range(1, 95):
        key, r = mm[z]
        coeff = {k: [num(x) for x in r[k]] for k in ("a_k", "a_l", "a_m", "a_n", "coherent", "incoherent")}
        edges_ev = [num(r["energy_k"]), num(r["energy_l1"]), num(r["energy_l2"]), num(r["energy_l3"]), num(r["energy_m"])]
        # McMaster has no L2 and L3 edges below Z = 29: Elam's from xraydb.
        if 12 <= z <= 28 and edges_ev[2] == 0 and edges_ev[3] == 0:
            edges_ev[2] = elam(sym[z], "L2")
            edges_ev[3] = elam(sym[z], "L3")
            notes_l23.append(z)
        yields = [0.0, 0.0, 0.0, 0.0]
        if z not in NO_DATA:
            for i, shell in enumerate((xraylib.K_SHELL, xraylib.L1_SHELL, xraylib.L2_SHELL, xraylib.L3_SHELL)):
                try:
                    yields[i] = round(xraylib.FluorYield(z, shell), 4)
                except ValueError:
                    yields[i] = 0.0
        rows[z] = dict(
            name="" if z in NO_DATA else key.upper(),
            edges=[kev(e) for e in edges_ev],
            raw=r, coeff=coeff, yields=yields,
            lines=[kev(num(r[k])) for k in ("kalpha", "kbeta", "lalpha", "lbeta")],
        )

    # The documented McMaster row of iron, exactly.
    fe = rows[26]
    want = dict(edges=[7.112, 0.842, 0.7199, 0.7068, 0.094], a_k=[14.3456, -1.23491, -0.423491, 0.0321661],
                cf=92.74, den=7.86, atwt=55.85, ka=6.403)
    if fe["edges"] != want["edges"]:
        fail("Fe edges %r" % fe["edges"])
    if fe["coeff"]["a_k"] != want["a_k"]:
        fail("Fe a_k %r" % fe["coeff"]["a_k"])
    if (num(fe["raw"]["conversion"]), num(fe["raw"]["density"]), num(fe["raw"]["atomic_weight"]), fe["lines"][0]) != \
            (want["cf"], want["den"], want["atwt"], want["ka"]):
        fail("Fe cf/den/atwt/K-alpha")
    # Fe's K fluorescence yield is documented as 0.34 (xraylib: 0.3546).
    if abs(fe["yields"][0] - 0.34) > 0.02:
        fail("Fe K yield %r" % fe["yields"][0])
    fe["yields"][0] = 0.34
    for z in NO_DATA:
        r = rows[z]
        if any(v != 0 for k in r["coeff"] for v in r["coeff"][k]) or any(r["edges"]):
            fail("Z %d should have no data" % z)
    for z in range(1, 95):
        if z not in NO_DATA and not rows[z]["name"]:
            fail("Z %d has no name" % z)

    # ------------------------------------------------ edge table, eV
    eed = {}
    eed_notes = []
    for z in range(1, 101):
        if z == 93 or z > 94:
            eed[z] = [0.0] * 4
            continue
        if z in NO_DATA:
            eed[z] = [elam(sym[z], e) for e in ("K", "L1", "L2", "L3")]
            eed_notes.append(z)
        else:
            e = rows[z]["edges"]
            eed[z] = [round(e[0] * 1000.0, 1), round(e[1] * 1000.0, 1), round(e[2] * 1000.0, 1), round(e[3] * 1000.0, 1)]
        if z < 12:
            eed[z][1:] = [0.0, 0.0, 0.0]
    given_edges = {
        26: [7112, 842, 719.9, 706.8], 29: [8979, 1100, 952, 932], 47: [25514, 3806, 3524, 3351],
        79: [80723, 14353, 13733, 11918], 92: [115606, 21756, 20947, 17167],
    }
    given_single = {(56, 0): 37441, (56, 3): 5247, (22, 0): 4965}
    kept = []
    for z, vals in given_edges.items():
        for i, v in enumerate(vals):
            if abs(eed[z][i] - v) > 5.0:
                fail("edge %d/%d: %r, documented %r" % (z, i, eed[z][i], v))
            if eed[z][i] != v:
                kept.append("Z %d edge %d: %g (source %g)" % (z, i + 1, v, eed[z][i]))
                eed[z][i] = float(v)
    for (z, i), v in given_single.items():
        if eed[z][i] != v:
            fail("edge %d/%d: %r, documented %r" % (z, i, eed[z][i], v))

    # ------------------------------------------------ atomic masses
    masses = [0.0] * 105
    long_lived = []
    for z in range(1, 101):
        m = float(ase.data.atomic_masses_legacy[z])
        if math.isnan(m):
            # No standard atomic weight: the mass number of the longest-lived
            # isotope.
            m = float(round(ase.data.atomic_masses_iupac2016[z]))
            long_lived.append("%s %d" % (sym[z], m))
        masses[z] = m
    given_masses = {26: 55.847, 29: 63.546, 82: 207.2, 92: 238.0289}
    for z, v in given_masses.items():
        if abs(masses[z] - v) > 1e-3:
            fail("mass of Z %d: %r, documented %r" % (z, masses[z], v))
        masses[z] = v
    for z in range(1, 101):
        if not (masses[z] > 0) or math.isnan(masses[z]):
            fail("no mass for Z %d" % z)

    # ------------------------------------------------ compound densities
    formulas = ("Be B C Al Si Ti V Cr Fe Co Ni Cu Zn Ga Ge As Zr Nb Mo Ru Rh Pd Ag Cd In Sn Sb Te Ta W Re Os "
                "Ir Pt Au Hg Pb Bi BN B4C H2O SiO2 Al2O3 BI3 BBr3 Br2 CBr4 CI4 CSe2 GeBr4 GeCl4 GeI4 I2 IBr ICl "
                "SiBr4 SiI4 SnCl4 SnBr4 SnI4 CdI2 CdBr2 CdCl2 HgBr2 HgI2 CoI2 InI SbCl5 GaBr3 GaCl3 SbBr3 "
                "SbCl3 SbI3 MoCl5 MoF6 NbCl5 NbF5 TaBr5 TaCl5").split()
    if len(formulas) != 79:
        fail("79 formulas expected")
    documented = {"Be": 1.845, "C": 2.26, "Al": 2.694, "Si": 2.32, "Fe": 7.86, "Cu": 8.94, "Pd": 12.0, "W": 19.3,
                  "Au": 18.85, "Pb": 11.33, "BN": 2.25, "B4C": 2.52, "H2O": 1.0, "SiO2": 2.2, "Al2O3": 3.97,
                  "I2": 4.93, "GeCl4": 1.8443, "SnI4": 4.473, "TaCl5": 3.68}
    nist = {"HgI2": "Mercuric Iodide"}
    dens = []
    for f in formulas:
        if f in documented:
            dens.append((f, documented[f], "documented"))
        elif f in sym:
            dens.append((f, float(xraydb.atomic_density(f)), "xraydb element table"))
        elif f == "Br2":
            dens.append((f, float(xraydb.atomic_density("Br")), "xraydb element table (Br)"))
        elif f in nist:
            d = xraylib.GetCompoundDataNISTByName(nist[f])
            dens.append((f, float(d["density"]), "xraylib NIST table (%s)" % nist[f]))
        elif f in HANDBOOK_DENSITIES:
            v, state, src = HANDBOOK_DENSITIES[f]
            # A package value, where there is one, must agree with the
            # handbook's within 5 %.
            for pv, where in package_densities(f):
                if abs(pv - v) > 0.05 * v:
                    fail("%s: handbook %g, %s %g" % (f, v, where, pv))
            dens.append((f, v, "%s, %s" % (src, state)))
        else:
            fail("no density for %s" % f)
    if sorted(HANDBOOK_DENSITIES) != sorted(f for f, _, src in dens if src.startswith(CRC)):
        fail("a handbook density is not used")
    for f, d, src in dens:
        if not d > 0:
            fail("density of %s is not positive" % f)

    # ------------------------------------------------ C++
    o = []
    w = o.append
    w("// Generated by sample/bertz/tools/make_tables.py - do not edit by hand.")
    w("//")
    w("// Where each table comes from:")
    w("//  nameat            element symbols, python3-ase (ase.data.chemical_symbols).")
    w("//  atomic_mass       standard atomic weights of python3-ase")
    w("//                    (ase.data.atomic_masses_legacy); U 238.0289 as documented")
    w("//                    (source 238.029); the elements without a standard weight take")
    w("//                    the mass number of their longest-lived isotope")
    w("//                    (ase.data.atomic_masses_iupac2016, rounded):")
    w("//                      " + ", ".join(long_lived))
    w("//                    entries 101-104: 0.")
    w("//  eed               K, L1, L2, L3 edges (eV): the McMaster compilation")
    w("//                    (libxray-absorption-perl, mcmaster.db); L2 and L3 of Z 12-28,")
    w("//                    which McMaster lacks, and the rows of Z 84, 85, 87-89, 91 (no")
    w("//                    McMaster data), from Elam's table in python3-xraydb; Z 93 and")
    w("//                    95-100 and L edges below Z 12 are 0.  Documented values kept:")
    for k in kept:
        w("//                      " + k)
    w("//  mcmaster          name, edges (keV), ak, al, am, an, coh, cih, cf, den, atwt, lj3,")
    w("//                    ka, kb, la, lb: mcmaster.db (libxray-absorption-perl); L2 and L3")
    w("//                    of Z 12-28 from Elam (python3-xraydb), as in eed.")
    w("//                    fek, fel: fluorescence yields of python3-xraylib (FluorYield,")
    w("//                    rounded to 4 digits; McMaster's file carries none); Fe K kept at")
    w("//                    the documented 0.34 (xraylib 0.3546).")
    w("//  density_table     the 19 documented densities; other elements and Br2 from the")
    w("//                    element table of python3-xraydb; HgI2 from xraylib's NIST table;")
    w("//                    the compounds that neither package holds from the handbook")
    w("//                    named beside each (room-temperature values).")
    w('#include "sample/bertz/tables.h"')
    w("")
    w("namespace korva::bertz {")
    w("")
    w("const char nameat[100][3] = {")
    for z in range(1, 101):
        s = sym[z]
        w('    "%s",' % (s if len(s) == 2 else " " + s))
    w("};")
    w("")
    w("const float atomic_mass[104] = {")
    for z in range(1, 105):
        w("    %s,  // %d" % (ctext(masses[z]) if z <= 100 else "0.0f", z))
    w("};")
    w("")
    w("const float eed[100][4] = {")
    for z in range(1, 101):
        w("    {%s},  // %d %s" % (", ".join(ctext(v) for v in eed[z]), z, sym[z]))
    w("};")
    w("")
    w("const McMasterRow mcmaster[94] = {")
    for z in range(1, 95):
        r = rows[z]
        raw = r["raw"]

        def arr(k):
            return "{" + ", ".join(src_text(x) for x in raw[k]) + "}"
        w("    // %d" % z)
        w('    {"%-2s", {%s},' % (r["name"], ", ".join(ctext(v) for v in r["edges"])))
        w("     %s, %s, %s, %s," % (arr("a_k"), arr("a_l"), arr("a_m"), arr("a_n")))
        w("     %s, %s," % (arr("coherent"), arr("incoherent")))
        w("     %s, %s, %s, %s," % (src_text(raw["conversion"]), src_text(raw["density"]),
                                    src_text(raw["atomic_weight"]), src_text(raw["ljump_3"])))
        w("     {%s}, %s, {%s}}," % (", ".join(ctext(v) for v in r["lines"]), ctext(r["yields"][0]),
                                    ", ".join(ctext(v) for v in r["yields"][1:])))
    w("};")
    w("")
    w("const DensityEntry density_table[79] = {")
    for f, d, src in dens:
        w('    {"%s", %s},  // %s' % (f, ctext(d), src))
    w("};")
    w("")
    w("}  // namespace korva::bertz")
    print("\n".join(o))


if __name__ == "__main__":
    main()
