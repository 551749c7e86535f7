"""The module inside Gymnasium itself (pinned, in a virtual environment of
the test's own, made by run_gymnasium.sh): the classes are Gymnasium's,
check_env passes without a warning, the registered id makes and plays, and
Gymnasium's own wrappers run on both kinds of environment.
"""
import unittest
import warnings

import gymnasium as gym
import numpy as np
from gymnasium.utils.env_checker import check_env

import varleto


def no_warnings(test, fn):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        fn()
    test.assertEqual([str(w.message) for w in caught], [])


class Gymnasium(unittest.TestCase):
    def test_classes_and_spaces_are_gymnasiums(self):
        self.assertIsInstance(varleto.Env(), gym.Env)
        self.assertIsInstance(varleto.VectorEnv(2, seed=1), gym.vector.VectorEnv)
        self.assertIsInstance(varleto.Env().observation_space, gym.spaces.Dict)
        self.assertEqual(varleto.VectorEnv.metadata["autoreset_mode"],
                         gym.vector.AutoresetMode.NEXT_STEP)

    def test_check_env_passes_without_a_warning(self):
        for kw in ({}, {"frames": "rgb"},
                   {"frames": "grey", "frame_size": (84, 84), "frame_stack": 4, "frame_max": True,
                    "frame_skip": 4},
                   {"frames": "grey", "observation": "frame", "channel_axis": "last"},
                   {"repeat_action_probability": 0.25, "full_action_space": True}):
            with self.subTest(kw):
                env = gym.make("Varleto-v1", **kw)
                no_warnings(self, lambda: check_env(env.unwrapped))
                env.close()

    def test_the_registered_id_plays_with_its_options(self):
        env = gym.make("varleto:Varleto-v1", max_episode_steps=50, render_mode="rgb_array",
                       frames="grey", frame_size=(84, 84))
        obs, info = env.reset(seed=3)
        self.assertEqual(obs["frame"].shape, (84, 84))
        total, steps = 0, 0
        while True:
            obs, reward, terminated, truncated, info = env.step(env.action_space.sample())
            total += reward
            steps += 1
            if terminated or truncated:
                break
        self.assertEqual(steps, 50)
        self.assertTrue(truncated)
        self.assertEqual(env.render().shape, (600, 800, 3))
        # np_random follows reset(seed=).
        env.reset(seed=8)
        a = env.unwrapped.np_random.integers(1000)
        env.reset(seed=8)
        self.assertEqual(env.unwrapped.np_random.integers(1000), a)
        venv = gym.make_vec("Varleto-v1", num_envs=3, max_episode_steps=20)
        self.assertIsInstance(venv, varleto.VectorEnv)
        venv.reset(seed=1)
        for _ in range(25):
            _, _, _, truncated, info = venv.step(venv.action_space.sample())
        self.assertTrue(info["_tick"].all())

    def test_gymnasiums_wrappers_run(self):
        w = gym.wrappers
        frame = dict(frames="rgb", frame_size=(84, 84), observation="frame", frame_skip=4)
        cases = [
            ("RecordEpisodeStatistics", lambda: w.RecordEpisodeStatistics(
                varleto.Env(seed=1, max_episode_steps=30))),
            ("TimeLimit", lambda: w.TimeLimit(varleto.Env(seed=1), 30)),
            ("FrameStackObservation", lambda: w.FrameStackObservation(
                varleto.Env(seed=1, max_episode_steps=30, **frame), 4)),
            ("GrayscaleObservation", lambda: w.GrayscaleObservation(
                varleto.Env(seed=1, max_episode_steps=30, **frame))),
            ("TransformReward", lambda: w.TransformReward(
                varleto.Env(seed=1, max_episode_steps=30), lambda r: np.sign(r))),
        ]
        for what, make in cases:
            with self.subTest(what):
                env = make()
                obs, _ = env.reset(seed=2)
                done, info = False, {}
                while not done:
                    obs, reward, terminated, truncated, info = env.step(env.action_space.sample())
                    self.assertIn(obs, env.observation_space)
                    done = terminated or truncated
                if what == "RecordEpisodeStatistics":
                    self.assertEqual(info["episode"]["l"], 30)
                if what == "TransformReward":
                    self.assertIn(reward, (-1, 0, 1))
                env.close()

    def test_gymnasiums_vector_wrappers_run(self):
        v = gym.wrappers.vector
        frame = dict(frames="rgb", frame_size=(84, 84), observation="frame")
        cases = [
            ("RecordEpisodeStatistics", lambda: v.RecordEpisodeStatistics(
                varleto.VectorEnv(3, seed=1, max_episode_steps=10))),
            ("GrayscaleObservation", lambda: v.GrayscaleObservation(
                varleto.VectorEnv(3, seed=1, max_episode_steps=10, **frame))),
            ("TransformReward", lambda: v.TransformReward(
                varleto.VectorEnv(3, seed=1, max_episode_steps=10), lambda r: r * 2)),
        ]
        for what, make in cases:
            with self.subTest(what):
                env = make()
                env.reset(seed=2)
                lengths = []
                for _ in range(12):
                    obs, reward, terminated, truncated, info = env.step(
                        env.action_space.sample())
                    self.assertIn(obs, env.observation_space)
                    if "episode" in info:
                        lengths += info["episode"]["l"][info["_episode"]].tolist()
                if what == "RecordEpisodeStatistics":
                    self.assertEqual(lengths, [10] * 3)
                env.close()


if __name__ == "__main__":
    unittest.main()
