// varleto._core: the C interface of agents/ as Python objects. The Python
// package (varleto/__init__.py) adds the spaces and Gymnasium's names.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <memory>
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
  switch (s) {
    case VARLETO_BAD_ARGUMENT:
      throw py::value_error(message);
    case VARLETO_IO:
      PyErr_SetString(PyExc_OSError, message.c_str());
      throw py::error_already_set();
    case VARLETO_NO_MEMORY:
      throw std::bad_alloc();
    default:
      throw std::runtime_error(message);
  }
}

constexpr size_t kSlots = VARLETO_EFFECT_SLOTS;

int framesKind(const std::optional<std::string>& frames) {
  if (!frames) return VARLETO_FRAMES_NONE;
  if (*frames == "rgb") return VARLETO_FRAMES_RGB;
  if (*frames == "grey" || *frames == "gray") return VARLETO_FRAMES_GREY;
  throw py::value_error("frames=" + py::repr(py::str(*frames)).cast<std::string>() +
                        ": give None, \"rgb\" or \"grey\"");
}

varleto_env_options makeOptions(const std::optional<std::string>& frames, bool fourteen,
                                long long frameSkip, long long maxTicks) {
  if (frameSkip < 1)
    throw py::value_error("frame_skip=" + std::to_string(frameSkip) + ": give 1 or more ticks");
  if (maxTicks < 1)
    throw py::value_error("max_ticks=" + std::to_string(maxTicks) + ": give 1 or more ticks");
  varleto_env_options o;
  varleto_env_options_init(&o);
  o.frames = framesKind(frames);
  o.fourteen_lives = fourteen;
  o.frame_skip = uint32_t(frameSkip);
  o.max_ticks = uint64_t(maxTicks);
  return o;
}

std::string describeAction(py::handle a) {
  std::string r = py::repr(a).cast<std::string>();
  if (r.size() > 80) r = r.substr(0, 77) + "...";
  return r;
}

[[noreturn]] void badAction(py::handle a, const std::string& why) {
  throw py::value_error("action " + describeAction(a) + " " + why +
                        ": give an integer 0 to 255 (bits U D L R 1 2 3 4) or 8 values of 0 "
                        "or 1 in that order");
}

// An action: an integer 0 to 255, or 8 values of 0 or 1 (U D L R 1 2 3 4).
uint8_t toAction(py::handle a) {
  if (PyBool_Check(a.ptr())) badAction(a, "is a bool");
  if (PyLong_Check(a.ptr()) || (PyIndex_Check(a.ptr()) && !py::isinstance<py::array>(a))) {
    PyObject* n = PyNumber_Index(a.ptr());
    if (!n) {
      PyErr_Clear();
      badAction(a, "is not an integer");
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(n, &overflow);
    Py_DECREF(n);
    if (overflow || v < 0 || v > 255) badAction(a, "is out of range");
    return uint8_t(v);
  }
  if (py::isinstance<py::array>(a) || py::isinstance<py::list>(a) || py::isinstance<py::tuple>(a)) {
    py::array arr = py::array::ensure(a);
    if (!arr) badAction(a, "is not numbers");
    if (arr.ndim() == 0) return toAction(arr.attr("item")());
    if (arr.ndim() != 1 || arr.shape(0) != 8)
      badAction(a, "has shape " + py::repr(py::tuple(arr.attr("shape"))).cast<std::string>() +
                       ", not (8,)");
    uint8_t bits = 0;
    for (size_t i = 0; i < 8; ++i) {
      py::object v = arr.attr("item")(i);
      double d = 0;
      if (PyBool_Check(v.ptr()))
        d = v.cast<bool>();
      else if (PyLong_Check(v.ptr()) || PyFloat_Check(v.ptr()))
        d = v.cast<double>();
      else
        badAction(a, "holds " + describeAction(v));
      if (d != 0 && d != 1) badAction(a, "holds " + describeAction(v) + " at " + std::to_string(i));
      if (d == 1) bits |= uint8_t(1u << i);
    }
    return bits;
  }
  badAction(a, "is of type " + std::string(Py_TYPE(a.ptr())->tp_name));
}

// The keys of observations and infos, made once (a step builds two dicts:
// no key is made again for each). Kept for the program's life.
struct Keys {
  py::handle form, effects, inUse, frame, tick, score, phase, lives, ending, sounds;
};
const Keys& keys() {
  static const Keys k = [] {
    auto key = [](const char* s) { return py::str(s).release(); };
    return Keys{key("form"),  key("effects"), key("in_use"), key("frame"),  key("tick"),
                key("score"), key("phase"),   key("lives"),  key("ending"), key("sounds")};
  }();
  return k;
}

std::vector<py::ssize_t> rgbShape() {
  return {VARLETO_FRAME_HEIGHT, VARLETO_FRAME_WIDTH, 3};
}

std::vector<std::string> fieldNames(size_t (*count)(), const char* (*name)(size_t)) {
  std::vector<std::string> out;
  for (size_t i = 0; i < count(); ++i) out.emplace_back(name(i));
  return out;
}

class CoreEnv {
 public:
  CoreEnv(std::optional<std::string> frames, bool fourteen, long long frameSkip, long long maxTicks,
          std::optional<std::string> trace, bool copy)
      : frames_(framesKind(frames)), copy_(copy) {
    varleto_env_options o = makeOptions(frames, fourteen, frameSkip, maxTicks);
    if (trace) {
      trace_ = *trace;
      o.trace = trace_.c_str();
    }
    char error[512];
    varleto_env* env = nullptr;
    if (varleto_env_new(&o, &env, error, sizeof error) != VARLETO_OK) throw py::value_error(error);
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
    return py::make_tuple(observe(), info(r));
  }

  py::tuple step(py::handle action) {
    live();
    const uint8_t a = toAction(action);
    varleto_step_result r{};
    check(varleto_env_step(env_, a, &r));
    return py::make_tuple(observe(), r.reward, bool(r.terminated), bool(r.truncated), info(r));
  }

  py::array_t<uint8_t> render() {
    live();
    py::array_t<uint8_t> out(rgbShape());
    if (frames_ == VARLETO_FRAMES_NONE) {
      check(varleto_env_frame(env_, out.mutable_data(), 0));  // says why
    }
    check(varleto_env_render_rgb(env_, out.mutable_data(), size_t(out.size())));
    return out;
  }

  py::array_t<uint8_t> frame() {
    live();
    py::array_t<uint8_t> out = newFrame();
    check(varleto_env_frame(env_, out.mutable_data(), size_t(out.size())));
    return out;
  }

  void saveReplay(const std::string& path) {
    live();
    check(varleto_env_save_replay(env_, path.c_str()));
  }

  uint64_t tick() const { return env_ ? varleto_env_tick(env_) : 0; }
  uint32_t seed() const { return env_ ? varleto_env_seed(env_) : 0; }

 private:
  void live() const {
    if (!env_) throw std::runtime_error("the environment is closed: make a new one");
  }

  void check(varleto_status s) const {
    if (s != VARLETO_OK) raiseFor(s, varleto_env_message(env_));
  }

  py::array_t<uint8_t> newFrame() const {
    if (frames_ == VARLETO_FRAMES_GREY)
      return py::array_t<uint8_t>(
          std::vector<py::ssize_t>{VARLETO_GREY_HEIGHT, VARLETO_GREY_WIDTH});
    return py::array_t<uint8_t>(rgbShape());
  }

  py::dict observe() const {
    py::array_t<double> form(formCount_);
    py::array_t<double> effects({kSlots, effectCount_});
    py::array_t<bool> inUse(kSlots);
    check(varleto_env_observe(env_, form.mutable_data(), effects.mutable_data(),
                              reinterpret_cast<uint8_t*>(inUse.mutable_data())));
    const Keys& k = keys();
    py::dict obs;
    obs[k.form] = form;
    obs[k.effects] = effects;
    obs[k.inUse] = inUse;
    if (frames_ == VARLETO_FRAMES_RGB && !copy_) {
      obs[k.frame] = framesInPlace();
    } else if (frames_ != VARLETO_FRAMES_NONE) {
      py::array_t<uint8_t> f = newFrame();
      check(varleto_env_frame(env_, f.mutable_data(), size_t(f.size())));
      obs[k.frame] = f;
    }
    return obs;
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
    const py::ssize_t step = g - r;
    if (b - g != step || (step != 1 && step != -1)) {
      py::array_t<uint8_t> f = newFrame();
      check(varleto_env_frame(env_, f.mutable_data(), size_t(f.size())));
      return f;
    }
    auto* keep = new std::shared_ptr<varleto_env>(owner_);
    py::capsule base(keep, [](void* p) { delete static_cast<std::shared_ptr<varleto_env>*>(p); });
    py::array view(py::dtype::of<uint8_t>(),
                   std::vector<py::ssize_t>{VARLETO_FRAME_HEIGHT, VARLETO_FRAME_WIDTH, 3},
                   std::vector<py::ssize_t>{py::ssize_t(row), 4, step}, px + r, base);
    py::detail::array_proxy(view.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return view;
  }

  std::shared_ptr<varleto_env> owner_;
  varleto_env* env_ = nullptr;
  int frames_;
  bool copy_ = true;
  std::string trace_;
  size_t formCount_ = 0, effectCount_ = 0;
};

// n environments stepped together. The arrays are the pool's own and are
// written by every step; fresh: each step and reset writes new ones (the
// pool's threads write the observations straight into arrays the caller
// may keep, instead of the caller's thread copying them all after).
class CorePool {
 public:
  CorePool(size_t n, uint32_t seed, size_t threads, std::optional<std::string> frames,
           bool fourteen, long long frameSkip, long long maxTicks, bool fresh)
      : n_(n), frames_(framesKind(frames)), fresh_(fresh) {
    varleto_env_options o = makeOptions(frames, fourteen, frameSkip, maxTicks);
    char error[512];
    if (varleto_pool_new(n, threads, &o, seed, &pool_, error, sizeof error) != VARLETO_OK)
      throw py::value_error(error);
    results_.resize(n);
    actions_.resize(n);
    allocate();
  }
  ~CorePool() { varleto_pool_free(pool_); }

  void allocate() {
    const size_t n = n_, f = varleto_form_field_count(), m = varleto_effect_field_count();
    form_ = py::array_t<double>({n, f});
    effects_ = py::array_t<double>({n, kSlots, m});
    inUse_ = py::array_t<bool>({n, kSlots});
    if (frames_ == VARLETO_FRAMES_RGB)
      frame_ = py::array_t<uint8_t>(
          {n, size_t(VARLETO_FRAME_HEIGHT), size_t(VARLETO_FRAME_WIDTH), size_t(3)});
    else if (frames_ == VARLETO_FRAMES_GREY)
      frame_ = py::array_t<uint8_t>({n, size_t(VARLETO_GREY_HEIGHT), size_t(VARLETO_GREY_WIDTH)});
  }

  void close() {
    varleto_pool_free(pool_);
    pool_ = nullptr;
  }
  bool closed() const { return pool_ == nullptr; }
  size_t threads() const { return pool_ ? varleto_pool_threads(pool_) : 0; }

  py::tuple reset(std::optional<uint32_t> seed) {
    live();
    if (fresh_) allocate();
    double* form = form_.mutable_data();
    double* effects = effects_.mutable_data();
    uint8_t* inUse = inUseData();
    uint8_t* frame = frameData();
    varleto_status s;
    {
      py::gil_scoped_release release;
      s = varleto_pool_reset(pool_, seed.has_value(), seed.value_or(0), results_.data(), form,
                             effects, inUse, frame);
    }
    check(s);
    return outputs(false);
  }

  py::tuple step(py::handle actions) {
    live();
    readActions(actions);
    if (fresh_) allocate();
    double* form = form_.mutable_data();
    double* effects = effects_.mutable_data();
    uint8_t* inUse = inUseData();
    uint8_t* frame = frameData();
    varleto_status s;
    {
      py::gil_scoped_release release;
      s = varleto_pool_step(pool_, actions_.data(), results_.data(), form, effects, inUse, frame);
    }
    check(s);
    return outputs(true);
  }

  void saveReplay(size_t i, const std::string& path) {
    live();
    if (i >= n_) throw py::index_error("no environment " + std::to_string(i));
    varleto_env* e = varleto_pool_env(pool_, i);
    if (const varleto_status s = varleto_env_save_replay(e, path.c_str()); s != VARLETO_OK)
      raiseFor(s, varleto_env_message(e));
  }

  py::dict arrays() {
    py::dict d;
    d["form"] = form_;
    d["effects"] = effects_;
    d["in_use"] = inUse_;
    if (frames_ != VARLETO_FRAMES_NONE) d["frame"] = frame_;
    return d;
  }

 private:
  void live() const {
    if (!pool_) throw std::runtime_error("the vector environment is closed: make a new one");
  }
  void check(varleto_status s) const {
    if (s != VARLETO_OK) raiseFor(s, varleto_pool_message(pool_));
  }
  uint8_t* inUseData() { return reinterpret_cast<uint8_t*>(inUse_.mutable_data()); }
  uint8_t* frameData() { return frames_ == VARLETO_FRAMES_NONE ? nullptr : frame_.mutable_data(); }

  void readActions(py::handle actions) {
    py::array arr = py::array::ensure(actions);
    if (!arr) throw py::value_error("actions " + describeAction(actions) + " are not numbers");
    const bool ints = arr.ndim() == 1 && size_t(arr.shape(0)) == n_;
    const bool bits = arr.ndim() == 2 && size_t(arr.shape(0)) == n_ && arr.shape(1) == 8;
    if (!ints && !bits)
      throw py::value_error("actions of shape " +
                            py::repr(py::tuple(arr.attr("shape"))).cast<std::string>() + ": give " +
                            std::to_string(n_) + " integers 0 to 255, or an array (" +
                            std::to_string(n_) + ", 8) of 0 and 1");
    if (ints && arr.dtype().kind() == 'u' && arr.itemsize() == 1) {
      auto a = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>::ensure(arr);
      std::memcpy(actions_.data(), a.data(), n_);
      return;
    }
    if (ints && (arr.dtype().kind() == 'i' || arr.dtype().kind() == 'u')) {
      auto a = py::array_t<long long, py::array::c_style | py::array::forcecast>::ensure(arr);
      const long long* p = a.data();
      for (size_t i = 0; i < n_; ++i) {
        if (p[i] < 0 || p[i] > 255)
          throw py::value_error(
              "action " + std::to_string(p[i]) + " of environment " + std::to_string(i) +
              " is out of range: give an integer 0 to 255 (bits U D L R 1 2 3 4)");
        actions_[i] = uint8_t(p[i]);
      }
      return;
    }
    for (size_t i = 0; i < n_; ++i) actions_[i] = toAction(arr[py::int_(i)]);
  }

  py::tuple outputs(bool step) {
    py::array_t<int64_t> reward(n_);
    py::array_t<bool> terminated(n_), truncated(n_), ending(n_), reset(n_);
    py::array_t<int64_t> tick(n_), score(n_), phase(n_), lives(n_), soundCount(n_);
    // The first waves of each step, 255 after the last.
    py::array_t<uint8_t> sounds(std::vector<py::ssize_t>{py::ssize_t(n_), VARLETO_RESULT_SOUNDS});
    for (size_t i = 0; i < n_; ++i) {
      const varleto_step_result& r = results_[i];
      uint8_t* row = sounds.mutable_data() + i * VARLETO_RESULT_SOUNDS;
      for (uint32_t k = 0; k < VARLETO_RESULT_SOUNDS; ++k)
        row[k] = k < r.sound_count ? r.sounds[k] : 255;
      soundCount.mutable_data()[i] = r.sound_count;
      reward.mutable_data()[i] = r.reward;
      terminated.mutable_data()[i] = r.terminated && !r.reset;
      truncated.mutable_data()[i] = r.truncated && !r.reset;
      ending.mutable_data()[i] = r.ending;
      reset.mutable_data()[i] = r.reset;
      tick.mutable_data()[i] = int64_t(r.tick);
      score.mutable_data()[i] = r.score;
      phase.mutable_data()[i] = r.phase;
      lives.mutable_data()[i] = r.lives;
    }
    py::dict info;
    info["tick"] = tick;
    info["score"] = score;
    info["phase"] = phase;
    info["lives"] = lives;
    info["ending"] = ending;
    info["sounds"] = sounds;
    info["sound_count"] = soundCount;
    if (step) info["reset"] = reset;
    if (!step) return py::make_tuple(info);
    return py::make_tuple(reward, terminated, truncated, info);
  }

  size_t n_;
  int frames_;
  bool fresh_;
  varleto_pool* pool_ = nullptr;
  std::vector<varleto_step_result> results_;
  std::vector<uint8_t> actions_;
  py::array_t<double> form_, effects_;
  py::array_t<bool> inUse_;
  py::array_t<uint8_t> frame_;
};

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "Varleto's environments (the C library of agents/)";
  m.attr("form_fields") = fieldNames(&varleto_form_field_count, &varleto_form_field_name);
  m.attr("effect_fields") = fieldNames(&varleto_effect_field_count, &varleto_effect_field_name);
  m.attr("effect_slots") = int(kSlots);
  m.attr("default_max_ticks") = int(VARLETO_DEFAULT_MAX_TICKS);
  py::class_<CoreEnv>(m, "CoreEnv")
      .def(py::init<std::optional<std::string>, bool, long long, long long,
                    std::optional<std::string>, bool>(),
           py::arg("frames"), py::arg("fourteen_lives"), py::arg("frame_skip"),
           py::arg("max_ticks"), py::arg("trace"), py::arg("copy"))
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
      .def(py::init<size_t, uint32_t, size_t, std::optional<std::string>, bool, long long,
                    long long, bool>(),
           py::arg("n"), py::arg("seed"), py::arg("threads"), py::arg("frames"),
           py::arg("fourteen_lives"), py::arg("frame_skip"), py::arg("max_ticks"), py::arg("fresh"))
      .def("reset", &CorePool::reset, py::arg("seed"))
      .def("step", &CorePool::step, py::arg("actions"))
      .def("arrays", &CorePool::arrays)
      .def("save_replay", &CorePool::saveReplay, py::arg("index"), py::arg("path"))
      .def("close", &CorePool::close)
      .def_property_readonly("closed", &CorePool::closed)
      .def_property_readonly("threads", &CorePool::threads);
}
