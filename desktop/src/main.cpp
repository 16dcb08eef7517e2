// Placeholder entry point until the command line lands.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::puts("sarvel-desktop 1.1.1");
    return 0;
  }
  return 0;
}
