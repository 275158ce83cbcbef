#!/usr/bin/python3
# BIP-39 English vectors (entropy, phrase, seed with the passphrase "TREZOR")
# produced by python-mnemonic, Trezor's reference implementation (Debian's
# python3-mnemonic). Run with the system interpreter: /usr/bin/python3 gen-bip39.py
import json, os
from mnemonic import Mnemonic

ENTROPIES = [
    "00000000000000000000000000000000", "7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
    "80808080808080808080808080808080", "ffffffffffffffffffffffffffffffff",
    "000000000000000000000000000000000000000000000000", "7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
    "808080808080808080808080808080808080808080808080", "ffffffffffffffffffffffffffffffffffffffffffffffff",
    "0000000000000000000000000000000000000000000000000000000000000000",
    "7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
    "8080808080808080808080808080808080808080808080808080808080808080",
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    "9e885d952ad362caeb4efe34a8e91bd2", "6610b25967cdcca9d59875f5cb50b0ea75433311869e930b",
    "68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c",
    "c0ba5a8e914111210f2bd131f3d5e08d", "6d9be1ee6ebd27a258115aad99b7317b9c8d28b6d76431c3",
    "f585c11aec520db57dd353c69554b21a89b20fb0650966fa0a9d6f74fd989d8f",
    "0000000000000000000000000000000000000000",  # 15 words
    "00000000000000000000000000000000000000000000000000000000",  # 21 words
]
m = Mnemonic("english")
cases = []
for e in ENTROPIES:
    phrase = m.to_mnemonic(bytes.fromhex(e))
    cases.append({"entropy": e, "phrase": phrase, "seed": Mnemonic.to_seed(phrase, "TREZOR").hex()})
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "bip39.json")
with open(out, "w") as f:
    json.dump({"passphrase": "TREZOR", "cases": cases}, f, indent=2)
    f.write("\n")
