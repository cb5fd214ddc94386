/*
 * Process entry point: passes argc and argv to KxdMain and exits with its result.
 */
#include "server/startup.h"

int main(int argc, char** argv) { return KxdMain(argc, argv); }
