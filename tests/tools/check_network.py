#!/usr/bin/env python3
"""Reads the batch tool's network files back with real graph tools.

usage: check_network.py networkx|cytoscape KORVALENT_CLI WORKDIR

networkx: GraphML and GEXF read with networkx; cytoscape: the .cyjs file
loaded by the cytoscape npm package under node. Both compare node and edge
counts and attributes with the program's own edge and node tables. Exit
status 77 (skipped) when the tool is not available.
"""
import csv
import json
import os
import random
import shutil
import subprocess
import sys

SKIP = 77


def make_table(path):
    rnd = random.Random(7)
    arrays = 10
    factors = [[rnd.gauss(0, 1) for _ in range(arrays)] for _ in range(3)]
    with open(path, "w", encoding="latin-1") as f:
        f.write("ID\tName\t" + "\t".join("A%d" % a for a in range(arrays)) + "\n")
        for g in range(60):
            fac = factors[g % 3]
            sign = -1 if g % 7 == 0 else 1
            noise = 0.05 if g < 45 else 2.0
            vals = [sign * v + noise * rnd.gauss(0, 1) for v in fac]
            text = ["%.4f" % v for v in vals]
            if g % 11 == 5:
                text[3] = "NA"
            gid = {0: "a&b<c>", 1: "it's \"odd\"", 2: "caf\xe9"}.get(g, "g%d" % g)
            f.write("%s\tgene %d, kinase\t%s\n" % (gid, g, "\t".join(text)))


def run_cli(cli, table, out, extra):
    cmd = [cli, table, "-q", "-t", "0.8", "--memberships", os.path.join(out, "mem.tsv")] + extra
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


def read_tables(out):
    with open(os.path.join(out, "net.tsv"), encoding="utf-8") as f:
        edges = list(csv.DictReader(f, delimiter="\t"))
    with open(os.path.join(out, "net.nodes.tsv"), encoding="utf-8") as f:
        nodes = list(csv.DictReader(f, delimiter="\t"))
    return edges, nodes


def check(cond, what):
    if not cond:
        print("FAIL:", what)
        sys.exit(1)


def compare(kind, node_attrs, edge_attrs, edges, nodes):
    """node_attrs: gene_id -> dict; edge_attrs: list of dicts with source/target gene ids."""
    check(len(node_attrs) == len(nodes), "%s: %d nodes, the node table has %d" % (kind, len(node_attrs), len(nodes)))
    check(len(edge_attrs) == len(edges), "%s: %d edges, the edge table has %d" % (kind, len(edge_attrs), len(edges)))
    for n in nodes:
        a = node_attrs.get(n["gene_id"])
        check(a is not None, "%s: node %r missing" % (kind, n["gene_id"]))
        check(int(a["pattern"]) == int(n["pattern"]), "%s: pattern of %r" % (kind, n["gene_id"]))
        check(int(a["degree"]) == int(n["degree"]), "%s: degree of %r" % (kind, n["gene_id"]))
        check(bool(a["hub"] in (True, "true", 1, "1")) == (n["hub"] == "1"), "%s: hub of %r" % (kind, n["gene_id"]))
        if n["kME"] != "NA":
            check(abs(float(a["kME"]) - float(n["kME"])) < 1e-6, "%s: kME of %r" % (kind, n["gene_id"]))
        check(a["gene_name"] == n["gene_name"], "%s: name of %r" % (kind, n["gene_id"]))
    want = {}
    for e in edges:
        want[frozenset((e["source"], e["target"]))] = e
    for e in edge_attrs:
        w = want.get(frozenset((e["source"], e["target"])))
        check(w is not None, "%s: edge %r-%r not in the table" % (kind, e["source"], e["target"]))
        for key in ("correlation", "coexpression", "p_value"):
            if w[key] != "NA":
                check(abs(float(e[key]) - float(w[key])) <= 1e-9 + 1e-6 * abs(float(w[key])), "%s: %s" % (kind, key))
        check(int(e["sign"]) == int(w["sign"]) and int(e["n"]) == int(w["n"]), "%s: sign, n" % kind)


def networkx_check(cli, out, table):
    try:
        import networkx as nx
    except ImportError:
        print("SKIP: networkx is not installed (Debian package python3-networkx)")
        return SKIP
    run_cli(cli, table, out, ["--network", os.path.join(out, "net.tsv")])
    run_cli(cli, table, out, ["--network", os.path.join(out, "net.graphml")])
    run_cli(cli, table, out, ["--network", os.path.join(out, "net.gexf")])
    edges, nodes = read_tables(out)
    check(len(edges) > 20, "the fixture gives a network (%d edges)" % len(edges))
    g = nx.read_graphml(os.path.join(out, "net.graphml"))
    node_attrs = {d["gene_id"]: d for _, d in g.nodes(data=True)}
    ids = {n: d["gene_id"] for n, d in g.nodes(data=True)}
    edge_attrs = [dict(d, source=ids[a], target=ids[b]) for a, b, d in g.edges(data=True)]
    compare("GraphML", node_attrs, edge_attrs, edges, nodes)
    from networkx.readwrite import gexf as gexfmod
    versions = getattr(getattr(gexfmod, "GEXF", None), "versions", {})
    if "1.3" in versions:
        h = nx.read_gexf(os.path.join(out, "net.gexf"), version="1.3")
        node_attrs = {d["gene_id"]: d for _, d in h.nodes(data=True)}
        ids = {n: d["gene_id"] for n, d in h.nodes(data=True)}
        edge_attrs = [dict(d, source=ids[a], target=ids[b]) for a, b, d in h.edges(data=True)]
        compare("GEXF", node_attrs, edge_attrs, edges, nodes)
    else:
        # Older networkx reads GEXF only up to 1.2: check the XML by hand.
        import xml.etree.ElementTree as ET
        root = ET.parse(os.path.join(out, "net.gexf")).getroot()
        ns = {"g": "http://gexf.net/1.3"}
        check(root.get("version") == "1.3", "GEXF version")
        check(len(root.findall(".//g:node", ns)) == len(nodes), "GEXF node count")
        check(len(root.findall(".//g:edge", ns)) == len(edges), "GEXF edge count")
        print("note: networkx %s reads GEXF only up to 1.2; GEXF checked as XML" % nx.__version__)
    print("networkx %s read GraphML and GEXF: %d nodes, %d edges" % (nx.__version__, len(nodes), len(edges)))
    return 0


CYTO_JS = r"""
const cytoscape = require('cytoscape');
const fs = require('fs');
const doc = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const cy = cytoscape({headless: true, elements: doc.elements});
const out = {nodes: {}, edges: []};
cy.nodes().forEach(n => { out.nodes[n.data('gene_id')] = n.data(); });
cy.edges().forEach(e => {
  const d = Object.assign({}, e.data());
  d.source = e.source().data('gene_id');
  d.target = e.target().data('gene_id');
  out.edges.push(d);
});
console.log(JSON.stringify(out));
"""


def cytoscape_check(cli, out, table):
    node = shutil.which("node")
    npm = shutil.which("npm")
    if not node:
        print("SKIP: node is not installed")
        return SKIP
    prefix = os.environ.get("KORVALENT_NPM_PREFIX", os.path.join(out, "npm"))
    mod = os.path.join(prefix, "node_modules", "cytoscape")
    if not os.path.isdir(mod):
        if not npm:
            print("SKIP: npm is not installed, cannot fetch the cytoscape package")
            return SKIP
        r = subprocess.run([npm, "install", "--no-audit", "--no-fund", "--prefix", prefix, "cytoscape"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if r.returncode != 0 or not os.path.isdir(mod):
            print("SKIP: npm could not install cytoscape:\n" + r.stdout[-2000:])
            return SKIP
    run_cli(cli, table, out, ["--network", os.path.join(out, "net.tsv")])
    run_cli(cli, table, out, ["--network", os.path.join(out, "net.cyjs")])
    edges, nodes = read_tables(out)
    script = os.path.join(out, "read_cyjs.js")
    with open(script, "w") as f:
        f.write(CYTO_JS)
    env = dict(os.environ, NODE_PATH=os.path.join(prefix, "node_modules"))
    r = subprocess.run([node, script, os.path.join(out, "net.cyjs")], stdout=subprocess.PIPE, text=True, env=env,
                       check=True)
    got = json.loads(r.stdout)
    compare("Cytoscape.js", got["nodes"], got["edges"], edges, nodes)
    print("cytoscape read the .cyjs file: %d nodes, %d edges" % (len(nodes), len(edges)))
    return 0


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("networkx", "cytoscape"):
        print(__doc__)
        return 2
    mode, cli, out = sys.argv[1:]
    os.makedirs(out, exist_ok=True)
    table = os.path.join(out, "table.txt")
    make_table(table)
    return networkx_check(cli, out, table) if mode == "networkx" else cytoscape_check(cli, out, table)


if __name__ == "__main__":
    sys.exit(main())
