// ov-estudio: the on-air player.
#include "estudio/ui/startup.hpp"

int main(int argc, char** argv) { return ov::run_estudio(argc, argv); }
