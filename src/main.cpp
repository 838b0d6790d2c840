/*
 * Hands the command line to run_app; a normal return exits with 0.
 */
#include "shell/shell.hpp"

int main(int argc, char** argv) { tobrel::shell::run_app(argc, argv); }
