#!/usr/bin/python3
"""An agent that learns to play: the cross-entropy method on a linear policy.

    PYTHONPATH=build/python /usr/bin/python3 examples/agents/learn.py [--minutes 7]

The policy is linear over features of the game's state (the ship's place,
speed and heading; the meteors seen from the ship: the nearest one, and the
pull of all of them weighted by nearness): five scores, one for each of
thrust, brake, left, right and fire, and each input is held when its score
is above 0 (fire is pressed anew every other tick, as the game needs).

Each generation draws a population of weight matrices around the mean,
plays every one on a few games at once on all cores (varleto.VectorEnv),
and moves the mean and spread to the best tenth. At the end the mean
policy plays fresh games, compared with random play and two scripted
players; the best of its games is saved as a replay (--out), which
`varleto --replay` shows and the score server verifies. With --plot the
learning curve is drawn (matplotlib).
"""
import argparse
import json
import os
import time

import numpy as np

import varleto

F = varleto.form_fields
E = varleto.effect_fields
NAVEX, NAVEY = F.index("navex"), F.index("navey")
NAVEVX, NAVEVY = F.index("navevx"), F.index("navevy")
ANGLE = F.index("naveangulo")
TIPO, EX, EY = E.index("tipo"), E.index("x"), E.index("y")
OUTPUTS = (varleto.UP, varleto.DOWN, varleto.LEFT, varleto.RIGHT, varleto.FIRE)
N_FEATURES = 13


def features(obs):
    """Features of a batch of states: float64[n, N_FEATURES]."""
    form, eff, used = obs["form"], obs["effects"], obs["in_use"]
    n = form.shape[0]
    x, y, a = form[:, NAVEX], form[:, NAVEY], form[:, ANGLE]
    c, s = np.cos(a), np.sin(a)
    tipo = eff[:, :, TIPO]
    meteor = used & (tipo >= 2) & (tipo <= 4)
    dx = eff[:, :, EX] - x[:, None]
    dy = eff[:, :, EY] - y[:, None]
    inv = meteor / (np.sqrt(dx * dx + dy * dy) + 1.0)
    # The pull of every meteor, 1 / distance each, as a direction ...
    pull_x = (inv * inv * dx).sum(axis=1) * 10
    pull_y = (inv * inv * dy).sum(axis=1) * 10
    k = inv.argmax(axis=1)  # ... and the nearest one
    rows = np.arange(n)
    ik = inv[rows, k]
    near_x, near_y = dx[rows, k] * ik, dy[rows, k] * ik
    out = np.empty((n, N_FEATURES))
    out[:, 0] = 1.0
    out[:, 1] = (x - 400) / 400
    out[:, 2] = (y - 300) / 300
    out[:, 3] = form[:, NAVEVX] / 15
    out[:, 4] = form[:, NAVEVY] / 15
    # Seen from the ship: ahead (its heading is cos a, -sin a) and to the side.
    out[:, 5] = near_x * c - near_y * s
    out[:, 6] = near_x * s + near_y * c
    out[:, 7] = ik * 100
    out[:, 8] = pull_x * c - pull_y * s
    out[:, 9] = pull_x * s + pull_y * c
    out[:, 10] = inv.sum(axis=1) * 10
    out[:, 11] = c
    out[:, 12] = s
    return out


class Linear:
    """The policy of each game: weights float64[n, N_FEATURES, 5]. It decides
    every other tick and holds its inputs for two, fire pressed in the first
    (a new press every other tick, as the game needs)."""

    def __init__(self, weights):
        self.weights = weights
        self.held = None

    def __call__(self, obs, tick):
        if tick % 2 == 0:
            scores = np.einsum("nf,nfo->no", features(obs), self.weights)
            on = scores > 0
            self.held = (on[:, :4] * np.array(OUTPUTS[:4])).sum(axis=1).astype(np.uint8)
            self.fire = np.where(on[:, 4], np.uint8(varleto.FIRE), np.uint8(0))
            return self.held | self.fire
        return self.held


def play(policy, n, seed, threads, max_ticks, replay=None):
    """Plays one game on each of n environments; their scores (and ticks).

    policy(obs, tick) gives the n actions. With replay, the best game is
    saved there as it ends (before its environment is reset)."""
    venv = varleto.VectorEnv(n, seed=seed, threads=threads, max_ticks=max_ticks, copy=False,
                             full_action_space=True)
    obs, _ = venv.reset()
    scores = np.full(n, -1.0)
    ticks = np.zeros(n, dtype=np.int64)
    best = -1
    tick = 0
    while (scores < 0).any():
        obs, _, terminated, truncated, info = venv.step(policy(obs, tick))
        tick += 1
        done = (terminated | truncated) & (scores < 0)
        for i in np.flatnonzero(done):
            scores[i] = info["score"][i]
            ticks[i] = info["tick"][i]
            if replay and scores[i] > best:
                best = scores[i]
                venv.save_replay(i, replay)
    venv.close()
    return scores, ticks


def random_policy(n, seed):
    rng = np.random.default_rng(seed)
    return lambda obs, tick: rng.integers(0, 256, n, dtype=np.uint8)


def still_firing(n):
    """Stays where it starts and fires."""
    return lambda obs, tick: np.full(n, varleto.FIRE if tick % 2 == 0 else 0, np.uint8)


def spinner(n):
    """Turns right for ever and fires."""
    return lambda obs, tick: np.full(
        n, varleto.RIGHT | (varleto.FIRE if tick % 2 == 0 else 0), np.uint8)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--minutes", type=float, default=7.0, help="learning time (default 7)")
    p.add_argument("--generations", type=int, default=1000, help="at most this many")
    p.add_argument("--population", type=int, default=48)
    p.add_argument("--games", type=int, default=3, help="games per candidate")
    p.add_argument("--elite", type=float, default=0.125)
    p.add_argument("--max-ticks", type=int, default=20000,
                   help="a game's cap while learning (default 20000, past the ending of most)")
    p.add_argument("--eval-games", type=int, default=32)
    p.add_argument("--threads", type=int, default=min(8, os.cpu_count() or 1))
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--out", default="learned.rep", help="the best game's replay")
    p.add_argument("--log", help="the learning curve as JSON")
    p.add_argument("--plot", help="the learning curve as a PNG (matplotlib)")
    args = p.parse_args()

    rng = np.random.default_rng(args.seed)
    shape = (N_FEATURES, len(OUTPUTS))
    mean, std = np.zeros(shape), np.ones(shape)
    n_elite = max(1, int(round(args.population * args.elite)))
    curve = []
    start = time.monotonic()
    seed = 1_000_000
    for gen in range(args.generations):
        if time.monotonic() - start > args.minutes * 60:
            break
        pop = mean + std * rng.standard_normal((args.population,) + shape)
        weights = np.repeat(pop, args.games, axis=0)
        n = len(weights)
        scores, ticks = play(Linear(weights), n, seed, args.threads,
                             args.max_ticks)
        seed += n
        per = scores.reshape(args.population, args.games).mean(axis=1)
        elite = np.argsort(per)[-n_elite:]
        mean = pop[elite].mean(axis=0)
        # The spread shrinks to the elite's, with a floor that fades.
        std = pop[elite].std(axis=0) + max(0.05, 0.5 * (1 - gen / 30))
        elapsed = time.monotonic() - start
        curve.append({"generation": gen + 1, "seconds": round(elapsed, 1),
                      "population_mean": float(per.mean()), "elite_mean": float(per[elite].mean()),
                      "best": float(per.max()), "ticks": int(ticks.sum())})
        print(f"generation {gen + 1}: {elapsed:.0f} s, population mean {per.mean():.0f}, elite "
              f"mean {per[elite].mean():.0f}, best {per.max():.0f} "
              f"({ticks.sum() / max(elapsed - (curve[-2]['seconds'] if len(curve) > 1 else 0), 1e-9):.0f} ticks/s)",
              flush=True)

    # Fresh games (seeds never used in learning), every player on the same ones.
    g, eval_seed = args.eval_games, 7_000_000
    learned = np.repeat(mean[None], g, axis=0)
    results = {}
    for name, policy, replay in (
            ("learned", Linear(learned), args.out),
            ("random", random_policy(g, args.seed), None),
            ("still and firing", still_firing(g), None),
            ("spinning and firing", spinner(g), None)):
        scores, _ = play(policy, g, eval_seed, args.threads, varleto.Env(seed=0).max_ticks, replay)
        results[name] = {"mean": float(scores.mean()), "best": float(scores.max())}
        print(f"{name}: mean {scores.mean():.0f} over {g} games, best {scores.max():.0f}")
    print(f"the learned policy's best game: {args.out}")
    if args.log:
        with open(args.log, "w") as f:
            json.dump({"curve": curve, "evaluation": results, "weights": mean.tolist(),
                       "arguments": vars(args)}, f, indent=1)
    if args.plot:
        plot(curve, results, args.plot)


def plot(curve, results, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    minutes = [c["seconds"] / 60 for c in curve]
    fig, ax = plt.subplots(figsize=(8, 4.5), dpi=100)
    ax.plot(minutes, [c["elite_mean"] for c in curve], label="elite mean (best eighth)")
    ax.plot(minutes, [c["population_mean"] for c in curve], label="population mean")
    colours = {"random": "grey", "still and firing": "tab:red", "spinning and firing": "tab:green",
               "learned": "tab:purple"}
    for name, r in results.items():
        ax.axhline(r["mean"], ls="--", color=colours.get(name), lw=1,
                   label=f"{name}: {r['mean']:.0f} (fresh games)")
    ax.set_xlabel("minutes of learning")
    ax.set_ylabel("mean score of a game")
    ax.set_title("Cross-entropy method, linear policy, all games at once through VectorEnv")
    ax.legend(fontsize=8, loc="best")
    ax.grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(path)


if __name__ == "__main__":
    main()
