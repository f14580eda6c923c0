// postlark: the netmail scanner, packer and tracker.
#include "run/main_sequence.h"

int main(int argc, char** argv) { return postlark::PostlarkMain(argc, argv); }
