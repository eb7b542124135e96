#!/usr/bin/env python3
"""Checks an audit package with code of its own, sharing nothing with the program: the
journal's leaves and roots by the recursive definition (hashlib), every checkpoint's signature
(PyNaCl), and the proofs of a proof file. Then signs a checkpoint of the whole journal itself,
for the program's code to verify.

Usage: independent_check.py PACKAGE PROOF SEED_HEX KEY_NAME OUT_NOTE
       independent_check.py --shared PACKAGE
The second checks a shared voting's package: every node's folder as above (without proofs), and
that order.txt names every line of every node's journal once, each node's in its own order.
Exit status 0 all agree, 1 something differs, 77 PyNaCl is not installed.
"""
import base64
import glob
import hashlib
import os
import sys

try:
    import nacl.exceptions
    import nacl.signing
except ImportError:
    print("python3-nacl is not installed: the independent check cannot run")
    sys.exit(77)

HEADER = b"#quorvel-journal\t2"
DASH = "\u2014 "


def fail(why):
    print("independent check: " + why)
    sys.exit(1)


def leaf_hash(data):
    return hashlib.sha256(b"\x00" + data).digest()


def node_hash(left, right):
    return hashlib.sha256(b"\x01" + left + right).digest()


def split_point(n):
    k = 1
    while k * 2 < n:
        k *= 2
    return k


def tree_root(leaves):
    if not leaves:
        return hashlib.sha256(b"").digest()
    if len(leaves) == 1:
        return leaves[0]
    k = split_point(len(leaves))
    return node_hash(tree_root(leaves[:k]), tree_root(leaves[k:]))


def audit_path(index, leaves):
    if len(leaves) <= 1:
        return []
    k = split_point(len(leaves))
    if index < k:
        return audit_path(index, leaves[:k]) + [tree_root(leaves[k:])]
    return audit_path(index - k, leaves[k:]) + [tree_root(leaves[:k])]


def verify_inclusion(index, size, leaf, path, root):
    if index >= size:
        return False
    fn, sn, r = index, size - 1, leaf
    for p in path:
        if sn == 0:
            return False
        if fn & 1 or fn == sn:
            r = node_hash(p, r)
            while not fn & 1 and fn != 0:
                fn >>= 1
                sn >>= 1
        else:
            r = node_hash(r, p)
        fn >>= 1
        sn >>= 1
    return sn == 0 and r == root


def journal_leaves(path):
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    lines.pop()  # after the last LF: nothing, or a line not yet ended
    leaves, header_seen = [], False
    for line in lines:
        if not header_seen and line == HEADER:
            header_seen = True
            continue
        leaves.append(line)
    return leaves


def read_vkey(path):
    with open(path, "rb") as f:
        name, key_hash, key = f.read().decode().strip().split("+", 2)
    raw = base64.b64decode(key, validate=True)
    if raw[0] != 1 or len(raw) != 33:
        fail("the verifier key is not an Ed25519 key")
    expected = hashlib.sha256(name.encode() + b"\n\x01" + raw[1:]).digest()[:4]
    if expected.hex() != key_hash:
        fail("the verifier key's hash is not its name's and key's")
    return name, expected, nacl.signing.VerifyKey(raw[1:])


def open_note(note, name, key_hash, verify_key):
    text_end = note.rindex(b"\n\n") + 1
    text, signatures = note[:text_end], note[text_end + 1:].decode()
    for line in signatures.splitlines():
        if not line.startswith(DASH):
            fail("a signature line without the dash: " + line)
        signer, blob = line[len(DASH):].split(" ")
        blob = base64.b64decode(blob, validate=True)
        if signer == name and blob[:4] == key_hash:
            try:
                verify_key.verify(text, blob[4:])
            except nacl.exceptions.BadSignatureError:
                fail("a signature does not verify")
            origin, size, root = text.decode().split("\n")[:3]
            return origin, int(size), base64.b64decode(root, validate=True)
    fail("a note is not signed by the key")


def check_proofs(proof_path, name, key_hash, verify_key, leaves):
    with open(proof_path, "rb") as f:
        lines = f.read().split(b"\n")
    if lines[0] != b"quorvel-inclusion-proof 1" or lines[1] != b"checkpoint":
        fail("the proof file does not begin as documented")
    at = 2
    while lines[at]:
        at += 1
    at += 1
    while lines[at].startswith(DASH.encode()):
        at += 1
    note = b"\n".join(lines[2:at]) + b"\n"
    _, size, root = open_note(note, name, key_hash, verify_key)
    hashes = [leaf_hash(x) for x in leaves[:size]]
    proved = 0
    while lines[at] != b"end":
        word, index, line_number = lines[at].split(b" ")
        index, line_number = int(index), int(line_number)
        entry = lines[at + 1]
        path = [base64.b64decode(h, validate=True) for h in lines[at + 2].split(b" ")[1:]]
        if leaves[index] != entry:
            fail("proof entry %d is not the journal's leaf %d" % (line_number, index))
        if path != audit_path(index, hashes):
            fail("the path of leaf %d is not the one the definition gives" % index)
        if not verify_inclusion(index, size, leaf_hash(entry), path, root):
            fail("the path of leaf %d does not lead to the root" % index)
        proved += 1
        at += 3
    return proved


def check_record(folder):
    """The journal in folder against every checkpoint there, signed by the key there."""
    leaves = journal_leaves(os.path.join(folder, "Received.txt"))
    (vkey,) = glob.glob(os.path.join(folder, "*.vkey"))
    name, key_hash, verify_key = read_vkey(vkey)
    hashes = [leaf_hash(x) for x in leaves]
    notes = sorted(glob.glob(os.path.join(folder, "checkpoints", "*.note")))
    for note_path in notes:
        with open(note_path, "rb") as f:
            _, size, root = open_note(f.read(), name, key_hash, verify_key)
        if "%012d.note" % size != os.path.basename(note_path):
            fail(note_path + " signs another size")
        if tree_root(hashes[:size]) != root:
            fail(note_path + ": its root is not the journal's at its size")
    return leaves, notes, (name, key_hash, verify_key)


def check_shared(package):
    nodes = sorted(os.listdir(os.path.join(package, "nodes")))
    lines = {}
    for node in nodes:
        folder = os.path.join(package, "nodes", node)
        leaves, notes, _ = check_record(folder)
        if not notes or int(os.path.basename(notes[-1])[:12]) != len(leaves):
            fail(folder + ": the last checkpoint does not sign the whole journal")
        with open(os.path.join(folder, "Received.txt"), "rb") as f:
            lines[node] = f.read().count(b"\n")
    with open(os.path.join(package, "order.txt"), "rb") as f:
        order = f.read().split(b"\n")
    if order[0] != b"quorvel-order\t1" or order.pop() != b"":
        fail("order.txt does not begin or end as documented")
    taken = {node: 0 for node in nodes}
    for entry in order[1:]:
        node, line, role = entry.decode().split("\t")
        if node not in taken or role not in ("c", "i") or int(line) != taken[node] + 1:
            fail("order.txt: %s is not the next line of its node" % entry)
        taken[node] += 1
    if taken != lines:
        fail("order.txt does not name every line of every node")
    print("independent check: %d nodes and the order of their %d lines agree"
          % (len(nodes), sum(lines.values())))


def main():
    if sys.argv[1] == "--shared":
        check_shared(sys.argv[2])
        return
    package, proof, seed_hex, own_name, out_note = sys.argv[1:6]
    leaves, notes, (name, key_hash, verify_key) = check_record(package)
    hashes = [leaf_hash(x) for x in leaves]
    proved = check_proofs(proof, name, key_hash, verify_key, leaves)

    # A checkpoint signed here, in the form the program writes.
    signer = nacl.signing.SigningKey(bytes.fromhex(seed_hex))
    public = bytes(signer.verify_key)
    own_hash = hashlib.sha256(own_name.encode() + b"\n\x01" + public).digest()[:4]
    text = ("independent\n%d\n%s\n" % (len(leaves), base64.b64encode(tree_root(hashes)).decode()))
    signature = signer.sign(text.encode()).signature
    with open(out_note, "wb") as f:
        f.write((text + "\n" + DASH + own_name + " " +
                 base64.b64encode(own_hash + signature).decode() + "\n").encode())
    print("independent check: %d checkpoints and %d proofs agree over %d leaves"
          % (len(notes), proved, len(leaves)))


main()
