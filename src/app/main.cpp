#include <cstdio>

int main() {
  std::fputs("hollin-app: the desktop shell is not built yet\n", stderr);
  return 101;
}
