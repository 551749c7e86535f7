#!/usr/bin/env python3
"""Runs a scripted headless game and checks every trace line with a real JSON
parser: valid JSON, the keys in their order, the types of the values, ticks
counting from 1, and a record that replays to the same trace."""
import json
import os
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
    obj = json.loads(text, object_pairs_hook=list)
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
    print(f"{len(lines)} trace lines checked")


if __name__ == "__main__":
    main()
