// The score server's verifier on one replay file: prints the best finished
// game as "SCORE PHASE ENDING TICKS" and exits 0, or prints the reason the
// server would refuse it and exits 1.
//
//   varleto_verify_replay FILE
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "frame/catalogue.h"
#include "server/verify.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: varleto_verify_replay FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "varleto_verify_replay: cannot read %s\n", argv[1]);
    return 2;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::string warning;
  const varleto::Catalogue catalogue = varleto::loadCatalogue(&warning);
  varleto::server::Verifier verifier(catalogue);
  const varleto::server::Verdict v = verifier.verify(bytes.str());
  if (!v.ok) {
    std::printf("refused: %s\n", v.reason.c_str());
    return 1;
  }
  std::printf("%u %u %d %llu\n", unsigned(v.best.pontos), unsigned(v.best.fase),
              v.best.ending ? 1 : 0, static_cast<unsigned long long>(v.best.tick));
  return 0;
}
