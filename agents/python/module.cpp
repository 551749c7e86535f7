// varleto._core: the C interface of agents/ as Python objects. The Python
// package (varleto/__init__.py) adds the spaces and Gymnasium's names.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "agents/varleto_agents.h"

namespace py = pybind11;

namespace {

// A failed call of the library as the Python exception that says the same:
// a bad argument is a ValueError, a file an OSError.
[[noreturn]] void raiseFor(varleto_status s, const std::string& message) {
  // Each throw here reaches Python through pybind11: value_error as ValueError, bad_alloc as
  // MemoryError, runtime_error as RuntimeError. Statuses without a case of their own, such as a
  // step before the first reset, take the default and become a RuntimeError with the library's
  // message.
  switch (s) {
    case VARLETO_BAD_ARGUMENT:
      throw py::value_error(message);
    case VARLETO_IO:
      // pybind11 has no ready exception class for OSError, so the error is set by hand first;
      // error_already_set then picks up the pending Python error, and must be built after it is
      // set.
      PyErr_SetString(PyExc_OSError, message.c_str());
      throw py::error_already_set();
    case VARLETO_NO_MEMORY:
      throw std::bad_alloc();
    case VARLETO_FAILED:
    default:
      throw std::runtime_error(message);
  }
}

// A size_t like the field counts, so that both can stand in one braced array shape, whose elements
// must share a type.
constexpr size_t kSlots = VARLETO_EFFECT_SLOTS;

// The options, checked by the Python package (the names and values it
// takes are said there, once).
varleto_env_options makeOptions(const py::dict& d) {
  varleto_env_options o;
  // The defaults go in before the dict is read. The trace is not among the keys, so it stays at
  // its default of none until CoreEnv sets it.
  varleto_env_options_init(&o);
  o.frames = d["frames"].cast<int>();
  o.fourteen_lives = d["fourteen_lives"].cast<bool>();
  o.frame_skip = d["frame_skip"].cast<uint32_t>();
  o.max_ticks = d["max_ticks"].cast<uint64_t>();
  o.frame_width = d["frame_width"].cast<uint32_t>();
  o.frame_height = d["frame_height"].cast<uint32_t>();
  o.channels_first = d["channels_first"].cast<bool>();
  o.frame_stack = d["frame_stack"].cast<uint32_t>();
  o.frame_max = d["frame_max"].cast<bool>();
  o.repeat_action_probability = d["repeat_action_probability"].cast<double>();
  o.max_episode_steps = d["max_episode_steps"].cast<uint64_t>();
  o.end_on_life_lost = d["end_on_life_lost"].cast<bool>();
  return o;
}

// The text of a value for an error message, held to 80 bytes: a repr of 200 becomes its first 77
// and three dots, so a large array does not flood the message.
std::string describeAction(py::handle a) {
  std::string r = py::repr(a).cast<std::string>();
  if (r.size() > 80) r = r.substr(0, 77) + "...";
  return r;
}

// What the actions are: integers 0 to count - 1, or `bits` values of 0 or
// 1 (U D L R 1, then 2 3 4 for the full set).
struct ActionSet {
  // The two belong together: count is 2 to the power of bits, 256 for 8 buttons and 32 for 5. Both
  // are given by the constructors of CoreEnv and CorePool.
  int count = 256;
  int bits = 8;

  // Each refusal of an action ends here, so that the messages all close with the same account of
  // what is accepted. It throws and does not return, which the callers rely on: they go on as if
  // the value were good.
  [[noreturn]] void bad(py::handle a, const std::string& why) const {
    const std::string letters = bits == 8 ? "U D L R 1 2 3 4" : "U D L R 1";
    throw py::value_error("action " + describeAction(a) + " " + why + ": give an integer 0 to " +
                          std::to_string(count - 1) + " (bits " + letters + ") or " +
                          std::to_string(bits) + " values of 0 or 1 in that order" +
                          (count < 256 ? " (full_action_space=True for buttons 2 to 4)" : ""));
  }

  // A number as an integer: an int, or a float with no fraction, whatever
  // holds it (a list, an array, a NumPy scalar).
  long long integer(py::handle a, py::handle whole) const {
    // A Python bool is a kind of int and would pass the index test below as 0 or 1, so it has to
    // be refused first. The messages show `whole`, the action as the caller gave it, even when `a`
    // is one element of it.
    if (PyBool_Check(a.ptr())) bad(whole, "is a bool");
    if (!PyIndex_Check(a.ptr())) {
      // A failed conversion gives -1 and leaves a Python error pending, which must be cleared
      // before another exception is raised. The -1 may then be returned as a value, and both
      // callers refuse it as out of their range.
      const double d = PyNumber_Check(a.ptr()) ? PyFloat_AsDouble(a.ptr()) : -1;
      if (d == -1 && PyErr_Occurred()) PyErr_Clear();
      // The range is tested before the cast, since casting a double beyond long long is undefined;
      // NaN fails both comparisons and is refused as well. 3.0 passes and gives 3, while 2.5 is
      // cast to 2, differs from it and is refused.
      if (!PyNumber_Check(a.ptr()) || !(d >= -1e18 && d <= 1e18) || d != double((long long)d))
        bad(whole, PyNumber_Check(a.ptr()) ? "is not a whole number" : "is not a number");
      return (long long)d;
    }
    // PyNumber_Index returns a new reference, so it is dropped below before the overflow test,
    // where bad() would leave the function without releasing it.
    PyObject* n = PyNumber_Index(a.ptr());
    if (!n) {
      PyErr_Clear();
      bad(whole, "is not an integer");
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(n, &overflow);
    Py_DECREF(n);
    if (overflow) bad(whole, "is out of range");
    return v;
  }

  // One action as its byte. A lone number is checked against count; a list, tuple or array must
  // hold one value for each button, the first in bit 0. With 5 bits, [1, 0, 0, 0, 1] sets bits 0
  // and 4, 1 + 16 = 17: up with button 1.
  uint8_t operator()(py::handle a) const {
    const bool sequence =
        py::isinstance<py::array>(a) || py::isinstance<py::list>(a) || py::isinstance<py::tuple>(a);
    // NumPy scalars are not arrays and come this way too, through integer(). Text is caught first
    // so that the message can name its type.
    if (!sequence) {
      if (PyUnicode_Check(a.ptr()) || PyBytes_Check(a.ptr()))
        bad(a, "is of type " + std::string(Py_TYPE(a.ptr())->tp_name));
      const long long v = integer(a, a);
      if (v < 0 || v >= count) bad(a, "is out of range");
      return uint8_t(v);
    }
    py::array arr = py::array::ensure(a);
    if (!arr) bad(a, "is not numbers");
    // An array without dimensions holds a single number: item() takes it out as a Python object,
    // which is then judged as a lone action.
    if (arr.ndim() == 0) return (*this)(arr.attr("item")());
    if (arr.ndim() != 1 || arr.shape(0) != bits)
      bad(a, "has shape " + py::repr(py::tuple(arr.attr("shape"))).cast<std::string>() + ", not (" +
                 std::to_string(bits) + ",)");
    uint8_t out = 0;
    for (int i = 0; i < bits; ++i) {
      py::object v = arr.attr("item")(i);
      // item() turns NumPy's bools into Python's, so this one test covers both. In a row of
      // buttons True and False are plain values, though a lone bool is refused as an action by
      // integer().
      if (PyBool_Check(v.ptr())) {
        if (v.cast<bool>()) out |= uint8_t(1u << i);
        continue;
      }
      const long long b = integer(v, a);
      if (b != 0 && b != 1) bad(a, "holds " + describeAction(v) + " at " + std::to_string(i));
      if (b) out |= uint8_t(1u << i);
    }
    return out;
  }
};

// The keys of observations and infos, made once (a step builds two dicts:
// no key is made again for each). Kept for the program's life.
struct Keys {
  // Plain handles, so that no destructor drops a reference at program exit, when the interpreter
  // may already be gone. The order must match the braced list in keys(), which fills the fields by
  // position.
  py::handle form, effects, inUse, frame, tick, score, phase, lives, ending, sounds, soundCount,
      reset;
};
const Keys& keys() {
  static const Keys k = [] {
    auto key = [](const char* s) { return py::str(s).release(); };
    return Keys{key("form"),   key("effects"), key("in_use"),      key("frame"),
                key("tick"),   key("score"),   key("phase"),       key("lives"),
                key("ending"), key("sounds"),  key("sound_count"), key("reset")};
  }();
  return k;
}

std::vector<py::ssize_t> rgbShape() {
  return {VARLETO_FRAME_HEIGHT, VARLETO_FRAME_WIDTH, 3};
}

// Counts and names come through function pointers, so that one helper serves both the form and the
// effect fields. The index in the list is the column of the field in the observation arrays.
std::vector<std::string> fieldNames(size_t (*count)(), const char* (*name)(size_t)) {
  std::vector<std::string> out;
  for (size_t i = 0; i < count(); ++i) out.emplace_back(name(i));
  return out;
}

std::vector<std::pair<double, double>> fieldBounds(size_t (*count)(),
                                                   int (*bounds)(size_t, double*, double*)) {
  // Each pair is (low, high). The status of bounds() can be left aside, because i stays below the
  // count the library gave.
  std::vector<std::pair<double, double>> out(count());
  for (size_t i = 0; i < out.size(); ++i) bounds(i, &out[i].first, &out[i].second);
  return out;
}

// None gives an empty shape. The vector is a copy, so later changes to the Python object do not
// reach the arrays made from it.
std::vector<py::ssize_t> shapeOf(const py::object& shape) {
  std::vector<py::ssize_t> out;
  if (!shape.is_none())
    for (py::handle v : shape) out.push_back(v.cast<py::ssize_t>());
  return out;
}

// One environment for Python. Actions pass through ActionSet, the library writes into new NumPy
// arrays, and a failed status becomes an exception in check(). The library's handle is shared:
// owner_ holds one reference and every frame given in place holds another, while env_ is the bare
// pointer for calls and tells by null that the environment is closed.
class CoreEnv {
 public:
  CoreEnv(const py::dict& options, const py::object& frameShape, std::optional<std::string> trace,
          bool copy, int actions, int bits, bool frameOnly, bool frameInDict)
      : frameShape_(shapeOf(frameShape)),
        actions_{actions, bits},
        frameOnly_(frameOnly),
        frameInDict_(frameInDict) {
    // The options say how frames are drawn and frameShape says how Python sees them. The two must
    // agree, since the library takes a frame buffer of exactly the frame's byte size.
    varleto_env_options o = makeOptions(options);
    frames_ = o.frames;
    // The surface itself can be given in place only as it is drawn.
    inPlace_ = !copy && o.frames == VARLETO_FRAMES_RGB && o.frame_width == 0 &&
               o.frame_stack == 1 && !o.frame_max && !o.channels_first;
    if (trace) {
      // The path is copied into a member before its pointer is taken, so the text outlives this
      // constructor.
      trace_ = *trace;
      o.trace = trace_.c_str();
    }
    char error[512];
    varleto_env* env = nullptr;
    if (const varleto_status s = varleto_env_new(&o, &env, error, sizeof error); s != VARLETO_OK)
      raiseFor(s, error);
    // From here the last shared reference frees the environment, be it this object's or that of a
    // frame's capsule.
    owner_ = std::shared_ptr<varleto_env>(env, &varleto_env_free);
    env_ = env;
    formCount_ = varleto_form_field_count();
    effectCount_ = varleto_effect_field_count();
  }
  // The environment lives on while a frame seen in place refers to it.
  void close() {
    owner_.reset();
    env_ = nullptr;
  }
  bool closed() const { return env_ == nullptr; }

  py::tuple reset(uint32_t seed, bool title) {
    live();
    varleto_step_result r{};
    check(varleto_env_reset(env_, seed, title ? VARLETO_RESET_TITLE : VARLETO_RESET_PLAY, &r));
    return result(r, false);
  }

  py::tuple step(py::handle action) {
    live();
    // The action is converted before the library is called, so a refused action leaves the run at
    // the tick where it was.
    const uint8_t a = actions_(action);
    varleto_step_result r{};
    check(varleto_env_step(env_, a, &r));
    return result(r, true);
  }

  py::array_t<uint8_t> render() {
    live();
    // The full drawn surface of 600 x 800 x 3 = 1,440,000 bytes, whatever the size and stack of
    // the observation's frame.
    py::array_t<uint8_t> out(rgbShape());
    check(varleto_env_render_rgb(env_, out.mutable_data(), size_t(out.size())));
    return out;
  }

  py::array_t<uint8_t> frame() {
    live();
    py::array_t<uint8_t> out(frameShape_);
    check(varleto_env_frame(env_, out.mutable_data(), size_t(out.size())));
    return out;
  }

  void saveReplay(const std::string& path) {
    live();
    check(varleto_env_save_replay(env_, path.c_str()));
  }

  // A closed environment reads as 0 here and in seed(), where the other calls raise through
  // live().
  uint64_t tick() const { return env_ ? varleto_env_tick(env_) : 0; }
  uint32_t seed() const { return env_ ? varleto_env_seed(env_) : 0; }

 private:
  void live() const {
    if (!env_) throw std::runtime_error("the environment is closed: make a new one");
  }

  void check(varleto_status s) const {
    if (s != VARLETO_OK) raiseFor(s, varleto_env_message(env_));
  }

  // reset: (obs, info); step: (obs, reward, terminated, truncated, info).
  py::tuple result(const varleto_step_result& r, bool step) const {
    // With frameOnly_ the observation is the bare frame array and observe() is skipped, so the
    // form and effect fields are not even read.
    py::object obs = frameOnly_ ? frameObservation() : py::object(observe());
    py::dict inf = info(r);
    if (!step) return py::make_tuple(obs, inf);
    // The flags are bytes in the result; the casts make them True and False in Python instead of 1
    // and 0.
    return py::make_tuple(obs, r.reward, bool(r.terminated), bool(r.truncated), inf);
  }

  py::dict observe() const {
    py::array_t<double> form(formCount_);
    py::array_t<double> effects({kSlots, effectCount_});
    py::array_t<bool> inUse(kSlots);
    // NumPy's bool is one byte of 0 or 1, the form in which the library writes in_use, hence the
    // cast in place of a copy. The arrays are new at each call, so an earlier observation keeps
    // its values.
    check(varleto_env_observe(env_, form.mutable_data(), effects.mutable_data(),
                              reinterpret_cast<uint8_t*>(inUse.mutable_data())));
    const Keys& k = keys();
    py::dict obs;
    obs[k.form] = form;
    obs[k.effects] = effects;
    obs[k.inUse] = inUse;
    if (frames_ != VARLETO_FRAMES_NONE && frameInDict_) obs[k.frame] = frameObservation();
    return obs;
  }

  py::object frameObservation() const {
    if (inPlace_) return framesInPlace();
    py::array_t<uint8_t> f(frameShape_);
    check(varleto_env_frame(env_, f.mutable_data(), size_t(f.size())));
    return f;
  }

  py::dict info(const varleto_step_result& r) const {
    const Keys& k = keys();
    py::dict d;
    d[k.tick] = r.tick;
    d[k.score] = r.score;
    d[k.phase] = r.phase;
    d[k.lives] = r.lives;
    d[k.ending] = bool(r.ending);
    py::list sounds;
    // The result itself lists at most 16 waves while sound_count tells how many there were. A step
    // with 20 takes the other branch and asks the library for all 20, before another step replaces
    // them.
    if (r.sound_count <= VARLETO_RESULT_SOUNDS) {
      for (uint32_t i = 0; i < r.sound_count; ++i) sounds.append(r.sounds[i]);
    } else {
      std::vector<uint8_t> all(r.sound_count);
      varleto_env_sounds(env_, all.data(), all.size());
      for (uint8_t w : all) sounds.append(w);
    }
    d[k.sounds] = sounds;
    return d;
  }

  // The drawn surface itself as uint8[600, 800, 3], read-only, through the
  // channels' byte offsets (a negative step when they run blue to red).
  py::array framesInPlace() const {
    const uint8_t* px = nullptr;
    size_t row = 0;
    int r = 0, g = 1, b = 2;
    check(varleto_env_pixels(env_, &px, &row, &r, &g, &b));
    // One stride has to lead from red to green and from green to blue. Offsets 0, 1, 2 give a step
    // of 1; 2, 1, 0 give -1, starting at px + 2. Any other layout cannot be seen as [..., 3] that
    // way and is copied into a new array instead.
    const py::ssize_t step = g - r;
    if (b - g != step || (step != 1 && step != -1)) {
      py::array_t<uint8_t> f(frameShape_);
      check(varleto_env_frame(env_, f.mutable_data(), size_t(f.size())));
      return f;
    }
    // The capsule owns a shared_ptr of its own on the heap and becomes the array's base, so the
    // surface stays allocated after close() until the last view is gone. Without a base, pybind11
    // would copy the pixels.
    auto* keep = new std::shared_ptr<varleto_env>(owner_);
    py::capsule base(keep, [](void* p) { delete static_cast<std::shared_ptr<varleto_env>*>(p); });
    // Strides are in bytes: a surface row, 4 for a pixel, then the channel step. The view shows
    // the live surface, so a caller who wants to keep a frame past the next step has to copy it.
    py::array view(py::dtype::of<uint8_t>(), rgbShape(),
                   std::vector<py::ssize_t>{py::ssize_t(row), 4, step}, px + r, base);
    // pybind11 makes an array over foreign memory writable; the flag is cleared so that Python
    // code cannot draw into the game's surface.
    py::detail::array_proxy(view.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return view;
  }

  std::shared_ptr<varleto_env> owner_;
  varleto_env* env_ = nullptr;
  int frames_ = VARLETO_FRAMES_NONE;
  bool inPlace_ = false;
  std::vector<py::ssize_t> frameShape_;
  ActionSet actions_;
  bool frameOnly_ = false;
  // False when the frame is drawn for render() only.
  bool frameInDict_ = true;
  std::string trace_;
  size_t formCount_ = 0, effectCount_ = 0;
};

// n environments stepped together. The arrays are the pool's own and are
// written by every step; fresh: each step and reset writes new ones (the
// pool's threads write the observations straight into arrays the caller
// may keep, instead of the caller's thread copying them all after).
//
// The pool's calls run without the GIL: a call while another thread's is
// running is refused (the pool steps one batch at a time), and close waits
// for a running call to end before it frees the pool.
class CorePool {
 public:
  // The arrays are made here even when fresh, so that arrays() has something to give before the
  // first reset. Their contents are not set until a reset or step writes them.
  CorePool(size_t n, uint32_t seed, size_t threads, const py::dict& options,
           const py::object& frameShape, bool fresh, int actions, int bits, bool frameOnly)
      : n_(n),
        frameShape_(shapeOf(frameShape)),
        fresh_(fresh),
        frameOnly_(frameOnly),
        actionSet_{actions, bits} {
    varleto_env_options o = makeOptions(options);
    frames_ = o.frames;
    char error[512];
    if (const varleto_status s =
            varleto_pool_new(n, threads, &o, seed, &pool_, error, sizeof error);
        s != VARLETO_OK)
      raiseFor(s, error);
    results_.resize(n);
    actions_.resize(n);
    allocate();
  }
  ~CorePool() { varleto_pool_free(pool_); }

  void close() {
    {
      // The GIL is let go while waiting: the running call may need it to end.
      py::gil_scoped_release release;
      // The lock is declared after the GIL's release and so is let go before the GIL is taken
      // back. In the other order this thread would wait for the GIL with the mutex held, while a
      // thread in Call holds the GIL and waits for the mutex.
      std::unique_lock<std::mutex> lock(mutex_);
      idle_.wait(lock, [this] { return !busy_; });
      // Freed and set to null under the mutex, so a Call that starts afterwards finds the pool
      // closed.
      varleto_pool_free(pool_);
      pool_ = nullptr;
    }
  }
  bool closed() const { return pool_ == nullptr; }
  size_t threads() const { return pool_ ? varleto_pool_threads(pool_) : 0; }

  // seeds: None, or n seeds; mask: None, or n bools (which to reset).
  py::tuple reset(const py::object& seeds, const py::object& mask) {
    // Taken first and held to the end of the function: results_ and the arrays stay this call's
    // own until outputs() has read them, and an exception on the way clears the flag too.
    Call call(*this);
    std::vector<uint32_t> seedList;
    if (!seeds.is_none()) seedList = seeds.cast<std::vector<uint32_t>>();
    std::vector<uint8_t> maskBytes;
    if (!mask.is_none())
      for (py::handle v : mask) maskBytes.push_back(v.cast<bool>());
    // After the arguments are converted, so that a bad one leaves the last arrays in place, and
    // before buffers(), whose pointers would otherwise lead into the arrays just replaced.
    if (fresh_) allocate();
    const Buffers b = buffers();
    varleto_status s;
    {
      // Nothing in this block may touch a Python object: the pool gets bare pointers, taken
      // beforehand. The GIL is back at the closing brace, before check() may raise.
      py::gil_scoped_release release;
      // An empty vector goes down as null, the same as None: the pool's own seeds, and every
      // environment reset.
      s = varleto_pool_reset_some(pool_, seedList.empty() ? nullptr : seedList.data(),
                                  maskBytes.empty() ? nullptr : maskBytes.data(), results_.data(),
                                  b.form, b.effects, b.inUse, b.frame);
    }
    check(s);
    return outputs(false, maskBytes);
  }

  py::tuple step(py::handle actions) {
    Call call(*this);
    // Fills actions_ for all n environments before any is stepped, so one bad action stops the
    // whole batch from moving.
    readActions(actions);
    if (fresh_) allocate();
    const Buffers b = buffers();
    varleto_status s;
    {
      py::gil_scoped_release release;
      s = varleto_pool_step(pool_, actions_.data(), results_.data(), b.form, b.effects, b.inUse,
                            b.frame);
    }
    check(s);
    return outputs(true, {});
  }

  void saveReplay(size_t i, const std::string& path) {
    // The flag keeps a replay from being written while the pool's threads step that environment.
    // The GIL is kept here, so other Python threads wait for the file.
    Call call(*this);
    if (i >= n_) throw py::index_error("no environment " + std::to_string(i));
    varleto_env* e = varleto_pool_env(pool_, i);
    if (const varleto_status s = varleto_env_save_replay(e, path.c_str()); s != VARLETO_OK)
      raiseFor(s, varleto_env_message(e));
  }

  py::dict arrays() {
    py::dict d;
    // The members' own arrays, not copies. Without fresh the next step overwrites what the caller
    // holds; with it, allocate() puts new arrays in the members and leaves these to the caller.
    d["form"] = form_;
    d["effects"] = effects_;
    d["in_use"] = inUse_;
    if (frames_ != VARLETO_FRAMES_NONE) d["frame"] = frame_;
    return d;
  }

 private:
  // One call at a time: the flag is taken and checked under the GIL.
  struct Call {
    // The mutex is needed besides the GIL because close() reads busy_ without the GIL. When this
    // constructor throws, the destructor does not run, so a refused call leaves the flag of the
    // running one alone.
    explicit Call(CorePool& p) : pool(p) {
      std::lock_guard<std::mutex> lock(p.mutex_);
      if (!p.pool_) throw std::runtime_error("the vector environment is closed: make a new one");
      if (p.busy_)
        throw std::runtime_error(
            "the vector environment is busy with a call from another thread: step it from one "
            "thread at a time");
      p.busy_ = true;
    }
    ~Call() {
      {
        std::lock_guard<std::mutex> lock(pool.mutex_);
        pool.busy_ = false;
      }
      // Wakes a close() waiting for the flag, after the mutex is free for it to take.
      pool.idle_.notify_all();
    }
    CorePool& pool;
  };

  struct Buffers {
    double* form;
    double* effects;
    uint8_t* inUse;
    uint8_t* frame;
  };
  // mutable_data() needs the GIL and raises if an array was made read-only. The pointers hold
  // while the members keep their arrays, that is until the next allocate().
  Buffers buffers() {
    return {form_.mutable_data(), effects_.mutable_data(),
            reinterpret_cast<uint8_t*>(inUse_.mutable_data()),
            frames_ == VARLETO_FRAMES_NONE ? nullptr : frame_.mutable_data()};
  }

  void allocate() {
    // The pool's calls are given no array sizes, so these shapes must match what it writes: n rows
    // of each field count, and n frames of frameShape_, one after the other. For 8 environments
    // with frames of 150 x 200 the last is (8, 150, 200).
    const size_t n = n_, f = varleto_form_field_count(), m = varleto_effect_field_count();
    form_ = py::array_t<double>({n, f});
    effects_ = py::array_t<double>({n, kSlots, m});
    inUse_ = py::array_t<bool>({n, kSlots});
    if (frames_ != VARLETO_FRAMES_NONE) {
      std::vector<py::ssize_t> shape{py::ssize_t(n)};
      shape.insert(shape.end(), frameShape_.begin(), frameShape_.end());
      frame_ = py::array_t<uint8_t>(shape);
    }
  }

  void check(varleto_status s) const {
    if (s != VARLETO_OK) raiseFor(s, varleto_pool_message(pool_));
  }

  void readActions(py::handle actions) {
    py::array arr = py::array::ensure(actions);
    if (!arr) throw py::value_error("actions " + describeAction(actions) + " are not numbers");
    const int bits = actionSet_.bits;
    // The number of dimensions tells the two forms apart, so n equal to bits is not ambiguous: 8
    // integers are one action each, and 8 x 8 values are rows of buttons.
    const bool ints = arr.ndim() == 1 && size_t(arr.shape(0)) == n_;
    const bool rows = arr.ndim() == 2 && size_t(arr.shape(0)) == n_ && arr.shape(1) == bits;
    if (!ints && !rows)
      throw py::value_error("actions of shape " +
                            py::repr(py::tuple(arr.attr("shape"))).cast<std::string>() + ": give " +
                            std::to_string(n_) + " integers 0 to " +
                            std::to_string(actionSet_.count - 1) + ", or an array (" +
                            std::to_string(n_) + ", " + std::to_string(bits) + ") of 0 and 1");
    const char kind = arr.dtype().kind();
    // The quick way for integer arrays: one conversion and a plain loop, with no Python object
    // made for each action. Unsigned values too large for long long come out negative, 2^64 - 1 as
    // -1, and fail the same range test.
    if (ints && (kind == 'i' || kind == 'u')) {
      auto a = py::array_t<long long, py::array::c_style | py::array::forcecast>::ensure(arr);
      const long long* p = a.data();
      for (size_t i = 0; i < n_; ++i) {
        if (p[i] < 0 || p[i] >= actionSet_.count)
          throw py::value_error("action " + std::to_string(p[i]) + " of environment " +
                                std::to_string(i) + " is out of range: give an integer 0 to " +
                                std::to_string(actionSet_.count - 1));
        actions_[i] = uint8_t(p[i]);
      }
      return;
    }
    // Floats, bools, other kinds and rows of buttons go one by one through ActionSet, under the
    // same rules as a single environment's action.
    for (size_t i = 0; i < n_; ++i) actions_[i] = actionSet_(arr[py::int_(i)]);
  }

  // The infos as Gymnasium's vector environments give them: each key an
  // array of n with its "_key" mask, every array new at each call.
  py::tuple outputs(bool step, const std::vector<uint8_t>& mask) {
    // Built with the GIL held, from the results_ the pool has just written. An empty mask means
    // that every environment took part.
    py::array_t<int64_t> reward(n_);
    py::array_t<bool> terminated(n_), truncated(n_), ending(n_), reset(n_), present(n_);
    py::array_t<int64_t> tick(n_), score(n_), phase(n_), lives(n_), soundCount(n_);
    // The first waves of each step, 255 after the last.
    py::array_t<uint8_t> sounds(std::vector<py::ssize_t>{py::ssize_t(n_), VARLETO_RESULT_SOUNDS});
    for (size_t i = 0; i < n_; ++i) {
      const varleto_step_result& r = results_[i];
      uint8_t* row = sounds.mutable_data() + i * VARLETO_RESULT_SOUNDS;
      // Two waves give two numbers and fourteen times 255. With 20 the row holds the first 16, and
      // sound_count still says 20.
      for (uint32_t k = 0; k < VARLETO_RESULT_SOUNDS; ++k)
        row[k] = k < r.sound_count ? r.sounds[k] : 255;
      soundCount.mutable_data()[i] = r.sound_count;
      reward.mutable_data()[i] = r.reward;
      // An environment reset in this step reports the start of a new episode, so its flags are
      // held false: the end was already told by the step before.
      terminated.mutable_data()[i] = r.terminated && !r.reset;
      truncated.mutable_data()[i] = r.truncated && !r.reset;
      ending.mutable_data()[i] = r.ending;
      reset.mutable_data()[i] = r.reset;
      tick.mutable_data()[i] = int64_t(r.tick);
      score.mutable_data()[i] = r.score;
      phase.mutable_data()[i] = r.phase;
      lives.mutable_data()[i] = r.lives;
      // False for an environment left out of a masked reset: its values are still filled in, but
      // its "_key" entries say they are not news.
      present.mutable_data()[i] = mask.empty() || mask[i];
    }
    const Keys& k = keys();
    py::dict info;
    auto put = [&](py::handle key, const py::array& values) {
      info[key] = values;
      // Each key gets a copy of the mask of its own, so a caller who changes one does not change
      // the others.
      info[py::str("_" + py::reinterpret_borrow<py::str>(key).cast<std::string>())] =
          py::array(present).attr("copy")();
    };
    put(k.tick, tick);
    put(k.score, score);
    put(k.phase, phase);
    put(k.lives, lives);
    put(k.ending, ending);
    put(k.sounds, sounds);
    put(k.soundCount, soundCount);
    if (step) put(k.reset, reset);
    py::object obs = frameOnly_ ? py::object(frame_) : py::object(arrays());
    if (!step) return py::make_tuple(obs, info);
    return py::make_tuple(obs, reward, terminated, truncated, info);
  }

  size_t n_;
  int frames_ = VARLETO_FRAMES_NONE;
  std::vector<py::ssize_t> frameShape_;
  bool fresh_;
  bool frameOnly_;
  ActionSet actionSet_;
  varleto_pool* pool_ = nullptr;
  std::mutex mutex_;
  std::condition_variable idle_;
  bool busy_ = false;
  std::vector<varleto_step_result> results_;
  std::vector<uint8_t> actions_;
  py::array_t<double> form_, effects_;
  py::array_t<bool> inUse_;
  py::array_t<uint8_t> frame_;
};

}  // namespace

// Runs at import. The field names, bounds and slot count are read from the library here, so the
// Python side can build its spaces without repeating them.
PYBIND11_MODULE(_core, m) {
  m.doc() = "Varleto's environments (the C library of agents/)";
  m.attr("form_fields") = fieldNames(&varleto_form_field_count, &varleto_form_field_name);
  m.attr("effect_fields") = fieldNames(&varleto_effect_field_count, &varleto_effect_field_name);
  m.attr("form_bounds") = fieldBounds(&varleto_form_field_count, &varleto_form_field_bounds);
  m.attr("effect_bounds") = fieldBounds(&varleto_effect_field_count, &varleto_effect_field_bounds);
  m.attr("effect_slots") = int(kSlots);
  m.attr("default_max_ticks") = int(VARLETO_DEFAULT_MAX_TICKS);
  // The types in py::init must follow the constructor's parameters, and the names in py::arg pair
  // with them by position: swapping two of the same type, such as actions and bits, would still
  // compile.
  py::class_<CoreEnv>(m, "CoreEnv")
      .def(py::init<const py::dict&, const py::object&, std::optional<std::string>, bool, int, int,
                    bool, bool>(),
           py::arg("options"), py::arg("frame_shape"), py::arg("trace"), py::arg("copy"),
           py::arg("actions"), py::arg("bits"), py::arg("frame_only"), py::arg("frame_in_dict"))
      .def("reset", &CoreEnv::reset, py::arg("seed"), py::arg("title"))
      .def("step", &CoreEnv::step, py::arg("action"))
      .def("render", &CoreEnv::render)
      .def("frame", &CoreEnv::frame)
      .def("save_replay", &CoreEnv::saveReplay, py::arg("path"))
      .def("close", &CoreEnv::close)
      .def_property_readonly("closed", &CoreEnv::closed)
      .def_property_readonly("tick", &CoreEnv::tick)
      .def_property_readonly("seed", &CoreEnv::seed);
  py::class_<CorePool>(m, "CorePool")
      .def(py::init<size_t, uint32_t, size_t, const py::dict&, const py::object&, bool, int, int,
                    bool>(),
           py::arg("n"), py::arg("seed"), py::arg("threads"), py::arg("options"),
           py::arg("frame_shape"), py::arg("fresh"), py::arg("actions"), py::arg("bits"),
           py::arg("frame_only"))
      .def("reset", &CorePool::reset, py::arg("seeds"), py::arg("mask"))
      .def("step", &CorePool::step, py::arg("actions"))
      .def("arrays", &CorePool::arrays)
      .def("save_replay", &CorePool::saveReplay, py::arg("index"), py::arg("path"))
      .def("close", &CorePool::close)
      .def_property_readonly("closed", &CorePool::closed)
      .def_property_readonly("threads", &CorePool::threads);
}
