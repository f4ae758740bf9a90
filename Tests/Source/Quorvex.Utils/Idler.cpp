// Waits for a signal; started by the process tests and ended by them.
#include <unistd.h>

int main() {
  for (;;)
    pause();
}
