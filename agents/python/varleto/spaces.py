"""Gymnasium's space types, in the same terms, without needing the package.

Each has ``shape``, ``dtype``, ``seed(s)``, ``sample()`` and ``contains(x)``
(also ``x in space``), so training code written against Gymnasium's spaces
reads them unchanged.
"""
import numpy as np


class Space:
    def __init__(self, shape, dtype, seed=None):
        self.shape = None if shape is None else tuple(shape)
        self.dtype = None if dtype is None else np.dtype(dtype)
        self._np_random = np.random.default_rng(seed)

    @property
    def np_random(self):
        return self._np_random

    def seed(self, seed=None):
        self._np_random = np.random.default_rng(seed)
        return [seed]

    def __contains__(self, x):
        return self.contains(x)


class Discrete(Space):
    """The integers start .. start + n - 1."""

    def __init__(self, n, seed=None, start=0):
        super().__init__((), np.int64, seed)
        self.n = int(n)
        self.start = int(start)

    def sample(self):
        return np.int64(self.start + self.np_random.integers(self.n))

    def contains(self, x):
        if isinstance(x, (bool, np.bool_)):
            return False
        try:
            v = int(x)
        except (TypeError, ValueError):
            return False
        return v == x and self.start <= v < self.start + self.n

    def __repr__(self):
        return f"Discrete({self.n})"


class MultiBinary(Space):
    """Arrays of 0 and 1 of the given shape (int8)."""

    def __init__(self, n, seed=None):
        shape = (int(n),) if np.isscalar(n) else tuple(int(v) for v in n)
        super().__init__(shape, np.int8, seed)
        self.n = n

    def sample(self):
        return self.np_random.integers(0, 2, size=self.shape, dtype=np.int8)

    def contains(self, x):
        a = np.asarray(x)
        return a.shape == self.shape and bool(np.all((a == 0) | (a == 1)))

    def __repr__(self):
        return f"MultiBinary({self.n})"


class MultiDiscrete(Space):
    """Arrays whose element i is 0 .. nvec[i] - 1 (a batch of Discrete)."""

    def __init__(self, nvec, seed=None):
        self.nvec = np.asarray(nvec, dtype=np.int64)
        super().__init__(self.nvec.shape, np.int64, seed)

    def sample(self):
        return self.np_random.integers(0, self.nvec).astype(np.int64)

    def contains(self, x):
        a = np.asarray(x)
        return a.shape == self.shape and bool(np.all((a >= 0) & (a < self.nvec)))

    def __repr__(self):
        return f"MultiDiscrete({self.nvec.tolist()})"


class Box(Space):
    """Arrays of the shape and dtype, each element within [low, high]."""

    def __init__(self, low, high, shape, dtype=np.float64, seed=None):
        super().__init__(shape, dtype, seed)
        # Scalars stay scalars, broadcast to the shape (read-only views).
        self.low = np.broadcast_to(np.asarray(low, self.dtype), self.shape)
        self.high = np.broadcast_to(np.asarray(high, self.dtype), self.shape)

    def sample(self):
        if self.dtype.kind in "iub":
            lo, hi = self.low.astype(np.int64), self.high.astype(np.int64)
            return self.np_random.integers(lo, hi + 1).astype(self.dtype)
        lo = np.maximum(self.low, -1e6)
        hi = np.minimum(self.high, 1e6)
        return self.np_random.uniform(lo, hi).astype(self.dtype)

    def contains(self, x):
        a = np.asarray(x)
        return (a.shape == self.shape and np.can_cast(a.dtype, self.dtype)
                and bool(np.all(a >= self.low)) and bool(np.all(a <= self.high)))

    def __repr__(self):
        return f"Box({self.low.min()}, {self.high.max()}, {self.shape}, {self.dtype})"


class Dict(Space):
    """A dict of named spaces."""

    def __init__(self, spaces, seed=None):
        super().__init__(None, None, seed)
        self.spaces = dict(spaces)

    def __getitem__(self, key):
        return self.spaces[key]

    def keys(self):
        return self.spaces.keys()

    def items(self):
        return self.spaces.items()

    def seed(self, seed=None):
        super().seed(seed)
        return [s.seed(None if seed is None else seed + i) for i, s in enumerate(self.spaces.values())]

    def sample(self):
        return {k: s.sample() for k, s in self.spaces.items()}

    def contains(self, x):
        return (isinstance(x, dict) and x.keys() == self.spaces.keys()
                and all(s.contains(x[k]) for k, s in self.spaces.items()))

    def __repr__(self):
        return "Dict(" + ", ".join(f"{k!r}: {s}" for k, s in self.spaces.items()) + ")"
