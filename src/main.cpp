// Process entry of the desktop shell. It takes no command-line options.
#include "shell.hpp"

int main() {
  return quillo::run_shell();
}
