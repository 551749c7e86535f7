/* Programs that play Varleto: environments and pools of them, through a
 * plain C interface that any language can bind.
 *
 * An environment is one run of the game, the same run as `varleto --stdio`:
 * the caller gives the input states of each tick instead of a pipe. The same
 * seed and states give the same trace, tick for tick, and the replay an
 * environment saves plays on the desktop and is verified by the score server
 * with the same score.
 *
 * Every call that can fail returns a status; the handle then holds one line
 * that says what happened and what to do (varleto_env_message,
 * varleto_pool_message). Creation failures are written into the caller's
 * buffer. No C++ type crosses this header; handles are opaque.
 *
 * An action is the input states of one tick: bit 0 to 7 = up, down, left,
 * right, buttons 1 to 4 (the replay's letters UDLR1234, in order). */
#ifndef VARLETO_AGENTS_H
#define VARLETO_AGENTS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum varleto_status {
  VARLETO_OK = 0,
  VARLETO_BAD_ARGUMENT = 1, /* an option, an action or a buffer is wrong */
  VARLETO_NOT_STARTED = 2,  /* stepped before the first reset */
  VARLETO_EPISODE_OVER = 3, /* stepped after terminated or truncated, without reset */
  VARLETO_NO_FRAMES = 4,    /* a frame asked of an environment made without frames */
  VARLETO_IO = 5,           /* a file could not be written */
  VARLETO_NO_MEMORY = 6,
  VARLETO_FAILED = 7 /* the environment is unusable after a failed reset, or a thread failed */
} varleto_status;

typedef enum varleto_frames {
  VARLETO_FRAMES_NONE = 0, /* no pixel work: the run that draws nothing */
  VARLETO_FRAMES_RGB = 1,  /* uint8 [height][width][3] (800 x 600 unless asked) */
  VARLETO_FRAMES_GREY = 2  /* uint8 [height][width] (200 x 150 unless asked), the mean of the
                            * three channels over the area each pixel covers */
} varleto_frames;

enum {
  VARLETO_FRAME_WIDTH = 800,
  VARLETO_FRAME_HEIGHT = 600,
  VARLETO_GREY_WIDTH = 200,
  VARLETO_GREY_HEIGHT = 150,
  VARLETO_EFFECT_SLOTS = 300,
  /* The waves a step result lists; sound_count may be larger. */
  VARLETO_RESULT_SOUNDS = 16,
  /* The server's cap: an hour at 60 ticks a second. */
  VARLETO_DEFAULT_MAX_TICKS = 216000
};

/* Reset modes. */
enum {
  /* Button 1 pressed on the title for one tick (with 2, 3 and 4 held for the
   * 14-lives start): the episode is one game, it ends when the game leaves
   * play. */
  VARLETO_RESET_PLAY = 0,
  /* The run left on the title before its first tick: the caller's steps are
   * the run's ticks from tick 1 on, as a replay or --stdio gives them. The
   * episode is the whole run: it never terminates, only the tick limit
   * truncates it. */
  VARLETO_RESET_TITLE = 1
};

typedef struct varleto_env_options {
  int frames;          /* varleto_frames */
  int fourteen_lives;  /* nonzero: buttons 2, 3 and 4 held with the start */
  uint32_t frame_skip; /* ticks a step repeats its action, 1 or more */
  uint64_t max_ticks;  /* the run is truncated after this tick, 1 or more */
  const char* trace;   /* NULL, or a file that gets the run's trace lines, as --trace */
  /* The frame as a learner takes it. Its size (0 and 0: 800 x 600 for RGB,
   * 200 x 150 for grey), each pixel the mean over the area of the drawn
   * surface it covers, 1 to 800 wide and 1 to 600 high. */
  uint32_t frame_width, frame_height;
  int channels_first; /* RGB: [3][height][width] instead of [height][width][3] */
  /* The observation's frame is the last frame_stack frames (1 to 64), the
   * oldest first; after a reset the first frame fills the stack. */
  uint32_t frame_stack;
  /* Nonzero: each frame is the maximum, channel by channel, of the last two
   * ticks drawn (for shapes that flicker from one tick to the next). */
  int frame_max;
  /* Sticky actions: at each tick, with this probability the game is given
   * the states of the tick before instead of the action (0 to 1), drawn
   * from the environment's own generator, seeded by reset. The replay holds
   * the states the game was given. */
  double repeat_action_probability;
  /* The episode is truncated after this many steps (0: no limit). */
  uint64_t max_episode_steps;
  /* Nonzero: the episode terminates in the step that loses a life. */
  int end_on_life_lost;
} varleto_env_options;

/* What one step did. */
typedef struct varleto_step_result {
  uint64_t tick;      /* the run's last tick */
  int64_t reward;     /* points gained in the step */
  uint32_t score;     /* pontos; in the step that ends a game, its score in its last tick of play */
  uint32_t phase;     /* fase (of that last tick of play when the game ended) */
  uint32_t lives;     /* vidas */
  uint8_t terminated; /* the game left play (game over, or the ending reached) */
  uint8_t truncated;  /* the tick limit was reached */
  uint8_t ending;     /* the ending was reached in this episode */
  uint8_t reset;      /* pools: this environment was reset before this step (autoreset) */
  uint32_t sound_count;                  /* waves started in the step */
  uint8_t sounds[VARLETO_RESULT_SOUNDS]; /* the first of them, in order */
} varleto_step_result;

typedef struct varleto_env varleto_env;
typedef struct varleto_pool varleto_pool;

/* The defaults: no frames, 2 lives, frame_skip 1, max_ticks 216000, no
 * trace, the frame's own size, one frame a stack, no maximum, no sticky
 * actions, no step limit, lives lost within the episode. */
void varleto_env_options_init(varleto_env_options* options);

/* The game's fields of an observation, in the trace's order, and those of
 * one effect slot. Names stay valid for the program's life. */
size_t varleto_form_field_count(void);
const char* varleto_form_field_name(size_t i);
size_t varleto_effect_field_count(void);
const char* varleto_effect_field_name(size_t i);
/* The values field i can take (its type's range; a message: the number it
 * spells, 0 to 4294967295). 0 when i is out of range. */
int varleto_form_field_bounds(size_t i, double* low, double* high);
int varleto_effect_field_bounds(size_t i, double* low, double* high);

/* A new environment (not started: reset it first). On failure *env is NULL
 * and error (when not NULL) gets the message, cut to error_size. */
varleto_status varleto_env_new(const varleto_env_options* options, varleto_env** env, char* error,
                               size_t error_size);
void varleto_env_free(varleto_env* env);
/* The last failure of a call on env, one line ("" when none). */
const char* varleto_env_message(const varleto_env* env);

/* A new run with seed; mode VARLETO_RESET_PLAY or VARLETO_RESET_TITLE.
 * result (may be NULL) describes the state after the reset. */
varleto_status varleto_env_reset(varleto_env* env, uint32_t seed, int mode,
                                 varleto_step_result* result);
/* Holds action for frame_skip ticks (fewer when the episode ends first). */
varleto_status varleto_env_step(varleto_env* env, uint8_t action, varleto_step_result* result);

/* The waves started in the last step, all of them, in order: copies at most
 * capacity and returns how many there were. */
size_t varleto_env_sounds(const varleto_env* env, uint8_t* out, size_t capacity);

/* The state after the last tick: form gets varleto_form_field_count()
 * doubles, effects VARLETO_EFFECT_SLOTS rows of varleto_effect_field_count()
 * doubles (zeros for a free slot), in_use VARLETO_EFFECT_SLOTS bytes of 0/1.
 * Any of them may be NULL. */
varleto_status varleto_env_observe(varleto_env* env, double* form, double* effects,
                                   uint8_t* in_use);
/* The observation's frame after the last step, as the frame options say
 * (the stack of frames one after the other): size must be its byte size. */
varleto_status varleto_env_frame(varleto_env* env, uint8_t* out, size_t size);
/* The frame after the last tick in RGB, whatever the frames option (an
 * environment made without frames has drawn nothing): 800 * 600 * 3 bytes. */
varleto_status varleto_env_render_rgb(varleto_env* env, uint8_t* out, size_t size);
/* The frame after the last tick without a copy: *pixels gets the drawn
 * surface itself, 600 rows of row_bytes, 4 bytes a pixel, red, green and
 * blue at the byte offsets *red, *green and *blue of each. Valid, and
 * rewritten, until the next reset or step, and while env lives (with
 * frame_max the address changes from step to step: ask again after each). An
 * environment made without frames has none (VARLETO_NO_FRAMES). */
varleto_status varleto_env_pixels(varleto_env* env, const uint8_t** pixels, size_t* row_bytes,
                                  int* red, int* green, int* blue);
/* The observation frame's byte size (0 without frames). */
size_t varleto_env_frame_size(const varleto_env* env);

/* The game so far as `varleto --record` writes it (with its check lines,
 * ending with a check and quit after the last tick). */
varleto_status varleto_env_save_replay(varleto_env* env, const char* path);
/* The seed of the current run and its last tick. */
uint32_t varleto_env_seed(const varleto_env* env);
uint64_t varleto_env_tick(const varleto_env* env);

/* A pool of n environments, stepped together on `threads` threads (0: one a
 * core, never more than n). Each environment always lives on its own memory
 * and is stepped by the same thread, but for the last environments of a
 * step, which a thread done with its own share takes over from one still
 * stepping. Environment i's episodes have the
 * seeds seed + i, seed + i + n, seed + i + 2n, ... */
varleto_status varleto_pool_new(size_t n, size_t threads, const varleto_env_options* options,
                                uint32_t seed, varleto_pool** pool, char* error, size_t error_size);
void varleto_pool_free(varleto_pool* pool);
const char* varleto_pool_message(const varleto_pool* pool);
size_t varleto_pool_size(const varleto_pool* pool);
size_t varleto_pool_threads(const varleto_pool* pool);
/* Environment i of the pool (owned by the pool), e.g. for its replay. */
varleto_env* varleto_pool_env(varleto_pool* pool, size_t i);

/* Resets every environment (seeds as above, the episode counters restarted
 * at seed when seed_given, else continued). Output arrays as for step. */
varleto_status varleto_pool_reset(varleto_pool* pool, int seed_given, uint32_t seed,
                                  varleto_step_result* results, double* form, double* effects,
                                  uint8_t* in_use, uint8_t* frames);
/* Resets some environments: those whose mask byte is nonzero (all when mask
 * is NULL); the others give their state as it is (results with reset 0).
 * seeds (NULL: the pool's own, continued) gives environment i's next seed,
 * its later episodes' seeds n apart. */
varleto_status varleto_pool_reset_some(varleto_pool* pool, const uint32_t* seeds,
                                       const uint8_t* mask, varleto_step_result* results,
                                       double* form, double* effects, uint8_t* in_use,
                                       uint8_t* frames);
/* One step of every environment: actions[n]; results[n]; form, effects,
 * in_use and frames (each may be NULL) get n observations, one after the
 * other. An environment whose last step ended its episode is reset instead
 * (its result says reset, reward 0) and gives its first observation. */
varleto_status varleto_pool_step(varleto_pool* pool, const uint8_t* actions,
                                 varleto_step_result* results, double* form, double* effects,
                                 uint8_t* in_use, uint8_t* frames);

#ifdef __cplusplus
}
#endif

#endif
