#include "server/main.h"

int main(int argc, char** argv) { return server::main(argc, argv); }
