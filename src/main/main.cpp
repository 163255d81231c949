/*
 * Hands the arguments to shell_main and returns its result as the exit code.
 */
#include "shell/shell_main.h"

int main(int argc, char** argv) { return kavro::shell_main(argc, argv); }
