"""Varleto for programs that play: environments with Gymnasium's interface.

    import varleto
    env = varleto.Env(seed=1)
    obs, info = env.reset()
    obs, reward, terminated, truncated, info = env.step(varleto.FIRE | varleto.UP)

With Gymnasium 1.x installed, ``varleto.Env`` is a ``gymnasium.Env`` and
``varleto.VectorEnv`` a ``gymnasium.vector.VectorEnv`` with Gymnasium's own
spaces, registered as ``Varleto-v1`` (``gymnasium.make("Varleto-v1")``,
``gymnasium.make_vec("Varleto-v1", num_envs=8)``, or
``gymnasium.make("varleto:Varleto-v1")`` without importing varleto first).
Without it the module works alone with small spaces of the same names.

An action is the input states of one tick: an integer (bits 0 to 7 = up,
down, left, right, buttons 1 to 4) or the bits as values of 0 or 1 in that
order. Buttons 2 to 4 do nothing in play: the action space is the 32
combinations of the first five (Discrete(32)), all 256 with
``full_action_space=True``. An episode is one game: reset starts it
(button 1 on the title), ``terminated`` when the game leaves play (game
over, or the ending reached; or a life lost, with ``end_on_life_lost``),
``truncated`` at the tick limit or after ``max_episode_steps`` steps. The
reward is the points gained in the step; ``info`` holds the tick, score,
phase, lives, whether the ending was reached and the waves started.

Observations (dtypes fixed), a dict, or the frame alone with
``observation="frame"``:
    form     float64[len(form_fields)]   the game's fields, in the trace's order
    effects  float64[300, len(effect_fields)]  the effect pool by slot (0 when free)
    in_use   bool[300]                   the slots in use
    frame    uint8, frames="rgb" or "grey": [height, width, 3] or [height, width]
             (800 x 600 and 200 x 150 unless frame_size=(height, width) asks),
             each pixel the mean over the area of the drawing it covers;
             channel_axis="first" for [3, h, w] (grey: [1, h, w]), "last" for
             a grey [h, w, 1]; frame_stack=k: the last k frames, [k, ...],
             oldest first; frame_max=True: each frame the maximum of the last
             two ticks drawn. All of it is computed where the game runs, in C++.

Every observation is a fresh array the caller may keep; with
Env(frames="rgb", copy=False) the RGB frame is instead a read-only view of the
drawn surface itself (no copy), rewritten by the next step or reset.
"""
import numbers

import numpy as np

from ._core import (CoreEnv, CorePool, default_max_ticks, effect_bounds, effect_fields,
                    effect_slots, form_bounds, form_fields)

try:
    import gymnasium as _gym

    if int(_gym.__version__.split(".")[0]) < 1:
        _gym = None
except ImportError:
    _gym = None

if _gym is not None:
    from gymnasium import spaces
    from gymnasium.utils import seeding as _seeding
    from gymnasium.vector import AutoresetMode

    _EnvBase, _VectorBase = _gym.Env, _gym.vector.VectorEnv
else:
    from . import spaces

    AutoresetMode = None
    _seeding = None
    _EnvBase = _VectorBase = object

__all__ = ["Env", "VectorEnv", "spaces", "form_fields", "effect_fields", "AutoresetMode",
           "UP", "DOWN", "LEFT", "RIGHT", "FIRE", "BUTTON2", "BUTTON3", "BUTTON4"]

form_fields = tuple(form_fields)
effect_fields = tuple(effect_fields)

UP, DOWN, LEFT, RIGHT = 1, 2, 4, 8
FIRE, BUTTON2, BUTTON3, BUTTON4 = 16, 32, 64, 128
BUTTON1 = FIRE

_FRAMES = {None: 0, "rgb": 1, "grey": 2, "gray": 2}


# ---------------------------------------------------------------- arguments

def _integer(name, value, low, high):
    """value as an int within [low, high]; TypeError or ValueError naming it."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name}={value!r}: give an integer {low} to {high}")
    v = int(value)
    if not low <= v <= high:
        raise ValueError(f"{name}={value!r}: give an integer {low} to {high}")
    return v


def _flag(name, value):
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name}={value!r}: give True or False")
    return bool(value)


def _choice(name, value, choices):
    if value not in choices:
        raise ValueError(f"{name}={value!r}: give " + ", ".join(map(repr, choices)))
    return value


def _seed(value, name="seed"):
    return _integer(name, value, 0, 2**32 - 1)


class _Options:
    """The options an environment and a vector of them share, checked once."""

    def __init__(self, frames, frame_size, channel_axis, frame_stack, frame_max, fourteen_lives,
                 frame_skip, max_ticks, max_episode_steps, repeat_action_probability,
                 full_action_space, end_on_life_lost, actions, observation):
        self.frames = _choice("frames", frames, tuple(_FRAMES))
        self.channel_axis = _choice("channel_axis", channel_axis, (None, "last", "first"))
        self.frame_stack = _integer("frame_stack", frame_stack, 1, 64)
        if frame_size is None:
            height, width = (150, 200) if frames in ("grey", "gray") else (600, 800)
        else:
            if not isinstance(frame_size, (tuple, list)) or len(frame_size) != 2:
                raise TypeError(f"frame_size={frame_size!r}: give (height, width)")
            height = _integer("frame_size's height", frame_size[0], 1, 600)
            width = _integer("frame_size's width", frame_size[1], 1, 800)
        self.frame_size = (height, width)
        self.frame_max = _flag("frame_max", frame_max)
        self.frame_skip = _integer("frame_skip", frame_skip, 1, 2**32 - 1)
        self.max_ticks = _integer("max_ticks", max_ticks, 1, 2**64 - 1)
        self.max_episode_steps = (0 if max_episode_steps is None else
                                  _integer("max_episode_steps", max_episode_steps, 1, 2**64 - 1))
        p = repeat_action_probability
        if isinstance(p, (bool, np.bool_)) or not isinstance(p, numbers.Real):
            raise TypeError(f"repeat_action_probability={p!r}: give a number 0 to 1")
        if not 0 <= float(p) <= 1:
            raise ValueError(f"repeat_action_probability={p!r}: give a number 0 to 1")
        self.repeat_action_probability = float(p)
        self.full_action_space = _flag("full_action_space", full_action_space)
        self.actions = _choice("actions", actions, ("discrete", "multibinary"))
        self.observation = _choice("observation", observation, ("dict", "frame"))
        if observation == "frame" and frames is None:
            raise ValueError("observation='frame' without frames: give frames=\"rgb\" or \"grey\"")
        self.core = {
            "frames": _FRAMES[frames],
            "fourteen_lives": _flag("fourteen_lives", fourteen_lives),
            "frame_skip": self.frame_skip,
            "max_ticks": self.max_ticks,
            "frame_width": 0 if frame_size is None else width,
            "frame_height": 0 if frame_size is None else height,
            "channels_first": self.channel_axis == "first",
            "frame_stack": self.frame_stack,
            "frame_max": self.frame_max,
            "repeat_action_probability": self.repeat_action_probability,
            "max_episode_steps": self.max_episode_steps,
            "end_on_life_lost": _flag("end_on_life_lost", end_on_life_lost),
        }
        self.action_count = 256 if self.full_action_space else 32
        self.action_bits = 8 if self.full_action_space else 5

    @property
    def frame_shape(self):
        if self.frames is None:
            return None
        h, w = self.frame_size
        if self.frames == "rgb":
            shape = (3, h, w) if self.channel_axis == "first" else (h, w, 3)
        else:
            shape = {None: (h, w), "last": (h, w, 1), "first": (1, h, w)}[self.channel_axis]
        return (self.frame_stack,) + shape if self.frame_stack > 1 else shape

    def core_args(self):
        return dict(options=self.core, frame_shape=self.frame_shape, actions=self.action_count,
                    bits=self.action_bits, frame_only=self.observation == "frame")


# ------------------------------------------------------------------- spaces

if _gym is not None:
    class _Box(spaces.Box):
        """Gymnasium's Box whose bounds, given as scalars, stay scalars
        broadcast to the shape: an RGB frame's bounds cost nothing instead of
        four arrays of its size."""

        def __init__(self, low, high, shape, dtype, seed=None):
            if isinstance(low, np.ndarray) or isinstance(high, np.ndarray):
                super().__init__(low, high, shape, dtype, seed)
                return
            # Checked as a Box of one element a dimension, then broadcast:
            # Gymnasium's own checks would pass over every element.
            super().__init__(low, high, (1,) * len(shape), dtype, seed)
            self._shape = tuple(int(d) for d in shape)
            for name in ("low", "high", "bounded_below", "bounded_above"):
                setattr(self, name, np.broadcast_to(getattr(self, name), self._shape))

        def _cast_low(self, low, dtype_min):
            if isinstance(low, np.ndarray):
                return super()._cast_low(low, dtype_min)
            return (np.broadcast_to(np.asarray(low, self.dtype), self.shape),
                    np.broadcast_to(np.bool_(low > -np.inf), self.shape))

        def _cast_high(self, high, dtype_max):
            if isinstance(high, np.ndarray):
                return super()._cast_high(high, dtype_max)
            return (np.broadcast_to(np.asarray(high, self.dtype), self.shape),
                    np.broadcast_to(np.bool_(high < np.inf), self.shape))
else:
    _Box = spaces.Box


_FORM_LOW, _FORM_HIGH = (np.array([b[k] for b in form_bounds], np.float64) for k in (0, 1))
_EFFECT_LOW, _EFFECT_HIGH = (np.array([b[k] for b in effect_bounds], np.float64) for k in (0, 1))


def _field_box(low, high, shape):
    return _Box(np.broadcast_to(low, shape).copy(), np.broadcast_to(high, shape).copy(),
                shape, np.float64)


def _observation_space(o, n=None):
    """One environment's observation space, or n of them batched."""
    batch = () if n is None else (n,)
    frame = None
    if o.frames is not None:
        frame = _Box(0, 255, batch + o.frame_shape, np.uint8)
    if o.observation == "frame":
        return frame
    parts = {
        "form": _field_box(_FORM_LOW, _FORM_HIGH, batch + (len(form_fields),)),
        "effects": _field_box(_EFFECT_LOW, _EFFECT_HIGH,
                              batch + (effect_slots, len(effect_fields))),
        "in_use": _Box(0, 1, batch + (effect_slots,), np.bool_),
    }
    if frame is not None:
        parts["frame"] = frame
    return spaces.Dict(parts)


def _action_space(o, n=None):
    if o.actions == "discrete":
        if n is None:
            return spaces.Discrete(o.action_count)
        return spaces.MultiDiscrete(np.full(n, o.action_count))
    return spaces.MultiBinary(o.action_bits if n is None else (n, o.action_bits))


def _room_for_files(n):
    """Each game keeps its replay in an open file: the process's limit of
    open files is raised (up to its hard limit) when n games need more."""
    try:
        import resource
    except ImportError:
        return
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = n + 256
    if soft != resource.RLIM_INFINITY and soft < want:
        new = want if hard == resource.RLIM_INFINITY else min(want, hard)
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (new, hard))
        except (ValueError, OSError):
            pass


def _rng(seed=None):
    if _seeding is not None:
        return _seeding.np_random(seed)[0]
    return np.random.default_rng(seed)


# -------------------------------------------------------------- environments

class _Lifetime:
    """What both kinds of environment do the same way: close (again is
    fine), closed, and ``with``."""

    def close(self):
        self._core.close()

    @property
    def closed(self):
        return self._core.closed

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


class Env(_Lifetime, _EnvBase):
    """One game of Varleto, the same run as ``varleto --stdio``.

    Env(seed=None, frames=None | "rgb" | "grey", render_mode=None | "rgb_array",
        frame_size=None, channel_axis=None, frame_stack=1, frame_max=False,
        fourteen_lives=False, frame_skip=1, max_ticks=216000,
        max_episode_steps=None, repeat_action_probability=0.0,
        full_action_space=False, end_on_life_lost=False, trace=None,
        actions="discrete", observation="dict", copy=True)

    seed: the game's seed at the first reset (later resets without one draw
    theirs from np_random, which reset(seed=) seeds). actions: "discrete"
    (Discrete(32), or 256) or "multibinary" (MultiBinary(5), or 8); step
    takes either form. frame_skip repeats each action for that many ticks
    and sums the rewards; repeat_action_probability: sticky actions, each
    tick given the states of the tick before with that probability (the
    environment's own generator, seeded by reset; the replay holds what the
    game was given, so it replays exactly). copy=False: the RGB frame is a
    view of the surface (see the module's help); trace=PATH writes the run's
    trace lines as ``varleto --trace`` does (the file starts again at each
    reset). ``reset(options={"title": True})`` leaves the run on the title
    instead: the steps are then the run's ticks from tick 1, as a replay
    gives them, the episode is the whole run and only the limits end it
    (give full_action_space=True to press buttons 2 to 4 there).
    """

    metadata = {"render_modes": ["rgb_array"], "render_fps": 60}
    form_fields = form_fields
    effect_fields = effect_fields

    def __init__(self, seed=None, frames=None, render_mode=None, frame_size=None,
                 channel_axis=None, frame_stack=1, frame_max=False, fourteen_lives=False,
                 frame_skip=1, max_ticks=default_max_ticks, max_episode_steps=None,
                 repeat_action_probability=0.0, full_action_space=False,
                 end_on_life_lost=False, trace=None, actions="discrete", observation="dict",
                 copy=True):
        o = _Options(frames, frame_size, channel_axis, frame_stack, frame_max, fourteen_lives,
                     frame_skip, max_ticks, max_episode_steps, repeat_action_probability,
                     full_action_space, end_on_life_lost, actions, observation)
        self.render_mode = _choice("render_mode", render_mode, (None, "rgb_array"))
        core = o.core_args()
        if frames is None and render_mode == "rgb_array":
            # Drawn for render() alone: the observation stays without a frame.
            core["options"] = dict(core["options"], frames=_FRAMES["rgb"])
            core["frame_shape"] = (600, 800, 3)
        self.options = o
        self.frames = o.frames
        self.frame_skip = o.frame_skip
        self.max_ticks = o.max_ticks
        self.action_space = _action_space(o)
        self.observation_space = _observation_space(o)
        self._first_seed = None if seed is None else _seed(seed)
        self._np_random = None
        self._core = CoreEnv(trace=None if trace is None else str(trace),
                             copy=_flag("copy", copy), frame_in_dict=frames is not None, **core)

    @property
    def np_random(self):
        if self._np_random is None:
            self._np_random = _rng(self._first_seed)
        return self._np_random

    @np_random.setter
    def np_random(self, value):
        self._np_random = value

    def step(self, action):
        return self._core.step(action)

    def reset(self, *, seed=None, options=None):
        if self._core.closed:
            raise RuntimeError("the environment is closed: make a new one")
        options = dict(options or {})
        title = _flag("options' title", options.pop("title", False))
        if options:
            raise ValueError(f"options {sorted(options)}: the only option is \"title\"")
        if seed is not None:
            run_seed = _seed(seed)
            self._np_random = _rng(run_seed)
        elif self._first_seed is not None:
            run_seed = self._first_seed
            self.np_random
        else:
            run_seed = int(self.np_random.integers(2**32))
        self._first_seed = None
        return self._core.reset(run_seed, title)

    def render(self):
        """With render_mode="rgb_array": the frame after the last tick, RGB
        uint8[600, 800, 3]; None otherwise."""
        if self.render_mode is None:
            return None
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


class VectorEnv(_Lifetime, _VectorBase):
    """n games stepped together on a fixed set of threads, with the GIL released.

    VectorEnv(num_envs, seed=None, threads=None, autoreset_mode="next_step", copy=True,
              and Env's options but trace and render_mode)

    Game i's episodes have the seeds seed + i, seed + i + n, seed + i + 2n, ...
    (reset(seed=[s0, s1, ...]): s_i, s_i + n, ...). Gymnasium's vector
    conventions: batched arrays, infos with their "_key" masks (new arrays at
    every call), reset(options={"reset_mask": mask}) to reset some games
    only, and autoreset: "next_step" (the step after one that terminated or
    truncated a game resets that game instead: reward 0, neither flag, and
    its first observation) or "same_step" (the game is reset in the step
    that ended it; info["final_obs"] and info["final_info"] hold its end).
    With copy=False the observation arrays are the pool's own, rewritten by
    the next step. threads: how many threads step the games (default one a
    core, at most n). info holds arrays of n: tick, score, phase, lives,
    ending, reset (this step reset the game), sound_count and sounds (n, 16):
    the first waves of the step, 255 after the last. A VectorEnv is stepped
    from one thread at a time: a call while another thread's runs is refused,
    and close waits for it.
    """

    metadata = {"autoreset_mode": AutoresetMode.NEXT_STEP if AutoresetMode else "NextStep",
                "render_modes": []}
    render_mode = None

    def __init__(self, num_envs, seed=None, threads=None, frames=None, frame_size=None,
                 channel_axis=None, frame_stack=1, frame_max=False, fourteen_lives=False,
                 frame_skip=1, max_ticks=default_max_ticks, max_episode_steps=None,
                 repeat_action_probability=0.0, full_action_space=False,
                 end_on_life_lost=False, actions="discrete", observation="dict", copy=True,
                 autoreset_mode="next_step", render_mode=None):
        n = _integer("num_envs", num_envs, 1, 2**31 - 1)
        threads = 0 if threads is None else _integer("threads", threads, 1, 4096)
        o = _Options(frames, frame_size, channel_axis, frame_stack, frame_max, fourteen_lives,
                     frame_skip, max_ticks, max_episode_steps, repeat_action_probability,
                     full_action_space, end_on_life_lost, actions, observation)
        _choice("render_mode", render_mode, (None,))
        self._same_step = self._autoreset(autoreset_mode)
        self.metadata = dict(type(self).metadata)
        if AutoresetMode is not None:
            self.metadata["autoreset_mode"] = (AutoresetMode.SAME_STEP if self._same_step
                                               else AutoresetMode.NEXT_STEP)
        else:
            self.metadata["autoreset_mode"] = "SameStep" if self._same_step else "NextStep"
        self.options = o
        self.num_envs = n
        self.single_action_space = _action_space(o)
        self.single_observation_space = _observation_space(o)
        self.action_space = _action_space(o, n)
        self.observation_space = _observation_space(o, n)
        self.copy = _flag("copy", copy)
        self._np_random = None
        self._seed = int(self.np_random.integers(2**32)) if seed is None else _seed(seed)
        _room_for_files(n)
        # copy: the pool writes each step's observations into new arrays.
        self._core = CorePool(n, self._seed, threads, fresh=self.copy, **o.core_args())
        self._started = False

    @staticmethod
    def _autoreset(mode):
        names = {"next_step": False, "NextStep": False, "same_step": True, "SameStep": True}
        if AutoresetMode is not None and isinstance(mode, AutoresetMode):
            mode = mode.value
        if mode not in names:
            raise ValueError(f"autoreset_mode={mode!r}: give \"next_step\" or \"same_step\"")
        return names[mode]

    @property
    def np_random(self):
        if self._np_random is None:
            self._np_random = _rng()
        return self._np_random

    @np_random.setter
    def np_random(self, value):
        self._np_random = value

    @property
    def threads(self):
        return self._core.threads

    def reset(self, *, seed=None, options=None):
        options = dict(options or {})
        mask = options.pop("reset_mask", None)
        if options:
            raise ValueError(f"options {sorted(options)}: the only option is \"reset_mask\"")
        if mask is not None:
            mask = np.asarray(mask)
            if mask.dtype != np.bool_ or mask.shape != (self.num_envs,):
                raise ValueError(f"reset_mask of shape {mask.shape} and dtype {mask.dtype}: "
                                 f"give {self.num_envs} bools")
            if not self._started and not mask.all():
                raise RuntimeError("the first reset resets every game: give no reset_mask")
        seeds = None
        if isinstance(seed, (list, tuple, np.ndarray)):
            if len(seed) != self.num_envs:
                raise ValueError(f"seed has {len(seed)} values: give {self.num_envs}, or one")
            seeds = [int(self.np_random.integers(2**32)) if s is None else _seed(s, "seed[i]")
                     for s in seed]
            self._np_random = _rng(seeds[0])
        elif seed is not None:
            first = _seed(seed)
            self._np_random = _rng(first)
            seeds = [(first + i) % 2**32 for i in range(self.num_envs)]
        out = self._core.reset(seeds, None if mask is None else mask.tolist())
        self._started = True
        return out

    def step(self, actions):
        if not self._started:
            raise RuntimeError("step before reset: reset the vector environment first")
        obs, rewards, terminated, truncated, info = self._core.step(actions)
        if self._same_step:
            done = terminated | truncated
            if done.any():
                obs, info = self._reset_ended(obs, info, done)
        return obs, rewards, terminated, truncated, info

    def _reset_ended(self, obs, info, done):
        """Same-step autoreset: the games that ended start again now."""
        final_obs = np.full(self.num_envs, None, dtype=object)
        for i in np.flatnonzero(done):
            final_obs[i] = ({k: v[i].copy() for k, v in obs.items()} if isinstance(obs, dict)
                            else obs[i].copy())
        final_info = {k: (v.copy() if not k.startswith("_") else done.copy())
                      for k, v in info.items()}
        new_obs, reset_info = self._core.reset(None, done.tolist())
        for k, v in reset_info.items():
            if not k.startswith("_"):
                info[k] = np.where(done.reshape((-1,) + (1,) * (v.ndim - 1)), v, info[k])
        info["final_obs"], info["_final_obs"] = final_obs, done.copy()
        info["final_info"], info["_final_info"] = final_info, done.copy()
        return new_obs, info

    def save_replay(self, index, path):
        """Game index so far (or its last finished one, before its autoreset)."""
        self._core.save_replay(_integer("index", index, 0, self.num_envs - 1), str(path))

    def render(self):
        return None

    @property
    def unwrapped(self):
        return self


def _register():
    if _gym is None or "Varleto-v1" in _gym.registry:
        return
    _gym.register(id="Varleto-v1", entry_point="varleto:Env",
                  vector_entry_point="varleto:VectorEnv", nondeterministic=False)


_register()
