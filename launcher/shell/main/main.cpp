// The launcher program.
#include "launcher/shell/processStartup.h"

int main(int argc, char **argv) { return launcher_main(argc, argv); }
