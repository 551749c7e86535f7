#!/usr/bin/env python3
"""Runs a scripted headless game and checks every trace line with a real JSON
parser: valid JSON, the keys in their order, the types of the values, ticks
counting from 1, a record that replays to the same trace, and the record's
check lines against the state hash worked out here from the trace lines by
the encoding docs/command-line.md describes."""
import json
import os
import struct
import subprocess
import sys
import tempfile

LINE_KEYS = ["tick", "modo", "pisca", "fase", "contafase", "contamuitobem", "meteoros",
             "bonus", "contafimjogo", "navex", "navey", "navevx", "navevy", "naveangulo",
             "quadro", "invulneravel", "contamorte", "tiroanterior", "pontos", "recorde",
             "vidas", "proximavida", "etapafinal", "contafinal", "escala", "heroix",
             "heroidesloc", "input", "sounds", "estrelas", "efeitos"]
EFFECT_KEYS = ["slot", "tipo", "imagem", "x", "y", "direcao", "velocidade", "angulo", "giro",
               "idade", "duracao", "visivel", "mensagem"]
DOUBLES = {"navex", "navey", "navevx", "navevy", "naveangulo", "escala", "x", "y", "direcao"}

FNV_OFFSET = 0xcbf29ce484222325
FNV_PRIME = 0x100000001b3


def parse_line(text):
    # "-0" is a double's negative zero: keep its sign for the hash.
    return json.loads(text, object_pairs_hook=list,
                      parse_int=lambda s: -0.0 if s == "-0" else int(s))


def state_hash(obj):
    """64-bit FNV-1a over the fields of a parsed trace line: every number as
    8 bytes, least significant first (integers two's complement, doubles
    their IEEE 754 bits); tiroanterior one byte; input one byte of state bits
    (U D L R 1 2 3 4 from the lowest bit); each wave one byte; a message its
    bytes; the sounds, the effects and each message after their length."""
    out = bytearray()

    def word(v):
        out.extend((v & 0xFFFFFFFFFFFFFFFF).to_bytes(8, "little"))

    def field(key, v):
        if key in DOUBLES:
            out.extend(struct.pack("<d", float(v)))
        elif key == "tiroanterior":
            out.append(1 if v else 0)
        elif key == "input":
            out.append(0 if v == "-" else sum(1 << "UDLR1234".index(c) for c in v))
        elif key == "sounds":
            word(len(v))
            out.extend(v)
        elif key == "mensagem":
            data = v.encode("latin-1")  # the trace writes each byte as one character
            word(len(data))
            out.extend(data)
        elif key == "efeitos":
            word(len(v))
            for effect in v:
                for k, x in effect:
                    field(k, x)
        else:
            word(int(v))

    for key, v in obj:
        field(key, v)
    h = FNV_OFFSET
    for b in out:
        h = ((h ^ b) * FNV_PRIME) & 0xFFFFFFFFFFFFFFFF
    return h


SCRIPT = """varleto-replay 1
# start a game, fly, turn and fire
seed 31337
2 1
3 -
10 U1
11 U
40 L1
41 L
70 R1
71 -
100 D1
101 D
130 UR1
131 UR
1500 quit
"""


def check_line(n, text):
    obj = parse_line(text)
    keys = [k for k, _ in obj]
    assert keys == LINE_KEYS, f"tick {n}: keys {keys}"
    values = dict(obj)
    assert values["tick"] == n, f"line {n} has tick {values['tick']}"
    assert isinstance(values["tiroanterior"], bool)
    state = values["input"]
    assert state == "-" or (state and all(c in "UDLR1234" for c in state)
                            and list(state) == sorted(state, key="UDLR1234".index)), state
    assert all(isinstance(s, int) and 0 <= s < 5 for s in values["sounds"]), values["sounds"]
    slots = []
    for effect in values["efeitos"]:
        assert [k for k, _ in effect] == EFFECT_KEYS, effect
        e = dict(effect)
        assert e["tipo"] != 0
        assert isinstance(e["mensagem"], str)
        slots.append(e["slot"])
        for k in DOUBLES & set(e):
            assert isinstance(e[k], (int, float)), (k, e[k])
    assert slots == sorted(slots) and len(set(slots)) == len(slots), slots
    return values


def main():
    binary = sys.argv[1]
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "script.rep")
        record = os.path.join(tmp, "record.rep")
        with open(script, "w") as f:
            f.write(SCRIPT)
        first = subprocess.run([binary, "--headless", "--replay", script, "--record", record,
                                "--trace", "-"], capture_output=True, env=env, check=True)
        lines = first.stdout.decode("utf-8").splitlines()
        assert len(lines) == 1499, len(lines)
        modes = set()
        for n, text in enumerate(lines, 1):
            modes.add(check_line(n, text)["modo"])
        assert 2 in modes, "the script never started a game"
        again = subprocess.run([binary, "--headless", "--replay", record, "--trace", "-"],
                               capture_output=True, env=env, check=True)
        assert again.stdout == first.stdout, "the record does not replay the run"
        with open(record) as f:
            checks = [line.split() for line in f if " check " in line]
        assert [int(c[0]) for c in checks] == [601, 1201, 1500], checks
        for tick, _, want in checks:
            got = state_hash(parse_line(lines[int(tick) - 2]))
            assert f"{got:016x}" == want, f"check of tick {tick}: {got:016x}, the record says {want}"
    print(f"{len(lines)} trace lines checked, {len(checks)} check lines agree with the trace")


if __name__ == "__main__":
    main()
