"""The Python module from outside, with Debian's Python: Gymnasium's
contract, the trace of --stdio, replays that the program plays back and the
server's verifier accepts with the environment's score, the vector
environment, and a table of misuses.

Run by ctest (agents.python) with PYTHONPATH at <build>/python and the
program, the verifier and the source tree in VARLETO_BINARY, VARLETO_VERIFY
and VARLETO_SOURCE_DIR.
"""
import os
import subprocess
import tempfile
import unittest

import numpy as np

import varleto

BINARY = os.environ["VARLETO_BINARY"]
VERIFY = os.environ["VARLETO_VERIFY"]
LETTERS = "UDLR1234"


def states_text(bits):
    return "".join(c for i, c in enumerate(LETTERS) if bits >> i & 1) or "-"


def run_stdio(seed, states, folder):
    """The trace of varleto --headless --stdio given the states, one a tick."""
    out = subprocess.run([BINARY, "--headless", "--seed", str(seed), "--stdio"],
                         input="".join(states_text(s) + "\n" for s in states).encode(),
                         capture_output=True, check=True, cwd=folder)
    return out.stdout


def scripted(obs, tick):
    """Fires every other tick while turning: a player that scores."""
    return (varleto.FIRE if tick % 2 else 0) | varleto.RIGHT


class Contract(unittest.TestCase):
    def test_reset_and_step_follow_gymnasium(self):
        env = varleto.Env(seed=12)
        obs, info = env.reset()
        self.assertEqual(env.seed, 12)
        self.assertEqual(set(obs), {"form", "effects", "in_use"})
        self.assertEqual(obs["form"].dtype, np.float64)
        self.assertEqual(obs["form"].shape, (len(varleto.form_fields),))
        self.assertEqual(obs["effects"].shape, (300, len(varleto.effect_fields)))
        self.assertEqual(obs["in_use"].dtype, np.bool_)
        self.assertIn(obs, env.observation_space)
        self.assertEqual(env.form_fields[:3], ("modo", "pisca", "fase"))
        self.assertEqual(obs["form"][env.form_fields.index("modo")], 2)  # in play
        self.assertEqual(info, {"tick": 1, "score": 0, "phase": 1, "lives": 2, "ending": False,
                                "sounds": info["sounds"]})
        env.action_space.seed(4)
        total = 0
        for _ in range(200):
            a = env.action_space.sample()
            self.assertIn(a, env.action_space)
            obs, reward, terminated, truncated, info = env.step(a)
            total += reward
            self.assertIsInstance(terminated, bool)
            if terminated:
                break
        self.assertEqual(total, info["score"])
        # The same seed and actions: the same observations.
        again = varleto.Env(actions="multibinary")
        obs2, _ = again.reset(seed=12)
        self.assertIsInstance(again.action_space, varleto.spaces.MultiBinary)
        for k in obs2:
            self.assertTrue(np.array_equal(obs2[k], env.reset(seed=12)[0][k]))

    def test_frames_and_render(self):
        for frames, shape in (("rgb", (600, 800, 3)), ("grey", (150, 200))):
            env = varleto.Env(seed=3, frames=frames, frame_skip=2)
            obs, _ = env.reset()
            obs, *_ = env.step(0)
            self.assertEqual(obs["frame"].shape, shape)
            self.assertEqual(obs["frame"].dtype, np.uint8)
            self.assertIn(obs, env.observation_space)
            rgb = env.render()
            self.assertEqual(rgb.shape, (600, 800, 3))
            grey = rgb.reshape(150, 4, 200, 4, 3).mean(axis=(1, 3, 4))
            if frames == "grey":
                self.assertLessEqual(np.abs(grey - obs["frame"]).max(), 0.5)
            self.assertGreater((rgb > 0).sum(), 10000)

    def test_frame_in_place_is_the_drawn_surface_and_outlives_close(self):
        view = varleto.Env(seed=3, frames="rgb", copy=False)
        copied = varleto.Env(seed=3, frames="rgb")
        for e in (view, copied):
            e.reset()
        for a in (0, 16, 0, 24):
            o1, *_ = view.step(a)
            o2, *_ = copied.step(a)
            self.assertTrue(np.array_equal(o1["frame"], o2["frame"]))
        self.assertFalse(o1["frame"].flags.writeable)
        view.close()
        del view
        self.assertTrue(np.array_equal(o1["frame"], copied.render()))

    def test_frame_skip_sums_rewards_and_truncates_at_the_limit(self):
        env = varleto.Env(seed=5, frame_skip=4, max_ticks=41, fourteen_lives=True)
        obs, info = env.reset()
        self.assertEqual(info["lives"], 14)
        steps = 0
        while True:
            obs, r, terminated, truncated, info = env.step(scripted(obs, steps))
            steps += 1
            if terminated or truncated:
                break
        self.assertTrue(truncated)
        self.assertEqual(info["tick"], 41)
        self.assertEqual(steps, 10)


class SameRunAsTheProgram(unittest.TestCase):
    def test_trace_equals_stdio_for_a_random_run_of_20000_ticks(self):
        rng = np.random.default_rng(21)
        states = np.repeat(rng.integers(0, 256, 6000), rng.integers(1, 8, 6000))[:21000]
        self.assertEqual(len(states), 21000)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "env.trace")
            env = varleto.Env(trace=path)
            env.reset(seed=777, options={"title": True})
            for s in states:
                *_, terminated, truncated, _ = env.step(int(s))
                self.assertFalse(terminated or truncated)
            env.close()
            with open(path, "rb") as f:
                got = f.read()
            self.assertTrue(got == run_stdio(777, states, d), "the traces differ")

    def test_trace_of_an_episode_equals_stdio(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "env.trace")
            env = varleto.Env(seed=8, trace=path, frame_skip=3, actions="multibinary")
            env.reset()
            rng = np.random.default_rng(2)
            states = [varleto.FIRE]
            terminated = False
            while not terminated:
                a = rng.integers(0, 2, 8)
                _, _, terminated, _, _ = env.step(a)
                bits = int(sum(int(v) << i for i, v in enumerate(a)))
                states += [bits] * 3
            states = states[:env.tick]
            env.close()
            with open(path, "rb") as f:
                self.assertTrue(f.read() == run_stdio(8, states, d))

    def test_replay_plays_on_the_desktop_and_the_server_verifies_its_score(self):
        with tempfile.TemporaryDirectory() as d:
            env = varleto.Env(seed=4040)
            obs, info = env.reset()
            terminated, t = False, 0
            while not terminated:
                obs, _, terminated, _, info = env.step(scripted(obs, t))
                t += 1
            self.assertGreater(info["score"], 0)
            path = os.path.join(d, "game.rep")
            env.save_replay(path)
            trace = subprocess.run([BINARY, "--headless", "--replay", path, "--trace", "-"],
                                   capture_output=True, check=True).stdout.splitlines()
            self.assertEqual(len(trace), info["tick"])
            # Out of play after the game: on the title, or at the ending.
            self.assertNotIn(b'"modo":2,', trace[-1])
            self.assertIn(b'"modo":2,', trace[-2])
            verdict = subprocess.run([VERIFY, path], capture_output=True, text=True)
            self.assertEqual(verdict.returncode, 0, verdict.stdout)
            score, phase, ending, ticks = map(int, verdict.stdout.split())
            self.assertEqual((score, phase, ticks), (info["score"], info["phase"], info["tick"]))


class Vector(unittest.TestCase):
    def test_batches_autoreset_and_the_same_games_as_alone(self):
        n = 5
        venv = varleto.VectorEnv(n, seed=60, threads=2, frame_skip=2)
        self.assertEqual(venv.threads, 2)
        obs, info = venv.reset()
        self.assertEqual(obs["form"].shape, (n, len(varleto.form_fields)))
        self.assertEqual(obs["effects"].shape, (n, 300, len(varleto.effect_fields)))
        self.assertIn(obs, venv.observation_space)
        alone = [varleto.Env(frame_skip=2) for _ in range(n)]
        episodes = [0] * n
        for i, e in enumerate(alone):
            e.reset(seed=60 + i)
        rng = np.random.default_rng(9)
        done = np.zeros(n, bool)
        resets = 0
        for _ in range(1200):
            actions = rng.integers(0, 256, n)
            obs, rewards, terminated, truncated, info = venv.step(actions)
            self.assertEqual(rewards.shape, (n,))
            for i, e in enumerate(alone):
                if done[i]:
                    # Autoreset: this step started the next game.
                    episodes[i] += 1
                    resets += 1
                    o, inf = e.reset(seed=60 + i + episodes[i] * n)
                    r, term = 0, False
                    self.assertTrue(info["reset"][i])
                else:
                    o, r, term, _, inf = e.step(int(actions[i]))
                self.assertEqual(rewards[i], r)
                self.assertEqual(terminated[i], term)
                self.assertEqual(info["score"][i], inf["score"])
                n_sounds = min(len(inf["sounds"]), 16)
                self.assertEqual(info["sound_count"][i], len(inf["sounds"]))
                self.assertEqual(list(info["sounds"][i][:n_sounds]), inf["sounds"][:n_sounds])
                self.assertTrue(np.array_equal(obs["form"][i], o["form"]))
            done = terminated | truncated
        self.assertGreater(resets, 0)
        # Copies by default: the arrays returned are the caller's.
        kept = obs["form"].copy()
        after, *_ = venv.step(np.zeros(n, np.uint8))
        self.assertTrue(np.array_equal(kept, obs["form"]))
        for k in after:
            self.assertFalse(np.shares_memory(after[k], obs[k]), k)
        venv.close()
        # copy=False: the pool's own arrays, rewritten by every step.
        view = varleto.VectorEnv(2, seed=1, threads=1, copy=False)
        first, _ = view.reset()
        second, *_ = view.step(np.zeros(2, np.uint8))
        for k in first:
            self.assertTrue(np.shares_memory(first[k], second[k]), k)
        view.close()


class Misuse(unittest.TestCase):
    def test_every_misuse_is_a_clear_error(self):
        d = tempfile.mkdtemp()

        def started(**kw):
            e = varleto.Env(seed=1, **kw)
            e.reset()
            return e

        def ended():
            e = varleto.Env(seed=1, max_ticks=3)
            e.reset()
            e.step(0)
            e.step(0)
            return e

        def closed():
            e = started()
            e.close()
            return e

        cases = [
            ("action out of range", lambda: started().step(256), ValueError, "action 256"),
            ("negative action", lambda: started().step(-1), ValueError, "action -1"),
            ("action of the wrong shape", lambda: started().step(np.zeros(7)), ValueError,
             "shape (7,)"),
            ("bits not 0 or 1", lambda: started().step([0, 1, 2, 0, 0, 0, 0, 0]), ValueError,
             "holds 2"),
            ("a string", lambda: started().step("U"), ValueError, "action 'U'"),
            ("a float", lambda: started().step(1.5), ValueError, "action 1.5"),
            ("step before reset", lambda: varleto.Env().step(0), RuntimeError, "reset"),
            ("step after the end", lambda: ended().step(0), RuntimeError,
             "truncated at tick 3"),
            ("frame without frames", lambda: started().render(), RuntimeError,
             "without frames"),
            ("a closed environment", lambda: closed().step(0), RuntimeError, "closed"),
            ("reset when closed", lambda: closed().reset(), RuntimeError, "closed"),
            ("bad frames", lambda: varleto.Env(frames="colour"), ValueError, "frames='colour'"),
            ("bad frame_skip", lambda: varleto.Env(frame_skip=0), ValueError, "frame_skip=0"),
            ("bad seed", lambda: varleto.Env().reset(seed=-4), ValueError, "seed -4"),
            ("unwritable replay", lambda: started().save_replay("/nonexistent/x.rep"), OSError,
             "/nonexistent/x.rep"),
            ("unwritable trace", lambda: varleto.Env(trace=os.path.join(d, "no", "t")).reset(),
             OSError, "cannot write the trace"),
            ("vector actions of the wrong length", lambda: _stepped(3, np.zeros(4, np.int64)),
             ValueError, "give 3 integers"),
            ("vector action out of range", lambda: _stepped(2, np.array([3, 999])), ValueError,
             "action 999 of environment 1"),
            ("vector step before reset",
             lambda: varleto.VectorEnv(2, seed=1, threads=1).step(np.zeros(2, np.uint8)),
             RuntimeError, "reset"),
        ]
        for what, call, kind, says in cases:
            with self.subTest(what):
                with self.assertRaises(kind) as caught:
                    call()
                self.assertIn(says, str(caught.exception))


def _stepped(n, actions):
    v = varleto.VectorEnv(n, seed=1, threads=1)
    v.reset()
    v.step(actions)


if __name__ == "__main__":
    unittest.main()
