"""The examples run: random play over a few short games, and the learning
example with a tiny budget (one small generation), whose best game's replay
the program plays back and the server's verifier accepts.

Run by ctest (agents.examples) with PYTHONPATH at <build>/python.
"""
import os
import subprocess
import sys
import tempfile

SOURCE = os.environ["VARLETO_SOURCE_DIR"]
BINARY = os.environ["VARLETO_BINARY"]
VERIFY = os.environ["VARLETO_VERIFY"]
EXAMPLES = os.path.join(SOURCE, "examples", "agents")


def run(*args):
    out = subprocess.run([sys.executable, *args], capture_output=True, text=True, timeout=240)
    if out.returncode != 0:
        sys.exit(f"{args[0]} failed ({out.returncode}):\n{out.stdout}\n{out.stderr}")
    return out.stdout


def main():
    out = run(os.path.join(EXAMPLES, "random_agent.py"), "--games", "3")
    assert "mean score over 3 games" in out, out

    with tempfile.TemporaryDirectory() as d:
        replay = os.path.join(d, "best.rep")
        out = run(os.path.join(EXAMPLES, "learn.py"), "--generations", "1", "--population", "4",
                  "--games", "1", "--max-ticks", "600", "--eval-games", "2", "--threads", "2",
                  "--out", replay, "--log", os.path.join(d, "curve.json"),
                  "--plot", os.path.join(d, "curve.png"))
        assert "generation 1:" in out and "learned: mean" in out, out
        assert os.path.getsize(os.path.join(d, "curve.png")) > 1000
        subprocess.run([BINARY, "--headless", "--replay", replay], check=True,
                       capture_output=True, timeout=120)
        verdict = subprocess.run([VERIFY, replay], capture_output=True, text=True, timeout=120)
        assert verdict.returncode == 0, verdict.stdout
        best = [line for line in out.splitlines() if line.startswith("learned:")][0]
        assert f"best {verdict.stdout.split()[0]}" in best, (best, verdict.stdout)
    print("examples ok")


if __name__ == "__main__":
    main()
