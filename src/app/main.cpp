/*
 * Passes the command line to run and returns its status.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return nokrem::app::run(argc, argv); }
