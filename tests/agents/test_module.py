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
            env = varleto.Env(seed=3, frames=frames, frame_skip=2, render_mode="rgb_array")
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
        copied = varleto.Env(seed=3, frames="rgb", render_mode="rgb_array")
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
            env = varleto.Env(trace=path, full_action_space=True)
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
            env = varleto.Env(seed=8, trace=path, frame_skip=3, actions="multibinary",
                              full_action_space=True)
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
        venv = varleto.VectorEnv(n, seed=60, threads=2, frame_skip=2, full_action_space=True)
        self.assertEqual(venv.threads, 2)
        obs, info = venv.reset()
        self.assertEqual(obs["form"].shape, (n, len(varleto.form_fields)))
        self.assertEqual(obs["effects"].shape, (n, 300, len(varleto.effect_fields)))
        self.assertIn(obs, venv.observation_space)
        alone = [varleto.Env(frame_skip=2, full_action_space=True) for _ in range(n)]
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


def area_mean(picture, height, width):
    """The mean over the area each output pixel covers, in floating point."""
    h, w = picture.shape[:2]
    rows = np.zeros((height, h))
    cols = np.zeros((w, width))
    for y in range(h):
        for j in range(height):
            rows[j, y] = max(0, min((y + 1) * height, (j + 1) * h) - max(y * height, j * h))
    for x in range(w):
        for j in range(width):
            cols[x, j] = max(0, min((x + 1) * width, (j + 1) * w) - max(x * width, j * w))
    pic = picture.astype(np.float64).reshape(h, w, -1)
    out = np.einsum("jy,yxc->jxc", rows, pic)
    out = np.einsum("jxc,xk->jkc", out, cols) / (h * w)
    return out if picture.ndim == 3 else out[..., 0]


class Frames(unittest.TestCase):
    def test_sizes_layouts_stacks_and_the_maximum_of_two_ticks(self):
        rng = np.random.default_rng(5)
        actions = [int(a) | (varleto.FIRE if i % 2 else 0) for i, a in
                   enumerate(rng.integers(0, 16, 60))]
        # Every tick drawn: the truth each learner's frame is checked against.
        truth = varleto.Env(seed=9, frames="rgb", render_mode="rgb_array")
        truth.reset()
        ticks = [truth.render()]
        for a in actions:
            for _ in range(2):
                truth.step(a)
                ticks.append(truth.render())
        cases = [
            ("grey 84 x 84", dict(frames="grey", frame_size=(84, 84)), (84, 84)),
            ("RGB 84 x 84", dict(frames="rgb", frame_size=(84, 84)), (84, 84, 3)),
            ("RGB 105 x 80, channels first", dict(frames="rgb", frame_size=(105, 80),
                                                   channel_axis="first"), (3, 105, 80)),
            ("grey with an axis", dict(frames="grey", frame_size=(60, 90), channel_axis="last"),
             (60, 90, 1)),
            ("grey stacked by 4, maxed", dict(frames="grey", frame_size=(84, 84), frame_stack=4,
                                              frame_max=True), (4, 84, 84)),
        ]
        for what, kw, shape in cases:
            with self.subTest(what):
                env = varleto.Env(seed=9, frame_skip=2, **kw)
                obs, _ = env.reset()
                self.assertEqual(obs["frame"].shape, shape)
                frames = [obs["frame"]]
                for a in actions:
                    obs, *_ = env.step(a)
                    frames.append(obs["frame"])
                self.assertIn(obs, env.observation_space)
                for step in (0, 1, 30, len(actions)):
                    got = frames[step]
                    tick = 2 * step
                    for back in range(kw.get("frame_stack", 1)):
                        s = max(step - back, 0)
                        picture = ticks[2 * s]
                        if kw.get("frame_max") and s > 0:
                            picture = np.maximum(picture, ticks[2 * s - 1])
                        if kw["frames"] == "grey":
                            picture = picture.astype(np.float64).mean(axis=2)
                        want = area_mean(picture, *kw["frame_size"])
                        frame = got[-1 - back] if "frame_stack" in kw else got
                        if kw.get("channel_axis") == "first":
                            frame = np.moveaxis(frame, 0, -1)
                        frame = frame.reshape(want.shape)
                        self.assertLessEqual(np.abs(frame - want).max(), 0.5 + 1e-9,
                                             f"step {step}, {back} back (tick {tick})")


class Protocol(unittest.TestCase):
    def test_sticky_actions_replay_as_played(self):
        with tempfile.TemporaryDirectory() as d:
            rng = np.random.default_rng(3)
            traces = []
            for p in (0.0, 0.3):
                path = os.path.join(d, f"sticky{p}.trace")
                env = varleto.Env(seed=31, repeat_action_probability=p, trace=path,
                                  fourteen_lives=True)
                env.reset()
                for a in rng.integers(0, 32, 1500) if p == 0 else actions:
                    env.step(int(a))
                actions = rng.integers(0, 32, 1500) if p == 0 else actions
                replay = os.path.join(d, "sticky.rep")
                env.save_replay(replay)
                env.close()
                with open(path, "rb") as f:
                    traces.append(f.read())
                played = subprocess.run([BINARY, "--headless", "--replay", replay, "--trace", "-"],
                                        capture_output=True, check=True).stdout
                self.assertTrue(played == traces[-1], f"the replay of p={p} plays another game")
            # The same seed: the sticky draws are the environment's own, again.
            env = varleto.Env(seed=31, repeat_action_probability=0.3, trace=path,
                              fourteen_lives=True)
            env.reset()
            for a in actions:
                env.step(int(a))
            env.close()
            with open(path, "rb") as f:
                self.assertTrue(f.read() == traces[1])

    def test_step_limit_life_lost_and_lives_in_info(self):
        env = varleto.Env(seed=5, frame_skip=3, max_episode_steps=7)
        env.reset()
        for k in range(7):
            *_, terminated, truncated, info = env.step(0)
        self.assertEqual((terminated, truncated, info["tick"]), (False, True, 22))
        env = varleto.Env(seed=5, end_on_life_lost=True, fourteen_lives=True)
        _, info = env.reset()
        lives, steps = info["lives"], 0
        while True:
            *_, terminated, truncated, info = env.step(0)
            steps += 1
            if terminated or truncated:
                break
        self.assertTrue(terminated)
        self.assertEqual(info["lives"], lives - 1)
        # The next episode is a new game.
        _, info = env.reset()
        self.assertEqual(info["lives"], lives)

    def test_step_and_reset_are_methods_a_subclass_overrides(self):
        class Doubled(varleto.Env):
            def step(self, action):
                obs, reward, terminated, truncated, info = super().step(action)
                return obs, 2 * reward, terminated, truncated, info

            def reset(self, *, seed=None, options=None):
                obs, info = super().reset(seed=seed, options=options)
                info["wrapped"] = True
                return obs, info

        env, plain = Doubled(seed=4), varleto.Env(seed=4)
        self.assertTrue(env.reset()[1]["wrapped"])
        plain.reset()
        for t in range(300):
            a = varleto.FIRE if t % 2 else varleto.RIGHT
            self.assertEqual(env.step(a)[1], 2 * plain.step(a)[1])

    def test_minimal_and_full_action_sets(self):
        self.assertEqual(varleto.Env().action_space.n, 32)
        self.assertEqual(varleto.Env(full_action_space=True).action_space.n, 256)
        self.assertEqual(varleto.Env(actions="multibinary").action_space.shape, (5,))
        env = varleto.Env(seed=2, actions="multibinary")
        env.reset()
        env.step(np.array([1, 0, 0, 1, 1.0]))  # whole floats as their integers
        env.step([True, False, False, False, True])


class VectorProtocol(unittest.TestCase):
    def test_infos_are_new_arrays_with_masks_and_resets_take_seeds_and_masks(self):
        v = varleto.VectorEnv(3, seed=1, threads=2)
        obs, info = v.reset(seed=[10, 20, 30])
        alone = varleto.Env()
        for i, s in enumerate((10, 20, 30)):
            o, _ = alone.reset(seed=s)
            self.assertTrue(np.array_equal(obs["form"][i], o["form"]))
        self.assertTrue(info["_tick"].all())
        info["_score"][0] = False
        info["tick"][0] = 99
        obs, _, _, _, info2 = v.step(np.zeros(3, np.int64))
        self.assertTrue(info2["_score"].all())
        self.assertFalse(np.shares_memory(info2["_score"], info2["_tick"]))
        obs, info = v.reset(options={"reset_mask": np.array([False, True, False])})
        self.assertEqual(list(info["_tick"]), [False, True, False])
        self.assertEqual(list(info["tick"]), [2, 1, 2])
        v.close()

    def test_the_pools_threads_make_the_frames_an_environment_makes_alone(self):
        kw = dict(frames="grey", frame_size=(84, 84), frame_stack=4, frame_max=True,
                  frame_skip=4, repeat_action_probability=0.25, observation="frame")
        v = varleto.VectorEnv(4, seed=70, threads=2, **kw)
        alone = [varleto.Env(**kw) for _ in range(4)]
        obs, _ = v.reset()
        for i, e in enumerate(alone):
            self.assertTrue(np.array_equal(obs[i], e.reset(seed=70 + i)[0]))
        rng = np.random.default_rng(1)
        for _ in range(60):
            actions = rng.integers(0, 32, 4)
            obs, *_ = v.step(actions)
            for i, e in enumerate(alone):
                self.assertTrue(np.array_equal(obs[i], e.step(int(actions[i]))[0]), i)
        self.assertEqual(obs.shape, (4, 4, 84, 84))

    def test_same_step_autoreset_gives_the_end_in_final_obs(self):
        v = varleto.VectorEnv(2, seed=4, threads=1, max_episode_steps=5,
                              autoreset_mode="same_step")
        v.reset()
        for k in range(5):
            obs, _, terminated, truncated, info = v.step(np.zeros(2, np.int64))
        self.assertTrue(truncated.all())
        self.assertEqual(list(info["tick"]), [1, 1])
        self.assertEqual(list(info["final_info"]["tick"]), [6, 6])
        self.assertEqual(info["final_obs"][0]["form"].shape, obs["form"][0].shape)
        self.assertTrue(info["_final_obs"].all())
        obs, _, terminated, truncated, info = v.step(np.zeros(2, np.int64))
        self.assertFalse(truncated.any())
        self.assertNotIn("final_obs", info)

    def test_calls_from_two_threads_are_refused_and_close_waits(self):
        import threading
        v = varleto.VectorEnv(64, seed=1, threads=2)
        v.reset()
        errors, stepped = [], threading.Event()

        def steps():
            try:
                for _ in range(300):
                    v.step(np.zeros(64, np.int64))
                    stepped.set()
            except RuntimeError as e:
                errors.append(str(e))

        workers = [threading.Thread(target=steps) for _ in range(2)]
        for w in workers:
            w.start()
        stepped.wait(30)
        v.close()
        for w in workers:
            w.join()
        self.assertTrue(v.closed)
        self.assertTrue(errors)
        self.assertTrue(all("busy" in e or "closed" in e for e in errors), errors)
        self.assertTrue(any("busy" in e for e in errors), errors)
        with self.assertRaises(RuntimeError):
            v.step(np.zeros(64, np.int64))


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
            ("a button of the full set", lambda: started().step(32), ValueError,
             "full_action_space=True"),
            ("negative action", lambda: started().step(-1), ValueError, "action -1"),
            ("action of the wrong shape", lambda: started().step(np.zeros(7)), ValueError,
             "shape (7,)"),
            ("bits not 0 or 1", lambda: started().step([0, 1, 2, 0, 0]), ValueError,
             "holds 2"),
            ("a string", lambda: started().step("U"), ValueError, "action 'U'"),
            ("a float", lambda: started().step(1.5), ValueError, "action 1.5"),
            ("a float in a list", lambda: started(actions="multibinary").step([0, 1.5, 0, 0, 0]),
             ValueError, "whole number"),
            ("a float in an array", lambda: _stepped(2, np.array([1.0, 2.5])), ValueError,
             "whole number"),
            ("frame_skip too large", lambda: varleto.Env(frame_skip=2**32 + 1), ValueError,
             "frame_skip=4294967297"),
            ("frame_skip not whole", lambda: varleto.Env(frame_skip=2.7), TypeError,
             "frame_skip=2.7"),
            ("num_envs not whole", lambda: varleto.VectorEnv(2.5), TypeError, "num_envs=2.5"),
            ("a float seed", lambda: varleto.Env(seed=7.0), TypeError, "seed=7.0"),
            ("a negative replay index", lambda: varleto.VectorEnv(2, seed=1).save_replay(-1, "x"),
             ValueError, "index=-1"),
            ("a frame too wide", lambda: varleto.Env(frames="grey", frame_size=(84, 801)),
             ValueError, "width"),
            ("a stack too deep", lambda: varleto.Env(frames="grey", frame_stack=65), ValueError,
             "frame_stack=65"),
            ("sticky beyond 1", lambda: varleto.Env(repeat_action_probability=1.5), ValueError,
             "repeat_action_probability=1.5"),
            ("an unknown render mode", lambda: varleto.Env(render_mode="human"), ValueError,
             "render_mode='human'"),
            ("a frame alone without frames", lambda: varleto.Env(observation="frame"), ValueError,
             "without frames"),
            ("an unknown reset option", lambda: varleto.Env().reset(options={"level": 3}),
             ValueError, "level"),
            ("step before reset", lambda: varleto.Env().step(0), RuntimeError, "reset"),
            ("step after the end", lambda: ended().step(0), RuntimeError,
             "truncated at tick 3"),
            ("a closed environment", lambda: closed().step(0), RuntimeError, "closed"),
            ("reset when closed", lambda: closed().reset(), RuntimeError, "closed"),
            ("bad frames", lambda: varleto.Env(frames="colour"), ValueError, "frames='colour'"),
            ("bad frame_skip", lambda: varleto.Env(frame_skip=0), ValueError, "frame_skip=0"),
            ("bad seed", lambda: varleto.Env().reset(seed=-4), ValueError, "seed=-4"),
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
