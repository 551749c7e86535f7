#!/usr/bin/python3
"""Random play over many games: every tick a random set of the eight inputs.

    PYTHONPATH=build/python /usr/bin/python3 examples/agents/random_agent.py [--games N]

Prints each game's score and the mean.
"""
import argparse

import numpy as np

import varleto


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--games", type=int, default=20)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--max-ticks", type=int, default=varleto.Env(seed=0).max_ticks)
    args = p.parse_args()

    env = varleto.Env(seed=args.seed, max_ticks=args.max_ticks)
    env.action_space.seed(args.seed)
    scores = []
    obs, info = env.reset()
    while len(scores) < args.games:
        obs, reward, terminated, truncated, info = env.step(env.action_space.sample())
        if terminated or truncated:
            scores.append(info["score"])
            print(f"game {len(scores)}: seed {env.seed}, {info['score']} points, phase "
                  f"{info['phase']}, {info['tick']} ticks")
            obs, info = env.reset()
    env.close()
    print(f"mean score over {len(scores)} games: {np.mean(scores):.1f}")


if __name__ == "__main__":
    main()
