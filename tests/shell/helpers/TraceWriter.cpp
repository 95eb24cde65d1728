// Started by the launch tests: writes "launched" and its arguments into the file named by its
// first argument.
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 1;
  std::fputs("launched", f);
  for (int i = 2; i < argc; ++i) std::fprintf(f, " %s", argv[i]);
  std::fclose(f);
  return 0;
}
