// The floor: the least a program can do to clean a directory list whose
// lines are host paths in exact case. It reads the list line by line, asks
// the system once per line whether the line names a directory, and writes
// the lines that do, each ended by CR LF.
//
//   floor LIST OUT
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: floor LIST OUT\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  std::FILE* out = std::fopen(argv[2], "wb");
  if (in == nullptr || out == nullptr) {
    std::perror("floor");
    return 1;
  }
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  while ((length = getline(&line, &capacity, in)) >= 0) {
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
    line[length] = '\0';
    struct stat st;
    if (stat(line, &st) == 0 && S_ISDIR(st.st_mode)) {
      std::fwrite(line, 1, static_cast<size_t>(length), out);
      std::fputs("\r\n", out);
    }
  }
  std::free(line);
  std::fclose(in);
  return std::fclose(out) == 0 ? 0 : 1;
}
