/*
 * Hands the arguments unchanged to the run and returns its status.
 */
#include "cli/run.h"

int main(int argc, char** argv) { return kelbo::cli::run(argc, argv); }
