"""Varleto for programs that play: environments with Gymnasium's interface.

    import varleto
    env = varleto.Env(seed=1)
    obs, info = env.reset()
    obs, reward, terminated, truncated, info = env.step(varleto.FIRE | varleto.UP)

An action is the input states of one tick: an integer 0 to 255 (bits 0 to 7
= up, down, left, right, buttons 1 to 4) or 8 values of 0 or 1 in that
order. An episode is one game: reset starts it (button 1 on the title),
``terminated`` when the game leaves play (game over, or the ending reached),
``truncated`` at the tick limit. The reward is the points gained in the step.

Observations (dtypes fixed):
    form     float64[len(form_fields)]   the game's fields, in the trace's order
    effects  float64[300, len(effect_fields)]  the effect pool by slot (0 when free)
    in_use   bool[300]                   the slots in use
    frame    uint8[600, 800, 3] (frames="rgb") or uint8[150, 200] (frames="grey",
             each the mean of a 4 x 4 block's 48 channel values)

Every observation is a fresh array the caller may keep; with
Env(frames="rgb", copy=False) the RGB frame is instead a read-only view of the
drawn surface itself (no copy), rewritten by the next step or reset.
"""
import numpy as np

from . import spaces
from ._core import CoreEnv, CorePool, default_max_ticks, effect_fields, effect_slots, form_fields

__all__ = ["Env", "VectorEnv", "spaces", "form_fields", "effect_fields",
           "UP", "DOWN", "LEFT", "RIGHT", "FIRE", "BUTTON2", "BUTTON3", "BUTTON4"]

form_fields = tuple(form_fields)
effect_fields = tuple(effect_fields)

UP, DOWN, LEFT, RIGHT = 1, 2, 4, 8
FIRE, BUTTON2, BUTTON3, BUTTON4 = 16, 32, 64, 128
BUTTON1 = FIRE


def _observation_space(frames):
    inf = np.inf
    parts = {
        "form": spaces.Box(-inf, inf, (len(form_fields),), np.float64),
        "effects": spaces.Box(-inf, inf, (effect_slots, len(effect_fields)), np.float64),
        "in_use": spaces.Box(0, 1, (effect_slots,), np.bool_),
    }
    if frames == "rgb":
        parts["frame"] = spaces.Box(0, 255, (600, 800, 3), np.uint8)
    elif frames in ("grey", "gray"):
        parts["frame"] = spaces.Box(0, 255, (150, 200), np.uint8)
    return spaces.Dict(parts)


def _action_space(actions):
    if actions == "discrete":
        return spaces.Discrete(256)
    if actions == "multibinary":
        return spaces.MultiBinary(8)
    raise ValueError(f"actions={actions!r}: give \"discrete\" (0 to 255) or \"multibinary\" (8 bits)")


def _random_seed():
    return int(np.random.default_rng().integers(2**32))


class Env:
    """One game of Varleto, the same run as ``varleto --stdio``.

    Env(seed=None, frames=None | "rgb" | "grey", fourteen_lives=False,
        frame_skip=1, max_ticks=216000, trace=None, actions="discrete", copy=True)

    actions: "discrete" (action_space Discrete(256)) or "multibinary"
    (MultiBinary(8)); step takes either form. frame_skip repeats each action
    for that many ticks and sums the rewards; copy=False: the RGB frame is a
    view of the surface (see the module's help);
    trace=PATH writes the run's trace lines as ``varleto --trace`` does (the
    file starts again at each reset). ``reset(options={"title": True})``
    leaves the run on the title instead: the steps are then the run's ticks
    from tick 1, as a replay gives them, the episode is the whole run and
    only the tick limit ends it.
    """

    metadata = {"render_modes": ["rgb_array"], "render_fps": 60}
    render_mode = "rgb_array"
    form_fields = form_fields
    effect_fields = effect_fields

    def __init__(self, seed=None, frames=None, fourteen_lives=False, frame_skip=1,
                 max_ticks=default_max_ticks, trace=None, actions="discrete", copy=True):
        if frames is not None and frames not in ("rgb", "grey", "gray"):
            raise ValueError(f"frames={frames!r}: give None, \"rgb\" or \"grey\"")
        self.action_space = _action_space(actions)
        self.observation_space = _observation_space(frames)
        self.frames = frames
        self.frame_skip = int(frame_skip)
        self.max_ticks = int(max_ticks)
        self._core = CoreEnv(frames, bool(fourteen_lives), int(frame_skip), int(max_ticks),
                             None if trace is None else str(trace), bool(copy))
        self._seed = None if seed is None else _check_seed(seed)
        self._rng = np.random.default_rng(seed)
        self.step = self._core.step

    def step(self, action):  # replaced by the module's own in __init__ (no extra call)
        return self._core.step(action)

    def reset(self, seed=None, options=None):
        if self._core.closed:
            raise RuntimeError("the environment is closed: make a new one")
        if seed is not None:
            run_seed = _check_seed(seed)
            self._rng = np.random.default_rng(seed)
        elif self._seed is not None:
            run_seed = self._seed
        else:
            run_seed = int(self._rng.integers(2**32))
        self._seed = None
        title = bool((options or {}).get("title", False))
        return self._core.reset(run_seed, title)

    def render(self):
        """The frame after the last tick, RGB uint8[600, 800, 3]."""
        return self._core.render()

    def save_replay(self, path):
        """The game so far as ``varleto --record`` writes it, with its check lines."""
        self._core.save_replay(str(path))

    @property
    def seed(self):
        """The seed of the current run."""
        return self._core.seed

    @property
    def tick(self):
        return self._core.tick

    @property
    def unwrapped(self):
        return self

    def close(self):
        self._core.close()

    @property
    def closed(self):
        return self._core.closed

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _check_seed(seed):
    s = int(seed)
    if s != seed or not 0 <= s < 2**32:
        raise ValueError(f"seed {seed!r}: give an integer 0 to 4294967295")
    return s


def _batched(space, n):
    if isinstance(space, spaces.Discrete):
        return spaces.MultiDiscrete([space.n] * n)
    if isinstance(space, spaces.MultiBinary):
        return spaces.MultiBinary((n,) + space.shape)
    if isinstance(space, spaces.Dict):
        return spaces.Dict({k: _batched(s, n) for k, s in space.items()})
    return spaces.Box(space.low.min(), space.high.max(), (n,) + space.shape, space.dtype)


class VectorEnv:
    """n games stepped together on a fixed set of threads, with the GIL released.

    VectorEnv(n, seed=None, threads=None, frames=None, fourteen_lives=False,
              frame_skip=1, max_ticks=216000, actions="discrete", copy=True)

    Game i's episodes have the seeds seed + i, seed + i + n, seed + i + 2n, ...
    Gymnasium's vector conventions: batched arrays, and autoreset: the step
    after one that terminated or truncated a game resets that game instead
    (reward 0, neither flag) and gives its first observation. With copy=False
    the observation arrays are the pool's own, rewritten by the next step.
    threads: how many threads step the games (default one a core, at most n).
    info holds arrays of n: tick, score, phase, lives, ending, reset (this
    step reset the game), sound_count and sounds (n, 16): the first waves
    of the step, 255 after the last; each key with Gymnasium's "_key" mask.
    """

    metadata = {"autoreset_mode": "NextStep", "render_modes": []}

    def __init__(self, n, seed=None, threads=None, frames=None, fourteen_lives=False,
                 frame_skip=1, max_ticks=default_max_ticks, actions="discrete", copy=True):
        n = int(n)
        if n < 1:
            raise ValueError(f"n={n}: give 1 or more environments")
        if threads is not None and int(threads) < 1:
            raise ValueError(f"threads={threads}: give 1 or more, or None for one a core")
        self.num_envs = n
        self.single_action_space = _action_space(actions)
        self.single_observation_space = _observation_space(frames)
        self.action_space = _batched(self.single_action_space, n)
        self.observation_space = _batched(self.single_observation_space, n)
        self.copy = bool(copy)
        self._seed = _random_seed() if seed is None else _check_seed(seed)
        # copy: the pool writes each step's observations into new arrays.
        self._core = CorePool(n, self._seed, 0 if threads is None else int(threads), frames,
                              bool(fourteen_lives), int(frame_skip), int(max_ticks), self.copy)
        self._started = False
        self._everyone = np.ones(n, dtype=bool)

    @property
    def threads(self):
        return self._core.threads

    def _obs(self):
        return self._core.arrays()

    def reset(self, seed=None, options=None):
        if options:
            raise ValueError(f"options={options!r}: a vector environment takes none")
        (info,) = self._core.reset(None if seed is None else _check_seed(seed))
        self._started = True
        return self._obs(), info

    def step(self, actions):
        if not self._started:
            raise RuntimeError("step before reset: reset the vector environment first")
        rewards, terminated, truncated, info = self._core.step(actions)
        for k in list(info):
            info["_" + k] = self._everyone
        return self._obs(), rewards, terminated, truncated, info

    def save_replay(self, index, path):
        """Game index so far (or its last finished one, before its autoreset)."""
        self._core.save_replay(int(index), str(path))

    def close(self):
        self._core.close()

    @property
    def closed(self):
        return self._core.closed

    @property
    def unwrapped(self):
        return self

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
