/* A program in C against the installed library, built with its pkg-config
 * file: plays a game with the fire button held every other tick, saves its
 * replay, prints "SCORE TICKS". Usage: c_client REPLAY */
#include <stdio.h>

#include <varleto_agents.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: c_client REPLAY\n");
    return 2;
  }
  varleto_env_options o;
  varleto_env_options_init(&o);
  o.frames = VARLETO_FRAMES_GREY;
  o.frame_width = o.frame_height = 84;
  varleto_env* env = NULL;
  char error[256];
  if (varleto_env_new(&o, &env, error, sizeof error) != VARLETO_OK) {
    fprintf(stderr, "c_client: %s\n", error);
    return 1;
  }
  varleto_step_result r;
  if (varleto_env_reset(env, 21, VARLETO_RESET_PLAY, &r) != VARLETO_OK) return 1;
  unsigned char frame[84 * 84];
  for (unsigned t = 0; !r.terminated && !r.truncated; ++t) {
    if (varleto_env_step(env, (t % 2 ? 16 : 0) | 8, &r) != VARLETO_OK ||
        varleto_env_frame(env, frame, sizeof frame) != VARLETO_OK) {
      fprintf(stderr, "c_client: %s\n", varleto_env_message(env));
      return 1;
    }
  }
  if (varleto_env_save_replay(env, argv[1]) != VARLETO_OK) {
    fprintf(stderr, "c_client: %s\n", varleto_env_message(env));
    return 1;
  }
  printf("%u %llu\n", r.score, (unsigned long long)r.tick);
  varleto_env_free(env);
  return 0;
}
