/*
 * Passes the command line to Execute, whose return value becomes the exit status.
 */
#include "cmd/root.hpp"

int main(int argc, char** argv) { return vmer::cmd::Execute(argc, argv); }
